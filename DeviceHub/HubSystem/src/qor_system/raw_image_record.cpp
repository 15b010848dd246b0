// Writer of the raw image record that follows a reply for each image.
#include "hubsystem/qor_system/raw_image_record.h"

#include <stdexcept>

#include <cstdint>
#include <opencv2/core.hpp>

#include "devicedrivers/tcp_ip_driver.h"

namespace veredodiz {

void SendRawImageRecord(devicehub::TcpIpDriver& driver, const std::shared_ptr<cv::Mat>& image) {
    static const cv::Mat kEmpty;
    const cv::Mat& mat = image ? *image : kEmpty;
    // A record has rows and columns only; anything else would announce -1 x -1.
    if (mat.dims > 2) throw std::runtime_error("Cannot send an image of more than two dimensions.");
    // The whole record, not each row, must go out within the send-time limit.
    struct Window {
        devicehub::TcpIpDriver& d;
        explicit Window(devicehub::TcpIpDriver& d) : d(d) { d.BeginSendWindow(); }
        ~Window() { d.EndSendWindow(); }
    } window(driver);
    driver.SendData(static_cast<std::uint32_t>(mat.cols));
    driver.SendData(static_cast<std::uint32_t>(mat.rows));
    driver.SendData(static_cast<std::uint8_t>(mat.channels() % 256));
    driver.SendData(static_cast<std::uint8_t>(mat.elemSize1()));
    const std::size_t rowBytes = static_cast<std::size_t>(mat.cols) * mat.elemSize();
    // Rows that follow each other in memory go out in one send: a send per row costs a
    // system call and a small segment each (thousands per photo).
    if (mat.isContinuous()) {
        driver.SendBytes(reinterpret_cast<const char*>(mat.data), rowBytes * static_cast<std::size_t>(mat.rows));
        return;
    }
    // Row by row: a region of a larger matrix has a longer stride than its pixels.
    for (int r = 0; r < mat.rows; ++r) driver.SendBytes(mat.ptr<char>(r), rowBytes);
}

}  // namespace veredodiz
