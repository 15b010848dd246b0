// Tests of point-sequence fragmentation, smoothing and fragment filtering.
#include "hubsystem/qor_system/processing/processing_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace {

using veredodiz::ApplyFragmentFilter;
using veredodiz::ApplySmoothFilter;
using veredodiz::FilterPoints;
using veredodiz::FilterPointsCyclic;
using veredodiz::PointSequenceFragmetation;

// Every synthetic circle shares this centre and radius, with one point per whole degree.
// Neighbours therefore lie about 1.745 units apart (2π·100/360), well inside the gap of 5 passed
// to the smoothing filter. Across a skipped span of 40 degrees, degree 99 to degree 140 is a chord
// of about 70 units, which breaks the sequence.
const cv::Point2f kCentre(200.0F, 200.0F);
constexpr double kRadius = 100.0;
constexpr int kCirclePoints = 360;

// Points at whole degrees of a circle, skipping the degrees in [from, to) of each gap.
std::vector<cv::Point2f> Circle(const std::vector<std::pair<int, int>>& gaps = {}) {
    std::vector<cv::Point2f> points;
    for (int deg = 0; deg < kCirclePoints; ++deg) {
        bool skipped = false;
        // A degree is dropped when it lies in any gap's half-open range, so a gap {100, 140}
        // removes degrees 100 to 139 and leaves 320 points.
        for (const auto& [from, to] : gaps) skipped = skipped || (deg >= from && deg < to);
        if (skipped) continue;
        const double a = deg * CV_PI / 180.0;
        points.emplace_back(static_cast<float>(kCentre.x + kRadius * std::cos(a)),
                            static_cast<float>(kCentre.y + kRadius * std::sin(a)));
    }
    return points;
}

// Distance and direction from kCentre let the smoothing checks tell how far a point moved inward
// apart from whether it turned.
double Radius(const cv::Point2f& p) { return std::hypot(p.x - kCentre.x, p.y - kCentre.y); }
double Angle(const cv::Point2f& p) { return std::atan2(p.y - kCentre.y, p.x - kCentre.x); }

// Response of a normalised Gaussian of the given taps to one turn over kCirclePoints points.
double CircleResponse(float sigma) {
    // The window reaches trunc(2σ) taps on each side. σ 2 gives 9 taps, σ 5 gives 21, σ 12.5 gives
    // 51 and σ 45 gives 181, the length the kernel-length check below relies on.
    const int half = static_cast<int>(std::trunc(2.0F * sigma));
    double sum = 0.0, response = 0.0;
    for (int k = -half; k <= half; ++k) {
        // A symmetric kernel over evenly spaced circle points pulls each point straight toward the
        // centre. The sine parts of opposite taps cancel, and the cosine parts scale the radius by
        // Σw·cos(2πk/360)/Σw, which is the value returned here.
        const double w = std::exp(-k * k / (2.0 * sigma * sigma));
        sum += w;
        response += w * std::cos(2.0 * CV_PI * k / kCirclePoints);
    }
    return response / sum;
}

