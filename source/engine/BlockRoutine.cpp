// The audio thread's block routine: runs the engine sample by sample, tracks
// kicks on the capture time base, fills the capture ring and posts work for
// the analysis thread. Never blocks, never allocates.

#include "shell/Processor.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
constexpr uint64_t never = ~uint64_t (0);
enum FollowMode { holdMode = 0, beatMode = 1, noteMode = 2 };
} // namespace

// Frame counts derived from the capture rate. The products are taken in single
// precision on purpose: the follow schedule depends on where they truncate.
struct Processor::BlockConstants
{
    float rate = 4000.0f;
    uint64_t quietFrames = 0;     // a kick has ended 45 ms after it was last loud
    int64_t maxWindowFrames = 0;  // longest kick window
    int32_t minWindowFrames = 0;  // shortest kick window worth publishing
    float beatWindowMin = 0.0f;   // shortest window offered to the beat re-check
    uint64_t intervalFrames = 0;  // a kick interval closes 0.42 s after its onset at the latest
    uint64_t maxKickFrames = 0;   // a kick is followed for 2.2 s at most
    uint64_t pollFrames = 0;      // pitch-tracking wake-up period

    bool follow = false;
    int mode = holdMode;
    bool lookaheadOn = false;
    float followDelay = 0.06f;
    bool noteLookahead = false;
    float followFrames = 0.0f;

    BlockConstants (float captureRate, bool followOn, int followMode, bool lookahead) noexcept
        : rate (captureRate),
          quietFrames ((uint64_t) (captureRate * 0.045f)),
          maxWindowFrames ((int64_t) (captureRate * 0.152f)),
          minWindowFrames ((int32_t) (captureRate * 0.085f)),
          beatWindowMin (captureRate * 0.15f),
          intervalFrames ((uint64_t) (captureRate * 0.42f)),
          maxKickFrames ((uint64_t) (captureRate * 2.2f)),
          pollFrames ((uint64_t) (captureRate * 0.016f)),
          follow (followOn),
          mode (followMode),
          lookaheadOn (lookahead)
    {
        if (mode == holdMode)
            followDelay = lookaheadOn ? 0.044f : 0.06f;
        else if (mode == noteMode && lookaheadOn)
            followDelay = 0.044f;
        else
            followDelay = 0.08f;

        noteLookahead = (mode == noteMode && lookaheadOn);
        followFrames = followDelay * rate;
    }
};

// What the samples of one block accumulate for the end of the block.
struct Processor::BlockState
{
    float maxGainReduction = 0.0f;
    int64_t beatCandidate = -1;
    int64_t requestStart = -1;
    int32_t requestLength = 0;
    float lastCurvePhase = -1.0f;
};

EngineSettings Processor::makeEngineSettings() const noexcept
{
    const bool follow = followParam->load() >= 0.5f;
    const bool useApplied = follow && autoApplied.load();
    const float fundamental = bassFundamentalHz.load();

    EngineSettings s;
    s.shiftMs = useApplied ? applied.shiftMs : shiftParam->load();
    s.depthDb = depthParam->load();
    s.thresholdDb = thresholdParam->load();
    s.attackMs = attackParam->load();
    s.releaseMs = releaseParam->load();
    s.invert = invertParam->load() >= 0.5f;
    s.rotationDeg = useApplied ? applied.rotationDeg : rotationParam->load();
    s.focusHz = fundamental > 0.0f ? fundamental : (useApplied ? applied.focusHz : frequencyParam->load());
    s.mix = mixParam->load() * 0.01f;
    s.curveSeconds = 0.42f;
    s.lookahead = lookaheadLatch.load() || lookaheadParam->load() >= 0.5f;
    return s;
}

