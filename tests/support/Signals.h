#pragma once

// Test signals generated in code: kicks, basses and the few measurements the
// tests make on them. Plain C++, no framework; everything is deterministic.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quillon::Signals
{
using Signal = std::vector<float>;

constexpr double twoPi = 6.283185307179586476925;

inline Signal silence (int length)
{
    return Signal ((size_t) std::max (length, 0), 0.0f);
}

inline Signal constant (int length, float value)
{
    return Signal ((size_t) std::max (length, 0), value);
}

// amplitude × sin(2π f n / rate + phase), computed in double and rounded once.
inline Signal sine (double sampleRate, int length, double hz, float amplitude, double phaseRadians = 0.0)
{
    Signal s = silence (length);
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = (float) (amplitude * std::sin (twoPi * hz * (double) n / sampleRate + phaseRadians));
    return s;
}

// A naive (aliasing) rising sawtooth between −amplitude and +amplitude.
inline Signal saw (double sampleRate, int length, double hz, float amplitude)
{
    Signal s = silence (length);
    for (size_t n = 0; n < s.size(); ++n)
    {
        const double phase = std::fmod (hz * (double) n / sampleRate, 1.0);
        s[n] = (float) (amplitude * (2.0 * phase - 1.0));
    }
    return s;
}

// Deterministic white noise in −amplitude..amplitude (xorshift32).
inline Signal noise (int length, float amplitude, uint32_t seed = 0x1234567u)
{
    Signal s = silence (length);
    uint32_t state = seed != 0 ? seed : 1u;
    for (auto& x : s)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x = amplitude * (float) ((double) state / 2147483647.5 - 1.0);
    }
    return s;
}

// Adds one kick: a sine starting at zero phase that decays exponentially with
// time constant decayMs, cut off after lengthMs so that it ends in true silence.
inline void addKick (Signal& s, double sampleRate, int start, float amplitude,
                     double hz = 60.0, double decayMs = 40.0, double lengthMs = 250.0)
{
    const int length = (int) (sampleRate * lengthMs / 1000.0);
    for (int i = 0; i < length; ++i)
    {
        const int n = start + i;
        if (n < 0 || n >= (int) s.size())
            continue;
        const double t = (double) i / sampleRate;
        s[(size_t) n] += (float) (amplitude * std::sin (twoPi * hz * t) * std::exp (-t * 1000.0 / decayMs));
    }
}

inline Signal kickTrain (double sampleRate, int length, int firstStart, int interval, int count, float amplitude,
                         double hz = 60.0, double decayMs = 40.0, double lengthMs = 250.0)
{
    Signal s = silence (length);
    for (int k = 0; k < count; ++k)
        addKick (s, sampleRate, firstStart + k * interval, amplitude, hz, decayMs, lengthMs);
    return s;
}

// Sets samples [start, start + length) to value: bursts for level detectors.
inline void fill (Signal& s, int start, int length, float value)
{
    const int end = std::min (start + length, (int) s.size());
    for (int n = std::max (start, 0); n < end; ++n)
        s[(size_t) n] = value;
}

inline Signal magnitude (const Signal& s)
{
    Signal m (s.size());
    std::transform (s.begin(), s.end(), m.begin(), [] (float x) { return std::abs (x); });
    return m;
}

inline Signal scaled (const Signal& s, float gain)
{
    Signal m (s.size());
    std::transform (s.begin(), s.end(), m.begin(), [gain] (float x) { return x * gain; });
    return m;
}

// s delayed by a whole number of samples, zeros shifted in.
inline Signal delayed (const Signal& s, int samples)
{
    Signal d = silence ((int) s.size());
    for (size_t n = 0; n < s.size(); ++n)
        if ((long) n - samples >= 0 && (long) n - samples < (long) s.size())
            d[n] = s[(size_t) ((long) n - samples)];
    return d;
}

// Index of the first sample at or after `from` whose magnitude reaches level, or −1.
inline int firstAtOrAbove (const Signal& s, float level, int from = 0)
{
    for (int n = std::max (from, 0); n < (int) s.size(); ++n)
        if (std::abs (s[(size_t) n]) >= level)
            return n;
    return -1;
}

// Largest sample-to-sample jump in [begin, end): what a click would show up as.
inline float largestStep (const Signal& s, int begin, int end)
{
    float largest = 0.0f;
    for (int n = std::max (begin, 1); n < std::min (end, (int) s.size()); ++n)
        largest = std::max (largest, std::abs (s[(size_t) n] - s[(size_t) n - 1]));
    return largest;
}

inline float peak (const Signal& s, int begin, int end)
{
    float largest = 0.0f;
    for (int n = std::max (begin, 0); n < std::min (end, (int) s.size()); ++n)
        largest = std::max (largest, std::abs (s[(size_t) n]));
    return largest;
}
} // namespace Quillon::Signals
