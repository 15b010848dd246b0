// The single exposure slider of a camera: exposure over the first part, gain over the rest.
#pragma once

#include <utility>

namespace veredodiz {

struct ExpGainSettings {
    float exposureMin;
    float exposureMax;
    float gainMin;
    float gainMax;
    float split;  // slider value where exposure stops rising and gain starts (0 < split <= 1)
};

// Exposure and gain for slider value v; values outside 0..1 extrapolate.
// Above a split of 1 the gain is gainMax.
std::pair<float, float> SliderToExpGain(const ExpGainSettings& settings, float v);

}  // namespace veredodiz
