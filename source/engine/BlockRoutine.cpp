// The audio thread's block routine. Never blocks, never allocates.

#include "BlockRoutine.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
// What the samples of one block accumulate for the end of the block.
struct BlockRoutine::BlockState
{
    float maxGainReduction = 0.0f;
    KickRequests requests;
    float lastCurvePhase = -1.0f;
};

BlockRoutine::BlockRoutine (const BlockLinks& links) noexcept
    : fundamental (links.fundamental),
      handoff (links.handoff),
      params (links.params),
      capture (links.capture),
      tracker (links.kicks, links.epochs),
      corrections (links.corrections),
      curves (links.curves),
      meters (links.meters)
{
}

namespace
{
// With the low band on, the crossover follows the bass note: this many times
// the phase focus (the detected note, else the "Phase Focus" setting). The
// part of the bass below one and a half times the note is then ducked by the
// depth; see the README for what that costs the harmonics above.
constexpr float lowBandCrossoverPerFocus = 2.5f;
} // namespace

void BlockRoutine::prepare (double sampleRate)
{
    transport = {};
    rate = sampleRate;
    engine.prepare (sampleRate, makeEngineSettings());
    curves.installAsItStands (engine);
    grid.prepare (sampleRate, engine.getLatency());

    decimation = std::max (1, (int) std::round (sampleRate / 4000.0));
    capture.setFormat (decimation, (float) (sampleRate / (double) decimation));

    resetBookkeeping (sampleRate);
}

void BlockRoutine::resetBookkeeping (double sampleRate) noexcept
{
    frameCounter = 0;
    nothingPlayed = true;
    tracker.reset();
    meters.setEnvelopePosition (-1.0f);
    decimationPhase = 0;
    kickMeterState = 0.0f;
    kickMeterDecay = (float) std::exp (-1.0 / (sampleRate * 0.18));
    slotKickPeak = 0.0f;
    capture.reset();
    nextPitchPoll = 0;
    meters.setKickLevel (0.0f);
    meters.setGainReductionDb (0.0f);
}

EngineSettings BlockRoutine::makeEngineSettings() const noexcept
{
    const bool follow = params.followOn();
    const bool useApplied = follow && corrections.isAutomatic();
    const float fundamentalHz = fundamental.hz();
    const auto& applied = corrections.applied();

    EngineSettings s;
    s.shiftMs = useApplied ? applied.shiftMs : params.shift->load();
    s.depthDb = params.depth->load();
    s.thresholdDb = params.threshold->load();
    s.attackMs = params.attack->load();
    s.releaseMs = params.release->load();
    s.invert = params.inverted();
    s.rotationDeg = useApplied ? applied.rotationDeg : params.rotation->load();
    s.focusHz = fundamentalHz > 0.0f ? fundamentalHz : (useApplied ? applied.focusHz : params.frequency->load());
    s.mix = params.mix->load() * 0.01f;
    s.lookahead = params.lookaheadOn();

    // The envelope spans the length after a kick, and one step on the grid
    // (the length, while the host gives no tempo to step by).
    s.gridTrigger = params.gridTriggered();
    s.curveSeconds = envelopeSpanMs() / 1000.0f;

    s.lowBand = params.lowBandOn();
    s.lowBandHz = s.focusHz * lowBandCrossoverPerFocus;
    return s;
}

float BlockRoutine::envelopeSpanMs() const noexcept
{
    const double stepMs = GridSchedule::stepMs (transport, (int) params.rate->load());
    return params.gridTriggered() && stepMs > 0.0 ? (float) stepMs : params.length->load();
}

