// Stand-in for the camera SDK: the calls and types the camera host uses, served by an emulated registry.
//
// The declarations are this project's own, shaped after what the camera host
// needs: SDK start and stop, a transport-layer factory, device descriptions,
// instant cameras with typed GenICam features, grab results and pixel-type
// helpers. Which devices exist and how they behave is kept in
// pylon_standin/emulated_registry.h. One thread only (the hub thread, or a test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace GenICam_3_5_Basler_pylon_v1 {

// Every error of a feature, a device or the grab engine.
class GenericException : public std::exception {
public:
    explicit GenericException(std::string description) : description_(std::move(description)) {}
    const char* GetDescription() const noexcept { return description_.c_str(); }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

class RuntimeException : public GenericException {
    using GenericException::GenericException;
};
class AccessException : public GenericException {
    using GenericException::GenericException;
};
class InvalidArgumentException : public GenericException {
    using GenericException::GenericException;
};
class OutOfRangeException : public GenericException {
    using GenericException::GenericException;
};
class TimeoutException : public GenericException {
    using GenericException::GenericException;
};

}  // namespace GenICam_3_5_Basler_pylon_v1

namespace GenICam = GenICam_3_5_Basler_pylon_v1;

namespace Pylon {

void PylonInitialize();
void PylonTerminate(bool shutDownLogging = true);

// ---- pixel types -------------------------------------------------------------
// GenICam pixel-format codes: bit 24 marks monochrome (Bayer included), bit 25
// colour, bits 16..23 hold the bits per pixel.
enum class EPixelType : std::uint32_t {
    Undefined = 0,
    Mono8 = 0x01080001,
    Mono10 = 0x01100003,
    Mono12 = 0x01100005,
    Mono16 = 0x01100007,
    BayerGR8 = 0x01080008,
    BayerRG8 = 0x01080009,
    BayerGB8 = 0x0108000A,
    BayerBG8 = 0x0108000B,
    BayerRG12 = 0x01100011,
    RGB8 = 0x02180014,
    BGR8 = 0x02180015,
    RGBA8 = 0x02200016,
    YUV422packed = 0x0210001F,
    RGB16 = 0x02300033,
    YCbCr422_8 = 0x0210003B,
};

constexpr std::uint32_t PixelFlagMono = 0x01000000;
constexpr std::uint32_t PixelFlagColor = 0x02000000;

enum class EPixelColorFilter { Undefined, BayerRG, BayerGB, BayerGR, BayerBG };

int BitPerPixel(EPixelType type);
EPixelColorFilter GetPixelColorFilter(EPixelType type);
bool IsRGB(EPixelType type);

// ---- devices and the transport layer ----------------------------------------

class CDeviceInfo {
public:
    CDeviceInfo() = default;
    CDeviceInfo(int deviceId, std::optional<std::string> serial, std::optional<std::string> model)
        : deviceId_(deviceId), serial_(std::move(serial)), model_(std::move(model)) {}

    bool IsSerialNumberAvailable() const { return serial_.has_value(); }
    std::string GetSerialNumber() const { return serial_.value_or(""); }
    bool IsModelNameAvailable() const { return model_.has_value(); }
    std::string GetModelName() const { return model_.value_or(""); }
    std::string GetDeviceClass() const { return "BaslerUsb"; }

    // The emulated device this description stands for.
    int DeviceId() const { return deviceId_; }

private:
    int deviceId_ = 0;
    std::optional<std::string> serial_;
    std::optional<std::string> model_;
};

using DeviceInfoList = std::vector<CDeviceInfo>;

enum class EDeviceAccessMode { Control, Stream, Event, Exclusive };

class AccessModeSet {
public:
    AccessModeSet() = default;
    AccessModeSet(EDeviceAccessMode mode) : bits_(1u << static_cast<unsigned>(mode)) {}
    bool Has(EDeviceAccessMode mode) const { return bits_ & (1u << static_cast<unsigned>(mode)); }

private:
    unsigned bits_ = 0;
};

// What the factory knows about who holds a device.
enum class EDeviceAccessibility { Unknown, Ok, Opened, OpenedExclusively, NotReachable };

// An opened-or-not device; deleted by the camera that wraps it.
class IPylonDevice {
public:
    explicit IPylonDevice(CDeviceInfo info) : info_(std::move(info)) {}
    const CDeviceInfo& GetDeviceInfo() const { return info_; }

private:
    CDeviceInfo info_;
};

class ITransportLayer {
public:
    // Fills `list` with the attached devices (appends when `addToList`); returns their number.
    int EnumerateDevices(DeviceInfoList& list, bool addToList = false);
};

class CTlFactory {
public:
    static CTlFactory& GetInstance();

