// Matrix helpers and line intersection.
#include "visionmath/mat_ext.h"

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace visionmath {

// Each line is (dx, dy, x0, y0): a direction followed by a point on the line. Solving a point +
// s·a direction = b point + t·b direction by Cramer's rule gives s, and the result is a's point
// moved s steps along a's direction. Example: a = (1, 0, 0, 0) is the x axis and b = (0, 1, 5, 3)
// is the line x = 5. Then det = 1, s = (5·1 − 0·3) / 1 = 5, and the result is (5, 0).
std::optional<cv::Point2f> FindIntersection(const cv::Vec4f& a, const cv::Vec4f& b) {
    const float det = a[0] * b[1] - b[0] * a[1];
    // Parallel or nearly parallel lines give no point. The threshold is on the raw determinant, so
    // it scales with the lengths of both direction vectors.
    if (std::abs(static_cast<double>(det)) < 1e-6) {
        return std::nullopt;
    }
    const float s = ((b[2] - a[2]) * b[1] - b[0] * (b[3] - a[3])) / det;
    return cv::Point2f(a[2] + s * a[0], a[3] + s * a[1]);
}

namespace {

// Maps m to a depth every image writer takes: 8 and 16 bit stay, floats are stretched to 0 .. 255,
// anything else is saturated to 8 bits.
cv::Mat ToWritableDepth(const cv::Mat& m) {
    // 8- and 16-bit images are passed through unchanged, without a copy.
    switch (m.depth()) {
    case CV_8U:
    case CV_16U:
        return m;
    case CV_32F:
    case CV_64F: {
        double lo = 0.0;
        double hi = 0.0;
        // minMaxLoc only takes single-channel input, so all channels are viewed as one plane. A
        // multi-channel float image therefore shares one range across its channels.
        cv::minMaxLoc(m.reshape(1), &lo, &hi);
        const double d = hi - lo;
        // The range lo .. hi is mapped onto 0 .. 255. Example: lo = −1 and hi = 3 give alpha =
        // 63.75 and offset 63.75, so −1 becomes 0 and 3 becomes 255. A constant image (d = 0)
        // keeps alpha = 1, so every pixel becomes 0.
        const double alpha = d > 0 ? 255.0 / d : 1.0;
        cv::Mat w;
        m.convertTo(w, CV_8U, alpha, -lo * alpha);
        return w;
    }
    default: {
        cv::Mat w;
        // Any other depth is converted with saturation only. For example, a 16-bit signed −5
        // becomes 0 and 300 becomes 255.
        m.convertTo(w, CV_8U, 1.0, 0.0);
        return w;
    }
    }
}

}  // namespace

void MatExt::SaveOnDisk(const std::string& path, const cv::Mat& m) {
    // Missing parent directories are created first. A bare file name has an empty parent and skips
    // this step.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent);
    }

    cv::Mat w = ToWritableDepth(m);
    // The image is forced to exactly three planes. A two-channel image gets a zero third plane,
    // and a fourth channel (alpha) is dropped by the resize.
    if (w.channels() >= 2) {
        std::vector<cv::Mat> planes;
        cv::split(w, planes);
        planes.resize(3, cv::Mat());
        for (auto& p : planes) {
            if (p.empty()) {
                p = cv::Mat::zeros(w.size(), w.depth());
            }
        }
        cv::merge(planes, w);
    }
    // A false return from imwrite is turned into an exception that names the path.
    if (!cv::imwrite(path, w)) {
        throw std::runtime_error("Could not write the image file " + path);
    }
}

cv::Mat MatExt::M3ToM4(const cv::Mat& m) {
    // Only single-channel float or double input is accepted. The top-left 3 x 3 block is embedded
    // in a 4 x 4 matrix, the new row and column stay zero, and the corner is set to 1.
    if (m.type() != CV_32FC1 && m.type() != CV_64FC1) {
        throw std::invalid_argument("Unsupported format for M3ToM4");
    }
    CV_Assert(m.rows >= 3 && m.cols >= 3);
    cv::Mat r = cv::Mat::zeros(4, 4, m.type());
    m(cv::Rect(0, 0, 3, 3)).copyTo(r(cv::Rect(0, 0, 3, 3)));
    if (m.type() == CV_32FC1) {
        r.at<float>(3, 3) = 1.0f;
    } else {
        r.at<double>(3, 3) = 1.0;
    }
    return r;
}

