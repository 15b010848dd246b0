// Triangle-shape contour filter: edge shifts between compared rows, tip width, orientation and row stride.
#include <gtest/gtest.h>

#include "hubsystem/qor_system/processing/triangle_filter.h"

using veredodiz::TriangleFilter;

namespace {

// Stats whose row spans are the given (x0, x1) pairs on consecutive rows from row 10.
visionmath::ContourStats Spans(const std::vector<std::pair<int, int>>& rows) {
    visionmath::ContourStats s;
    int y = 10;
    for (const auto& [x0, x1] : rows) {
        s.rowSpans.emplace_back(y++, x0, x1);
    }
    return s;
}

// Rows widening (or narrowing, for a negative step) by step pixels per row on each side from a tip
// spanning x0 .. x1.
std::vector<std::pair<int, int>> Widening(int x0, int x1, int step, int rows) {
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < rows; ++i) {
        r.emplace_back(x0 - i * step, x1 + i * step);
    }
    return r;
}

std::vector<std::pair<int, int>> Reversed(std::vector<std::pair<int, int>> rows) {
    std::reverse(rows.begin(), rows.end());
    return rows;
}

TEST(TriangleFilter, CasesTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> rows;
        bool tipsUp;
        int stride;
        bool kept;
    };
    auto jump = Widening(50, 50, 2, 6);
    jump.push_back({jump.back().first - 9, jump.back().second + 2});
    auto inwardOne = Widening(50, 55, 2, 6);
    inwardOne.push_back({inwardOne.back().first + 1, inwardOne.back().second + 2});
    auto inwardTwo = Widening(50, 55, 2, 6);
    inwardTwo.push_back({inwardTwo.back().first + 2, inwardTwo.back().second + 2});

    const Case cases[] = {
        {"tip up, 1 px, widening 2 per row", Widening(50, 50, 2, 10), true, 1, true},
        {"same shape judged as tip down", Widening(50, 50, 2, 10), false, 1, false},
        {"tip down, mirrored", Reversed(Widening(50, 50, 2, 10)), false, 1, true},
        {"tip down judged as tip up", Reversed(Widening(50, 50, 2, 10)), true, 1, false},
        {"rectangle x1 - x0 = 15, up", Widening(40, 55, 0, 10), true, 1, true},
        {"rectangle x1 - x0 = 15, down", Widening(40, 55, 0, 10), false, 1, true},
        {"rectangle x1 - x0 = 16, up", Widening(40, 56, 0, 10), true, 1, false},
        {"rectangle x1 - x0 = 16, down", Widening(40, 56, 0, 10), false, 1, false},
        {"widening 8 per row is the limit", Widening(50, 50, 8, 5), true, 1, true},
        {"edge jumps outward by 9", jump, true, 1, false},
        {"edge moves inward by 1", inwardOne, true, 1, true},
        {"edge moves inward by 2", inwardTwo, true, 1, false},
        {"widening 5 per row, stride 1", Widening(50, 50, 5, 9), true, 1, true},
        {"widening 5 per row, stride 2", Widening(50, 50, 5, 9), true, 2, false},
        // Without tipsUp the tip is the last row, also when the walk does not reach it.
        {"stride skips a wide last row", {{40, 60}, {42, 58}, {44, 56}, {30, 70}}, false, 2, false},
        {"stride skips a narrow last row", {{30, 70}, {32, 68}, {34, 66}, {50, 55}}, false, 2, true},
        {"single row, wide", {{0, 20}}, true, 1, false},
        {"single row, narrow", {{0, 3}}, false, 1, true},
        {"no rows", {}, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TriangleFilter(15, c.stride, c.tipsUp, -1, 8).Evaluate(Spans(c.rows)), c.kept);
    }
}

TEST(TriangleFilter, RowStrideBelowOneIsRefused) {
    for (const int stride : {0, -1}) {
        SCOPED_TRACE(stride);
        EXPECT_THROW(TriangleFilter(15, stride, true, -1, 8), std::invalid_argument);
    }
}

}  // namespace