    // Null when the device class is unknown or the layer cannot be created.
    ITransportLayer* CreateTl(const std::string& deviceClass);
    void ReleaseTl(ITransportLayer* layer);
    bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, EDeviceAccessibility* accessibility);
    IPylonDevice* CreateDevice(const CDeviceInfo& info);

private:
    CTlFactory() = default;
};

// ---- grab results ------------------------------------------------------------

class CGrabResultData {
public:
    bool GrabSucceeded() const { return succeeded; }
    std::string GetErrorDescription() const { return errorDescription; }
    std::uint32_t GetWidth() const { return width; }
    std::uint32_t GetHeight() const { return height; }
    EPixelType GetPixelType() const { return pixelType; }
    const void* GetBuffer() const { return buffer.data(); }
    std::size_t GetBufferSize() const { return buffer.size(); }
    std::int64_t GetID() const { return id; }
    std::int64_t GetImageNumber() const { return id; }

    bool succeeded = false;
    std::string errorDescription;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EPixelType pixelType = EPixelType::Undefined;
    std::vector<std::uint8_t> buffer;
    std::int64_t id = 0;
};

// Empty (invalid) after a retrieve that timed out.
class CGrabResultPtr {
public:
    CGrabResultPtr() = default;
    explicit CGrabResultPtr(std::shared_ptr<const CGrabResultData> data) : data_(std::move(data)) {}
    bool IsValid() const { return data_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    const CGrabResultData* operator->() const { return data_.get(); }
    void Release() { data_.reset(); }

private:
    std::shared_ptr<const CGrabResultData> data_;
};

// ---- camera features -----------------------------------------------------------

class CBaslerUniversalInstantCamera;

// Base of every feature: bound to one camera and one feature name.
class CParameter {
public:
    CParameter(const CBaslerUniversalInstantCamera* camera, const char* name) : camera_(camera), name_(name) {}
    CParameter(const CParameter&) = delete;
    CParameter& operator=(const CParameter&) = delete;
    bool IsWritable() const;
    bool IsReadable() const;

protected:
    int DeviceId() const;
    const CBaslerUniversalInstantCamera* camera_;
    const char* name_;
};

// An enumeration feature set and read by its symbolic name.
class CEnumParameter : public CParameter {
public:
    using CParameter::CParameter;
    void FromString(const std::string& symbol, bool verify = true);
    std::string ToString(bool verify = false, bool ignoreCache = false) const;
};

enum class ETriggerSelector { FrameStart, AcquisitionStart, ExposureStart, FrameBurstStart };
enum class ETriggerMode { Off, On };
enum class ETriggerSource { Line1, Line2, Line3, Line4, Software };
enum class EBslColorSpaceMode { RGB, sRGB };

template <class E>
struct EnumSymbols;
template <>
struct EnumSymbols<ETriggerSelector> {
    static constexpr const char* names[] = {"FrameStart", "AcquisitionStart", "ExposureStart", "FrameBurstStart"};
};
template <>
struct EnumSymbols<ETriggerMode> {
    static constexpr const char* names[] = {"Off", "On"};
};
template <>
struct EnumSymbols<ETriggerSource> {
    static constexpr const char* names[] = {"Line1", "Line2", "Line3", "Line4", "Software"};
};
template <>
struct EnumSymbols<EBslColorSpaceMode> {
    static constexpr const char* names[] = {"RGB", "sRGB"};
};

// An enumeration feature with typed values.
template <class E>
class CEnumParameterT : public CEnumParameter {
public:
    using CEnumParameter::CEnumParameter;
    void SetValue(E value, bool verify = true) {
        FromString(EnumSymbols<E>::names[static_cast<int>(value)], verify);
    }
    E GetValue(bool verify = false, bool ignoreCache = false) const {
        const std::string symbol = ToString(verify, ignoreCache);
        int i = 0;
        for (const char* name : EnumSymbols<E>::names) {
            if (symbol == name) return static_cast<E>(i);
            ++i;
        }
        throw GenICam::RuntimeException(std::string("Unexpected value of ") + name_ + ": " + symbol);
    }
};

class CFloatParameter : public CParameter {
public:
    using CParameter::CParameter;
    void SetValue(double value, bool verify = true);
    double GetValue(bool verify = false, bool ignoreCache = false) const;
};

class CIntegerParameter : public CParameter {
public:
    using CParameter::CParameter;
    void SetValue(std::int64_t value, bool verify = true);
    std::int64_t GetValue(bool verify = false, bool ignoreCache = false) const;
    std::int64_t GetMin() const;
    std::int64_t GetMax() const;
};

class CCommandParameter : public CParameter {
public:
    using CParameter::CParameter;
    void Execute(bool verify = true);
};

// ---- the instant camera --------------------------------------------------------

enum class ECleanup { None, Delete };
constexpr ECleanup Cleanup_None = ECleanup::None;
constexpr ECleanup Cleanup_Delete = ECleanup::Delete;

enum class EGrabStrategy { OneByOne, LatestImageOnly, LatestImages, UpcomingImage };
constexpr EGrabStrategy GrabStrategy_OneByOne = EGrabStrategy::OneByOne;
constexpr EGrabStrategy GrabStrategy_LatestImageOnly = EGrabStrategy::LatestImageOnly;

enum class EGrabLoop { ProvidedByInstantCamera, ProvidedByUser };
constexpr EGrabLoop GrabLoop_ProvidedByInstantCamera = EGrabLoop::ProvidedByInstantCamera;
constexpr EGrabLoop GrabLoop_ProvidedByUser = EGrabLoop::ProvidedByUser;

enum class ETimeoutHandling { Return, ThrowException };
constexpr ETimeoutHandling TimeoutHandling_Return = ETimeoutHandling::Return;
constexpr ETimeoutHandling TimeoutHandling_ThrowException = ETimeoutHandling::ThrowException;

class CBaslerUniversalInstantCamera {
public:
    // Takes the device; with Cleanup_Delete the camera deletes it when destroyed.
    explicit CBaslerUniversalInstantCamera(IPylonDevice* device, ECleanup cleanup = Cleanup_Delete);
    ~CBaslerUniversalInstantCamera();
    CBaslerUniversalInstantCamera(const CBaslerUniversalInstantCamera&) = delete;
    CBaslerUniversalInstantCamera& operator=(const CBaslerUniversalInstantCamera&) = delete;

