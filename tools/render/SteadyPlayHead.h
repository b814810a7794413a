#pragma once

// The play head lumo-render and the host tests give the plug-in: a song
// playing at one tempo in 4/4, from a start position in beats (quarter
// notes) at input sample 0, moved on before every block. It describes the
// input the block carries, as a DAW that compensates the plug-in's latency
// reports it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <optional>

namespace Quillon::Host
{
class SteadyPlayHead : public juce::AudioPlayHead
{
public:
    // The tempo a render may ask for, in beats per minute.
    static constexpr double slowestBpm = 1.0;
    static constexpr double fastestBpm = 1000.0;
    // How far into a song the start position may lie, in beats.
    static constexpr double furthestBeats = 1.0e6;

    SteadyPlayHead (double bpmIn, double startBeatsIn, double sampleRateIn)
        : bpm (bpmIn), startBeats (startBeatsIn), sampleRate (sampleRateIn)
    {
    }

    // The block about to be processed starts at this input sample.
    void moveTo (juce::int64 inputSample) noexcept { sample = inputSample; }

    double beatsAt (juce::int64 inputSample) const noexcept
    {
        return startBeats + (double) inputSample * bpm / (60.0 * sampleRate);
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double beats = beatsAt (sample);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition (beats);
        info.setPpqPositionOfLastBarStart (4.0 * std::floor (beats / 4.0));
        info.setBarCount ((juce::int64) std::floor (beats / 4.0));
        info.setTimeInSeconds (beats * 60.0 / bpm);
        info.setTimeInSamples ((juce::int64) std::llround (beats * 60.0 / bpm * sampleRate));
        info.setIsPlaying (true);
        info.setIsRecording (false);
        info.setIsLooping (false);
        return info;
    }

private:
    double bpm, startBeats, sampleRate;
    juce::int64 sample = 0;
};

// A plain decimal number within [lo, hi], or nothing: "120", "97.5", "-2";
// no exponent, no hex, no trailing text, nothing infinite.
inline std::optional<double> parseBoundedNumber (const juce::String& text, double lo, double hi)
{
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 32 || ! t.containsOnly ("0123456789.-+"))
        return std::nullopt;

    int digits = 0, points = 0;
    for (int i = 0; i < t.length(); ++i)
    {
        const auto c = t[i];
        if ((c == '-' || c == '+') && i != 0)
            return std::nullopt;
        if (c == '.')
            ++points;
        if (c >= '0' && c <= '9')
            ++digits;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;

    const double v = t.getDoubleValue();
    if (! std::isfinite (v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}
} // namespace Quillon::Host
