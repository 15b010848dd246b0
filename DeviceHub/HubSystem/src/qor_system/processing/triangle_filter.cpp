// Triangle-shape contour filter.
#include "hubsystem/qor_system/processing/triangle_filter.h"

#include <stdexcept>

namespace veredodiz {

// Accepts a contour as a triangle when, walking its row spans rowStride apart, both edges move
// outward by a bounded amount at each step and the tip row is narrow enough. tipsUp picks which
// end is the tip and which direction counts as outward. The constructor rejects a stride below 1.
TriangleFilter::TriangleFilter(int maxTipWidth, int rowStride, bool tipsUp, int minEdgeShift, int maxEdgeShift)
    : maxTipWidth(maxTipWidth), rowStride(rowStride), tipsUp(tipsUp), minEdgeShift(minEdgeShift),
      maxEdgeShift(maxEdgeShift) {
    // A stride of 0 would never advance the walk over the rows.
    if (rowStride < 1) {
        throw std::invalid_argument("TriangleFilter row stride must be at least 1");
    }
}

bool TriangleFilter::Evaluate(const visionmath::ContourStats& stats) const {
    const auto& spans = stats.rowSpans;
    if (spans.empty()) {
        return false;
    }
    const std::size_t n = spans.size();
    const std::size_t stride = static_cast<std::size_t>(rowStride);
    // With no more spans than the stride, no pair is compared, so only the tip width decides.
    if (n > stride) {
        for (std::size_t i = stride; i < n; i += stride) {
            const auto& [py, px0, px1] = spans[i - stride];
            const auto& [cy, cx0, cx1] = spans[i];
            const int left = tipsUp ? px0 - cx0 : cx0 - px0;
            const int right = tipsUp ? cx1 - px1 : px1 - cx1;
            if (left < minEdgeShift || left > maxEdgeShift || right < minEdgeShift || right > maxEdgeShift) {
                return false;
            }
        }
    }
    const auto& [ty, tx0, tx1] = tipsUp ? spans.front() : spans.back();
    return tx1 - tx0 <= maxTipWidth;
}

}  // namespace veredodiz