TEST(Fragmentation, BreaksJoinsAndEqualDistances) {
    // Gaps before p3 and p7; p9 lies close to p0.
    const std::vector<cv::Point2f> points{{0, 0},  {1, 0},  {2, 0},  {20, 0}, {21, 0},
                                          {22, 0}, {23, 0}, {-8, 0}, {-5, 0}, {-2, 0}};
    // Traced with gap 5, the steps 2→20 (18) and 23→−8 (31) split the points into [0,1,2],
    // [20..23] and [−8,−5,−2]. From −2 back to the first point 0 is only 2, so the sequence is
    // closed and its last fragment is joined in front of the first, which leaves two fragments.
    const auto frag = PointSequenceFragmetation(points, 5.0F);
    EXPECT_TRUE(frag.closed);
    ASSERT_EQ(frag.fragments.size(), 2U);
    EXPECT_EQ(frag.fragments[0], (std::vector<cv::Point2f>{{-8, 0}, {-5, 0}, {-2, 0}, {0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(frag.fragments[1], (std::vector<cv::Point2f>{{20, 0}, {21, 0}, {22, 0}, {23, 0}}));

    // A step exactly the gap long does not break; first and last exactly the gap apart close the sequence.
    const auto exact = PointSequenceFragmetation({{0, 0}, {3, 4}, {6, 8}, {3, 4}}, 5.0F);
    // Every step here is exactly 5, and so is the distance from (3, 4) back to (0, 0). A distance
    // equal to the gap therefore neither breaks the sequence nor stops it closing.
    EXPECT_TRUE(exact.closed);
    EXPECT_EQ(exact.fragments.size(), 1U);

    // A single point has no second point to close against, so it stays open as one one-point
    // fragment.
    const auto one = PointSequenceFragmetation({{1, 1}}, 5.0F);
    EXPECT_FALSE(one.closed);
    ASSERT_EQ(one.fragments.size(), 1U);
    EXPECT_EQ(one.fragments[0].size(), 1U);
}

TEST(Smoothing, ClosedCircleKeepsAnglesAndShrinksByTheKernelResponse) {
    for (const float sigma : {2.0F, 5.0F, 12.5F}) {
        const auto input = Circle();
        auto points = input;
        // The settings are {gap, sigma}; a gap of 5 keeps the 360-point circle closed and
        // unbroken.
        ApplySmoothFilter(points, {5.0F, sigma});
        ASSERT_EQ(points.size(), input.size());
        const double expected = kRadius * CircleResponse(sigma);
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The 2e-3 tolerance expects every point, index 0 included, to see a full wrapped
            // window with exactly the taps CircleResponse assumes.
            EXPECT_NEAR(Radius(points[i]), expected, 2e-3) << "sigma " << sigma << " point " << i;
            // std::remainder folds the angle difference into [−π, π], so a point whose direction
            // lies near ±π shows no false jump of 2π.
            EXPECT_NEAR(std::remainder(Angle(points[i]) - Angle(input[i]), 2 * CV_PI), 0.0, 1e-5) << i;
        }
    }
}

TEST(Smoothing, GapsAreNeverBlendedAcross) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> gaps;
        int firstDegree;  // where the output starts
    };
    // With one gap the fragments are degrees 0–99 and 140–359; the closing step 359→0 joins the
    // last in front of the first, so the output starts at 140. With two gaps the last fragment is
    // 290–359, so the output starts at 290.
    for (const Case& c : {Case{"one gap", {{100, 140}}, 140}, Case{"two gaps", {{100, 140}, {250, 290}}, 290}}) {
        const auto input = Circle(c.gaps);
        auto points = input;
        ApplySmoothFilter(points, {5.0F, 5.0F});
        ASSERT_EQ(points.size(), input.size()) << c.name;
        // At σ 5 the circle shrinks by only about 0.3 units, so a tolerance of 1.0 allows that
        // while staying far below the 70-unit chord across a gap.
        for (const auto& p : points) EXPECT_NEAR(Radius(p), kRadius, 1.0) << c.name;
        // The points beside every gap stay exactly where they were.
        const auto at = [](int deg) {
            const double a = deg * CV_PI / 180.0;
            return cv::Point2f(static_cast<float>(kCentre.x + kRadius * std::cos(a)),
                               static_cast<float>(kCentre.y + kRadius * std::sin(a)));
        };
        EXPECT_EQ(points.front(), at(c.firstDegree)) << c.name;
        for (const auto& [from, to] : c.gaps) {
            // Degrees from−1 and to are the fragment ends beside a gap. Finding them unchanged
            // shows that the ends of open fragments are kept and that nothing was blended across
            // the gap.
            EXPECT_NE(std::find(points.begin(), points.end(), at(from - 1)), points.end()) << c.name << " " << from;
            EXPECT_NE(std::find(points.begin(), points.end(), at(to)), points.end()) << c.name << " " << to;
        }
    }
}

TEST(Smoothing, OpenLineKeepsItsEndsAndStaysOnTheLine) {
    std::vector<cv::Point2f> input;
    // The points lie on y = 20 + 0.5·(x − 10), 1.118 apart, and the ends are about 111 apart. The
    // sequence is therefore one open fragment.
    for (int i = 0; i < 100; ++i) input.emplace_back(10.0F + i, 20.0F + 0.5F * i);
    auto points = input;
    ApplySmoothFilter(points, {5.0F, 4.0F});
    ASSERT_EQ(points.size(), input.size());
    EXPECT_EQ(points.front(), input.front());
    EXPECT_EQ(points.back(), input.back());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].y - 20.0F - 0.5F * (points[i].x - 10.0F), 0.0F, 1e-3) << i;
        // σ 4 reaches 8 neighbours on each side. From index 8 to 91 the whole window lies on the
        // line, so a symmetric kernel over even steps returns each point as it was. Nearer the
        // ends, only staying on the line is required.
        if (i >= 8 && i < 92) {
            EXPECT_NEAR(points[i].x, input[i].x, 1e-3) << i;
        }
    }
}

