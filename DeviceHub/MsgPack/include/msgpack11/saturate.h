// Saturating number conversion for values that come from a client.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace msgpack11 {

// Converts any arithmetic value to the arithmetic type To without undefined
// behaviour: NaN reads as 0, values beyond To's range clamp to its ends, and
// floating-point values are otherwise truncated toward zero. Any thread.
template <class To, class From>
    requires std::is_arithmetic_v<To> && std::is_arithmetic_v<From>
inline To saturate_cast(From value) {
    if constexpr (std::is_same_v<To, bool>) {
        return value != From{};
    } else if constexpr (std::is_floating_point_v<To>) {
        if constexpr (std::is_floating_point_v<From> && sizeof(From) > sizeof(To)) {
            if (std::isfinite(value)) {
                if (value > static_cast<From>(std::numeric_limits<To>::max()))
                    return std::numeric_limits<To>::max();
                if (value < static_cast<From>(std::numeric_limits<To>::lowest()))
                    return std::numeric_limits<To>::lowest();
            }
        }
        return static_cast<To>(value);
    } else if constexpr (std::is_floating_point_v<From>) {
        if (std::isnan(value)) return To{0};
        // The bounds below are exact powers of two, so the comparisons are exact.
        constexpr long double lo = static_cast<long double>(std::numeric_limits<To>::min());
        constexpr long double hiExclusive =
            static_cast<long double>(std::numeric_limits<To>::max()) + 1.0L;
        const long double v = static_cast<long double>(value);
        if (v <= lo) return std::numeric_limits<To>::min();
        if (v >= hiExclusive) return std::numeric_limits<To>::max();
        return static_cast<To>(v);
    } else if constexpr (std::is_same_v<From, bool>) {
        return static_cast<To>(value);
    } else {
        if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
        if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
        return static_cast<To>(value);
    }
}

}  // namespace msgpack11