void Processor::renderBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    // 1. Channels: the main bus carries the bass in and out, bus 1 the kick.
    const int bufferChannels = buffer.getNumChannels();
    const int mainChannels = juce::jmin (getMainBusNumOutputChannels(), bufferChannels);

    float* bassLeft = mainChannels >= 1 ? buffer.getWritePointer (0) : nullptr;
    float* bassRight = mainChannels == 2 ? buffer.getWritePointer (1) : nullptr;

    const float* kickLeft = nullptr;
    const float* kickRight = nullptr;
    if (getBusCount (true) > 1)
    {
        if (auto* kickBus = getBus (true, 1); kickBus != nullptr && kickBus->isEnabled())
        {
            const int kickChannels = kickBus->getNumberOfChannels();
            const int first = kickBus->getChannelIndexInProcessBlockBuffer (0);
            if (kickChannels >= 1 && first + kickChannels <= bufferChannels)
            {
                kickLeft = buffer.getReadPointer (first);
                kickRight = kickChannels == 2 ? buffer.getReadPointer (first + 1) : kickLeft;
            }
        }
    }

    const int numSamples = bassLeft != nullptr ? buffer.getNumSamples() : 0;

    const bool follow = followParam->load() >= 0.5f;
    const int mode = (int) followModeParam->load();
    const bool lookaheadOn = lookaheadLatch.load() || lookaheadParam->load() >= 0.5f;
    const BlockConstants k (captureRate.load(), follow, mode, lookaheadOn);

    // 2. Without follow no automatic correction is in force.
    if (! follow)
        autoApplied = false;

    const bool kickQuiet = kickOnsetLevel <= 0.0f || frameCounter - kickLastLoud >= k.quietFrames;

    // 3. Adopt a pending correction when it can no longer cut into a sounding kick.
    if ((! follow || mode != holdMode || kickQuiet || applyPendingNow.load()) && correctionLock.tryEnter())
    {
        if (pending.valid)
        {
            const bool waitForKickEnd = pending.afterKick && ! kickQuiet && follow && mode == beatMode;

            if (! waitForKickEnd)
            {
                if (follow)
                {
                    if (! (autoApplied.load() && ! pending.manual))
                        applied.appliedAt = frameCounter;

                    applied.shiftMs = pending.shiftMs;
                    applied.rotationDeg = pending.rotationDeg;
                    applied.focusHz = pending.focusHz;
                    autoApplied = true;
                }

                pending.valid = false;
                pending.manual = false;
                applyPendingNow = false;
            }
        }
        correctionLock.exit();
    }

    // 4. Settings for this block.
    engine.setSettings (makeEngineSettings());

    // 5. A newly published curve, if the editor is not holding the lock right now.
    if (curveDirty.load() && curveLock.tryEnter())
    {
        engine.installCurve (curve);
        curveDirty = false;
        curveLock.exit();
    }

    // 6.-7. The samples, a stretch at a time: the engine runs the stretch (and the
    // kick meter and the capture slot's peak with it), then the kick tracking and
    // the capture take its onsets and slots in sample order. The engine reads
    // nothing they write, so this is the same as running both sample by sample.
    constexpr int stretch = 128;
    float kickMid[stretch], kickPeak[stretch], kickPeakAligned[stretch];
    int kickOnsets[stretch];
    EngineReadouts taps[stretch];

    BlockState b;
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min (stretch, numSamples - start);

        if (kickLeft != nullptr)
        {
            const float* const kl = kickLeft + start;
            const float* const kr = kickRight + start;
            for (int i = 0; i < count; ++i)
            {
                kickMid[i] = (kl[i] + kr[i]) * 0.5f;
                kickPeak[i] = std::max (std::abs (kl[i]), std::abs (kr[i]));
            }
        }
        else
        {
            std::fill (kickMid, kickMid + count, 0.0f);
            std::fill (kickPeak, kickPeak + count, 0.0f);
        }

        EngineRun samples;
        samples.left = bassLeft + start;
        samples.rightIn = bassRight != nullptr ? bassRight + start : bassLeft + start;
        samples.rightOut = bassRight != nullptr ? bassRight + start : nullptr;
        samples.kickMid = kickMid;
        samples.kickPeak = kickPeak;
        samples.numSamples = count;
        samples.bypassed = bypassed;
        samples.firstTap = decimation - 1 - decimationPhase;
        samples.tapEvery = decimation;
        samples.taps = taps;
        samples.kickPeakAligned = kickPeakAligned;
        samples.kickOnsets = kickOnsets;
        samples.kickMeterDecay = kickMeterDecay;
        samples.kickMeter = kickMeterState;
        samples.peakSinceTap = slotKickPeak;
        engine.process (samples);

        kickMeterState = samples.kickMeter;
        b.maxGainReduction = std::max (b.maxGainReduction, samples.maxGainReduction);
        b.lastCurvePhase = samples.lastCurvePhase;

        // The decimation phase before sample `at`; the steps read it, and a slot
        // step starts it again from 0.
        int32_t phase = decimationPhase;
        int at = 0;
        int onset = 0;

        auto onsetsUpTo = [&] (int last)
        {
            for (; onset < samples.kickOnsetCount && kickOnsets[onset] <= last; ++onset)
            {
                const int i = kickOnsets[onset];
                decimationPhase = phase + (i - at);
                runOnsetSteps (kickPeakAligned[i], k, b);
            }
        };

        for (int i = samples.firstTap, t = 0; i >= 0 && i < count; i += decimation, ++t)
        {
            onsetsUpTo (i);

            decimationPhase = decimation;
            runSlotSteps (taps[t], k, b);

            phase = 0;
            at = i + 1;
        }

        onsetsUpTo (count);
        decimationPhase = phase + (count - at);
        slotKickPeak = samples.peakSinceTap;
    }

    // 8. Publish the block's end.
    envelopePosition = b.lastCurvePhase;
    captureWritePos = frameCounter;

    // 9. Requests, and a wake-up only when there is something to do.
    bool wake = false;
    if (bassFundamentalHz.load() == 0.0f && frameCounter >= nextPitchPoll)
    {
        nextPitchPoll = frameCounter + k.pollFrames;
        wake = true;
    }

    if (b.beatCandidate != -1)
    {
        beatCheckRequest = b.beatCandidate;
        wake = true;
    }

    if (b.requestStart != -1)
    {
        kickWindowRequestLength = b.requestLength;
        kickWindowRequestStart = b.requestStart;
        wake = true;
    }

    if (wake)
    {
        const auto ticket = ++analysisWorkPosted;
        wakeAnalysis();
        waitForAnalysisIfOffline (ticket);
    }

    // 10. Meters.
    meterKickLevel = kickMeterState;
    meterGainReductionDb = b.maxGainReduction;
}