namespace {

template <typename T>
void AppendScalars(std::ostringstream& os, const cv::Mat& m, int row, int precision) {
    // Fixed notation with the requested digits applies to this row only. The copyfmt call
    // afterwards restores a fresh stream's formatting, so later vector rows print with default
    // formatting.
    os << std::fixed << std::setprecision(precision);
    const T* p = m.ptr<T>(row);
    for (int c = 0; c < m.cols; ++c) {
        os << p[c] << ", ";
    }
    os.copyfmt(std::ostringstream());
}

// Each element is printed as "{c0, c1, ...} " using default stream formatting. The precision
// argument has no effect here.
template <typename V>
void AppendVectors(std::ostringstream& os, const cv::Mat& m, int row) {
    const V* p = m.ptr<V>(row);
    for (int c = 0; c < m.cols; ++c) {
        os << "{";
        for (int k = 0; k < V::channels; ++k) {
            os << (k ? ", " : "") << p[c][k];
        }
        os << "} ";
    }
}

}  // namespace

std::string MatExt::ToStringC(const cv::Mat& m, int precision) {
    // An empty matrix yields the text "Empty Mat" instead of an empty string.
    if (m.empty()) {
        return "Empty Mat";
    }
    std::ostringstream os;
    for (int r = 0; r < m.rows; ++r) {
        switch (m.type()) {
        case CV_32FC1: AppendScalars<float>(os, m, r, precision); break;
        case CV_64FC1: AppendScalars<double>(os, m, r, precision); break;
        case CV_32FC2: AppendVectors<cv::Vec2f>(os, m, r); break;
        case CV_64FC2: AppendVectors<cv::Vec2d>(os, m, r); break;
        case CV_32FC3: AppendVectors<cv::Vec3f>(os, m, r); break;
        case CV_64FC3: AppendVectors<cv::Vec3d>(os, m, r); break;
        // Any other type is read one byte per column and cast to int. This makes 8-bit values
        // print as numbers rather than characters.
        default: {
            const uchar* p = m.ptr<uchar>(r);
            for (int c = 0; c < m.cols; ++c) {
                os << static_cast<int>(p[c]) << ", ";
            }
        }
        }
        os << "\n";
    }
    return os.str();
}

void MatExt::Show(const cv::Mat& m, int precision) {
    // Prints the same text that ToStringC returns, followed by a newline and a flush.
    std::cout << ToStringC(m, precision) << std::endl;
}

void MatExt::ShowSize(const cv::Mat& m) {
    double lo = 0.0;
    double hi = 0.0;
    // Type is printed as OpenCV's integer type code, not as a name.
    cv::minMaxLoc(m, &lo, &hi);
    std::cout << "Width: " << m.cols << " Height: " << m.rows << " Type: " << m.type() << " Min: " << lo
              << " Max: " << hi << std::endl;
}

cv::Mat MatExt::ToBitmapU(const cv::Mat& m) {
    // Only 32-bit float images are scaled: 0 .. 1 maps to 0 .. 255, with saturation outside that
    // range (0.2 becomes 51). Every other type, 64-bit float included, comes back as an unchanged
    // deep copy.
    if (m.type() == CV_32FC1 || m.type() == CV_32FC3) {
        cv::Mat r;
        m.convertTo(r, CV_8U, 255.0, 0.0);
        return r;
    }
    return m.clone();
}

cv::Mat MatExt::NormalizeCol(const cv::Mat& m) {
    CV_Assert(m.type() == CV_64FC1);
    cv::Mat lengths;
    // Reducing along dimension 0 produces one row that holds each column's sum of squares. The
    // square root then turns these sums into column lengths.
    cv::reduce(m.mul(m), lengths, 0, cv::REDUCE_SUM, m.type());
    cv::sqrt(lengths, lengths);
    cv::Mat r = m.clone();
    for (int c = 0; c < r.cols; ++c) {
        cv::Mat column = r.col(c);
        // Each column of the copy is scaled in place through a view. Example: column (3, 4) has
        // length 5 and becomes (0.6, 0.8).
        column *= 1.0 / lengths.at<double>(0, c);
    }
    return r;
}

void MatExt::NormalizeRows(cv::Mat& m) {
    for (int r = 0; r < m.rows; ++r) {
        cv::Mat row = m.row(r);
        // Rows are scaled to unit L2 length in place and keep their type. This changes the
        // caller's matrix and any Mat that shares its data.
        cv::normalize(row, row, 1, 0, cv::NORM_L2, -1);
    }
}

}  // namespace visionmath
