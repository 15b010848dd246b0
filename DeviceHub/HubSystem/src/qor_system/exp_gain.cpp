// The single exposure slider of a camera.
#include "hubsystem/qor_system/exp_gain.h"

#include <cmath>

namespace veredodiz {

std::pair<float, float> SliderToExpGain(const ExpGainSettings& s, float v) {
    if (v <= s.split) return {std::lerp(s.exposureMin, s.exposureMax, v / s.split), s.gainMin};
    // With a split of 1 the gain ramp has no width; it is then at its top.
    const float gain = s.split >= 1.0f ? s.gainMax : std::lerp(s.gainMin, s.gainMax, (v - s.split) / (1.0f - s.split));
    return {s.exposureMax, gain};
}

}  // namespace veredodiz