TEST(Smoothing, OneTapKernelOnlyRotatesAClosedSequenceWithGaps) {
    const std::vector<cv::Point2f> input{{0, 0},  {1, 0},  {2, 0},  {20, 0}, {21, 0},
                                         {22, 0}, {23, 0}, {-8, 0}, {-5, 0}, {-2, 0}};
    auto points = input;
    // σ 0.3 gives trunc(0.6) = 0 taps per side, a single weight of one, so the values stay put.
    // Only the reordering of the closed sequence shows, in the same order the fragmentation check
    // found.
    ApplySmoothFilter(points, {5.0F, 0.3F});
    EXPECT_EQ(points, (std::vector<cv::Point2f>{{-8, 0}, {-5, 0}, {-2, 0}, {0, 0}, {1, 0}, {2, 0}, {20, 0}, {21, 0},
                                                {22, 0}, {23, 0}}));
    // Steps are about 1.41 and the ends (0, 0) and (3, 1) are about 3.16 apart, so this forms one
    // fragment and the one-tap kernel leaves even its order unchanged.
    std::vector<cv::Point2f> open{{0, 0}, {1, 1}, {2, 0}, {3, 1}};
    const auto before = open;
    ApplySmoothFilter(open, {5.0F, 0.3F});
    EXPECT_EQ(open, before);
}

TEST(Smoothing, SigmaRangeAndKernelLength) {
    // Zero, a negative value, a value just above 45 and NaN each lie outside (0, 45], and each
    // must be refused.
    for (const float sigma : {0.0F, -1.0F, 45.5F, std::numeric_limits<float>::quiet_NaN()}) {
        auto points = Circle();
        const auto before = points;
        try {
            ApplySmoothFilter(points, {5.0F, sigma});
            ADD_FAILURE() << "sigma " << sigma << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Sigma must be in range (0.0, 45.0]");
        }
        // The points must be untouched after a refusal, so the range check has to come before any
        // work on them.
        EXPECT_EQ(points, before);
    }
    // Sigma 45 needs 181 points.
    std::vector<cv::Point2f> zigzag;
    // y alternates 0 and 1 along x, and the ends are 180 apart, so the sequence is open. σ 45
    // needs 2·90 + 1 = 181 points for one full window.
    for (int i = 0; i < 181; ++i) zigzag.emplace_back(static_cast<float>(i), static_cast<float>(i % 2));
    auto shortOne = std::vector<cv::Point2f>(zigzag.begin(), zigzag.end() - 1);
    const auto shortBefore = shortOne;
    ApplySmoothFilter(shortOne, {5.0F, 45.0F});
    // With 180 points, one short of the window, the filter hands the points back exactly as given.
    EXPECT_EQ(shortOne, shortBefore);
    auto longOne = zigzag;
    ApplySmoothFilter(longOne, {5.0F, 45.0F});
    EXPECT_NE(longOne, zigzag);
    // Point 90 is the centre of the only full window. The window holds 91 points at y 0 and 90 at
    // y 1, placed symmetrically about it, so the weighted mean lands near 0.5.
    EXPECT_NEAR(longOne[90].y, 0.5F, 0.01F);
}

