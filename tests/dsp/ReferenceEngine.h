/*
 * Ducks a stereo bass signal under a kick, or on the host's grid, and returns meter levels and
 * events with each output frame. After prepare has sized the delay lines and taken the first
 * settings, processSample stores one input sample, follows the kick level, shapes it by the
 * envelope curve into a smoothed gain, and applies that gain to bass read back from the lines.
 * Settings and curves may change between samples: shift, rotation and polarity reach the sound
 * through a crossfade between two sets, while the mix glides. All four lines share one write
 * index.
 */
#pragma once

// The bass engine written the plain way: one sample at a time, every value in
// a member, the delay lines wrapped by hand, every logarithm taken. The
// product's engine runs in passes over stretches of samples; it must give
// exactly these bits. Keep this file obvious rather than fast, and change it
// only together with a change of what the engine is meant to do.

#include "engine/DspMath.h"
#include "engine/EngineSettings.h"
#include "engine/EnvelopeCurve.h"
#include "engine/KickDetector.h"
#include "engine/LogTen.h"
#include "engine/LowBandSplit.h"
#include "engine/PowerOfTen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Quillon::test
{
// prepare must run before the first sample, because until then the delay lines have no elements to
// write to.
class ReferenceEngine
{
public:
    // One complete way of aligning the bass, with its own all-pass memory per channel, so that two
    // of them can run side by side during a crossfade.
    struct Set
    {
        float delaySamples = 0.0f, allpassCoeff = 0.0f, rotationMix = 0.0f, polarity = 1.0f;
        std::array<float, 2> inputHistory {}, outputHistory {};
    };

    // Clears the signal state but keeps a curve set by installCurve. The cached gains need no
    // reset, since they are compared by value before use.
    void prepare (double newSampleRate, const EngineSettings& settings)
    {
        sampleRate = (float) newSampleRate;
        // The latency covers the largest shift, 12 ms, rounded up, so even a shift of -12 ms reads
        // no further forward than the newest sample. At 48 kHz it is 576 samples, at 44.1 kHz 530.
        latency = (int) std::ceil (sampleRate * 12.0f / 1000.0f);
        // The first term leaves room for the latency, the largest shift and the neighbour used in
        // interpolation; the quarter second gives startFade more past to settle its filter on. At
        // 48 kHz that is 12000 samples against 1732.
        lineLength = std::max (3 * latency + 4, (int) (sampleRate * 0.25f));

        for (auto* l : { &bassLeftLine, &bassRightLine, &kickMidLine, &kickPeakLine })
            l->assign ((size_t) lineLength, 0.0f);
        writeIndex = 0;

        levelEnvelope = 0.0f;
        kickDetector.prepare (sampleRate);
        onsetIn = restartIn = -1;
        restartLeft = 0;
        restartWindow = (int) (sampleRate * 30.0f * 0.001f);
        gainReductionDb = 0.0f;
        curvePosition = 256.0f;
        meterStage1.fill (0.0f);
        meterStage2.fill (0.0f);

        gridEnvelope = {};
        gridEnvelope.setDefaultPoints();
        gridEnvelope.active = true;
        lowBand = false;
        clearLowBand();

        release16ms = onePole (16.0f);
        smooth3ms = onePole (3.0f);
        meter240Hz = 1.0f - std::exp (-1507.9645f / sampleRate);

        // Needs sampleRate and latency from above: the coefficients use the one, the limit on the
        // detector's lead the other.
        setSettings (settings);
        fadeSamples = (int) (sampleRate * 0.025f);
        startOnSettings();
    }

    // Nothing played yet: the settings given last hold from the first sample.
    void startOnSettings()
    {
        // Works from mixTarget and target, so it must follow setSettings. Copying the target into
        // both sets leaves targetDiffers nothing to find, and no fade starts.
        mixSmoothed = mixTarget;
        sets[0] = sets[1] = target;
        clear (sets[0]);
        clear (sets[1]);
        active = 0;
        fadeProgress = fadeStep = 1.0f;
    }

    void setSettings (const EngineSettings& s)
    {
        depthDb = s.depthDb;
        thresholdDb = s.thresholdDb;
        lookahead = s.lookahead;
        grid = s.gridTrigger;
        // The filter memory is cleared only when the band is switched on; moving the crossover
        // while it runs keeps the memory, so the signal carries on.
        if (s.lowBand && ! lowBand)
            clearLowBand();
        lowBand = s.lowBand;
        lowBandCoeffs = lowBandSections (lowBandCrossoverAt (s.lowBandHz, sampleRate), sampleRate);
        // The floor of 0.008, about -42 dB, applies only to restarting the envelope: with a
        // threshold of -60 dB the level must still reach 0.008, not 0.001.
        thresholdLinear = std::max (std::pow (10.0f, thresholdDb / 20.0f), 0.008f);
        // Below this level the amount is certainly 0, so the logarithm can be skipped. The level
        // is floored at 1e-8, which is -160 dB, before its logarithm; for thresholds so low that
        // this floor could count as a signal, the shortcut is turned off with 0.
        levelNoneBelow = thresholdDb > -154.0f ? std::pow (10.0f, (thresholdDb - 6.0f) / 20.0f) : 0.0f;
        levelFullAbove = std::pow (10.0f, (thresholdDb + 18.0f) / 20.0f);
        attackCoeff = onePole (s.attackMs);
        releaseCoeff = onePole (s.releaseMs);
        // Curve points per sample: a curve of 0.5 s at 48 kHz moves 255 / 24000 = 0.010625 points
        // each time.
        curveStep = 255.0f / (sampleRate * s.curveSeconds);
        mixTarget = s.mix;

        // Reading ahead by three attack times lets the gain come most of the way down before the
        // kick is heard. An attack of 1 ms at 48 kHz gives 144 samples; the latency is the limit,
        // as nothing newer has been stored.
        const long lead = std::lround (s.attackMs * 3.0f * sampleRate * 0.001f);
        detectorLead = (int) clampValue (lead, 1L, (long) latency);

        target.delaySamples = sampleRate * clampValue (s.shiftMs, -12.0f, 12.0f) / 1000.0f;
        target.polarity = s.invert ? -1.0f : 1.0f;
        target.allpassCoeff = allpassCoefficient (s.rotationDeg, s.focusHz, sampleRate);
        // The all-pass is blended in over the first half degree: 0.25 degrees gives a mix of 0.5,
        // and at 0 the bass passes without it.
        target.rotationMix = clampValue (2.0f * s.rotationDeg, 0.0f, 1.0f);
    }

    void installCurve (const EnvelopeCurve& c)
    {
        // Position 256 lies past the last point, so the envelope rests at its end value. Editing a
        // curve that stays active keeps the position, and a running envelope continues on the new
        // shape.
        if (c.active != curve.active)
            curvePosition = 256.0f;
        curve = c;
    }

    // `gridStart`: the host's grid starts the envelope on this sample.
    EngineFrame processSample (float bassLeft, float bassRight, float kickMid, float kickPeak, bool bypassed,
                               bool gridStart = false)
    {
        EngineFrame frame;

        // A NaN or infinity stored in a line would come back later through every read of it, so it
        // is replaced before storing.
        bassLeft = silenced (bassLeft);
        bassRight = silenced (bassRight);
        kickMid = silenced (kickMid);
        kickPeak = silenced (kickPeak);

        const auto w = (size_t) writeIndex;
        bassLeftLine[w] = bassLeft;
        bassRightLine[w] = bassRight;
        kickMidLine[w] = kickMid;
        kickPeakLine[w] = kickPeak;

        mixSmoothed += (mixTarget - mixSmoothed) * smooth3ms;

        const auto a = (size_t) wrap (writeIndex - latency);
        frame.kickPeakAligned = kickPeakLine[a];
        const float detector = lookahead ? kickPeakLine[(size_t) wrap (writeIndex - latency + detectorLead)] : frame.kickPeakAligned;

        // The detector hears the newest kick sample; a hit it finds `age`
        // samples back is heard latency - age samples from now, and reached by
        // the envelope's detector that much sooner when it reads ahead.
        if (kickDetector.step (kickMid))
        {
            const int age = kickDetector.onsetAge();
            // With a latency of 576 and an age of 100, the onset is flagged 476 samples from now;
            // with a lead of 144 the restart comes after 332. Zero acts in this same call, and -1
            // means nothing is pending.
            onsetIn = std::max (0, latency - age);
            restartIn = std::max (0, latency - (lookahead ? detectorLead : 0) - age);
        }
        if (onsetIn == 0)
            frame.kickOnset = true;
        if (onsetIn >= 0)
            --onsetIn;

        // Rises at once to a new peak and falls with a 16 ms time constant.
        levelEnvelope = std::max (levelEnvelope * (1.0f - release16ms), detector);

        // A change made during a fade waits for that fade to end; then the latest target gets a
        // fade of its own.
        if (! (fadeProgress < 1.0f) && targetDiffers())
            startFade();

        // On the grid the reduction is the depth times the envelope alone.
        float amount = 0.0f;
        if (grid)
            amount = 1.0f;
        else if (levelEnvelope >= levelNoneBelow)
        {
            // The amount climbs from 0 at the threshold to 1 at 12 dB above it: at -30 dB, a level
            // of -24 dB gives 0.5. The shortcut lies 6 dB beyond the top of the ramp, where the
            // clamp would give 1 anyway.
            if (levelEnvelope > levelFullAbove)
                amount = 1.0f;
            else
                amount = clampValue ((20.0f * logTen (std::max (levelEnvelope, 1e-8f)) - thresholdDb) / 12.0f, 0.0f, 1.0f);
        }

        // The envelope restarts within 30 ms of a heard kick's start, once the
        // level reaches the threshold.
        if (restartIn == 0)
            restartLeft = restartWindow;
        if (restartIn >= 0)
            --restartIn;
        if (restartLeft > 0)
        {
            --restartLeft;
            if (levelEnvelope >= thresholdLinear)
            {
                restartLeft = 0;
                if (curve.active && ! grid)
                    curvePosition = 0.0f;
            }
        }

        // On the grid, the envelope drawn (or the default one when none is)
        // starts on the grid's samples only.
        const bool envelopeOn = curve.active || grid;
        const auto& shape = curve.active ? curve.shape : gridEnvelope.shape;
        if (grid && gridStart)
            curvePosition = 0.0f;

        if (envelopeOn)
        {
            // Below 255 the index is at most 254, so its right-hand neighbour stays within the 256
            // points.
            if (curvePosition < 255.0f)
            {
                const int i = (int) curvePosition;
                amount *= lerp (shape[(size_t) i], shape[(size_t) i + 1], curvePosition - (float) i);
                curvePosition += curveStep;
            }
            else
            {
                amount *= shape[255];
            }
        }

        const float goal = -depthDb * amount;
        // Reduction is negative, so a value above the goal still has to come down and takes the
        // attack; otherwise it is released. A depth of 12 dB and an amount of 0.5 aim at -6 dB.
        gainReductionDb += (goal - gainReductionDb) * (gainReductionDb > goal ? attackCoeff : releaseCoeff);
        if (gainReductionDb != cachedReductionDb)
        {
            cachedReductionDb = gainReductionDb;
            cachedGain = powerOfTen (gainReductionDb / 20.0f);
        }

        const float wetGain = lerp (1.0f, cachedGain, mixSmoothed);
        const bool fading = fadeProgress < 1.0f;
        // An S-shaped blend with flat ends: a progress of 0.25 gives 0.15625, and 0.5 gives 0.5.
        const float blend = fading ? (3.0f - 2.0f * fadeProgress) * (fadeProgress * fadeProgress) : 0.0f;

        // Calling aligned advances the all-pass memory, so it must run once per channel and set in
        // each sample. The idle set is not run; startFade rebuilds its memory.
        auto channel = [&] (int ch) {
            const float current = aligned (ch, sets[(size_t) active]);
            if (! fading)
                return current;
            return lerp (current, aligned (ch, sets[(size_t) (1 - active)]), blend);
        };

        float yLeft = channel (0);
        float yRight = channel (1);

        // The all-pass feeds on its own output, so one bad value would stay in it for good. Both
        // sets are cleared, but only the channel that failed is silenced.
        if (nonFinite (yLeft) || nonFinite (yRight))
        {
            clear (sets[0]);
            clear (sets[1]);
            yLeft = nonFinite (yLeft) ? 0.0f : yLeft;
            yRight = nonFinite (yRight) ? 0.0f : yRight;
        }

        // The low band: the gain takes only what the high-pass leaves out.
        float duckedLeft = yLeft, duckedRight = yRight;
        if (lowBand)
        {
            duckedLeft = yLeft - highPass (0, yLeft);
            duckedRight = yRight - highPass (1, yRight);
            if (nonFinite (duckedLeft) || nonFinite (duckedRight))
            {
                clearLowBand();
                duckedLeft = duckedRight = 0.0f;
            }
        }

        float alignedSum;
        // Bypass plays the stored bass at the plain latency, without shift or rotation. The steps
        // above have run all the same, so the state is current when bypass ends.
        if (bypassed)
        {
            frame.outLeft = bassLeftLine[a];
            frame.outRight = bassRightLine[a];
            alignedSum = frame.outLeft + frame.outRight;
        }
        else
        {
            // With the low band off this amounts to the bass times the gain; with it on, the part
            // above the crossover keeps its level.
            frame.outLeft = yLeft + (wetGain - 1.0f) * duckedLeft;
            frame.outRight = yRight + (wetGain - 1.0f) * duckedRight;
            alignedSum = yLeft + yRight;
        }

        // The sets change roles only after this sample's output is made, since channel reads
        // active.
        if (fading)
        {
            fadeProgress = std::min (fadeProgress + fadeStep, 1.0f);
            if (fadeProgress >= 1.0f)
                active = 1 - active;
        }

        frame.kickAligned = smooth (0, kickMidLine[a]);
        frame.bassDry = smooth (1, (bassLeftLine[a] + bassRightLine[a]) * 0.5f);
        frame.bassAligned = smooth (2, alignedSum * 0.5f);
        frame.bassOut = smooth (3, (frame.outLeft + frame.outRight) * 0.5f);
        frame.kickIn = smooth (4, kickMid);
        frame.bassIn = smooth (5, (bassLeft + bassRight) * 0.5f);

        if (! bypassed && wetGain != cachedWetGain)
        {
            cachedWetGain = wetGain;
            cachedWetGainDb = 20.0f * std::log10 (wetGain);
        }
        frame.gainDb = bypassed ? 0.0f : cachedWetGainDb;

        if (envelopeOn && curvePosition < 255.0f)
            frame.curvePhase = curvePosition / 255.0f;

        if (++writeIndex >= lineLength)
            writeIndex = 0;

        return frame;
    }

    int getLatency() const { return latency; }
    const Set& activeSet() const { return sets[(size_t) active]; }
    bool isCrossfading() const { return fadeProgress < 1.0f; }
    float getCurvePosition() const { return curvePosition; }
    float getGainReductionDb() const { return gainReductionDb; }

private:
    static bool nonFinite (float x)
    {
        // Tests for an exponent of all ones, which covers infinities and NaNs, and which holds
        // even where the compiler is told to assume finite maths.
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return (bits & 0x7f800000u) == 0x7f800000u;
    }

    static float silenced (float x) { return nonFinite (x) ? 0.0f : x; }

    float highPass (int ch, float x)
    {
        const auto c = (size_t) ch;
        for (size_t k = 0; k < lowBandCoeffs.size(); ++k)
        {
            const auto& q = lowBandCoeffs[k];
            x = highPassStep (q.b0, q.b1, q.b2, q.a1, q.a2, x, lowZ1[k][c], lowZ2[k][c]);
        }
        return x;
    }

    void clearLowBand() { lowZ1 = lowZ2 = {}; }
    static void clear (Set& s) { s.inputHistory = s.outputHistory = {}; }
    float onePole (float ms) const { return 1.0f - std::exp (-1000.0f / (sampleRate * ms)); }

    // Corrects by one line length only, so the index must lie less than a full lap outside the
    // line.
    int wrap (int index) const { return index < 0 ? index + lineLength : (index >= lineLength ? index - lineLength : index); }

    float readBass (int ch, float pos) const
    {
        const auto& line = ch == 0 ? bassLeftLine : bassRightLine;
        const int ip = (int) pos;
        const int i0 = wrap (writeIndex - ip);
        // The second sample is the older one: a position of 576.25 takes three quarters of the
        // sample 576 back and one quarter of the one 577 back.
        return lerp (line[(size_t) i0], line[(size_t) wrap (i0 - 1)], pos - (float) ip);
    }

    static float allpass (Set& s, int ch, float x)
    {
        const auto c = (size_t) ch;
        const float ap = (x - s.outputHistory[c]) * s.allpassCoeff + s.inputHistory[c];
        s.inputHistory[c] = x;
        s.outputHistory[c] = ap;
        return ap;
    }

    float aligned (int ch, Set& s)
    {
        const float x = readBass (ch, (float) latency + s.delaySamples);
        // The all-pass runs even at a mix of 0, which keeps its memory in step with the signal.
        return lerp (x, allpass (s, ch, x), s.rotationMix) * s.polarity;
    }

    bool targetDiffers() const
    {
        const auto& s = sets[(size_t) active];
        return std::abs (s.delaySamples - target.delaySamples) > 0.001f || std::abs (s.allpassCoeff - target.allpassCoeff) > 1e-7f
            || std::abs (s.rotationMix - target.rotationMix) > 1e-4f || s.polarity != target.polarity;
    }

    void startFade()
    {
        auto& next = sets[(size_t) (1 - active)];
        next = target;
        clear (next);

        const float magnitude = std::abs (next.allpassCoeff);
        if (next.rotationMix > 0.0f && magnitude > 1e-6f)
        {
            // The longest run-up for which the oldest read still falls inside the line.
            const int room = lineLength - latency - (int) std::ceil (std::abs (next.delaySamples)) - 4;
            // The filter's memory shrinks by the coefficient each sample, so a larger one needs a
            // longer run-up: 0.5 gives 8 + 8 = 16 samples, 0.9 gives 8 + 56 = 64. A magnitude of 1
            // makes this infinite, and the comparison below then picks room before any conversion
            // to int.
            const float settle = 8.0f + std::trunc (6.0f / std::abs (std::log (magnitude)));
            const int k0 = settle < (float) room ? (int) settle : room;

            // Runs from the oldest sample to the newest and stops at 1, because the current sample
            // goes through the filter later in the same processSample call.
            for (int k = k0; k >= 1; --k)
            {
                const float pos = (float) (latency + k) + next.delaySamples;
                for (int ch = 0; ch < 2; ++ch)
                    allpass (next, ch, readBass (ch, pos));
            }
        }

        fadeProgress = 0.0f;
        fadeStep = 1.0f / (float) std::max (fadeSamples, 1);
    }

    float smooth (int i, float x)
    {
        const auto k = (size_t) i;
        // Two equal one-pole stages in a row, one pair per meter. A bad value is cleared from
        // both, or the meter would never recover.
        meterStage1[k] += (x - meterStage1[k]) * meter240Hz;
        meterStage2[k] += (meterStage1[k] - meterStage2[k]) * meter240Hz;
        if (nonFinite (meterStage2[k]))
            meterStage1[k] = meterStage2[k] = 0.0f;
        return meterStage2[k];
    }

    std::vector<float> bassLeftLine, bassRightLine, kickMidLine, kickPeakLine;
    std::array<float, 6> meterStage1 {}, meterStage2 {};
    std::array<Set, 2> sets {};
    Set target {};
    int active = 0, fadeSamples = 0, detectorLead = 1, latency = 0, lineLength = 0, writeIndex = 0;
    int onsetIn = -1, restartIn = -1, restartLeft = 0, restartWindow = 0;
    KickDetector kickDetector;
    float fadeProgress = 1.0f, fadeStep = 1.0f;
    float sampleRate = 44100.0f, gainReductionDb = 0.0f, levelEnvelope = 0.0f;
    float smooth3ms = 0.0f, release16ms = 0.0f, meter240Hz = 0.0f;
    float depthDb = 0.0f, thresholdDb = -30.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f;
    EnvelopeCurve curve {};
    float curvePosition = 256.0f, curveStep = 0.0f, thresholdLinear = 0.008f;
    float levelNoneBelow = 0.0f, levelFullAbove = 1.0e30f;
    // Each cached result starts out matching its key: 0 dB with a gain of 1, and a gain of 1 with
    // 0 dB.
    float cachedReductionDb = 0.0f, cachedGain = 1.0f, cachedWetGain = 1.0f, cachedWetGainDb = 0.0f;
    float mixSmoothed = 1.0f, mixTarget = 1.0f;
    bool lookahead = false;
    bool grid = false;
    EnvelopeCurve gridEnvelope {};
    bool lowBand = false;
    LowBandSections lowBandCoeffs {};
    std::array<std::array<float, 2>, lowBandSectionCount> lowZ1 {}, lowZ2 {};
};
} // namespace Quillon::test
