#pragma once

#include "shell/Processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <vector>

namespace Quillon::test
{
// Sets a parameter the way the host does: normalised, notifying listeners.
inline void setParam (Processor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float getParam (Processor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Keeps requests in their mailboxes so a test can read what the audio thread posted.
inline void stopAnalysis (Processor& p)
{
    p.stopAnalysisThread();
}

// Drives a processor block by block with generated bass and kick channels,
// as a host with the default stereo bass / stereo kick layout does.
struct BlockDriver
{
    Processor& processor;
    double sampleRate;
    int64_t samplePosition = 0;
    std::function<float (int64_t)> bass = [] (int64_t) { return 0.0f; };
    std::function<float (int64_t)> kick = [] (int64_t) { return 0.0f; };
    std::vector<float> outputLeft;

    juce::AudioBuffer<float> buffer { 4, 8192 };
    juce::MidiBuffer midi;

    BlockDriver (Processor& p, double rate) : processor (p), sampleRate (rate) {}

    void run (int64_t totalSamples, int blockSize = 480, bool bypassed = false)
    {
        while (totalSamples > 0)
        {
            const int n = (int) std::min<int64_t> (blockSize, totalSamples);
            buffer.setSize (4, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const float b = bass (samplePosition + i);
                const float k = kick (samplePosition + i);
                buffer.setSample (0, i, b);
                buffer.setSample (1, i, b);
                buffer.setSample (2, i, k);
                buffer.setSample (3, i, k);
            }
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
                outputLeft.push_back (buffer.getSample (0, i));
            samplePosition += n;
            totalSamples -= n;
        }
    }
};

// Hands the block routine an automatic correction, as the analysis thread
// does, and plays one block so that it comes into force. Returns the capture
// position the block started at: the first frame played with it.
inline uint64_t adoptAutomaticCorrection (BlockDriver& driver, float shiftMs, float rotationDeg, float focusHz)
{
    auto& p = driver.processor;
    {
        const juce::SpinLock::ScopedLockType lock (p.correctionLock);
        p.pending.shiftMs = shiftMs;
        p.pending.rotationDeg = rotationDeg;
        p.pending.focusHz = focusHz;
        p.pending.valid = true;
        p.pending.afterKick = false;
        p.pending.manual = false;
        p.applyPendingNow = true;
    }
    const uint64_t from = p.captureWritePos.load();
    driver.run (480);
    return from;
}

// A short kick hit: a decaying 60 Hz sine starting at `start` (in samples).
inline std::function<float (int64_t)> kickHits (std::vector<int64_t> starts, double sampleRate,
                                                float amplitude = 0.9f, double decayMs = 25.0)
{
    return [starts, sampleRate, amplitude, decayMs] (int64_t n) {
        float v = 0.0f;
        for (auto s : starts)
        {
            if (n < s)
                continue;
            const double t = (double) (n - s) / sampleRate;
            if (t > 0.4)
                continue;
            v += amplitude * (float) (std::exp (-t * 1000.0 / decayMs) * std::cos (2.0 * juce::MathConstants<double>::pi * 60.0 * t));
        }
        return v;
    };
}
} // namespace Quillon::test
