// The SDK stand-in's calls, served by the emulated registry.
#include "pylon_standin/pylon.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "pylon_standin/emulated_registry.h"

namespace Pylon {

using pylon_emu::detail::Attached;
using pylon_emu::detail::Device;
using pylon_emu::detail::Find;
using pylon_emu::detail::MaybeFail;
using pylon_emu::detail::State;

// The registry counts initialisations rather than holding a flag, so nested initialise and
// terminate pairs only bring the count back to zero after the last terminate.
void PylonInitialize() { ++State().sdkInitialisations; }

// The logging flag is ignored; a terminate with no initialisation left keeps the count at zero
// instead of going negative.
void PylonTerminate(bool) {
    if (State().sdkInitialisations > 0) --State().sdkInitialisations;
}

// ---- pixel types -------------------------------------------------------------

int BitPerPixel(EPixelType type) { return static_cast<int>((static_cast<std::uint32_t>(type) >> 16) & 0xFF); }

// Only the 8-bit Bayer codes and BayerRG12 map to a filter; mono, RGB and YUV types all yield
// Undefined.
EPixelColorFilter GetPixelColorFilter(EPixelType type) {
    switch (type) {
        case EPixelType::BayerGR8: return EPixelColorFilter::BayerGR;
        case EPixelType::BayerRG8:
        case EPixelType::BayerRG12: return EPixelColorFilter::BayerRG;
        case EPixelType::BayerGB8: return EPixelColorFilter::BayerGB;
        case EPixelType::BayerBG8: return EPixelColorFilter::BayerBG;
        default: return EPixelColorFilter::Undefined;
    }
}

// Only these three count; BGR8 and the YUV/YCbCr types return false.
bool IsRGB(EPixelType type) {
    return type == EPixelType::RGB8 || type == EPixelType::RGBA8 || type == EPixelType::RGB16;
}

// ---- transport layer -----------------------------------------------------------

int ITransportLayer::EnumerateDevices(DeviceInfoList& list, bool addToList) {
    // Without addToList the list is replaced; with it the new entries go after the caller's, and
    // the return counts only the new ones. For example, 2 entries already present, addToList true
    // and 3 attached devices leave 5 entries and return 3.
    if (!addToList) list.clear();
    int added = 0;
    // std::map iterates by ascending id, so the order follows the order of AddDevice calls;
    // unplugged devices are skipped but keep their ids.
    for (const auto& [id, device] : State().devices) {
        if (!device.attached) continue;
        list.emplace_back(id, device.spec.serial, device.spec.model);
        ++added;
    }
    return added;
}

CTlFactory& CTlFactory::GetInstance() {
    static CTlFactory factory;
    return factory;
}

// One static layer serves every caller; each successful create raises layersHeld and ReleaseTl
// lowers it, so a test can check that every layer handed out was released.
ITransportLayer* CTlFactory::CreateTl(const std::string& deviceClass) {
    static ITransportLayer usbLayer;
    if (State().failTransportLayer || deviceClass != "BaslerUsb") return nullptr;
    ++State().layersHeld;
    return &usbLayer;
}

// Releasing null is not counted, and the count never drops below zero.
void CTlFactory::ReleaseTl(ITransportLayer* layer) {
    if (layer && State().layersHeld > 0) --State().layersHeld;
}

// The requested access mode is ignored. An unknown or unplugged id answers NotReachable, and a
// device some camera in this process holds open answers OpenedExclusively whatever its spec says.
// Only Ok makes the call return true.
bool CTlFactory::IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet, EDeviceAccessibility* accessibility) {
    const Device* device = Find(info.DeviceId());
    EDeviceAccessibility answer = EDeviceAccessibility::NotReachable;
    if (device && device->attached) {
        answer = device->open ? EDeviceAccessibility::OpenedExclusively : device->spec.accessibility;
    }
    if (accessibility) *accessibility = answer;
    return answer == EDeviceAccessibility::Ok;
}

