// Image banks and folder helpers on a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/file_func.h"

namespace fs = std::filesystem;
using databank::CamDataBank;
using databank::CamsDataBank;

namespace {

// Each test works in its own new folder under the system temp directory, which is removed with all
// its contents afterwards.
class BankTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bank-XXXXXX").string();
        // mkdtemp fills in the six X characters in place and creates the folder, so the pattern
        // string must be writable.
        base = mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(base); }

    std::string Path(const std::string& relative) const { return (fs::path(base) / relative).string(); }
    // Writes a 4x6 single-channel image of one value and creates the parent folders; Value reads
    // that value back from pixel (0, 0).
    void Png(const std::string& relative, int value) const {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        ASSERT_TRUE(cv::imwrite(Path(relative), cv::Mat(4, 6, CV_8UC1, cv::Scalar(value))));
    }
    void Text(const std::string& relative, const std::string& text) const {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative)) << text;
    }
    static int Value(const cv::Mat& image) { return image.at<unsigned char>(0, 0); }

    std::string base;
};

}  // namespace

// Only files ending in .png, in any case, are listed. The jpg, the text file and a folder named
// like an image are left out.
TEST_F(BankTest, PhotoBankListsImagesOfItsExtensionInAnyCase) {
    Png("PhotoCam/a.png", 1);
    Png("PhotoCam/B.PNG", 2);
    Png("PhotoCam/c.jpg", 3);
    Text("PhotoCam/notes.txt", "x");
    fs::create_directories(Path("PhotoCam/x.png"));
    CamDataBank bank("PhotoCam", ".png", base);
    auto names = bank.names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.PNG", "a.png"}));
    ASSERT_EQ(bank.paths.size(), 2u);
    // Each path is the bank folder joined with the name at the same index.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(bank.paths[i], Path("PhotoCam") + "/" + bank.names[i]);
}

// An entry whose status cannot be read used to end start-up with a file-system
// error; a link to itself stands for every such entry (permissions do not hold
// back the root user the tests may run as).
TEST_F(BankTest, EntriesWhoseStatusCannotBeReadAreSkippedLikeMissingOnes) {
    // Makes an entry a symbolic link to its own name, so reading its status fails.
    const auto loop = [this](const std::string& relative) {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        fs::create_symlink(fs::path(relative).filename(), Path(relative));
    };
    Png("PhotoCam/a.png", 1);
    loop("PhotoCam/loop.png");
    // A link to a file that does not exist is skipped too.
    fs::create_symlink("missing.png", Path("PhotoCam/gone.png"));
    Png("ProfileCams/set/0.png", 0);
    Png("ProfileCams/set/2.png", 2);
    loop("ProfileCams/set/1.png");
    loop("ProfileCams/loop");

    CamDataBank photos("PhotoCam", ".png", base);
    EXPECT_EQ(photos.names, std::vector<std::string>{"a.png"});
    CamsDataBank profiles("ProfileCams", ".png", base);
    // The looping folder is skipped, and inside the set the looping 1.png is skipped, leaving
    // 0.png and 2.png.
    ASSERT_EQ(profiles.names, std::vector<std::string>{"set"});
    const auto images = profiles.GetSimulationData(0).second;
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(Value(*images[0]), 0);
    EXPECT_EQ(Value(*images[1]), 2);
}

