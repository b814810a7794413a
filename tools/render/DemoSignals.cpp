#include "DemoSignals.h"

#include <cmath>

namespace Quillon::Host
{
namespace
{
constexpr double twoPi = 6.283185307179586;

double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// A kick: a sine whose pitch falls from about 140 Hz to its body (G1) in a few
// tens of milliseconds, a short click on top, all dying away within the beat.
void addKick (juce::AudioBuffer<float>& out, int start, double sampleRate)
{
    const int length = std::min (out.getNumSamples() - start, (int) (0.45 * sampleRate));
    double phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double hz = demoKickBodyHz + 90.0 * std::exp (-t / 0.025);
        phase += twoPi * hz / sampleRate;

        const double body = 0.85 * std::exp (-t / 0.07) * std::sin (phase);
        const double click = 0.25 * std::exp (-t / 0.0015) * std::sin (twoPi * 1900.0 * t);
        const double fadeOut = std::min (1.0, (length - i) / (0.01 * sampleRate));
        const auto sample = (float) ((body + click) * fadeOut);

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, sample);
    }
}

// A bass note: a sub sine with a band-limited saw above it, a 4 ms attack and a
// 25 ms release so notes neither click nor smear into each other.
void addBassNote (juce::AudioBuffer<float>& out, int start, int length, double hz, double sampleRate)
{
    length = std::min (length, out.getNumSamples() - start);
    const int attack = (int) (0.004 * sampleRate);
    const int release = (int) (0.025 * sampleRate);
    const int harmonics = std::max (1, std::min (12, (int) (2000.0 / hz)));

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double w = twoPi * hz * t;

        double saw = 0.0;
        for (int k = 2; k <= harmonics; ++k)
            saw += std::sin (k * w) / k;

        const double envelope = std::min ({ 1.0, (double) i / attack, (double) (length - i) / release });
        const auto sample = (float) (envelope * (0.42 * std::sin (w) + 0.12 * saw));

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, sample);
    }
}
} // namespace

DemoTake makeDemoTake (double sampleRate, double seconds)
{
    DemoTake take;
    take.sampleRate = sampleRate;

    const int frames = (int) std::lround (seconds * sampleRate);
    take.kick.setSize (2, frames);
    take.bass.setSize (2, frames);
    take.kick.clear();
    take.bass.clear();

    const double beat = 60.0 / demoTempoBpm;
    const int beatFrames = (int) std::lround (beat * sampleRate);
    const int lateFrames = (int) std::lround (demoBassLateMs * 0.001 * sampleRate);

    // Two bars, one note per beat, on the root as a bass under a four-on-the-floor
    // kick plays it, with a jump to the octave: G1 G1 G1 G1 | G1 G1 G2 G1.
    static const int line[] = { 31, 31, 31, 31, 31, 31, 43, 31 };

    for (int b = 0; b * beatFrames < frames; ++b)
    {
        const int onset = b * beatFrames;
        addKick (take.kick, onset, sampleRate);

        const int noteStart = onset + lateFrames;
        if (noteStart < frames)
            addBassNote (take.bass, noteStart, beatFrames - (int) (0.02 * sampleRate),
                         midiToHz (line[b % 8]), sampleRate);
    }

    return take;
}

std::vector<std::pair<juce::String, juce::String>> demoSettings()
{
    return {
        // Ducking under the kick, and Auto Phase Correction finding the
        // offset and rotation the late bass needs by itself.
        { "depth", "9" },
        { "follow", "1" },
        { "followMode", "Hold" },
    };
}
} // namespace Quillon::Host
