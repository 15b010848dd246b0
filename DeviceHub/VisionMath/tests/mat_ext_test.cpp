// Line intersection and matrix helpers: saving images, 4 x 4 embedding, text form, normalisation.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "visionmath/mat_ext.h"

namespace fs = std::filesystem;
using visionmath::FindIntersection;
using visionmath::MatExt;

namespace {

struct IntersectionCase {
    const char* name;
    cv::Vec4f a;
    cv::Vec4f b;
    bool found;
    cv::Point2f point;
};

// Each Vec4f holds a direction followed by a point on the line: in "axes", the direction (1, 0)
// through (0, 5) meets the direction (0, 1) through (3, 0) at (3, 5). In "just not parallel", the
// second line rises 2e-6 per unit from (0, 1), so it reaches y = 0 at x = -1 / 2e-6 = -500000. The
// parallel cut-off therefore lies between the slopes 5e-7 and 2e-6.
TEST(FindIntersection, CasesTable) {
    const IntersectionCase cases[] = {
        {"axes", {1, 0, 0, 5}, {0, 1, 3, 0}, true, {3, 5}},
        {"diagonals", {0.6f, 0.8f, 0, 0}, {-0.6f, 0.8f, 6, 0}, true, {3, 4}},
        {"parallel", {1, 0, 0, 0}, {1, 0, 0, 1}, false, {}},
        {"nearly parallel", {1, 0, 0, 0}, {1, 5e-7f, 0, 1}, false, {}},
        {"just not parallel", {1, 0, 0, 0}, {1, 2e-6f, 0, 1}, true, {-500000, 0}},
    };
    for (const auto& c : cases) {
        // Failures are tagged with the case name, so a failing row can be identified inside the
        // loop.
        SCOPED_TRACE(c.name);
        const auto p = FindIntersection(c.a, c.b);
        // An ASSERT failure returns from the whole test, so later rows are skipped, and p is never
        // dereferenced when empty.
        ASSERT_EQ(p.has_value(), c.found);
        if (c.found) {
            // The tolerance on x grows with its size: 500 for -500000, and 1e-3 for values up to
            // 1.
            EXPECT_NEAR(p->x, c.point.x, 1e-3 * std::max(1.0f, std::abs(c.point.x)));
            EXPECT_NEAR(p->y, c.point.y, 1e-3);
        }
    }
}

class SaveOnDiskTest : public ::testing::Test {
protected:
    // Each test gets its own directory, named by process id and test name so that parallel runs do
    // not collide. Anything left over from an earlier run is removed first.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("save_on_disk_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Floats are stretched from their minimum to their maximum over 0..255: -1, 0 and 1 become 0,
// 127.5 (rounded to 128) and 255.
TEST_F(SaveOnDiskTest, FloatImageIsStretchedToEightBits) {
    const cv::Mat m = (cv::Mat_<float>(1, 3) << -1.0f, 0.0f, 1.0f);
    const std::string path = (dir / "f.png").string();
    MatExt::SaveOnDisk(path, m);
    const cv::Mat r = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(r.type(), CV_8UC1);
    EXPECT_EQ(r.at<uchar>(0, 0), 0);
    EXPECT_EQ(r.at<uchar>(0, 1), 128);
    EXPECT_EQ(r.at<uchar>(0, 2), 255);
}

// When minimum and maximum are equal (here every pixel is 7.5), every pixel is written as 0.
TEST_F(SaveOnDiskTest, ConstantFloatImageBecomesBlack) {
    const std::string path = (dir / "c.png").string();
    MatExt::SaveOnDisk(path, cv::Mat(2, 2, CV_64F, cv::Scalar(7.5)));
    EXPECT_EQ(cv::countNonZero(cv::imread(path, cv::IMREAD_UNCHANGED)), 0);
}

// A 16-bit image is written unchanged; an infinity norm of 0 means every value matches.
TEST_F(SaveOnDiskTest, SixteenBitImageKeepsItsValues) {
    const cv::Mat m = (cv::Mat_<ushort>(1, 3) << 0, 1000, 65535);
    const std::string path = (dir / "s.png").string();
    MatExt::SaveOnDisk(path, m);
    const cv::Mat r = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(r.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(r, m, cv::NORM_INF), 0);
}

TEST_F(SaveOnDiskTest, ChannelCountsBecomeThree) {
    struct Case {
        int channels;
        cv::Vec3b expected;
    };
    // Two channels gain a zero third channel; four channels lose the fourth, so (10, 20, 30, 40)
    // becomes (10, 20, 30).
    for (const Case& c : {Case{2, {10, 20, 0}}, Case{4, {10, 20, 30}}}) {
        SCOPED_TRACE(c.channels);
        const cv::Mat m(2, 2, CV_8UC(c.channels), cv::Scalar(10, 20, 30, 40));
        const std::string path = (dir / ("c" + std::to_string(c.channels) + ".png")).string();
        MatExt::SaveOnDisk(path, m);
        const cv::Mat r = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(r.type(), CV_8UC3);
        EXPECT_EQ(r.at<cv::Vec3b>(1, 1), c.expected);
    }
}

// Signed values are clamped to 0..255 rather than stretched: -5 becomes 0, 100 stays 100 and 3000
// becomes 255.
TEST_F(SaveOnDiskTest, SignedImageIsSaturatedToEightBits) {
    const cv::Mat m = (cv::Mat_<short>(1, 3) << -5, 100, 3000);
    const std::string path = (dir / "i.png").string();
    MatExt::SaveOnDisk(path, m);
    const cv::Mat r = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(r.type(), CV_8UC1);
    EXPECT_EQ(r.at<uchar>(0, 0), 0);
    EXPECT_EQ(r.at<uchar>(0, 1), 100);
    EXPECT_EQ(r.at<uchar>(0, 2), 255);
}

TEST_F(SaveOnDiskTest, MissingFoldersAreCreated) {
    const fs::path path = dir / "a" / "b" / "x.png";
    MatExt::SaveOnDisk(path.string(), cv::Mat(3, 3, CV_8UC1, cv::Scalar(5)));
    EXPECT_TRUE(fs::is_regular_file(path));
}

// The working directory is restored before any check. EXPECT_NO_THROW catches an exception, so the
// restore runs either way. A count of 1 shows that nothing besides the file was created.
TEST_F(SaveOnDiskTest, PathWithoutFolderWritesIntoTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    EXPECT_NO_THROW(MatExt::SaveOnDisk("plain.png", cv::Mat(3, 3, CV_8UC1, cv::Scalar(5))));
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_regular_file(dir / "plain.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(SaveOnDiskTest, WriteThatWritesNothingThrows) {
    // A folder already holds the file's name, so the writer cannot create the file.
    fs::create_directories(dir / "taken.png");
    EXPECT_THROW(MatExt::SaveOnDisk((dir / "taken.png").string(), cv::Mat(3, 3, CV_8UC1)), std::runtime_error);
}

// A plain file sits where a folder is needed, so creating the folders fails, and the filesystem
// error is not caught on its way to the caller.
TEST_F(SaveOnDiskTest, FolderErrorsReachTheCaller) {
    std::ofstream(dir / "file") << "x";
    EXPECT_THROW(MatExt::SaveOnDisk((dir / "file" / "x.png").string(), cv::Mat(3, 3, CV_8UC1)),
                 fs::filesystem_error);
}

TEST(M3ToM4, EmbedsTheTopLeftBlock) {
    EXPECT_EQ(cv::norm(MatExt::M3ToM4(cv::Mat::eye(3, 3, CV_64F)), cv::Mat::eye(4, 4, CV_64F), cv::NORM_INF), 0);

    // Only the top-left 3 x 3 block is kept; the last row and column become 0, 0, 0, 1, and the
    // float type is kept.
    const cv::Mat m = (cv::Mat_<float>(4, 4) << 1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 10, 9, 9, 9, 9, 9);
    const cv::Mat expected = (cv::Mat_<float>(4, 4) << 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 10, 0, 0, 0, 0, 1);
    const cv::Mat r = MatExt::M3ToM4(m);
    ASSERT_EQ(r.type(), CV_32FC1);
    EXPECT_EQ(cv::norm(r, expected, cv::NORM_INF), 0);
}

// An 8-bit matrix is refused with this exact message. Matrices smaller than 3 x 3 in either
// dimension raise cv::Exception instead.
TEST(M3ToM4, RefusesOtherTypesAndSmallMatrices) {
    try {
        MatExt::M3ToM4(cv::Mat::eye(3, 3, CV_8UC1));
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported format for M3ToM4");
    }
    for (const cv::Size s : {cv::Size(2, 3), cv::Size(3, 2), cv::Size(0, 0)}) {
        SCOPED_TRACE(s);
        EXPECT_THROW(MatExt::M3ToM4(cv::Mat::zeros(s, CV_64F)), cv::Exception);
    }
}

// One-channel values are printed with the given number of decimals, each followed by ", ", with a
// newline per row. Multi-channel elements are printed in braces without that fixed precision.
// Integer types are printed without decimals.
TEST(ToStringC, TextForms) {
    EXPECT_EQ(MatExt::ToStringC(cv::Mat(), 2), "Empty Mat");
    EXPECT_EQ(MatExt::ToStringC((cv::Mat_<float>(1, 2) << 1.0f, 2.5f), 2), "1.00, 2.50, \n");
    EXPECT_EQ(MatExt::ToStringC((cv::Mat_<double>(2, 1) << 0.5, -3), 1), "0.5, \n-3.0, \n");
    EXPECT_EQ(MatExt::ToStringC(cv::Mat(1, 1, CV_32FC2, cv::Scalar(1.5, 2)), 3), "{1.5, 2} \n");
    EXPECT_EQ(MatExt::ToStringC(cv::Mat(1, 1, CV_64FC3, cv::Scalar(1, 2, 3)), 3), "{1, 2, 3} \n");
    EXPECT_EQ(MatExt::ToStringC((cv::Mat_<uchar>(1, 3) << 0, 7, 255), 3), "0, 7, 255, \n");
}

TEST(Normalize, ColumnsAndRowsGetUnitLength) {
    const cv::Mat m = (cv::Mat_<double>(2, 2) << 3, 0, 4, 2);
    // Column (3, 4) has length 5 and becomes (0.6, 0.8); column (0, 2) becomes (0, 1). The result
    // is a new matrix.
    const cv::Mat cols = MatExt::NormalizeCol(m);
    EXPECT_NEAR(cv::norm(cols, cv::Mat((cv::Mat_<double>(2, 2) << 0.6, 0, 0.8, 1)), cv::NORM_INF), 0, 1e-12);
    EXPECT_EQ(m.at<double>(0, 0), 3);  // the input is left alone

    cv::Mat rows = m.clone();
    // NormalizeRows works in place: row (4, 2) has length sqrt(20), and each value is divided by
    // that.
    MatExt::NormalizeRows(rows);
    EXPECT_NEAR(cv::norm(rows, cv::Mat((cv::Mat_<double>(2, 2) << 1, 0, 4 / std::sqrt(20.0), 2 / std::sqrt(20.0))),
                         cv::NORM_INF),
                0, 1e-12);
}

TEST(ToBitmapU, FloatImagesScaleByTwoHundredFiftyFive) {
    // Floats are multiplied by 255 and saturated: 0.5 gives 127.5, rounded to 128, and 2.0 gives
    // 510, clamped to 255.
    const cv::Mat r = MatExt::ToBitmapU((cv::Mat_<float>(1, 3) << 0.0f, 0.5f, 2.0f));
    ASSERT_EQ(r.type(), CV_8UC1);
    EXPECT_EQ(r.at<uchar>(0, 1), 128);
    EXPECT_EQ(r.at<uchar>(0, 2), 255);

    const cv::Mat in(2, 2, CV_16UC1, cv::Scalar(9));
    const cv::Mat copy = MatExt::ToBitmapU(in);
    // Non-float input comes back as a copy with its own buffer and identical values.
    EXPECT_NE(copy.data, in.data);
    EXPECT_EQ(cv::norm(copy, in, cv::NORM_INF), 0);
}

}  // namespace
