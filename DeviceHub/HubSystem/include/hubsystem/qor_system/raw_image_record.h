// Writer of the raw image record that follows a reply for each image.
#pragma once

#include <memory>

namespace cv {
class Mat;
}

namespace devicehub {
class TcpIpDriver;
}

namespace veredodiz {

// Columns and rows (unsigned 32-bit), channels and bytes per channel value
// (unsigned 8-bit), then the pixel rows top first with no stride padding; no
// length prefix. A matrix without rows sends the 10-byte header only; no
// matrix at all is sent as an empty one.
// Throws std::runtime_error when sending the rows fails. Hub thread only.
void SendRawImageRecord(devicehub::TcpIpDriver& driver, const std::shared_ptr<cv::Mat>& image);

}  // namespace veredodiz
