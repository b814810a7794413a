#pragma once

// How the kick and the bass add up below 150 Hz, before and after the plug-in:
// the figures the render report's "analysis" section gives. Both render paths
// use the same kick onsets (found in the kick file here, not read from the
// plug-in) and the same windows, so their figures compare directly.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace Quillon::Host
{
inline constexpr double lowBandHz = 150.0;
inline constexpr double kickWindowSeconds = 0.100;

// Kick onsets (frames) in the kick file, found by the plug-in's own kick
// detector on the mid of its first two channels, as the plug-in hears it.
std::vector<int> findKickOnsets (const juce::AudioBuffer<float>& kick, double sampleRate);

struct KickBassFigures
{
    int windows = 0;                // kick windows measured (onsets with any audio after them)
    double correlationBefore = 0.0; // mean over windows of the normalised kick/bass correlation
    double correlationAfter = 0.0;
    double sumEnergyBeforeDb = 0.0; // mean power of kick + bass over all windows, dBFS
    double sumEnergyAfterDb = 0.0;
    double sumEnergyChangeDb = 0.0; // after against before: positive = the two add up better
};

// `bassOut` must be lined up with `bassIn` (output n belongs to input n). Each
// signal is summed to mono and low-passed zero-phase (second-order Butterworth
// at 150 Hz, run forward and backward) before the 100 ms windows after each
// onset are read.
KickBassFigures measureKickBassFigures (const juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& bassIn,
                                       const juce::AudioBuffer<float>& bassOut, double sampleRate,
                                       const std::vector<int>& onsets);

juce::var figuresToVar (const KickBassFigures& figures);

// The first `length` frames summed to mono and low-passed as the figures read
// them (the demo's before-and-after picture draws them).
std::vector<double> monoLowBand (const juce::AudioBuffer<float>& audio, int length, double sampleRate);

// The "bassFundamentalHz" a saved state carries, or a negative number when the
// blob holds none.
double bassFundamentalFromState (const juce::MemoryBlock& state);
} // namespace Quillon::Host
