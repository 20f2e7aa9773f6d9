// 8.24 fixed point, the devices' sample format: its scale and its edge to and from float
// samples (full scale 1.0 = 2^24). The unit, the output tap and every device use this one.
#pragma once

#include <cstdint>

namespace fixed824 {

constexpr float kScale = 16777216.0f;

// Exact for |v| <= 2^24. Any thread; callback-safe.
inline float toFloat(int32_t v) { return (float)v / kScale; }

// Truncates toward zero; saturates to the int32 range where 8.24 has no value (NaN gives 0),
// as the render cycle does. Any thread; callback-safe.
inline int32_t fromFloat(float f)
{
    const float v = f * kScale;
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return (int32_t)v;
}

}  // namespace fixed824
