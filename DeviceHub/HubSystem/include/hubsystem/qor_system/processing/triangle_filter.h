// Contour filter that keeps outlines shaped, row by row, like a triangle with a narrow tip.
#pragma once

#include "visionmath/contour_processor.h"

namespace veredodiz {

// Compares rows rowStride entries apart from the tip row outwards; each edge must widen by
// minEdgeShift .. maxEdgeShift pixels per step, and the tip row may span at most maxTipWidth.
class TriangleFilter : public visionmath::ContourFilter {
public:
    // Throws std::invalid_argument for a row stride below 1.
    TriangleFilter(int maxTipWidth, int rowStride, bool tipsUp, int minEdgeShift, int maxEdgeShift);
    bool Evaluate(const visionmath::ContourStats& stats) const override;

    const int maxTipWidth;
    const int rowStride;
    const bool tipsUp;  // true: the tip is the top row; false: the bottom row
    const int minEdgeShift;
    const int maxEdgeShift;
};

}  // namespace veredodiz
