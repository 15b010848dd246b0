// The emulated device registry behind the SDK stand-in: what devices exist and how they behave.
//
// The stand-in's calls read and change this state; tests reach it only through
// the controls in pylon_standin/emulation.h (target pylon_emulation_controls),
// which the service never links. With no device added the registry enumerates
// nothing, which is what the service sees on a station without cameras.
// One thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pylon_standin/pylon.h"

namespace pylon_emu {

struct DeviceSpec {
    std::optional<std::string> serial;  // none: the device reports no serial number
    std::optional<std::string> model;   // none: the device reports no model name
    int width = 640;
    int height = 480;
    std::int64_t throughputMax = 400000000;
    // What the factory answers while this process does not hold the device open.
    Pylon::EDeviceAccessibility accessibility = Pylon::EDeviceAccessibility::Ok;
    bool colorSpaceModeWritable = true;  // whether BslColorSpaceMode may be written
};

// One scripted answer of RetrieveResult.
struct GrabOutcome {
    enum class Kind { Timeout, Failed, Image };
    Kind kind = Kind::Timeout;
    Pylon::EPixelType pixelType = Pylon::EPixelType::Undefined;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
    std::int64_t frameId = 0;

    static GrabOutcome Timeout() { return {}; }
    static GrabOutcome Failed() {
        GrabOutcome outcome;
        outcome.kind = Kind::Failed;
        return outcome;
    }
    static GrabOutcome Image(Pylon::EPixelType type, std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint8_t> bytes, std::int64_t frameId) {
        return {Kind::Image, type, width, height, std::move(bytes), frameId};
    }
};

namespace detail {

struct Device {
    DeviceSpec spec;
    bool attached = true;
    bool open = false;
    bool grabbing = false;
    Pylon::EGrabStrategy strategy = Pylon::EGrabStrategy::OneByOne;
    // Enumeration features by symbol; TriggerMode and TriggerSource are kept per
    // selector under "TriggerMode/FrameStart" and so on.
    std::map<std::string, std::string> enums;
    std::map<std::string, double> floats;
    std::map<std::string, std::int64_t> ints;
    std::deque<GrabOutcome> grabs;
    int pendingTriggers = 0;
    std::map<std::string, std::string> failures;  // operation -> description
    std::vector<std::string> log;
    int retrieveCount = 0;
    unsigned int lastTimeout = 0;
};

struct Registry {
    std::map<int, Device> devices;
    int nextId = 1;
    bool failTransportLayer = false;
    int sdkInitialisations = 0;
    int layersHeld = 0;
};

Registry& State();
// The device, or null when the id is unknown (after a reset).
Device* Find(int id);
// The device; a GenICam error when it is unknown or unplugged.
Device& Attached(int id);
// Throws the scripted failure of `operation`, if any.
void MaybeFail(const Device& device, const std::string& operation);
// The storage key of a feature (per-selector features carry the selector).
std::string EnumKey(const Device& device, const std::string& feature);

}  // namespace detail

}  // namespace pylon_emu