    void Open();
    void Close();
    bool IsOpen() const;
    bool IsPylonDeviceAttached() const;
    const CDeviceInfo& GetDeviceInfo() const;

    void StartGrabbing(EGrabStrategy strategy = GrabStrategy_OneByOne,
                       EGrabLoop loop = GrabLoop_ProvidedByUser);
    void StopGrabbing();
    bool IsGrabbing() const;
    // False with an empty result on a timeout when `handling` is TimeoutHandling_Return.
    bool RetrieveResult(unsigned int timeoutMs, CGrabResultPtr& result,
                        ETimeoutHandling handling = TimeoutHandling_ThrowException);

    int DeviceId() const;

    CEnumParameterT<ETriggerSelector> TriggerSelector{this, "TriggerSelector"};
    CEnumParameterT<ETriggerMode> TriggerMode{this, "TriggerMode"};
    CEnumParameterT<ETriggerSource> TriggerSource{this, "TriggerSource"};
    CCommandParameter TriggerSoftware{this, "TriggerSoftware"};
    CFloatParameter Gain{this, "Gain"};
    CFloatParameter ExposureTime{this, "ExposureTime"};
    CFloatParameter Gamma{this, "Gamma"};
    CEnumParameter BalanceWhiteAuto{this, "BalanceWhiteAuto"};
    CEnumParameter PixelFormat{this, "PixelFormat"};
    CEnumParameterT<EBslColorSpaceMode> BslColorSpaceMode{this, "BslColorSpaceMode"};
    CEnumParameter DeviceLinkThroughputLimitMode{this, "DeviceLinkThroughputLimitMode"};
    CIntegerParameter DeviceLinkThroughputLimit{this, "DeviceLinkThroughputLimit"};
    CIntegerParameter Width{this, "Width"};
    CIntegerParameter Height{this, "Height"};

private:
    std::unique_ptr<IPylonDevice> ownedDevice_;
    IPylonDevice* device_;
    bool opened_ = false;  // this camera, not another one, holds the device open
};

}  // namespace Pylon
