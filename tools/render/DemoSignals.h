#pragma once

// The demo take that `lumo-render --demo` writes and renders: a four-on-the-floor
// kick and a bass line whose notes land a few milliseconds after each kick, so
// the alignment controls have something to fix. Generated in code, so the demo
// needs no sample files.

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
#include <vector>

namespace Quillon::Host
{
struct DemoTake
{
    juce::AudioBuffer<float> kick; // stereo
    juce::AudioBuffer<float> bass; // stereo
    double sampleRate = 48000.0;
};

inline constexpr double demoTempoBpm = 120.0;
inline constexpr double demoBassLateMs = 7.0; // how far each bass note trails its kick

DemoTake makeDemoTake (double sampleRate = 48000.0, double seconds = 8.0);

// The manual setting the demo renders with: ducking on, the late bass pulled
// forward and its phase turned a little against the kick.
std::vector<std::pair<juce::String, juce::String>> demoSettings();
} // namespace Quillon::Host
