// Test controls of the emulated camera registry behind the SDK stand-in.
//
// With no device added the registry enumerates nothing, which is what the
// service sees on a station without cameras. Tests add devices, script what
// their grabs deliver, make operations fail and read back an ordered log of
// what the host did to each device. Reset between tests. One thread only.
#pragma once

#include <cstdint>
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

// Adds an attached device and returns its id (ids rise; enumeration follows them).
int AddDevice(DeviceSpec spec);
// Unplugs the device: it leaves the enumeration and its camera loses it.
void RemoveDevice(int id);
// Makes the transport-layer factory hand out no layer.
void FailTransportLayer(bool fail);

// Outcomes are delivered in order, one per RetrieveResult; an empty queue times
// out. While the selected FrameStart trigger is On with source Software, only
// an executed TriggerSoftware releases the next outcome.
void QueueGrab(int id, GrabOutcome outcome);
// Every later call of `operation` on the device throws a GenICam error with
// `description`. Operations: a feature name (written or read), "Open", "Close",
// "StartGrabbing", "StopGrabbing", "RetrieveResult", "CreateDevice".
void ThrowOn(int id, const std::string& operation, const std::string& description);
// Presets a feature, without logging it (an enumeration by its symbol, a number in decimal).
void SetFeature(int id, const std::string& feature, const std::string& value);

// Writes as "Feature=value", then "TriggerSoftware", "StartGrabbing", "StopGrabbing",
// "Open" and "Close", in the order they happened.
std::vector<std::string> Log(int id);
// The current value of a feature as text (trigger mode and source of the selected trigger).
std::string Feature(int id, const std::string& feature);
double FloatFeature(int id, const std::string& feature);
bool IsOpen(int id);
bool IsGrabbing(int id);
Pylon::EGrabStrategy LastGrabStrategy(int id);
int RetrieveCount(int id);
unsigned int LastRetrieveTimeout(int id);

bool SdkInitialised();
int TransportLayersHeld();

// Forgets every device and every setting.
void Reset();

}  // namespace pylon_emu
