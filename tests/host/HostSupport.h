#pragma once

// Shared by the host tests: loading the built bundle, and the generated signals
// the tests play through it.

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace HostTest
{
using Quillon::Host::PluginHost;

// The bundle of this build (or $LUMO_VST3), loaded as a DAW loads it.
inline std::unique_ptr<PluginHost> loadLumo (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto host = PluginHost::load (Quillon::Host::defaultBundle(), error, sampleRate, blockSize);

    if (host == nullptr)
        ADD_FAILURE() << error;

    return host;
}

// What a VST3 host stores is its own XML ("VST3PluginState"), whose "IComponent"
// child carries, in base 64, what the plug-in wrote: our blob first, then the
// framework's private data behind it.
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hosted)
{
    juce::MemoryBlock component;

    if (auto outer = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize()))
        if (auto* child = outer->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

inline std::unique_ptr<juce::XmlElement> pluginXml (const juce::MemoryBlock& hosted)
{
    const auto component = componentState (hosted);
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// The hosted state with our part replaced and the framework's part kept.
inline juce::MemoryBlock withPluginXml (const juce::MemoryBlock& hosted, const juce::XmlElement& xml)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    const auto component = componentState (hosted);
    const auto ourSize = 8 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4)) + 1;

    juce::MemoryBlock replaced;
    juce::AudioProcessor::copyXmlToBinary (xml, replaced);
    replaced.append (juce::addBytesToPointer (component.getData(), ourSize), component.getSize() - ourSize);

    auto* child = outer->getChildByName ("IComponent");
    child->deleteAllTextElements();
    child->addTextElement (replaced.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*outer, result);
    return result;
}

inline int framesFor (double seconds, double sampleRate)
{
    return (int) std::lround (seconds * sampleRate);
}

// Kick hits: a sine falling from about 150 Hz to 50 Hz within a few tens of
// milliseconds, dying away with a 40 ms time constant, 150 ms long.
inline juce::AudioBuffer<float> kickHits (double sampleRate, int frames, int channels,
                                          std::initializer_list<double> hitSeconds, float peak = 0.9f)
{
    juce::AudioBuffer<float> kick (channels, frames);
    kick.clear();
    const int length = framesFor (0.15, sampleRate);

    for (const double hit : hitSeconds)
    {
        const int start = framesFor (hit, sampleRate);
        double phase = 0.0;

        for (int i = 0; i < length && start + i < frames; ++i)
        {
            const double t = i / sampleRate;
            phase += 2.0 * juce::MathConstants<double>::pi * (50.0 + 100.0 * std::exp (-t / 0.02)) / sampleRate;
            const auto sample = (float) (peak * std::exp (-t / 0.04) * std::sin (phase));

            for (int c = 0; c < channels; ++c)
                kick.setSample (c, start + i, sample);
        }
    }

    return kick;
}

// A steady sine bass.
inline juce::AudioBuffer<float> sineBass (double sampleRate, int frames, int channels, double hz, float amplitude)
{
    juce::AudioBuffer<float> bass (channels, frames);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            bass.setSample (c, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate)));

    return bass;
}

// A band-limited sawtooth bass: sharp enough that a click would stand out.
inline juce::AudioBuffer<float> sawBass (double sampleRate, int frames, int channels, double hz, float amplitude)
{
    juce::AudioBuffer<float> bass (channels, frames);
    const int harmonics = (int) (3000.0 / hz);

    for (int i = 0; i < frames; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate;
        double sum = 0.0;

        for (int k = 1; k <= harmonics; ++k)
            sum += std::sin (k * w) / k;

        for (int c = 0; c < channels; ++c)
            bass.setSample (c, i, (float) (amplitude * 0.55 * sum));
    }

    return bass;
}

// Low-passed noise: bass-like, but with one unambiguous correlation peak. Each
// channel gets its own noise, so swapped or mixed channels show.
inline juce::AudioBuffer<float> noiseBass (double sampleRate, int frames, int channels, int seed = 7)
{
    juce::AudioBuffer<float> bass (channels, frames);
    juce::Random random (seed);
    const float k = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 400.0 / sampleRate));

    for (int c = 0; c < channels; ++c)
    {
        float state = 0.0f;

        for (int i = 0; i < frames; ++i)
        {
            state += (random.nextFloat() * 2.0f - 1.0f - state) * k;
            bass.setSample (c, i, 2.5f * state);
        }
    }

    return bass;
}

inline double rmsOf (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return Quillon::Host::measureLevels (buffer, start, length).rms;
}

// The lag (in samples, within ±maxLag) at which `moved` best matches
// `original`: moved[n] ~ original[n - lag].
inline int correlationPeakLag (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& moved,
                               int maxLag)
{
    const float* a = original.getReadPointer (0);
    const float* b = moved.getReadPointer (0);
    const int n = std::min (original.getNumSamples(), moved.getNumSamples());
    int bestLag = 0;
    double best = -1.0e300;

    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;

        for (int i = std::max (0, lag); i < std::min (n, n + lag); ++i)
            sum += (double) b[i] * a[i - lag];

        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }

    return bestLag;
}
} // namespace HostTest
