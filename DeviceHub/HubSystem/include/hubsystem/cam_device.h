// Camera devices: a snapshot wrapped as an image record.
#pragma once

#include <memory>

#include "hubsystem/device.h"
#include "hubsystem/img_model.h"

namespace devicehub {

// A device over one camera driver: each snap asks the driver for an image and its id and wraps the
// pair in a new ImgModel.
template <class D>
class SingleCam : public DriverDevice<D> {
public:
    using DriverDevice<D>::DriverDevice;

    std::shared_ptr<ImgModel> SnapImgModel(bool softwareTrigger) {
        // The trigger flag goes to the driver unchanged.
        auto [image, id] = this->driver->SnapImage(softwareTrigger);
        return std::make_shared<ImgModel>(image, id);
    }
};

// The same wrapping for a driver of several cameras, which picks the camera by index.
template <class D>
class MultiCams : public DriverDevice<D> {
public:
    using DriverDevice<D>::DriverDevice;

    std::shared_ptr<ImgModel> SnapImageModel(int index) {
        // The index goes to the driver unchanged, with 0 as the first camera.
        auto [image, id] = this->driver->SnapImage(index);
        return std::make_shared<ImgModel>(image, id);
    }
};

}  // namespace devicehub
