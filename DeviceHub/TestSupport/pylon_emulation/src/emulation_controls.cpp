// The emulated camera registry's test controls.
#include "pylon_standin/emulation.h"

#include <iterator>
#include <sstream>

namespace pylon_emu {

using detail::Find;
using detail::State;

// Ids come from the registry's counter, which only rises, so an id is never handed out again, even
// after ForgetRemoved.
int AddDevice(DeviceSpec spec) {
    const int id = State().nextId++;
    detail::Device device;
    device.enums = {{"TriggerSelector", "FrameStart"},
                    {"BalanceWhiteAuto", "Off"},
                    {"PixelFormat", "Mono8"},
                    {"BslColorSpaceMode", "sRGB"},
                    {"DeviceLinkThroughputLimitMode", "On"}};
    // Trigger mode and source are kept per selector under "TriggerMode/<selector>" and
    // "TriggerSource/<selector>", so every selector starts Off with source Line1 and is changed
    // independently.
    for (const char* selector : Pylon::EnumSymbols<Pylon::ETriggerSelector>::names) {
        device.enums[std::string("TriggerMode/") + selector] = "Off";
        device.enums[std::string("TriggerSource/") + selector] = "Line1";
    }
    device.floats = {{"Gain", 0.0}, {"ExposureTime", 5000.0}, {"Gamma", 1.0}};
    // Width and Height start at the spec's size, and the throughput limit starts at the spec's
    // maximum.
    device.ints = {{"Width", spec.width}, {"Height", spec.height}, {"DeviceLinkThroughputLimit", spec.throughputMax}};
    device.spec = std::move(spec);
    State().devices.emplace(id, std::move(device));
    return id;
}

void RemoveDevice(int id) {
    if (auto* device = Find(id)) device->attached = false;
}

void ForgetRemoved() {
    auto& devices = State().devices;
    // erase returns the element after the erased one, so both branches advance the iterator
    // without using an invalidated one.
    for (auto it = devices.begin(); it != devices.end();) {
        it = it->second.attached ? std::next(it) : devices.erase(it);
    }
}

void FailTransportLayer(bool fail) { State().failTransportLayer = fail; }

void QueueGrab(int id, GrabOutcome outcome) { Find(id)->grabs.push_back(std::move(outcome)); }

void ThrowOn(int id, const std::string& operation, const std::string& description) {
    Find(id)->failures[operation] = description;
}

// The kind is taken from the map that already holds the name: floats first, then ints, else an
// enumeration, created if absent. For example "Gain" with "2.5" becomes 2.5 through stod, "Width"
// with "640" becomes 640 through stoll, and anything else is stored as text.
void SetFeature(int id, const std::string& feature, const std::string& value) {
    detail::Device& device = *Find(id);
    if (device.floats.count(feature)) {
        device.floats[feature] = std::stod(value);
    } else if (device.ints.count(feature)) {
        device.ints[feature] = std::stoll(value);
    } else {
        device.enums[detail::EnumKey(device, feature)] = value;
    }
}

std::vector<std::string> Log(int id) { return Find(id)->log; }

// Swapping with an empty vector releases the log's storage, where clear would keep its capacity.
void ClearLog(int id) { std::vector<std::string>().swap(Find(id)->log); }

// Integers are checked first, then floats, which are written with the stream's default formatting,
// so 5000.0 reads as "5000". A name found in neither map goes to the enumerations, and at throws
// std::out_of_range when it is absent there too.
std::string Feature(int id, const std::string& feature) {
    const detail::Device& device = *Find(id);
    if (auto it = device.ints.find(feature); it != device.ints.end()) return std::to_string(it->second);
    if (auto it = device.floats.find(feature); it != device.floats.end()) {
        std::ostringstream text;
        text << it->second;
        return text.str();
    }
    return device.enums.at(detail::EnumKey(device, feature));
}

double FloatFeature(int id, const std::string& feature) { return Find(id)->floats.at(feature); }
bool IsOpen(int id) { return Find(id)->open; }
bool IsGrabbing(int id) { return Find(id)->grabbing; }
Pylon::EGrabStrategy LastGrabStrategy(int id) { return Find(id)->strategy; }
int RetrieveCount(int id) { return Find(id)->retrieveCount; }
unsigned int LastRetrieveTimeout(int id) { return Find(id)->lastTimeout; }

bool SdkInitialised() { return State().sdkInitialisations > 0; }
int TransportLayersHeld() { return State().layersHeld; }

// Assigning a fresh registry also resets the id counter, the transport-layer failure flag and the
// SDK counters.
void Reset() { State() = detail::Registry{}; }

}  // namespace pylon_emu
