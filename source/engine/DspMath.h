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

// How much of the all-passed bass a rotation plays: below half a degree the
// filtered bass is blended in gradually, so that a rotation dialled down to
// zero ends on the untouched bass rather than on a filtered one. The engine,
// the measurement and the scope's preview all blend by this.
template <typename T>
constexpr T rotationMix (T rotationDeg) noexcept
{
    return clampValue (T (2) * rotationDeg, T (0), T (1));
}

// One step of that all-pass, y[n] = (x[n] - y[n-1]) a + x[n-1], with its two
// samples of memory. The engine's block loop runs the same recursion four
// lanes at a time; its warm-up, its plain reference and the scope's preview
// run this one.
template <typename T>
struct RotationAllpass
{
    T coeff {};
    T x1 {}, y1 {};

    T operator() (T x) noexcept
    {
        const T y = (x - y1) * coeff + x1;
        x1 = x;
        y1 = y;
        return y;
    }
};
} // namespace Quillon