// An unplugged device throws before its scripted CreateDevice failure is checked. The new
// description is rebuilt from the spec, not copied from `info`. The caller owns the returned
// device.
IPylonDevice* CTlFactory::CreateDevice(const CDeviceInfo& info) {
    const Device& device = Attached(info.DeviceId());
    MaybeFail(device, "CreateDevice");
    return new IPylonDevice(CDeviceInfo(info.DeviceId(), device.spec.serial, device.spec.model));
}

// ---- features --------------------------------------------------------------------

namespace {

// Allowed symbols per enumeration feature, built on first use; the typed features reuse the
// EnumSymbols tables so typed and string access accept the same symbols. Writing a feature missing
// here makes at() throw std::out_of_range.
const std::map<std::string, std::vector<std::string>>& EnumEntries() {
    static const std::map<std::string, std::vector<std::string>> entries = [] {
        auto symbols = [](const auto& names) { return std::vector<std::string>(std::begin(names), std::end(names)); };
        return std::map<std::string, std::vector<std::string>>{
            {"TriggerSelector", symbols(EnumSymbols<ETriggerSelector>::names)},
            {"TriggerMode", symbols(EnumSymbols<ETriggerMode>::names)},
            {"TriggerSource", symbols(EnumSymbols<ETriggerSource>::names)},
            {"BslColorSpaceMode", symbols(EnumSymbols<EBslColorSpaceMode>::names)},
            {"BalanceWhiteAuto", {"Off", "Once", "Continuous"}},
            {"DeviceLinkThroughputLimitMode", {"On", "Off"}},
            {"PixelFormat", {"Mono8", "Mono10", "Mono12", "Mono16", "BayerRG8", "BayerRG12", "RGB8", "BGR8",
                             "YCbCr422_8"}},
        };
    }();
    return entries;
}

// Features a camera refuses to change while it grabs.
bool LockedWhileGrabbing(const std::string& name) {
    return name == "TriggerSelector" || name == "TriggerMode" || name == "PixelFormat";
}

// A closed device refuses every write. Width and Height are never writable through features.
// BslColorSpaceMode follows the spec flag. The locked features are refused only while grabbing.
bool Writable(const Device& device, const std::string& name) {
    if (!device.open) return false;
    if (name == "Width" || name == "Height") return false;
    if (name == "BslColorSpaceMode" && !device.spec.colorSpaceModeWritable) return false;
    return !(device.grabbing && LockedWhileGrabbing(name));
}

// The open check comes before the scripted failure, while ForWrite checks the scripted failure
// first. So on a closed device a ThrowOn on a feature surfaces on write, but a read gets the
// access error instead.
Device& ForRead(int id, const char* name) {
    Device& device = Attached(id);
    if (!device.open) throw GenICam::AccessException(std::string("Node is not readable: ") + name);
    MaybeFail(device, name);
    return device;
}

Device& ForWrite(int id, const char* name) {
    Device& device = Attached(id);
    MaybeFail(device, name);
    if (!Writable(device, name)) throw GenICam::AccessException(std::string("Node is not writable: ") + name);
    return device;
}

std::string Text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

// A camera without a device answers 0, and ids start at 1, so every look-up for it finds nothing.
int CParameter::DeviceId() const { return camera_->DeviceId(); }

// Unlike a write, this never throws and ignores scripted failures.
bool CParameter::IsWritable() const {
    const Device* device = Find(DeviceId());
    return device && device->attached && Writable(*device, name_);
}

bool CParameter::IsReadable() const {
    const Device* device = Find(DeviceId());
    return device && device->attached && device->open;
}

// The symbol is stored under the per-selector key, so TriggerMode written while TriggerSelector is
// FrameStart lands at "TriggerMode/FrameStart". The log line carries the plain feature name.
void CEnumParameter::FromString(const std::string& symbol, bool) {
    Device& device = ForWrite(DeviceId(), name_);
    const auto& entries = EnumEntries().at(name_);
    if (std::find(entries.begin(), entries.end(), symbol) == entries.end()) {
        throw GenICam::InvalidArgumentException(std::string("Feature ") + name_ + " has no entry '" + symbol + "'");
    }
    device.enums[pylon_emu::detail::EnumKey(device, name_)] = symbol;
    device.log.push_back(std::string(name_) + "=" + symbol);
}

// A feature that was never set or preset makes at() throw std::out_of_range.
std::string CEnumParameter::ToString(bool, bool) const {
    const Device& device = ForRead(DeviceId(), name_);
    return device.enums.at(pylon_emu::detail::EnumKey(device, name_));
}

// Floats have no range check; any value on a writable feature is stored and logged.
void CFloatParameter::SetValue(double value, bool) {
    Device& device = ForWrite(DeviceId(), name_);
    device.floats[name_] = value;
    device.log.push_back(std::string(name_) + "=" + Text(value));
}

double CFloatParameter::GetValue(bool, bool) const { return ForRead(DeviceId(), name_).floats.at(name_); }

// Only DeviceLinkThroughputLimit gets past ForWrite's refusal of Width and Height. With the
// default spec, 500000000 throws an out-of-range error naming 0..400000000.
void CIntegerParameter::SetValue(std::int64_t value, bool) {
    Device& device = ForWrite(DeviceId(), name_);
    if (value < GetMin() || value > GetMax()) {
        throw GenICam::OutOfRangeException(std::string("Value ") + std::to_string(value) + " of " + name_ +
                                           " is out of range " + std::to_string(GetMin()) + ".." +
                                           std::to_string(GetMax()));
    }
    device.ints[name_] = value;
    device.log.push_back(std::string(name_) + "=" + std::to_string(value));
}

std::int64_t CIntegerParameter::GetValue(bool, bool) const { return ForRead(DeviceId(), name_).ints.at(name_); }

std::int64_t CIntegerParameter::GetMin() const { return 0; }

// This goes through ForRead, so the range check needs the device open and also trips a ThrowOn set
// for the feature name.
std::int64_t CIntegerParameter::GetMax() const {
    const Device& device = ForRead(DeviceId(), name_);
    if (std::string(name_) == "DeviceLinkThroughputLimit") return device.spec.throughputMax;
    return device.ints.at(name_);
}

// Each execute adds one pending trigger, which RetrieveResult uses up while software-gated. It is
// not locked while grabbing, but it needs the device open.
void CCommandParameter::Execute(bool) {
    Device& device = ForWrite(DeviceId(), name_);
    ++device.pendingTriggers;
    device.log.push_back(name_);
}

// ---- the instant camera ------------------------------------------------------------

CBaslerUniversalInstantCamera::CBaslerUniversalInstantCamera(IPylonDevice* device, ECleanup cleanup)
    : device_(device) {
    // With Cleanup_None the caller keeps the device; device_ still supplies the id either way.
    if (cleanup == Cleanup_Delete) ownedDevice_.reset(device);
}

// Scripted Close or StopGrabbing failures are swallowed so that destruction never throws.
CBaslerUniversalInstantCamera::~CBaslerUniversalInstantCamera() {
    try {
        Close();
    } catch (...) {
        // Destruction releases the device whatever the device says.
    }
}

int CBaslerUniversalInstantCamera::DeviceId() const { return device_ ? device_->GetDeviceInfo().DeviceId() : 0; }

const CDeviceInfo& CBaslerUniversalInstantCamera::GetDeviceInfo() const { return device_->GetDeviceInfo(); }

bool CBaslerUniversalInstantCamera::IsPylonDeviceAttached() const {
    const Device* device = Find(DeviceId());
    return device && device->attached;
}

// This reflects this camera's own open, not the shared device flag, so a second camera on the same
// device answers false.
bool CBaslerUniversalInstantCamera::IsOpen() const { return opened_; }

bool CBaslerUniversalInstantCamera::IsGrabbing() const {
    const Device* device = Find(DeviceId());
    return opened_ && device && device->grabbing;
}

// The scripted failure is checked before the already-open check. The shared open flag makes a
// second camera's Open on the same device throw.
void CBaslerUniversalInstantCamera::Open() {
    Device& device = Attached(DeviceId());
    MaybeFail(device, "Open");
    if (device.open) throw GenICam::RuntimeException("The device is already open.");
    device.open = true;
    opened_ = true;
    device.log.push_back("Open");
}

// Only the camera that opened the device closes it. A device forgotten by Reset just clears the
// flag. Grabbing stops first, so the log reads StopGrabbing before Close.
void CBaslerUniversalInstantCamera::Close() {
    if (!opened_) return;
    Device* device = Find(DeviceId());
    if (device) {
        StopGrabbing();
        MaybeFail(*device, "Close");
        device->open = false;
        device->log.push_back("Close");
    }
    opened_ = false;
}

// The loop choice is ignored; the strategy is kept for LastGrabStrategy. Pending triggers are
// cleared, so triggers executed before the start release no frames.
void CBaslerUniversalInstantCamera::StartGrabbing(EGrabStrategy strategy, EGrabLoop) {
    Device& device = Attached(DeviceId());
    if (!opened_) throw GenICam::RuntimeException("The camera is not open.");
    if (device.grabbing) throw GenICam::RuntimeException("The grab engine is already started.");
    MaybeFail(device, "StartGrabbing");
    device.grabbing = true;
    device.strategy = strategy;
    device.pendingTriggers = 0;
    device.log.push_back("StartGrabbing");
}

// This is a silent no-op when nothing is grabbing; an unplugged device is still stopped because
// Find, not Attached, is used.
void CBaslerUniversalInstantCamera::StopGrabbing() {
    Device* device = Find(DeviceId());
    if (!opened_ || !device || !device->grabbing) return;
    MaybeFail(*device, "StopGrabbing");
    device->grabbing = false;
    device->log.push_back("StopGrabbing");
}

// Checks run in order: attached, started, then the scripted failure. The counters are updated even
// when the call times out. The result is released first, so a timeout leaves it empty.
bool CBaslerUniversalInstantCamera::RetrieveResult(unsigned int timeoutMs, CGrabResultPtr& result,
                                                   ETimeoutHandling handling) {
    Device& device = Attached(DeviceId());
    if (!opened_ || !device.grabbing) throw GenICam::RuntimeException("The grab engine is not started.");
    MaybeFail(device, "RetrieveResult");
    ++device.retrieveCount;
    device.lastTimeout = timeoutMs;
    result.Release();

    // operator[] inserts empty strings when no trigger was set, so such a device is never gated.
    // Gating always reads the FrameStart keys whatever selector is current.
    const bool softwareGated = device.enums["TriggerMode/FrameStart"] == "On" &&
                               device.enums["TriggerSource/FrameStart"] == "Software";
    // Example: gated, one queued image and no pending trigger times out and leaves the image
    // queued; after one TriggerSoftware the next call delivers it and the pending count returns to
    // 0.
    bool timedOut = device.grabs.empty() || (softwareGated && device.pendingTriggers == 0);
    if (!timedOut) {
        pylon_emu::GrabOutcome outcome = std::move(device.grabs.front());
        device.grabs.pop_front();
        if (softwareGated) --device.pendingTriggers;
        // A scripted Timeout uses up both its queue entry and a pending trigger.
        if (outcome.kind == pylon_emu::GrabOutcome::Kind::Timeout) {
            timedOut = true;
        } else {
            auto data = std::make_shared<CGrabResultData>();
            // A Failed outcome gives a valid result with GrabSucceeded false, zero size and an
            // empty buffer.
            if (outcome.kind == pylon_emu::GrabOutcome::Kind::Failed) {
                data->errorDescription = "The image was incompletely grabbed.";
            } else {
                data->succeeded = true;
                data->width = outcome.width;
                data->height = outcome.height;
                data->pixelType = outcome.pixelType;
                data->buffer = std::move(outcome.bytes);
                data->id = outcome.frameId;
            }
            result = CGrabResultPtr(std::move(data));
        }
    }
    // With TimeoutHandling_Return the call returns false and leaves the result empty instead.
    if (timedOut && handling == TimeoutHandling_ThrowException) {
        throw GenICam::TimeoutException("Grab timed out.");
    }
    return !timedOut;
}

}  // namespace Pylon