TEST(Filtering, CyclicWrapsWhateverTheKernelLength) {
    std::vector<cv::Point2f> points{{0, 0}, {5, 10}};
    const cv::Mat box(1, 5, CV_64F, cv::Scalar(0.2));
    // This uses five taps over two points. Wrapping modulo 2, the window around p0 reads p0, p1,
    // p0, p1, p0, which gives the (3 p0 + 2 p1) / 5 checked below.
    FilterPointsCyclic(points, box, -1);
    EXPECT_NEAR(points[0].x, 2.0F, 1e-6);  // (3 p0 + 2 p1) / 5
    EXPECT_NEAR(points[0].y, 4.0F, 1e-6);
    EXPECT_NEAR(points[1].x, 3.0F, 1e-6);  // (2 p0 + 3 p1) / 5
}

// Each failure must be a cv::Exception with code StsAssert whose err text is the failed condition
// itself, so each case shows exactly which precondition fired.
TEST(Filtering, PreconditionsNameTheFailedCondition) {
    const cv::Mat kernel(3, 1, CV_32F, cv::Scalar(1.0F / 3));
    std::vector<cv::Point2f> none;
    std::vector<cv::Point2f> some{{0, 0}, {1, 1}, {2, 2}};
    struct Case {
        std::function<void()> call;
        const char* condition;
    };
    const std::vector<Case> cases{
        {[&] { FilterPoints(none, kernel, cv::BORDER_REFLECT); }, "!points.empty()"},
        {[&] { FilterPoints(some, cv::Mat(3, 1, CV_8U), cv::BORDER_REFLECT); },
         "kernel.type() == CV_32F || kernel.type() == CV_64F"},
        {[&] { FilterPointsCyclic(none, kernel, -1); }, "!points.empty()"},
        {[&] { FilterPointsCyclic(some, cv::Mat(), -1); }, "!kernel.empty()"},
        {[&] { FilterPointsCyclic(some, cv::Mat(3, 1, CV_8U), -1); },
         "kernel.type() == CV_32F || kernel.type() == CV_64F"},
        {[&] { FilterPointsCyclic(some, cv::Mat(3, 3, CV_32F), -1); }, "kernel.rows == 1 || kernel.cols == 1"},
        {[&] { FilterPointsCyclic(some, kernel, 3); }, "anchor >= 0 && anchor < K"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.condition << " not checked";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, c.condition);
        }
    }
}

TEST(FragmentFilter, KeepsFragmentsOfTheMinimumExtent) {
    std::vector<cv::Point2f> narrow, tall;
    // Steps of about 1.75 (1.7 across, 0.43 down) stay within the gap of 3, so the eight points
    // form one fragment.
    for (int i = 0; i <= 7; ++i) narrow.emplace_back(11.9F * i / 7, 3.0F * i / 7);  // extent 11.9
    for (int i = 0; i <= 12; ++i) tall.emplace_back(100.0F, static_cast<float>(i));   // extent exactly 12
    std::vector<cv::Point2f> points = narrow;
    points.insert(points.end(), tall.begin(), tall.end());
    // This point is far from both the tall fragment's end and the very first point, so it forms a
    // fragment of its own and the sequence stays open.
    points.emplace_back(200.0F, 200.0F);  // a lone point, extent 0

    struct Case {
        float minExtent;
        std::vector<cv::Point2f> expected;
    };
    // Thresholds 12 and 12.9 both keep the tall fragment and drop the narrow one, 13 keeps
    // nothing, and a NaN threshold drops every fragment. The lone point never survives.
    for (const Case& c : {Case{12.0F, tall}, Case{12.9F, tall}, Case{13.0F, {}},
                          Case{std::numeric_limits<float>::quiet_NaN(), {}}}) {
        auto out = points;
        ApplyFragmentFilter(out, {3.0F, c.minExtent});
        EXPECT_EQ(out, c.expected) << c.minExtent;
    }
    // Inputs of zero or one point come back unchanged, although the same lone point is dropped
    // when it sits among other fragments.
    for (std::vector<cv::Point2f> small : {std::vector<cv::Point2f>{}, std::vector<cv::Point2f>{{1, 1}}}) {
        const auto before = small;
        ApplyFragmentFilter(small, {3.0F, 12.0F});
        EXPECT_EQ(small, before);
    }
}

}  // namespace