void BlockRoutine::render (const BlockChannels& channels, bool bypassed, bool waitForAnalysis,
                           const HostTransport& hostTransport) noexcept
{
    transport = hostTransport;

    float* const bassLeft = channels.bassLeft;
    float* const bassRight = channels.bassRight;
    const float* const kickLeft = channels.kickLeft;
    const float* const kickRight = channels.kickRight;
    const int numSamples = bassLeft != nullptr ? channels.numSamples : 0;

    const bool follow = params.followOn();
    const int mode = params.mode();
    const bool lookaheadOn = params.lookaheadOn();
    const BlockConstants k (capture.ring().rate(), follow, mode, lookaheadOn);

    // 2.-3. Without follow no automatic correction is in force; a pending one
    // is adopted when it can no longer cut into a sounding kick.
    corrections.adopt (follow, mode, tracker.isQuiet (frameCounter, k), frameCounter);

    // 4. Settings for this block. A host may hand over a project's state after
    // preparing and before the first block (JUCE's LV2 wrapper does): the
    // project then starts as saved, rather than gliding there from defaults.
    const EngineSettings settings = makeEngineSettings();
    engine.setSettings (settings);
    if (nothingPlayed && numSamples > 0)
    {
        engine.startOnSettings();
        nothingPlayed = false;
    }

    // 5. A newly published curve, if the editor is not holding the lock right now.
    curves.installIfPublished (engine);

    // The grid's step positions, and what the editor is told about them.
    const bool gridOn = params.gridTriggered();
    const GridPlacement place { (int) params.rate->load(), (int) params.gridOffset->load(), params.timing->load() };
    const double samplesPerQuarter = GridSchedule::usableTempo (transport) ? rate * 60.0 / transport.bpm : 0.0;
    meters.setGridStatus (gridOn ? GridSchedule::statusOf (transport) : GridStatus::kickTriggered);

    // 6.-7. The samples, a stretch at a time: the engine runs the stretch (and the
    // kick meter and the capture slot's peak with it), then the kick tracking and
    // the capture take its onsets and slots in sample order. The engine reads
    // nothing they write, so this is the same as running both sample by sample.
    constexpr int stretch = 128;
    float kickMid[stretch], kickPeak[stretch], kickPeakAligned[stretch];
    int kickOnsets[stretch], kickOnsetsEarly[stretch];
    int gridStarts[stretch];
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
        samples.kickOnsetsEarly = kickOnsetsEarly;

        // The grid plans every stretch, so that starts due in a later block
        // are kept while the trigger is on; the kick's way is used otherwise.
        HostTransport here = transport;
        if (samplesPerQuarter > 0.0)
            here.ppqPosition += (double) start / samplesPerQuarter;
        const int startCount = grid.plan (here, place, count, gridStarts);
        samples.envelopeStarts = gridStarts;
        samples.envelopeStartCount = gridOn ? startCount : 0;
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
                runOnsetSteps (kickPeakAligned[i], kickOnsetsEarly[onset], k, b);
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
    meters.setEnvelopePosition (b.lastCurvePhase);
    meters.setEnvelopeSpanMs (envelopeSpanMs());
    capture.publish (frameCounter);

    // 9. Requests, and a wake-up only when there is something to do.
    bool wake = false;
    if (fundamental.hz() == 0.0f && frameCounter >= nextPitchPoll)
    {
        nextPitchPoll = frameCounter + k.pollFrames;
        wake = true;
    }

    if (tracker.postRequests (b.requests))
        wake = true;

    if (wake)
    {
        const auto ticket = handoff.postWork();
        if (waitForAnalysis)
            handoff.waitForPass (ticket);
    }

    // 10. Meters.
    meters.setKickLevel (kickMeterState);
    meters.setGainReductionDb (b.maxGainReduction);
}

void BlockRoutine::runOnsetSteps (float kickPeakAligned, int samplesEarly, const BlockConstants& k, BlockState& b) noexcept
{
    // The onset lies this many samples before slot F completes: to the sample
    // the engine placed it on, and back to where the hit began when that was
    // further back (never before the first frame).
    const uint64_t F = frameCounter;
    const auto d = (uint64_t) decimation;
    const uint64_t back = (uint64_t) (decimation - 1 - decimationPhase) + std::min ((uint64_t) samplesEarly, F * d);
    const uint64_t frame = F - back / d;
    const auto fraction = ((back % d) * 65536u) / d;
    tracker.onsetSteps (frame, frame * 65536u + fraction, kickPeakAligned, capture, k, b.requests);
}

void BlockRoutine::runSlotSteps (const EngineReadouts& tap, const BlockConstants& k, BlockState& b) noexcept
{
    const uint64_t F = frameCounter;
    decimationPhase = 0;

    auto& slot = capture.slot (F);
    slot.kickAligned = tap.kickAligned;
    slot.bassDry = tap.bassDry;
    slot.bassAligned = tap.bassAligned;
    slot.kickPeak = tap.kickPeak;
    slot.bassOut = tap.bassOut;
    slot.curvePhase = tap.curvePhase;
    slot.kickIn = tap.kickIn;
    slot.bassIn = tap.bassIn;

    tracker.slotSteps (F, tap.kickPeak, k, b.requests);
    frameCounter = F + 1;
}
} // namespace Quillon