// Rendering offline, the host pushes blocks as fast as it can; the corrections a
// render ends up with must not depend on that speed, so the block waits (briefly)
// for the analysis of what it just posted. In real time it never waits.
void Processor::waitForAnalysisIfOffline (uint64_t workTicket) noexcept
{
    if (! isNonRealtime() || ! isThreadRunning())
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + 100;
    while (analysisWorkDone.load() < workTicket)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return;
        analysisPassFinished.wait ((int) (deadline - now));
    }
}

void Processor::runOnsetSteps (float kickPeakAligned, const BlockConstants& k, BlockState& b) noexcept
{
    const uint64_t F = frameCounter;

    // A new kick cuts the previous one short.
    if (kickActiveStart != -1 && (uint64_t) kickActiveStart < kickLastLoud)
        kickDurationMs = (float) (kickLastLoud - (uint64_t) kickActiveStart) * 1000.0f / k.rate;

    kickLastLoud = F;
    kickActiveStart = (int64_t) F;
    kickOnsetLevel = kickPeakAligned;
    lastKickOnset = (int64_t) F;

    // The onset lies this fraction of a frame before slot F completes.
    const auto fraction = ((uint64_t) (decimation - 1 - decimationPhase) * 65536u) / (uint64_t) decimation;
    const int slot = kickOnsetHistoryNext.load();
    kickOnsetHistory[slot] = F * 65536u + fraction;
    kickOnsetHistoryNext = (slot + 1) % 64;

    if (kickWindowStart != -1)
        closeKickWindow (std::min ((int64_t) F - kickWindowStart, k.maxWindowFrames), k, b);

    kickWindowStart = (int64_t) F;

    const float leadTime = k.followDelay - (k.lookaheadOn ? 0.012f : 0.0f);
    nextFollowCheck = F + (uint64_t) (leadTime * k.rate);

    if (intervalStart != -1)
        publishKickInterval ((uint64_t) intervalStart, F);

    intervalStart = (int64_t) F;
}

