// The command table: which task a frontend command identifier creates.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "hubsystem/qor_system/color_calibration_tasks.h"
#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/photo_data_task.h"
#include "hubsystem/qor_system/photometric_data_task.h"
#include "hubsystem/qor_system/pin_point_tasks.h"
#include "hubsystem/qor_system/profile_data_task.h"
#include "hubsystem/qor_system/setting_tasks.h"
#include "hubsystem/qor_system/status_tasks.h"
#include "hubsystem/qor_system/terminate_task.h"
#include "modcontrol/task.h"
#include "msgpack11/msgpack11.h"

namespace veredodiz {

// Creates task T, handing it the request when its constructor reads keys.
template <class T, class S>
std::shared_ptr<modcontrol::Task<S>> MakeFrontendTask(FrontendRequest& request) {
    if constexpr (std::is_constructible_v<T, FrontendRequest&>)
        return std::make_shared<T>(request);
    else
        return std::make_shared<T>();
}

// The task for `name`, compared byte for byte with the fourteen identifiers;
// none for any other name. Errors of a task's constructor (a missing required
// key) pass to the caller.
template <class S>
std::shared_ptr<modcontrol::Task<S>> CreateFrontendTask(const std::string& name, FrontendRequest& request) {
    using Factory = std::shared_ptr<modcontrol::Task<S>> (*)(FrontendRequest&);
    struct Row {
        std::string_view id;
        Factory make;
    };
    static const Row rows[] = {
        {SetLampID, &MakeFrontendTask<SetLamp<S>, S>},
        {SetExpGainID, &MakeFrontendTask<SetExpGain<S>, S>},
        {GetPhotoDataID, &MakeFrontendTask<GetPhotoData<S>, S>},
        {SetWBID, &MakeFrontendTask<SetWB<S>, S>},
        {GatherPinPointsID, &MakeFrontendTask<GatherPinPoints<S>, S>},
        {SetCalibrationID, &MakeFrontendTask<SetCalibration<S>, S>},
        {GetProfileDataID, &MakeFrontendTask<GetProfileData<S>, S>},
        {TerminateID, &MakeFrontendTask<Terminate<S>, S>},
        {GetPhotometricDataID, &MakeFrontendTask<GetPhotometricData<S>, S>},
        {GetColorCalibrationID, &MakeFrontendTask<GetColorCalibration<S>, S>},
        {SetColorCalibrationID, &MakeFrontendTask<SetColorCalibration<S>, S>},
        {SetRingLightID, &MakeFrontendTask<SetRingLight<S>, S>},
        {GetStatusID, &MakeFrontendTask<GetStatusTask<S>, S>},
        {GetDeviceInfoID, &MakeFrontendTask<GetDeviceInfo<S>, S>},
    };
    for (const Row& row : rows)
        if (row.id == name) return row.make ? row.make(request) : nullptr;
    return nullptr;
}

}  // namespace veredodiz
