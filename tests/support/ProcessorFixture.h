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
        CorrectionExchange::Posting posting (p.correctionExchange());
        posting.postPending ({ shiftMs, rotationDeg }, focusHz, false);
        posting.applyNow();
    }
    const uint64_t from = p.captureRing().writePos();
    driver.run (480);
    return from;
}

// Puts an automatic correction in force at capture position `appliedAt` without
// playing a block: the test stands in for the audio thread between blocks.
inline void putCorrectionInForce (Processor& p, Correction pair, float focusHz = 55.0f, uint64_t appliedAt = 0)
{
    {
        CorrectionExchange::Posting posting (p.correctionExchange());
        posting.postPending (pair, focusHz, false);
        posting.applyNow();
    }
    CorrectionExchange::AudioSide (p.correctionExchange()).adopt (true, holdMode, true, appliedAt);
}

// The pending correction as it stands.
inline PendingCorrection pendingOf (Processor& p)
{
    const CorrectionExchange::Posting posting (p.correctionExchange());
    return posting.pendingCorrection();
}

// What the analysis posted, taken back so that the next post can be seen.
inline PendingCorrection takePending (Processor& p)
{
    CorrectionExchange::Posting posting (p.correctionExchange());
    const auto pending = posting.pendingCorrection();
    posting.withdrawPending();
    return pending;
}

// The correction in force, whether automatic or not.
inline AppliedCorrection appliedOf (Processor& p)
{
    return p.correctionExchange().appliedCorrection();
}

// The kick mailbox reports a kick `ms` long (0: none yet), as the block
// routine's kick tracking would after such a kick at a 4 kHz capture rate:
// loud from its onset for `ms`, then quiet until the kick counts as over.
inline void publishKickDuration (Processor& p, float ms)
{
    KickTracker tracker (p.kickMailbox(), p.analysisEpochs());
    tracker.reset();
    if (ms <= 0.0f)
        return;

    CaptureRing scratch; // onsets stay out of the processor's own capture
    CaptureWriter onsets (scratch);
    const BlockConstants k (4000.0f, false, holdMode, false);
    KickRequests requests;
    const auto loudFrames = (uint64_t) std::lround (ms * 4.0f);
    tracker.onsetSteps (0, 0, 1.0f, onsets, k, requests);
    for (uint64_t frame = 0; frame <= loudFrames + k.quietFrames; ++frame)
        tracker.slotSteps (frame, frame <= loudFrames ? 1.0f : 0.0f, k, requests);
}

// Takes the published curve into an engine of its own, as the block routine
// does: the curve no longer counts as new.
inline void takeCurveAsTheAudioThread (Processor& p)
{
    BassEngine engine;
    CurveExchange::AudioSide (p.curveExchange()).installIfPublished (engine);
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
