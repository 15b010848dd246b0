// The identifiers of the frontend commands, as the client sends them under "msg".
#pragma once

namespace veredodiz {

// Each value is matched byte for byte against a request's "msg" string by the command table and is
// also sent back as the reply's "msg", so changing one changes both what clients send and what
// they receive.
inline constexpr char SetLampID[] = "set_lamp";
inline constexpr char SetExpGainID[] = "set_exp_gain";
inline constexpr char GetPhotoDataID[] = "get_photo_data";
inline constexpr char SetWBID[] = "set_wb";
inline constexpr char GatherPinPointsID[] = "get_pin_points";
inline constexpr char SetCalibrationID[] = "set_calibration";
inline constexpr char GetProfileDataID[] = "get_profile_data";
inline constexpr char TerminateID[] = "terminate";
inline constexpr char GetPhotometricDataID[] = "get_photometric_data";
inline constexpr char GetColorCalibrationID[] = "get_color_calibration";
inline constexpr char SetColorCalibrationID[] = "set_color_calibration";
inline constexpr char SetRingLightID[] = "set_ringlight";

}  // namespace veredodiz

// These two are also in the command table; a name that matches no identifier is logged and dropped
// without a reply.
inline constexpr char GetStatusID[] = "get_status";
inline constexpr char GetDeviceInfoID[] = "get_device_info";
