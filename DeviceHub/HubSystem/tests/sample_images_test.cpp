// The sample-image tool's output, read back through the image banks the service uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <opencv2/core.hpp>

#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/qor_settings.h"
#include "testsupport/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The bank's order is not assumed, so names are sorted before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The tool runs with the temporary folder as its argument and working directory, and its output
// goes to files. It must exit normally with code 0 within 60 seconds, and stderr is shown if it
// does not.
TEST(SampleImages, ToolWritesSmallSetsTheBanksLoad) {
    const std::string base = testsupport::MakeTempFolder("qor-samples");
    {
        testsupport::ChildProcess tool(MAKE_SAMPLE_IMAGES_PATH, {base}, base, base + "/stdout.txt",
                                       base + "/stderr.txt");
        ASSERT_EQ(tool.Wait(60s), (testsupport::ChildExit{true, 0})) << testsupport::ReadFile(base + "/stderr.txt");
    }
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    // 2u << 20 is 2,097,152 bytes, the limit on everything the tool wrote.
    EXPECT_LT(bytes, 2u << 20);

    // The photo bank must hold three colour images. The chart image must be one that
    // GetColorCalibration reports as found.
    databank::CamDataBank photos(PhotoDataDir, PhotoDataExt, base);
    ASSERT_EQ(Sorted(photos.names), (std::vector<std::string>{"color_chart.png", "item_disc.png", "item_ring.png"}));
    for (int i = 0; i < static_cast<int>(photos.names.size()); ++i) {
        const auto [name, image] = photos.GetSimulationData(i);
        EXPECT_EQ(image->type(), CV_8UC3) << name;
        // The chart sample is one the colour calibration finds.
        if (name == "color_chart.png") {
            EXPECT_TRUE(veredodiz::PhotoModel::GetColorCalibration(image).first);
        }
    }

    // Each profile set must hold one grey image per camera. In "pin_targets", every camera's image
    // must yield nine points, with the second PinPoints argument true only for camera 0.
    databank::CamsDataBank sets(ProfileDataDir, ProfileDataExt, base);
    ASSERT_EQ(Sorted(sets.names), (std::vector<std::string>{"laser_lines", "pin_targets"}));
    for (int i = 0; i < static_cast<int>(sets.names.size()); ++i) {
        const auto [name, images] = sets.GetSimulationData(i);
        ASSERT_EQ(images.size(), static_cast<std::size_t>(ProfileCamsCount)) << name;
        for (int k = 0; k < ProfileCamsCount; ++k) {
            EXPECT_EQ(images[k]->type(), CV_8UC1) << name;
            // Each camera's pin-target image shows all nine pins of its own target.
            if (name == "pin_targets") {
                EXPECT_EQ(veredodiz::PinPoints(images[k], k == 0).points.size(), 9u) << k;
            }
        }
    }
    fs::remove_all(base);
}
