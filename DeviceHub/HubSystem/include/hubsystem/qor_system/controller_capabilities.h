// What a controller box reports it can do.
#pragma once

#include <cstdint>

namespace veredodiz {

// All false or 0 until a box reports otherwise.
struct ControllerCapabilities {
    bool pedal = false;
    bool highContrast = false;
    std::int32_t lightCount = 0;
    std::int32_t psLightCount = 0;
    std::int32_t laserCount = 0;

    bool operator==(const ControllerCapabilities&) const = default;
};

}  // namespace veredodiz