void Processor::runSlotSteps (const EngineReadouts& tap, const BlockConstants& k, BlockState& b) noexcept
{
    const uint64_t F = frameCounter;
    decimationPhase = 0;

    auto& slot = captureRing[(size_t) (F % captureRingSize)];
    slot.kickAligned = tap.kickAligned;
    slot.bassDry = tap.bassDry;
    slot.bassAligned = tap.bassAligned;
    slot.kickPeak = tap.kickPeak;
    slot.bassOut = tap.bassOut;
    slot.curvePhase = tap.curvePhase;
    slot.kickIn = tap.kickIn;
    slot.bassIn = tap.bassIn;

    if (kickOnsetLevel > 0.0f && tap.kickPeak >= std::max (kickOnsetLevel * 0.012f, 0.0015f))
        kickLastLoud = F;

    if (kickActiveStart != -1)
    {
        kickOnsetLevel = std::max (kickOnsetLevel, tap.kickPeak);

        if (F - kickLastLoud >= k.quietFrames || F - (uint64_t) kickActiveStart >= k.maxKickFrames)
        {
            if (kickLastLoud > (uint64_t) kickActiveStart)
                kickDurationMs = (float) (kickLastLoud - (uint64_t) kickActiveStart) * 1000.0f / k.rate;
            kickActiveStart = -1;
        }
    }

    const uint64_t N = F + 1;
    frameCounter = N;

    // Ask for a measurement of the running kick once enough of it is captured.
    if (k.follow && N >= nextFollowCheck && kickActiveStart != -1)
    {
        const auto length = std::min ((uint64_t) k.followFrames, N);
        b.requestLength = (int32_t) length;
        b.requestStart = (int64_t) (N - length);

        if (k.mode == noteMode)
            nextFollowCheck = N + (uint64_t) ((k.noteLookahead ? 0.008f : 0.032f) * k.rate);
        else
            nextFollowCheck = never;
    }

    if (intervalStart != -1 && N >= (uint64_t) intervalStart + k.intervalFrames)
    {
        publishKickInterval ((uint64_t) intervalStart, N);
        intervalStart = -1;
    }

    if (kickWindowStart != -1 && N >= (uint64_t) kickWindowStart + (uint64_t) k.maxWindowFrames + 2)
    {
        closeKickWindow (std::min ((int64_t) N - kickWindowStart, k.maxWindowFrames), k, b);
        kickWindowStart = -1;
    }
}

void Processor::closeKickWindow (int64_t length, const BlockConstants& k, BlockState& b) noexcept
{
    if (length < k.minWindowFrames)
        return;

    const int64_t start = kickWindowStart;
    lastKickWindowLength = (int32_t) length;
    lastKickWindowStart = start;

    if (! k.follow)
        return;

    if ((float) length >= k.beatWindowMin)
        b.beatCandidate = start;
    else
        ++analysisEpoch;

    if (k.mode == holdMode)
    {
        b.requestStart = start;
        b.requestLength = (int32_t) length;
    }
}

void Processor::publishKickInterval (uint64_t start, uint64_t end) noexcept
{
    kickIntervalEnd.exchange (0);
    kickIntervalStart.exchange (start);
    kickIntervalEnd.exchange (end);
}
} // namespace Quillon
