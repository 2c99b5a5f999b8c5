#pragma once
// Rounding to the nearest integer with ties to even, as std::llrint does in
// the default rounding mode, without its library call: adding and taking away
// 1.5 * 2^52 rounds any |x| < 2^51 exactly so; other values (and NaN) go to
// std::llrint.
#include <cmath>
#include <cstdint>

inline int64_t roundToInt64(double x) {
    constexpr double limit = 2251799813685248.0;  // 2^51
    constexpr double shift = 6755399441055744.0;  // 1.5 * 2^52
    if (std::fabs(x) < limit) return int64_t((x + shift) - shift);
    return std::llrint(x);
}
