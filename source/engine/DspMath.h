#pragma once

#include <algorithm>
#include <cmath>

namespace Quillon
{
// Linear interpolation that lands exactly on both ends and never steps past b,
// so a zero-length blend or a finished crossfade is bit-identical to its source.
inline float lerp (float a, float b, float t) noexcept
{
    if (t == 0.0f)
        return a;
    if (t == 1.0f)
        return b;

    const float x = a + t * (b - a);

    if (t > 0.0f && t < 1.0f)
        return (b > a) ? std::min (x, b) : std::max (x, b);

    return x;
}

template <typename T>
constexpr T clampValue (T v, T lo, T hi) noexcept
{
    return v < lo ? lo : (hi < v ? hi : v);
}

// Coefficient of the first-order rotation all-pass y[n] = a x[n] + x[n-1] - a y[n-1]
// whose phase lag at focusHz is exactly the rotation (clamped to 0.01..179.99
// degrees). The engine plays it, the measurement searches with it and the
// editor draws with it: one formula, so a measured rotation is the one heard.
inline float allpassCoefficient (float rotationDeg, float focusHz, float rate) noexcept
{
    constexpr float pi = 3.14159265358979323846f;
    const float halfAngleTan = std::tan (clampValue (rotationDeg, 0.01f, 179.99f) * pi / 360.0f);
    const float focusTan = std::tan (pi * focusHz / rate);
    return clampValue ((focusTan - halfAngleTan) / (focusTan + halfAngleTan), -0.99999f, 0.99999f);
}
} // namespace Quillon
