// The camera host over the camera SDK.
#include "pylon_host.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"

namespace camera_host {

namespace {

// With the default Timing, the worst case before giving up is about 20 × (1000 + 5) ms, roughly
// 20.1 s.
constexpr int kMaxGrabAttempts = 20;

// Only ASCII digits count, so signs, spaces and the empty string are rejected, although std::stoi
// alone would accept " 12" or "12abc".
bool IsDecimal(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A device's serial number as int, or none when it reports none or one that is
// not a whole decimal int: such a device cannot be one of ours and is passed by.
std::optional<int> GetSerialNumber(const Pylon::CDeviceInfo& info) {
    if (!info.IsSerialNumberAvailable()) return std::nullopt;
    const std::string text = info.GetSerialNumber();
    if (!IsDecimal(text)) return std::nullopt;
    try {
        // Only out_of_range can occur, because the text is all digits: "99999999999" yields none,
        // and "000123" yields 123.
        return std::stoi(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// A caller's serial number as int; the whole text must be decimal digits, and
// a malformed one fails with the errors std::stoi uses.
int ConvertSerial(const std::string& serial) {
    // Invalid and too-long texts both throw std::logic_error subclasses (invalid_argument or
    // out_of_range), which HasCamera catches as one case.
    if (!IsDecimal(serial)) throw std::invalid_argument("stoi");
    return std::stoi(serial);
}

std::string GetModel(const Pylon::CDeviceInfo& info) {
    // A device without a model name gets "", which FindCameras matches only if models contains an
    // empty string.
    return info.IsModelNameAvailable() ? info.GetModelName() : std::string();
}

void LogInfo(const std::string& message) {
    modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Info, "CamManager", message, "");
}

[[noreturn]] void UnsupportedFormat(Pylon::EPixelType type) {
    throw std::runtime_error(std::string("Not supported image format RGB:") + (Pylon::IsRGB(type) ? "true" : "false") +
                             " Mono: false BPP: " + std::to_string(Pylon::BitPerPixel(type)));
}

[[noreturn]] void UnsupportedDepth(int bits) {
    throw std::invalid_argument("Unsupported bit depth: " + std::to_string(bits));
}

[[noreturn]] void ShortBuffer(std::size_t size, std::size_t width, std::size_t height, int bits, std::size_t needed) {
    throw std::runtime_error("Grab buffer too short: " + std::to_string(size) + " bytes for " + std::to_string(width) +
                             " x " + std::to_string(height) + " pixels at " + std::to_string(bits) +
                             " bits per pixel, " + std::to_string(needed) + " needed");
}

// True when nobody but `image` itself refers to its matrix or its pixels, so
// the pixels may be overwritten. Only the hub thread hands images out; a worker
// that held one has let go of every reference, and the acquire loads make its
// last reads of the pixels happen before they are overwritten.
bool OnlyHeldHere(const std::shared_ptr<cv::Mat>& image) {
    // A second shared_ptr means a caller still holds the image. A cv::Mat copy that shares the
    // pixels shows up instead as a refcount above 1 on the pixel buffer.
    if (!image || image.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return image->u != nullptr && __atomic_load_n(&image->u->refcount, __ATOMIC_ACQUIRE) == 1;
}

// Converts a grab result's pixels, in one pass, into a matrix that owns them;
// colour images end up in OpenCV's blue-green-red order. `spare` is the image
// this camera delivered last: when its caller has let go of it, its pixels are
// reused, so a frame costs no fresh large allocation (glibc hands big blocks
// back to the kernel and every page faults in again).
std::shared_ptr<cv::Mat> ConvertImage(const Pylon::CGrabResultPtr& result, std::shared_ptr<cv::Mat>& spare) {
    const Pylon::EPixelType type = result->GetPixelType();
    if (type == Pylon::EPixelType::Undefined) UnsupportedFormat(type);
    const auto code = static_cast<std::uint32_t>(type);
    const int bits = Pylon::BitPerPixel(type);
    // Colour means either the colour flag or a colour filter. At 16 bits the two bytes per pixel
    // are copied unchanged as CV_8UC2; at 24 bits the channels are swapped from RGB to BGR. Mono
    // is accepted only at 8 bits.
    const bool colour = (code & Pylon::PixelFlagColor) != 0 ||
                        Pylon::GetPixelColorFilter(type) != Pylon::EPixelColorFilter::Undefined;
    const bool mono = (code & Pylon::PixelFlagMono) != 0;

    int matType = 0;
    if (colour) {
        if (bits == 16) {
            matType = CV_8UC2;
        } else if (bits == 24) {
            matType = CV_8UC3;
        } else {
            UnsupportedDepth(bits);
        }
    } else if (mono) {
        if (bits != 8) UnsupportedDepth(bits);
        matType = CV_8UC1;
    } else {
        UnsupportedFormat(type);
    }

    const std::size_t width = result->GetWidth();
    const std::size_t height = result->GetHeight();
    // Example: 640 × 480 at 24 bits needs 640 × 480 × 3 = 921600 bytes. Only 8, 16 and 24 bits get
    // this far, so bits / 8 is exact.
    const std::size_t bytes = width * height * static_cast<std::size_t>(bits / 8);
    // A short buffer would be read past its end.
    if (result->GetBufferSize() < bytes) ShortBuffer(result->GetBufferSize(), width, height, bits, bytes);

    const int rows = static_cast<int>(height);
    const int cols = static_cast<int>(width);
    // A zero-sized frame gets a fresh matrix and leaves spare untouched.
    if (bytes == 0) return std::make_shared<cv::Mat>(rows, cols, matType);

    // cvtColor and copyTo reallocate their destination only when its size or type differs, so a
    // reused spare of the same shape keeps its pixel buffer.
    auto image = OnlyHeldHere(spare) ? spare : std::make_shared<cv::Mat>();
    // Wraps the SDK's buffer without copying; the const_cast only satisfies the cv::Mat
    // constructor, and the source is only read.
    const cv::Mat source(rows, cols, matType, const_cast<void*>(result->GetBuffer()));
    if (matType == CV_8UC3) {
        cv::cvtColor(source, *image, cv::COLOR_RGB2BGR);
    } else {
        source.copyTo(*image);
    }
    // The caller's copy raises use_count to 2, so the next frame reuses these pixels only if the
    // caller has dropped the image by then.
    spare = image;
    return image;
}

// An empty source leaves the camera's trigger source as it was.
struct TriggerSetup {
    Pylon::ETriggerSelector selector;
    Pylon::ETriggerMode mode;
    std::optional<Pylon::ETriggerSource> source;
};

std::optional<TriggerSetup> SetupOf(MyTriggerType trigger) {
    using Pylon::ETriggerMode;
    using Pylon::ETriggerSelector;
    using Pylon::ETriggerSource;
    switch (trigger) {
        // Free run switches the frame-start trigger off; all hardware set-ups listen on Line1.
        case MyTriggerType::FreeRun: return TriggerSetup{ETriggerSelector::FrameStart, ETriggerMode::Off, std::nullopt};
        case MyTriggerType::HardwareFrameStart:
            return TriggerSetup{ETriggerSelector::FrameStart, ETriggerMode::On, ETriggerSource::Line1};
        case MyTriggerType::HardwareAcquisitionStart:
            return TriggerSetup{ETriggerSelector::AcquisitionStart, ETriggerMode::On, ETriggerSource::Line1};
        case MyTriggerType::HardwareExposureStart:
            return TriggerSetup{ETriggerSelector::ExposureStart, ETriggerMode::On, ETriggerSource::Line1};
        case MyTriggerType::SoftwareFrameStart:
            return TriggerSetup{ETriggerSelector::FrameStart, ETriggerMode::On, ETriggerSource::Software};
    }
    // Reached only for values outside the enum; ApplyTriggerMode then changes nothing.
    return std::nullopt;
}

}  // namespace

// Defaults: a 1000 ms timeout per attempt and a 5 ms pause after each failure.
PylonHost::PylonHost() : PylonHost(Timing{}) {}

PylonHost::PylonHost(Timing timing) : timing_(timing) {}

PylonHost::~PylonHost() = default;

void PylonHost::Init() {
    // Repeated calls return at once, with no second SDK initialisation.
    if (initialised) return;
    LogInfo("Pylon Driver - Initializing");
    Pylon::PylonInitialize();
    transportLayer = Pylon::CTlFactory::GetInstance().CreateTl("BaslerUsb");
    if (!transportLayer) throw std::runtime_error("PylonHost::Init: failed to create USB transport layer.");
    LogInfo("Pylon Driver - Initialized");
    initialised = true;
}

void PylonHost::DeInit() {
    if (!cameras.empty()) {
        throw std::runtime_error("PylonHost::DeInit: " + std::to_string(cameras.size()) +
                                 " camera(s) still registered - device DeInit must release them first.");
    }
    // Teardown order: the device list, then the transport layer back to the factory, then the SDK
    // itself.
    devices.clear();
    if (transportLayer) {
        Pylon::CTlFactory::GetInstance().ReleaseTl(transportLayer);
        transportLayer = nullptr;
    }
    if (initialised) {
        Pylon::PylonTerminate(true);
        initialised = false;
    }
}

void PylonHost::UpdateDeviceList() {
    // Does nothing before Init; otherwise it refills devices with the current enumeration.
    if (initialised && transportLayer) transportLayer->EnumerateDevices(devices);
}

std::vector<CameraInfo> PylonHost::FindCameras(const std::vector<std::string>& models) {
    std::vector<std::pair<int, const Pylon::CDeviceInfo*>> found;
    for (const auto& device : devices) {
        // Devices with another model or without a usable serial are skipped. The sort is numeric,
        // so serials 20, 3 and 100 come out as 3, 20, 100 rather than in text order; the stable
        // sort keeps enumeration order for equal numbers.
        if (std::find(models.begin(), models.end(), GetModel(device)) == models.end()) continue;
        if (auto serial = GetSerialNumber(device)) found.emplace_back(*serial, &device);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<CameraInfo> cameraInfos;
    for (const auto& [serial, device] : found) {
        CameraInfo info;
        // The serial is written back from its number, so a device reporting "00123" is listed as
        // "123".
        info.serialNumber = std::to_string(serial);
        info.modelName = GetModel(*device);
        cameraInfos.push_back(info);
    }
    return cameraInfos;
}

bool PylonHost::HasCamera(const std::string& serial) const {
    int wanted = 0;
    try {
        wanted = ConvertSerial(serial);
    } catch (const std::logic_error&) {
        return false;
    }
    // Serials compare as numbers, so "0123" matches a device reporting "123"; a malformed serial
    // yields false instead of throwing.
    return std::any_of(devices.begin(), devices.end(),
                       [wanted](const Pylon::CDeviceInfo& device) { return GetSerialNumber(device) == wanted; });
}

void PylonHost::RegisterCamera(const std::string& serial) {
    // The device is searched in the last enumeration, so a newly connected camera needs
    // UpdateDeviceList first.
    const int wanted = ConvertSerial(serial);
    auto device = std::find_if(devices.begin(), devices.end(),
                               [wanted](const Pylon::CDeviceInfo& d) { return GetSerialNumber(d) == wanted; });
    if (device == devices.end()) throw std::runtime_error("Camera with SerialNumber " + serial + " not found.");

    Pylon::CTlFactory& factory = Pylon::CTlFactory::GetInstance();
    auto accessibility = Pylon::EDeviceAccessibility::Unknown;
    // Asks for control access. Read-only, exclusively held and unreachable devices are refused;
    // any other answer, including Unknown, goes on to open the camera.
    factory.IsDeviceAccessible(*device, Pylon::AccessModeSet(Pylon::EDeviceAccessMode::Control), &accessibility);
    switch (accessibility) {
        case Pylon::EDeviceAccessibility::Opened:
            throw std::runtime_error("Camera opened only for read-only (Accessibility Opened)");
        case Pylon::EDeviceAccessibility::OpenedExclusively:
            throw std::runtime_error("Camera used by another process (Opened Exclusively)");
        case Pylon::EDeviceAccessibility::NotReachable:
            throw std::runtime_error("Camera unkown accessibility (Accessibility NotReachable)");
        default:
            break;
    }

    // Cleanup_Delete hands the created device to the camera object, which then owns it.
    auto camera = std::make_shared<Camera>(factory.CreateDevice(*device), Pylon::Cleanup_Delete);
    cameras.push_back(camera);
    try {
        camera->Open();
    } catch (...) {
        // A camera that did not open is not registered: look-ups must not find it.
        cameras.erase(std::find(cameras.begin(), cameras.end(), camera));
        throw;
    }
}

// A linear search in registration order that compares serials as numbers. A malformed serial
// throws the std::stoi-style errors; a well-formed but unregistered one throws runtime_error.
std::shared_ptr<PylonHost::Camera> PylonHost::GetConnector(const std::string& serial) const {
    const int wanted = ConvertSerial(serial);
    for (const auto& camera : cameras) {
        if (GetSerialNumber(camera->GetDeviceInfo()) == wanted) return camera;
    }
    throw std::runtime_error("Camera with the given Serial Number not registered.");
}

void PylonHost::RemoveCamera(const std::string& serial) {
    auto camera = GetConnector(serial);
    // The camera leaves the list even when stopping or closing it fails: its
    // registration is gone too, and a camera nobody can reach would block DeInit.
    cameras.erase(std::find(cameras.begin(), cameras.end(), camera));
    // The spare map is keyed by the raw pointer, so its entry must go before the camera is
    // destroyed; otherwise a later camera at the same address could pick up this one's image.
    spareImages_.erase(camera.get());
    // The local shared_ptr keeps the camera alive for these last two calls after it has left the
    // list.
    camera->StopGrabbing();
    camera->Close();
}

void PylonHost::StartGrabbing(const std::string& serial) {
    auto camera = GetConnector(serial);
    // With LatestImageOnly, RetrieveResult hands back the newest frame and older ones are dropped;
    // with GrabLoop_ProvidedByUser, the caller fetches results itself.
    if (camera->IsGrabbing()) return;
    LogInfo("Pylon Start:" + serial);
    camera->StartGrabbing(Pylon::GrabStrategy_LatestImageOnly, Pylon::GrabLoop_ProvidedByUser);
}

void PylonHost::StopGrabbing(const std::string& serial) {
    auto camera = GetConnector(serial);
    if (!camera->IsGrabbing()) return;
    LogInfo("Pylon Stop:" + serial);
    camera->StopGrabbing();
}

bool PylonHost::IsGrabbing(const std::string& serial) const { return GetConnector(serial)->IsGrabbing(); }

CameraInfo PylonHost::GetCameraInfo(const std::string& serial) {
    auto camera = GetConnector(serial);
    CameraInfo info;
    info.serialNumber = serial;
    info.modelName = GetModel(camera->GetDeviceInfo());
    info.size = cv::Size(static_cast<int>(camera->Width.GetValue(false, false)),
                         static_cast<int>(camera->Height.GetValue(false, false)));
    // Reported as open without asking the camera, because every registered camera was opened when
    // it was registered.
    info.isOpen = true;
    info.throughputLimit = camera->DeviceLinkThroughputLimit.GetValue(false, false);
    info.throughputLimitMax = camera->DeviceLinkThroughputLimit.GetMax();
    return info;
}

std::vector<CameraInfo> PylonHost::GetUnregisteredCameras() {
    std::vector<std::string> held;
    // Unlike the other look-ups, this compares serials as text. Devices without a serial are
    // always listed, with an empty serialNumber.
    for (const auto& camera : cameras) {
        if (camera->IsPylonDeviceAttached() && camera->IsOpen() && camera->GetDeviceInfo().IsSerialNumberAvailable()) {
            held.push_back(camera->GetDeviceInfo().GetSerialNumber());
        }
    }
    std::vector<CameraInfo> unregistered;
    for (const auto& device : devices) {
        if (device.IsSerialNumberAvailable() &&
            std::find(held.begin(), held.end(), device.GetSerialNumber()) != held.end()) {
            continue;
        }
        CameraInfo info;
        info.serialNumber = device.IsSerialNumberAvailable() ? device.GetSerialNumber() : std::string();
        info.modelName = GetModel(device);
        unregistered.push_back(info);
    }
    return unregistered;
}

std::pair<std::shared_ptr<cv::Mat>, long> PylonHost::SnapImage(const std::string& serial, bool softwareTrigger) {
    try {
        // Starts acquisition with whatever trigger is set; only the manager's StartGrabbing
        // changes the trigger.
        StartGrabbing(serial);
        auto camera = GetConnector(serial);
        // The software trigger fires once; later retries wait for a frame without firing again.
        if (softwareTrigger) camera->TriggerSoftware.Execute();

        Pylon::CGrabResultPtr result;
        int attempt = 1;
        for (;; ++attempt) {
            // With TimeoutHandling_Return, a timeout leaves an invalid result instead of throwing,
            // and the loop simply tries again.
            camera->RetrieveResult(static_cast<unsigned int>(timing_.retrieveTimeout.count()), result,
                                   Pylon::TimeoutHandling_Return);
            if (result.IsValid() && result->GrabSucceeded()) break;
            if (timing_.retryPause.count() > 0) std::this_thread::sleep_for(timing_.retryPause);
            // attempt counts RetrieveResult calls; the pause still runs after the 20th failure,
            // and only then is the error thrown.
            if (attempt == kMaxGrabAttempts) {
                throw modcontrol::ModuleException(modcontrol::ModuleExceptionType::DeviceFailure, "camera",
                                                  "Too many grab attempts", "");
            }
        }
        if (attempt > 1) {
            modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Warning, "",
                                                "attempts to grab " + std::to_string(attempt), "");
        }
        // operator[] creates an empty spare on this camera's first snap, so the first frame always
        // allocates.
        auto image = ConvertImage(result, spareImages_[camera.get()]);
        return {image, static_cast<long>(result->GetID())};
    } catch (const GenICam::GenericException& error) {
        throw modcontrol::ModuleException(modcontrol::ModuleExceptionType::DeviceFailure, "camera",
                                          error.GetDescription(), "");
    }
}

MyTriggerType PylonHost::GetTriggerMode(const std::string& serial) const {
    auto camera = GetConnector(serial);
    // Mirrors SetupOf, except that the source is read only for the frame-start case: a Software
    // source maps to SoftwareFrameStart, and any other source to HardwareFrameStart.
    if (camera->TriggerMode.GetValue(false, false) == Pylon::ETriggerMode::Off) return MyTriggerType::FreeRun;
    switch (camera->TriggerSelector.GetValue(false, false)) {
        case Pylon::ETriggerSelector::AcquisitionStart: return MyTriggerType::HardwareAcquisitionStart;
        case Pylon::ETriggerSelector::ExposureStart: return MyTriggerType::HardwareExposureStart;
        default: break;
    }
    return camera->TriggerSource.GetValue(false, false) == Pylon::ETriggerSource::Software
               ? MyTriggerType::SoftwareFrameStart
               : MyTriggerType::HardwareFrameStart;
}

void PylonHost::SetTriggerMode(const std::string& serial, MyTriggerType trigger) { ApplyTriggerMode(serial, trigger); }

void PylonHost::ApplyTriggerMode(const std::string& serial, MyTriggerType trigger) {
    auto camera = GetConnector(serial);
    const auto setup = SetupOf(trigger);
    if (!setup) return;
    // The selector comes first because TriggerMode and TriggerSource act on whichever trigger is
    // currently selected.
    camera->TriggerSelector.SetValue(setup->selector, true);
    camera->TriggerMode.SetValue(setup->mode, true);
    if (setup->source) camera->TriggerSource.SetValue(*setup->source, true);
}

void PylonHost::SetGain(const std::string& serial, float value) {
    GetConnector(serial)->Gain.SetValue(static_cast<double>(value));
}

void PylonHost::SetExposureTime(const std::string& serial, float value) {
    GetConnector(serial)->ExposureTime.SetValue(static_cast<double>(value));
}

void PylonHost::SetBalanceWhiteAuto(const std::string& serial, const std::string& mode) {
    GetConnector(serial)->BalanceWhiteAuto.FromString(mode);
}

void PylonHost::SetThroughPut(const std::string& serial, long value) {
    auto camera = GetConnector(serial);
    // The limit mode is switched on first, so the limit set next takes effect.
    camera->DeviceLinkThroughputLimitMode.FromString("On");
    camera->DeviceLinkThroughputLimit.SetValue(value, true);
}

void PylonHost::SetThroughputLimitMode(const std::string& serial, bool on) {
    GetConnector(serial)->DeviceLinkThroughputLimitMode.FromString(on ? "On" : "Off");
}

void PylonHost::SetRGB8Format(const std::string& serial) {
    auto camera = GetConnector(serial);
    camera->PixelFormat.FromString("RGB8");
    // Changed only where the camera offers the node writable; elsewhere the pixel format alone is
    // set.
    if (camera->BslColorSpaceMode.IsWritable()) camera->BslColorSpaceMode.SetValue(Pylon::EBslColorSpaceMode::RGB, true);
}

void PylonHost::SetGammaCorrection(const std::string& serial, float value) {
    // Receives the value the manager has already mapped and clamped to 0.4 .. 1.0.
    GetConnector(serial)->Gamma.SetValue(static_cast<double>(value), true);
}

}  // namespace camera_host
