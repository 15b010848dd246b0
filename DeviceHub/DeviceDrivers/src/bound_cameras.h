// What the camera drivers ask the camera host manager about the cameras they have bound.
#pragma once

#include <string>
#include <vector>

namespace devicehub::bound_cameras {

// True when an attached device carries one of the `bound` serial numbers while
// no camera holds it open: the bound camera was unplugged and plugged back (or
// replaced by another device with the same number) since it was bound, and the
// camera the driver holds has lost its device. Serial numbers compare as
// decimal numbers ("0900" is 900). Hub thread only.
bool AnyPluggedBack(const std::vector<std::string>& bound);

}  // namespace devicehub::bound_cameras
