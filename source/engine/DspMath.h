#pragma once

#include <algorithm>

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
} // namespace Quillon