// Reading a bank does not create a folder that is absent. Saving the first grab creates it and
// writes Grabbed_0.png, which reloads identical.
TEST_F(BankTest, MissingFolderListsNothingAndTheFirstGrabCreatesIt) {
    CamDataBank bank("PhotoCam", ".png", base);
    EXPECT_TRUE(bank.names.empty());
    EXPECT_FALSE(fs::exists(Path("PhotoCam")));
    cv::Mat image(5, 7, CV_8UC3, cv::Scalar(10, 20, 30));
    bank.SaveGrabbedImage(std::make_shared<cv::Mat>(image));
    const cv::Mat reloaded = cv::imread(Path("PhotoCam/Grabbed_0.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(reloaded.empty());
    EXPECT_EQ(cv::norm(reloaded, image, cv::NORM_INF), 0.0);
}

// Numbers 0 and 2 are taken, so saves fill 1 and then 3. With max_files at 4 and 0 to 3 all in
// use, the next save throws.
TEST_F(BankTest, GrabTakesTheFirstFreeNumberAndFailsWhenNoneIsLeft) {
    Png("PhotoCam/Grabbed_0.png", 1);
    Png("PhotoCam/Grabbed_2.png", 1);
    CamDataBank bank("PhotoCam", ".png", base);
    auto image = std::make_shared<cv::Mat>(2, 2, CV_8UC1, cv::Scalar(5));
    bank.SaveGrabbedImage(image);
    EXPECT_TRUE(fs::exists(Path("PhotoCam/Grabbed_1.png")));
    bank.SaveGrabbedImage(image);
    EXPECT_TRUE(fs::exists(Path("PhotoCam/Grabbed_3.png")));
    bank.max_files = 4;
    EXPECT_THROW(bank.SaveGrabbedImage(image), std::runtime_error);
}

// Indices -1 and 1, past the only entry, throw out_of_range with a fixed message. Removing the
// file after the listing makes loading fail with a runtime_error that names the path.
TEST_F(BankTest, PhotoSimulationDataByIndex) {
    Png("PhotoCam/only.png", 42);
    CamDataBank bank("PhotoCam", ".png", base);
    auto [name, image] = bank.GetSimulationData(0);
    EXPECT_EQ(name, "only.png");
    EXPECT_EQ(Value(*image), 42);
    for (int index : {-1, 1}) {
        try {
            bank.GetSimulationData(index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Invalid simulation index.");
        }
    }
    fs::remove(Path("PhotoCam/only.png"));
    try {
        bank.GetSimulationData(0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load image: " + bank.paths[0]);
    }
}

// 10.png, 2.png and 0.png load as 0, 2, 10, by number rather than text order. 3.png is not a
// readable image and is dropped without an error.
TEST_F(BankTest, ProfileSetIsReadInNumericNameOrderSkippingUnreadableFiles) {
    Png("ProfileCams/set/10.png", 10);
    Png("ProfileCams/set/2.png", 2);
    Text("ProfileCams/set/3.png", "not a png");
    Png("ProfileCams/set/0.png", 0);
    CamsDataBank bank("ProfileCams", ".png", base);
    ASSERT_EQ(bank.names, std::vector<std::string>{"set"});
    auto [name, images] = bank.GetSimulationData(0);
    EXPECT_EQ(name, "set");
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(Value(*images[0]), 0);
    EXPECT_EQ(Value(*images[1]), 2);
    EXPECT_EQ(Value(*images[2]), 10);
}

// A set folder with no readable image throws and names the folder. Indices outside the single set
// throw out_of_range.
TEST_F(BankTest, ProfileSetWithoutImagesAndBadIndexFail) {
    Text("ProfileCams/empty/readme.txt", "x");
    CamsDataBank bank("ProfileCams", ".png", base);
    try {
        bank.GetSimulationData(0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No valid images found in: " + bank.paths[0]);
    }
    EXPECT_THROW(bank.GetSimulationData(-1), std::out_of_range);
    EXPECT_THROW(bank.GetSimulationData(1), std::out_of_range);
}

// Saving an empty list still creates Grabbed_0 as an empty folder, so the next save takes
// Grabbed_1. The set is found by name because listing order is not assumed.
TEST_F(BankTest, GrabbedProfileSetReloadsEqual) {
    CamsDataBank bank("ProfileCams", ".png", base);
    bank.SaveGrabbedImages({});
    EXPECT_TRUE(fs::is_directory(Path("ProfileCams/Grabbed_0")));
    auto a = std::make_shared<cv::Mat>(3, 4, CV_8UC1, cv::Scalar(7));
    auto b = std::make_shared<cv::Mat>(3, 4, CV_8UC1, cv::Scalar(9));
    bank.SaveGrabbedImages({a, b});
    CamsDataBank reloaded("ProfileCams", ".png", base);
    const auto it = std::find(reloaded.names.begin(), reloaded.names.end(), "Grabbed_1");
    ASSERT_NE(it, reloaded.names.end());
    auto [name, images] = reloaded.GetSimulationData(static_cast<int>(it - reloaded.names.begin()));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(cv::norm(*images[0], *a, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(*images[1], *b, cv::NORM_INF), 0.0);
}

// Runs of digits compare by value, so 2 comes before 10. With equal values, the one with more
// leading zeros comes after, so img2 precedes img02. Equal strings are not less, and a prefix
// comes first.
TEST(FileFunc, NaturalOrder) {
    struct Case { const char* a; const char* b; bool less; };
    const Case cases[] = {
        {"2.png", "10.png", true}, {"10.png", "2.png", false}, {"0.png", "1.png", true},
        {"a.png", "b.png", true},  {"img2", "img02", true},    {"x.png", "x.png", false},
        {"1", "1a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(file_func::NaturalLess(c.a, c.b), c.less) << c.a << " " << c.b;
}
