#pragma once

// Where the host's grid starts the envelope, as the output shows it: the
// cases every way of hosting the plug-in must agree on, and how a start is
// found in the output of a steady bass.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace HostTest
{
// At 120 BPM a beat is 500 ms. The bass is a steady 0.5 (the aligner passes
// it untouched), so the output is 0.5 times the gain and a start shows as the
// sample where the gain first drops.
struct GridCase
{
    const char* name;
    const char* rate;       // "Grid Rate"
    const char* noteOffset; // "Grid Note Offset"
    const char* fineMs;     // "Grid Fine Offset"
    double firstMs, everyMs; // the starts the output must show
};

inline const GridCase gridCases[] = {
    { "quarters", "1/4", "0", "0", 0.0, 500.0 },
    { "quartersOnTheOffBeats", "1/4", "1/8", "0", 250.0, 500.0 },
    { "quartersTenMsLate", "1/4", "0", "10", 10.0, 500.0 },
    { "sixteenths", "1/16", "0", "0", 0.0, 125.0 },
};

inline void PrintTo (const GridCase& c, std::ostream* os) { *os << c.name; }

constexpr double gridTempo = 120.0;
constexpr double gridRate = 48000.0;
constexpr int gridSeconds = 2;
constexpr float gridBassLevel = 0.5f;

// The settings that make every start plain to see: the full depth, the
// quickest attack and release, the grid trigger. No envelope is drawn, so the
// grid plays the default one, a full duck that falls away.
inline std::vector<std::pair<juce::String, juce::String>> gridSettings (const GridCase& c)
{
    return { { "trigger", "Grid" }, { "depth", "30" },         { "attack", "0.1" },       { "release", "20" },
             { "rate", c.rate },    { "gridOffset", c.noteOffset }, { "timing", c.fineMs } };
}

inline juce::AudioBuffer<float> steadyBass()
{
    juce::AudioBuffer<float> bass (1, (int) gridRate * gridSeconds);
    for (int i = 0; i < bass.getNumSamples(); ++i)
        bass.setSample (0, i, gridBassLevel);
    return bass;
}

// The samples where the output's gain starts to fall steeply: the attack's
// first sample takes a fifth of the way to -30 dB, far more than any release
// or envelope slope gives back in a sample.
inline std::vector<int> envelopeStarts (const float* out, int length)
{
    std::vector<int> starts;
    float previous = gridBassLevel;
    for (int i = 0; i < length; ++i)
    {
        if (out[i] < previous - 0.01f && (starts.empty() || i - starts.back() > 100))
            starts.push_back (i);
        previous = out[i];
    }
    return starts;
}

// Every start within 0.1 ms of where the case puts it, and none missing or extra.
inline void expectStartsOnTheGrid (const GridCase& c, const float* out, int length)
{
    const auto starts = envelopeStarts (out, length);
    std::vector<double> expected;
    for (double ms = c.firstMs; ms * gridRate / 1000.0 < length - 1.0; ms += c.everyMs)
        expected.push_back (ms);

    ASSERT_EQ (starts.size(), expected.size()) << "starts found: " << ::testing::PrintToString (starts);
    for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_NEAR ((double) starts[k] * 1000.0 / gridRate, expected[k], 0.1) << "start " << k;
}
} // namespace HostTest
