#pragma once

// A kick and a bass whose right correction is known: a tonal kick on every
// beat, and one bass note per kick that plays the kick's own oscillator, pitch
// sweep included, `lateMs` later. At every instant the bass is the kick's tone
// delayed, so the correction that lines them up is a shift of -lateMs and no
// rotation at all.

#include <cmath>
#include <cstdint>
#include <string>

namespace Quillon::test
{
struct KnownAnswerCase
{
    double pitchHz = 55.0;     // the kick's (and the bass's) fundamental after the sweep
    bool sweptKick = false;    // the kick starts at three times its pitch and falls with an 8 ms time constant
    bool harmonicBass = false; // four harmonics above the bass fundamental
    double lateMs = 2.0;       // how late each bass note starts after its kick

    static constexpr double beatSeconds = 0.5;
    static constexpr double kickDecaySeconds = 0.08;
    static constexpr double sweepSeconds = 0.008;
    static constexpr double bassAttackSeconds = 0.004;
    static constexpr double bassLengthSeconds = 0.45;
    static constexpr double bassReleaseSeconds = 0.01;
    static constexpr float kickLevel = 0.8f;
    static constexpr float bassLevel = 0.5f;

    std::string name() const
    {
        return std::to_string ((int) pitchHz) + "Hz_" + (sweptKick ? "swept" : "flat") + "_"
               + (harmonicBass ? "harmonic" : "pure") + "_" + std::to_string ((int) lateMs) + "ms";
    }

    // The phase of the kick's oscillator, t seconds after its onset.
    double phase (double t) const noexcept
    {
        constexpr double twoPi = 6.283185307179586;
        double cycles = pitchHz * t;
        if (sweptKick)
            cycles += pitchHz * 2.0 * sweepSeconds * (1.0 - std::exp (-t / sweepSeconds));
        return twoPi * cycles;
    }

    float kick (double seconds) const noexcept
    {
        if (seconds < 0.0)
            return 0.0f;
        const double t = std::fmod (seconds, beatSeconds);
        return kickLevel * (float) (std::exp (-t / kickDecaySeconds) * std::sin (phase (t)));
    }

    float bass (double seconds) const noexcept
    {
        const double sinceKick = seconds - lateMs * 0.001;
        if (sinceKick < 0.0)
            return 0.0f;
        const double u = std::fmod (sinceKick, beatSeconds);
        if (u >= bassLengthSeconds)
            return 0.0f;

        double level = std::min (1.0, u / bassAttackSeconds);
        level *= std::min (1.0, (bassLengthSeconds - u) / bassReleaseSeconds);

        // The note plays the kick's oscillator as it was lateMs ago.
        const double p = phase (u);
        double v = std::sin (p);
        if (harmonicBass)
            for (int h = 2; h <= 5; ++h)
                v += std::sin (h * p) / h;
        return bassLevel * (float) (level * v);
    }
};
} // namespace Quillon::test
