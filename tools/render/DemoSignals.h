#pragma once

// The demo take that `lumo-render --demo` writes and renders: a kick on every
// beat at 120 BPM, tuned to the song's G, and a bass line that starts each note
// with its kick but reaches the track 5 ms late, as a recorded or processed
// bass often does. Late by that much, its fundamental meets the kick's body
// turned against it, and the low end under every kick comes out thinner than
// either alone would suggest; Auto Phase Correction finds the way back.
// Generated in code, so the demo needs no sample files.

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
inline constexpr double demoBassLateMs = 5.0; // how far each bass note trails its kick
inline constexpr double demoKickBodyHz = 49.0; // G1, the key of the line

DemoTake makeDemoTake (double sampleRate = 48000.0, double seconds = 8.3);

// The manual setting the demo renders with: ducking on, the late bass pulled
// forward and its phase turned a little against the kick.
std::vector<std::pair<juce::String, juce::String>> demoSettings();
} // namespace Quillon::Host
