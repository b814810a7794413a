#pragma once

#include <array>
#include <cmath>

namespace Quillon
{
// The split behind "Low Band": ducking takes only low(x) = x - high(x), where
// high is a sixth-order Butterworth high-pass (three second-order sections), so
// the output x - (1 - g) low(x) is the input itself wherever the gain g is 1,
// and the upper band passes whatever the gain does. The engine runs the
// sections four lanes at a time, the plain reference one channel at a time;
// both take their coefficients from here and step with highPassStep, so they
// agree to the bit.
struct LowBandSection
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

constexpr int lowBandSectionCount = 3;
using LowBandSections = std::array<LowBandSection, (size_t) lowBandSectionCount>;

// The crossover at a rate: a fixed frequency, held below a fifth of the rate
// so that the sections stay well formed at any rate a host may run.
inline float lowBandCrossoverAt (float crossoverHz, float sampleRate) noexcept
{
    return std::fmin (crossoverHz, 0.2f * sampleRate);
}

// The second-order high-pass sections of a Butterworth at `hz` (bilinear
// transform; section k has Q = 1 / (2 cos((2k + 1) pi / (4 n))) for n sections).
inline LowBandSections lowBandSections (float hz, float sampleRate) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * (double) hz / (double) sampleRate;
    const double c = std::cos (w0);

    LowBandSections sections;
    for (size_t k = 0; k < sections.size(); ++k)
    {
        const double q = 1.0 / (2.0 * std::cos ((double) (2 * k + 1) * pi / (4.0 * lowBandSectionCount)));
        const double alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        auto& s = sections[k];
        s.b0 = (float) ((1.0 + c) * 0.5 / a0);
        s.b1 = (float) (-(1.0 + c) / a0);
        s.b2 = s.b0;
        s.a1 = (float) (-2.0 * c / a0);
        s.a2 = (float) ((1.0 - alpha) / a0);
    }
    return sections;
}

// One step of one section (transposed direct form II) with its two values of
// memory, for a float or a row of lanes.
template <typename T, typename C>
inline T highPassStep (const C& b0, const C& b1, const C& b2, const C& a1, const C& a2, T x, T& z1, T& z2) noexcept
{
    const T y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}
} // namespace Quillon
