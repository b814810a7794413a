#include "BassEngine.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Quillon
{
// The small per-sample helpers below are defined `inline`: the library is built
// position-independent, and without it the compiler must keep them as calls
// that another library could replace, which costs the audio path about a fifth.

namespace
{
// How far below the threshold the retrigger detector must fall before the
// ducking envelope may restart; keeps a kick's own tail from retriggering it.
constexpr float retriggerRearmRatio = 0.25f;

// Onset detector levels: it fires at 0.008 but only after the kick has been
// below 0.003, so a kick ringing into the next one is one hit, not two.
constexpr float onsetFireLevel = 0.008f;
constexpr float onsetRearmLevel = 0.003f;

// Below this the retrigger could fire on noise, so a very low threshold is
// raised to it for the envelope (the gain computer keeps the user's value).
constexpr float minimumRetriggerLevel = 0.008f;

float onePoleCoeff (float sampleRate, float ms) noexcept
{
    return 1.0f - std::exp (-1000.0f / (sampleRate * ms));
}

float smoothstep (float p) noexcept
{
    return (3.0f - 2.0f * p) * (p * p);
}

// Exponent all ones: infinity or NaN. Tested on the bits so that no compiler
// setting that assumes finite maths can fold the test away.
bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Hosts do hand over the odd NaN or infinity (a crashed synth upstream, a bad
// plug-in before us). One such sample must not live on in a delay line, a
// filter memory or an envelope, so it enters the engine as silence.
float finiteOrSilence (float x) noexcept
{
    return isNonFinite (x) ? 0.0f : x;
}

void clearHistories (FilterSet& set) noexcept
{
    set.inputHistory = {};
    set.outputHistory = {};
}

// The first-order all-pass (c + z^-1) / (1 + c z^-1), one sample, one channel.
float runAllpass (FilterSet& set, int channel, float x) noexcept
{
    const auto ch = (size_t) channel;
    const float ap = (x - set.outputHistory[ch]) * set.allpassCoeff + set.inputHistory[ch];
    set.inputHistory[ch] = x;
    set.outputHistory[ch] = ap;
    return ap;
}
} // namespace

inline int BassEngine::wrapIndex (int index) const noexcept
{
    if (index < 0)
        return index + lineLength;
    if (index >= lineLength)
        return index - lineLength;
    return index;
}

inline float BassEngine::readBass (int channel, float pos) const noexcept
{
    const auto& line = channel == 0 ? bassLeftLine : bassRightLine;
    const int ip = (int) pos;
    const float frac = pos - (float) ip;
    const int i0 = wrapIndex (writeIndex - ip);
    const int i1 = wrapIndex (i0 - 1);
    return lerp (line[(size_t) i0], line[(size_t) i1], frac);
}

inline float BassEngine::smoothReadout (int index, float x) noexcept
{
    const auto i = (size_t) index;
    meterStage1[i] += (x - meterStage1[i]) * meter240Hz;
    meterStage2[i] += (meterStage1[i] - meterStage2[i]) * meter240Hz;

    // Only input near the top of the float range can overflow the smoother; it
    // starts again from silence rather than carrying the overflow forever.
    if (isNonFinite (meterStage2[i]))
        meterStage1[i] = meterStage2[i] = 0.0f;

    return meterStage2[i];
}

void BassEngine::prepare (double newSampleRate, const EngineSettings& settings)
{
    sampleRate = (float) newSampleRate;

    latency = (int) std::ceil (sampleRate * 12.0f / 1000.0f);
    lineLength = std::max (3 * latency + 4, (int) (sampleRate * 0.25f));

    bassLeftLine.assign ((size_t) lineLength, 0.0f);
    bassRightLine.assign ((size_t) lineLength, 0.0f);
    kickMidLine.assign ((size_t) lineLength, 0.0f);
    kickPeakLine.assign ((size_t) lineLength, 0.0f);
    writeIndex = 0;

    levelEnvelope = 0.0f;
    onsetEnvelope = 0.0f;
    retriggerEnvelope = 0.0f;
    onsetHold = 0;
    onsetArmed = true;
    retriggerArmed = true;
    gainReductionDb = 0.0f;
    curvePosition = 256.0f;
    meterStage1.fill (0.0f);
    meterStage2.fill (0.0f);

    decay7ms = onePoleCoeff (sampleRate, 7.0f);
    release16ms = onePoleCoeff (sampleRate, 16.0f);
    smooth3ms = onePoleCoeff (sampleRate, 3.0f);
    meter240Hz = 1.0f - std::exp (-1507.9645f / sampleRate);

    setSettings (settings);

    // Playback starts on the current settings, not on a ramp towards them.
    mixSmoothed = mixTarget;

    filterSets[0] = targetSet;
    filterSets[1] = targetSet;
    clearHistories (filterSets[0]);
    clearHistories (filterSets[1]);
    activeSet = 0;
    crossfadeProgress = 1.0f;
    crossfadeStep = 1.0f;
    crossfadeSamples = (int) (sampleRate * 0.025f);
}

void BassEngine::setSettings (const EngineSettings& settings) noexcept
{
    depthDb = settings.depthDb;
    thresholdDb = settings.thresholdDb;
    lookaheadOn = settings.lookahead;

    thresholdLinear = std::max (std::pow (10.0f, thresholdDb / 20.0f), minimumRetriggerLevel);

    // 6 dB beyond either end of the ducking range, with room for any rounding of
    // the logarithm. Below -154 dB the -160 dB floor of the level would matter,
    // so there the level is always converted.
    levelNoneBelow = thresholdDb > -154.0f ? std::pow (10.0f, (thresholdDb - 6.0f) / 20.0f) : 0.0f;
    levelFullAbove = std::pow (10.0f, (thresholdDb + 18.0f) / 20.0f);
    attackCoeff = onePoleCoeff (sampleRate, settings.attackMs);
    releaseCoeff = onePoleCoeff (sampleRate, settings.releaseMs);
    curveStep = 255.0f / (sampleRate * settings.curveSeconds);
    mixTarget = settings.mix;

    // Reading the detector ahead by three attack times lets the gain be most of
    // the way down when the kick reaches the output. It can never look further
    // ahead than the delay we already pay for.
    const long lead = std::lround (settings.attackMs * 3.0f * sampleRate * 0.001f);
    detectorLead = (int) clampValue (lead, 1L, (long) latency);

    targetSet.delaySamples = sampleRate * clampValue (settings.shiftMs, -12.0f, 12.0f) / 1000.0f;
    targetSet.polarity = settings.invert ? -1.0f : 1.0f;

    // Half-angle tangent against the prewarped focus: the all-pass then lags the
    // focus frequency by exactly the requested angle.
    targetSet.allpassCoeff = allpassCoefficient (settings.rotationDeg, settings.focusHz, sampleRate);

    // Below half a degree the all-pass is blended in, so that a rotation dialled
    // down to zero ends on the untouched signal rather than on a filtered one.
    targetSet.rotationMix = clampValue (2.0f * settings.rotationDeg, 0.0f, 1.0f);
}

void BassEngine::installCurve (const EnvelopeCurve& newCurve) noexcept
{
    // Switching the envelope on or off mid-playback would resume a stale
    // position; start it from idle instead and let the next kick trigger it.
    if (newCurve.active != curve.active)
        curvePosition = 256.0f;

    curve = newCurve;
}

inline bool BassEngine::targetDiffersFromActive() const noexcept
{
    const auto& active = filterSets[(size_t) activeSet];

    return std::abs (active.delaySamples - targetSet.delaySamples) > 0.001f
        || std::abs (active.allpassCoeff - targetSet.allpassCoeff) > 1e-7f
        || std::abs (active.rotationMix - targetSet.rotationMix) > 1e-4f
        || active.polarity != targetSet.polarity;
}

void BassEngine::startCrossfade (int lengthSamples) noexcept
{
    auto& next = filterSets[(size_t) (1 - activeSet)];

    next.delaySamples = targetSet.delaySamples;
    next.allpassCoeff = targetSet.allpassCoeff;
    next.rotationMix = targetSet.rotationMix;
    next.polarity = targetSet.polarity;
    clearHistories (next);

    // A cold all-pass would ring in on the first samples of the fade. Run the new
    // set over the bass it would have seen had it been playing all along, for as
    // long as its memory lasts (or as far back as the line still reaches).
    const float magnitude = std::abs (next.allpassCoeff);

    if (next.rotationMix > 0.0f && magnitude > 1e-6f)
    {
        const int room = lineLength - latency - (int) std::ceil (std::abs (next.delaySamples)) - 4;
        const float settle = 8.0f + std::trunc (6.0f / std::abs (std::log (magnitude)));
        const int k0 = settle < (float) room ? (int) settle : room;

        for (int k = k0; k >= 1; --k)
        {
            const float pos = (float) (latency + k) + next.delaySamples;

            for (int channel = 0; channel < 2; ++channel)
                runAllpass (next, channel, readBass (channel, pos));
        }
    }

    crossfadeProgress = 0.0f;
    crossfadeStep = 1.0f / (float) std::max (lengthSamples, 1);
}

inline float BassEngine::alignedSample (int channel, FilterSet& set) noexcept
{
    const float x = readBass (channel, (float) latency + set.delaySamples);
    const float ap = runAllpass (set, channel, x);
    return lerp (x, ap, set.rotationMix) * set.polarity;
}

EngineFrame BassEngine::processSample (float bassLeft, float bassRight, float kickMid, float kickPeak, bool bypassed) noexcept
{
    EngineFrame frame;

    bassLeft = finiteOrSilence (bassLeft);
    bassRight = finiteOrSilence (bassRight);
    kickMid = finiteOrSilence (kickMid);
    kickPeak = finiteOrSilence (kickPeak);

    const auto w = (size_t) writeIndex;
    bassLeftLine[w] = bassLeft;
    bassRightLine[w] = bassRight;
    kickMidLine[w] = kickMid;
    kickPeakLine[w] = kickPeak;

    mixSmoothed += (mixTarget - mixSmoothed) * smooth3ms;

    // Everything heard leaves the engine `latency` samples late; the detector may
    // read ahead of that point so the gain is already down when the kick arrives.
    const auto a = (size_t) wrapIndex (writeIndex - latency);
    frame.kickPeakAligned = kickPeakLine[a];
    const float detector = lookaheadOn ? kickPeakLine[(size_t) wrapIndex (writeIndex - latency + detectorLead)]
                                       : frame.kickPeakAligned;

    // Onsets are taken where the kick is heard, not where the detector looks.
    onsetEnvelope = std::max (onsetEnvelope * (1.0f - decay7ms), frame.kickPeakAligned);

    if (onsetHold > 0)
        --onsetHold;

    if (onsetEnvelope < onsetRearmLevel)
        onsetArmed = true;

    if (onsetArmed && onsetHold == 0 && onsetEnvelope >= onsetFireLevel)
    {
        frame.kickOnset = true;
        onsetArmed = false;
        onsetHold = (int) (sampleRate * 0.12f);
    }

    levelEnvelope = std::max (levelEnvelope * (1.0f - release16ms), detector);

    if (! (crossfadeProgress < 1.0f) && targetDiffersFromActive())
        startCrossfade (crossfadeSamples);

    // Nothing at the threshold, the full depth 12 dB above it. Well outside that
    // range the clamp decides alone, so the logarithm is only taken near it.
    float amount = 0.0f;

    if (levelEnvelope >= levelNoneBelow)
    {
        if (levelEnvelope > levelFullAbove)
        {
            amount = 1.0f;
        }
        else
        {
            const float levelDb = 20.0f * std::log10 (std::max (levelEnvelope, 1e-8f));
            amount = clampValue ((levelDb - thresholdDb) / 12.0f, 0.0f, 1.0f);
        }
    }

    if (curve.active)
    {
        retriggerEnvelope = std::max (retriggerEnvelope * (1.0f - decay7ms), detector);

        if (retriggerEnvelope < retriggerRearmRatio * thresholdLinear)
            retriggerArmed = true;

        if (retriggerArmed && retriggerEnvelope >= thresholdLinear)
        {
            retriggerArmed = false;
            curvePosition = 0.0f;
        }

        const auto& table = curve.shape;

        if (curvePosition < 255.0f)
        {
            const int i = (int) curvePosition;
            amount *= lerp (table[(size_t) i], table[(size_t) i + 1], curvePosition - (float) i);
            curvePosition += curveStep;
        }
        else
        {
            // The envelope's end value holds until the next trigger.
            amount *= table[255];
        }
    }

    const float target = -depthDb * amount;
    const float coeff = gainReductionDb > target ? attackCoeff : releaseCoeff;
    gainReductionDb += (target - gainReductionDb) * coeff;

    // The gain holds still between kicks; no need to take the power again then.
    if (gainReductionDb != cachedReductionDb)
    {
        cachedReductionDb = gainReductionDb;
        cachedGain = std::pow (10.0f, gainReductionDb / 20.0f);
    }

    const float wetGain = lerp (1.0f, cachedGain, mixSmoothed);

    // The filters keep running while bypassed so that leaving bypass hears the
    // current settings with warm filter memory and no fresh fade.
    const bool crossfading = crossfadeProgress < 1.0f;
    const float blend = crossfading ? smoothstep (crossfadeProgress) : 0.0f;

    auto alignedChannel = [&] (int channel) noexcept
    {
        const float current = alignedSample (channel, filterSets[(size_t) activeSet]);

        if (! crossfading)
            return current;

        const float next = alignedSample (channel, filterSets[(size_t) (1 - activeSet)]);
        return lerp (current, next, blend);
    };

    float yLeft = alignedChannel (0);
    float yRight = alignedChannel (1);

    // Finite input can still overflow the all-pass when it sits near the top of
    // the float range. Clear both filter memories so the overflow cannot stay in
    // the recursion once that input has left the delay line.
    if (isNonFinite (yLeft) || isNonFinite (yRight))
    {
        clearHistories (filterSets[0]);
        clearHistories (filterSets[1]);
        yLeft = isNonFinite (yLeft) ? 0.0f : yLeft;
        yRight = isNonFinite (yRight) ? 0.0f : yRight;
    }

    float alignedSum = 0.0f;

    if (bypassed)
    {
        frame.outLeft = bassLeftLine[a];
        frame.outRight = bassRightLine[a];
        alignedSum = frame.outLeft + frame.outRight;
    }
    else
    {
        frame.outLeft = yLeft + (wetGain - 1.0f) * yLeft;
        frame.outRight = yRight + (wetGain - 1.0f) * yRight;
        alignedSum = yLeft + yRight;
    }

    if (crossfading)
    {
        crossfadeProgress = std::min (crossfadeProgress + crossfadeStep, 1.0f);

        if (crossfadeProgress >= 1.0f)
            activeSet = 1 - activeSet;
    }

    frame.kickAligned = smoothReadout (0, kickMidLine[a]);
    frame.bassDry = smoothReadout (1, (bassLeftLine[a] + bassRightLine[a]) * 0.5f);
    frame.bassAligned = smoothReadout (2, alignedSum * 0.5f);
    frame.bassOut = smoothReadout (3, (frame.outLeft + frame.outRight) * 0.5f);
    frame.kickIn = smoothReadout (4, kickMid);
    frame.bassIn = smoothReadout (5, (bassLeft + bassRight) * 0.5f);

    if (! bypassed && wetGain != cachedWetGain)
    {
        cachedWetGain = wetGain;
        cachedWetGainDb = 20.0f * std::log10 (wetGain);
    }

    frame.gainDb = bypassed ? 0.0f : cachedWetGainDb;

    if (curve.active && curvePosition < 255.0f)
        frame.curvePhase = curvePosition / 255.0f;

    if (++writeIndex >= lineLength)
        writeIndex = 0;

    return frame;
}
} // namespace Quillon
