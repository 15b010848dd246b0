// State of the emulated devices, shared by the stand-in's calls and the test controls.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pylon_standin/emulation.h"

namespace pylon_emu::detail {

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

}  // namespace pylon_emu::detail
