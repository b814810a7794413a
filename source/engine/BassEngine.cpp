#include "BassEngine.h"

#include "DspMath.h"
#include "FloatLanes.h"
#include "LogTen.h"
#include "PowerOfTen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Quillon
{
// The small per-sample helpers below are defined `inline`: the library is built
// position-independent, and without it the compiler must keep them as calls
// that another library could replace, which costs the audio path about a fifth.

namespace
{
// After a kick is heard the envelope restarts once the level reaches the
// threshold, within 30 ms of the kick's start: a kick that never gets there
// in its attack is not one the user asked to duck under.
constexpr float restartWindowMs = 30.0f;

// A gain whose reduction lies more than 1/4096 below the largest one of its
// stretch cannot hold the maximum: in linear terms it lies above the smallest
// gain by at least the largest reduction (in dB) times ln(10) / 20 / 4096.
constexpr float candidateMargin = 2.81e-5f;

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

bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// lerp() for a blend known to lie strictly between 0 and 1: the same result
// without the tests for the ends.
inline float lerpInside (float a, float b, float t) noexcept
{
    const float x = a + t * (b - a);
    return (b > a) ? std::min (x, b) : std::max (x, b);
}

// Where a blend that holds for a whole stretch falls for lerp(), so that the
// stretch can take the matching case once instead of testing every sample.
enum class BlendKind
{
    first,  // 0: a exactly
    second, // 1: b exactly
    inside, // strictly between
    other   // outside 0..1, or NaN
};

BlendKind blendKindOf (float t) noexcept
{
    if (t == 0.0f)
        return BlendKind::first;
    if (t == 1.0f)
        return BlendKind::second;
    if (t > 0.0f && t < 1.0f)
        return BlendKind::inside;
    return BlendKind::other;
}

void clearHistories (FilterSet& set) noexcept
{
    set.inputHistory = {};
    set.outputHistory = {};
}

} // namespace

void BassEngine::prepare (double newSampleRate, const EngineSettings& settings)
{
    sampleRate = (float) newSampleRate;

    latency = (int) std::ceil (sampleRate * 12.0f / 1000.0f);
    lineLength = std::max (3 * latency + 4, (int) (sampleRate * 0.25f));

    // Four more at the end for the alignment, which reads four samples at a time.
    for (auto* l : { &bassLeftLine, &bassRightLine, &kickMidLine, &kickPeakLine })
        l->assign (2 * (size_t) lineLength + 4, 0.0f);
    writeIndex = 0;

    levelEnvelope = 0.0f;
    kickDetector.prepare (sampleRate);
    onsetIn = restartIn = -1;
    restartLeft = 0;
    restartWindow = (int) (sampleRate * restartWindowMs * 0.001f);
    gainReductionDb = 0.0f;
    curvePosition = 256.0f;
    meterStage1.fill (0.0f);
    meterStage2.fill (0.0f);

    gridEnvelope = {};
    gridEnvelope.setDefaultPoints();
    gridEnvelope.active = true;
    lowBandOn = false;
    lowBandZ1 = {};
    lowBandZ2 = {};

    derivedFrom = {};
    release16ms = onePoleCoeff (sampleRate, 16.0f);
    smooth3ms = onePoleCoeff (sampleRate, 3.0f);
    meter240Hz = 1.0f - std::exp (-1507.9645f / sampleRate);

    setSettings (settings);
    crossfadeSamples = (int) (sampleRate * 0.025f);
    startOnSettings();
}

void BassEngine::startOnSettings() noexcept
{
    // Playback starts on the current settings, not on a ramp towards them.
    mixSmoothed = mixTarget;

    filterSets[0] = targetSet;
    filterSets[1] = targetSet;
    clearHistories (filterSets[0]);
    clearHistories (filterSets[1]);
    activeSet = 0;
    crossfadeProgress = 1.0f;
    crossfadeStep = 1.0f;
}

void BassEngine::setSettings (const EngineSettings& settings) noexcept
{
    depthDb = settings.depthDb;
    thresholdDb = settings.thresholdDb;
    lookaheadOn = settings.lookahead;
    gridTrigger = settings.gridTrigger;

    // Switched on, the split starts from silence rather than from what it held
    // when it was last switched off.
    if (settings.lowBand && ! lowBandOn)
    {
        lowBandZ1 = {};
        lowBandZ2 = {};
    }
    lowBandOn = settings.lowBand;

    // The block routine sets the settings every block, mostly unchanged: the
    // values below that take a power, an exponential or a tangent are taken
    // again only when what they are made from has changed.
    const bool first = ! derivedFrom.taken;
    derivedFrom.taken = true;

    auto changed = [first] (float& kept, float now) noexcept
    {
        if (! first && sameBits (kept, now))
            return false;
        kept = now;
        return true;
    };

    const bool rateChanged = changed (derivedFrom.sampleRate, sampleRate);

    if (changed (derivedFrom.thresholdDb, thresholdDb) || rateChanged)
    {
        thresholdLinear = std::max (std::pow (10.0f, thresholdDb / 20.0f), minimumRetriggerLevel);

        // 0.1 dB beyond either end of the ducking range: room for the rounding of
        // the logarithm and of these powers many thousand times over, so outside
        // them the clamp gives 0 or 1 whatever the logarithm would have said. Below
        // -154 dB the -160 dB floor of the level could matter, so there the level
        // is always converted.
        levelNoneBelow = thresholdDb > -154.0f ? std::pow (10.0f, (thresholdDb - 0.1f) / 20.0f) : 0.0f;
        levelFullAbove = std::pow (10.0f, (thresholdDb + 12.1f) / 20.0f);
    }

    if (changed (derivedFrom.attackMs, settings.attackMs) || rateChanged)
    {
        attackCoeff = onePoleCoeff (sampleRate, settings.attackMs);

        // Reading the detector ahead by three attack times lets the gain be most of
        // the way down when the kick reaches the output. It can never look further
        // ahead than the delay we already pay for.
        const long lead = std::lround (settings.attackMs * 3.0f * sampleRate * 0.001f);
        detectorLead = (int) clampValue (lead, 1L, (long) latency);
    }

    if (changed (derivedFrom.releaseMs, settings.releaseMs) || rateChanged)
        releaseCoeff = onePoleCoeff (sampleRate, settings.releaseMs);

    curveStep = 255.0f / (sampleRate * settings.curveSeconds);
    mixTarget = settings.mix;

    targetSet.delaySamples = sampleRate * clampValue (settings.shiftMs, -12.0f, 12.0f) / 1000.0f;
    targetSet.polarity = settings.invert ? -1.0f : 1.0f;

    // Half-angle tangent against the prewarped focus: the all-pass then lags the
    // focus frequency by exactly the requested angle.
    const bool focusChanged = changed (derivedFrom.focusHz, settings.focusHz);
    if (changed (derivedFrom.rotationDeg, settings.rotationDeg) || focusChanged || rateChanged)
        targetSet.allpassCoeff = allpassCoefficient (settings.rotationDeg, settings.focusHz, sampleRate);

    targetSet.rotationMix = rotationMix (settings.rotationDeg);

    if (changed (derivedFrom.lowBandHz, settings.lowBandHz) || rateChanged)
        lowBandCoeffs = lowBandSections (lowBandCrossoverAt (settings.lowBandHz, sampleRate), sampleRate);
}

void BassEngine::installCurve (const EnvelopeCurve& newCurve) noexcept
{
    // Switching the envelope on or off mid-playback would resume a stale
    // position; start it from idle instead and let the next kick trigger it.
    if (newCurve.active != curve.active)
        curvePosition = 256.0f;

    curve = newCurve;
}

namespace
{
bool setsDiffer (const FilterSet& active, const FilterSet& target) noexcept
{
    return std::abs (active.delaySamples - target.delaySamples) > 0.001f
        || std::abs (active.allpassCoeff - target.allpassCoeff) > 1e-7f
        || std::abs (active.rotationMix - target.rotationMix) > 1e-4f
        || active.polarity != target.polarity;
}
} // namespace

inline bool BassEngine::targetDiffersFromActive() const noexcept
{
    return setsDiffer (filterSets[(size_t) activeSet], targetSet);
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

        const float* const left = bassLeftLine.data() + (writeIndex + lineLength);
        const float* const right = bassRightLine.data() + (writeIndex + lineLength);
        const float delay = next.delaySamples;
        RotationAllpass<float> warmLeft { next.allpassCoeff }, warmRight { next.allpassCoeff };

        // The bass `k` samples back, read as the set reads it.
        auto readBack = [&] (int k, float& xLeft, float& xRight) noexcept
        {
            const float pos = (float) (latency + k) + delay;
            const int ip = (int) pos;
            const float frac = pos - (float) ip;

            const bool inside = frac > 0.0f && frac < 1.0f;
            xLeft = inside ? lerpInside (left[-ip], left[-ip - 1], frac) : lerp (left[-ip], left[-ip - 1], frac);
            xRight = inside ? lerpInside (right[-ip], right[-ip - 1], frac) : lerp (right[-ip], right[-ip - 1], frac);
        };

        // In chunks: first what the filter reads, four readings at a time, then
        // the filter, whose every step waits for the one before.
        constexpr int chunk = 64;
        float inLeft[chunk], inRight[chunk];
        const Lanes4 steps = lanes (0.0f, 1.0f, 2.0f, 3.0f);

        for (int k = k0; k >= 1;)
        {
            const int n = std::min (chunk, k);
            int i = 0;

            for (; i + 4 <= n; i += 4)
            {
                // Lanes for k - i down to k - i - 3; the whole numbers are exact
                // in float, so the positions are the ones readBack takes.
                const Lanes4 pos = (splat ((float) (latency + k - i)) - steps) + splat (delay);
                int ip[4];
                const Lanes4 frac = splitWhole (pos, ip);

                if (ip[1] == ip[0] - 1 && ip[2] == ip[0] - 2 && ip[3] == ip[0] - 3)
                {
                    // One sample further on each lane: consecutive slots.
                    const LaneBlend blend (frac);
                    storeLanes (inLeft + i, blend (loadLanes (left - ip[0]), loadLanes (left - ip[0] - 1)));
                    storeLanes (inRight + i, blend (loadLanes (right - ip[0]), loadLanes (right - ip[0] - 1)));
                }
                else
                {
                    for (int m = 0; m < 4; ++m)
                        readBack (k - i - m, inLeft[i + m], inRight[i + m]);
                }
            }
            for (; i < n; ++i)
                readBack (k - i, inLeft[i], inRight[i]);

            for (i = 0; i < n; ++i)
            {
                warmLeft (inLeft[i]);
                warmRight (inRight[i]);
            }
            k -= n;
        }

        next.inputHistory = { warmLeft.x1, warmRight.x1 };
        next.outputHistory = { warmLeft.y1, warmRight.y1 };
    }

    crossfadeProgress = 0.0f;
    crossfadeStep = 1.0f / (float) std::max (lengthSamples, 1);
}

namespace
{
// The read point of one filter set in the doubled line: how far ahead of the
// write slot its whole-sample delay lands, and the fraction towards the sample
// before. Both hold for as long as the set does.
struct ReadPoint
{
    int ahead = 0;
    float frac = 0.0f;
};

ReadPoint readPointOf (const FilterSet& set, int latency, int lineLength) noexcept
{
    const float pos = (float) latency + set.delaySamples;
    const int ip = (int) pos;
    return { lineLength - ip, pos - (float) ip };
}

// The six readout smoothers (kick aligned, bass dry, bass aligned, bass out,
// kick in, bass in) side by side in two rows of lanes, with two spare lanes
// that stay at zero.
struct ReadoutLanes
{
    Lanes4 low, high;
};

inline bool anyNonFinite (const ReadoutLanes& x) noexcept
{
    return (nonFiniteLanes (x.low) | nonFiniteLanes (x.high)) != 0;
}

// Two-stage readout smoothing, one stage after the other, on every lane, one
// sample at a time with the overflow test; the state after each tapped sample
// goes to `taps`. Only input near the top of the float range can
// overflow a smoother, which then starts again from silence rather than
// carrying the overflow forever. Once a lane is not finite it stays so to the
// end of a stretch (infinity meets its opposite, NaN stays NaN), so the stretch
// first runs without the test, and runs again here from its start only when it
// ends on a lane that is not finite.
void smoothReadoutsTested (ReadoutLanes& stage1, ReadoutLanes& stage2, const ReadoutLanes* x, int count, float coeff,
                           int firstTap, int tapEvery, ReadoutLanes* taps) noexcept
{
    float one[8], two[8];
    storeLanes (one, stage1.low);
    storeLanes (one + 4, stage1.high);
    storeLanes (two, stage2.low);
    storeLanes (two + 4, stage2.high);
    ReadoutLanes* tap = taps;
    int nextTap = firstTap;

    for (int j = 0; j < count; ++j)
    {
        float in[8];
        storeLanes (in, x[j].low);
        storeLanes (in + 4, x[j].high);

        for (int k = 0; k < 8; ++k)
        {
            one[k] += (in[k] - one[k]) * coeff;
            two[k] += (one[k] - two[k]) * coeff;

            if (isNonFinite (two[k]))
                one[k] = two[k] = 0.0f;
        }

        if (j == nextTap)
        {
            nextTap += tapEvery;
            *tap++ = { loadLanes (two), loadLanes (two + 4) };
        }
    }

    stage1 = { loadLanes (one), loadLanes (one + 4) };
    stage2 = { loadLanes (two), loadLanes (two + 4) };
}
} // namespace

// What one pass of a stretch hands to the later ones.
struct BassEngine::Stretch
{
    static constexpr int maxLength = 128;

    int begin = 0, count = 0;
    bool fading = false;

    // Each line from the write slot of the stretch's first sample.
    float* bassLeftAt = nullptr;
    float* bassRightAt = nullptr;
    float* kickMidAt = nullptr;
    float* kickPeakAt = nullptr;

    float bassLeftIn[maxLength + 3], bassRightIn[maxLength + 3], kickMidIn[maxLength + 3], kickPeakIn[maxLength + 3];
    float level[maxLength], shape[maxLength], amount[maxLength], wet[maxLength];
    float shapeAt[maxLength]; // the envelope's position on each sample; 255 and on hold its end value
    ReadoutLanes readoutIn[maxLength + 3], tapLanes[maxLength];
    Lanes4 delayedBass[maxLength + 3]; // rows of four: current left, current right, next left, next right

    // The next tap of the run for the envelope's phase and for the readouts.
    int shapeTap = 0, readoutTap = 0;
    EngineReadouts* shapeTapOut = nullptr;
    int envelopeStart = 0; // the run's next grid start

    EngineReadouts* readoutTapOut = nullptr;

    float maxReduction = 0.0f;
};

// The sample loop, in passes over stretches of at most Stretch::maxLength
// samples. Each pass takes the state it needs from the members into locals,
// runs its loop and puts the state back: the passes that call the maths
// library then have only their own few values to save around each call, and
// the loop without calls keeps its running values in registers. The result is
// the same as one sample at a time:
// - a stretch is never longer than the latency, so every line read of a later
//   pass finds the sample it would have found, not one written later in the
//   stretch (reads reach at most 2 * latency + 1 behind their sample, and the
//   line is at least 3 * latency + 4 long);
// - a stretch never crosses the end of the line, so its write slots are consecutive;
// - a fade starts only on the first sample of a stretch and ends only on its last.
//   A fade can start once the previous one has ended and the target differs from
//   the active set, which is known before the stretch; starting reads the line
//   no nearer than one sample behind, so starting it before the stretch's first
//   sample is written reads what it would have read.
// The flags that hold for a whole run are template arguments.
template <bool lookahead, bool curveActive, bool bypassed>
void BassEngine::processRun (EngineRun& run) noexcept
{
    Stretch s;
    s.shapeTap = s.readoutTap = run.firstTap;
    s.shapeTapOut = s.readoutTapOut = run.taps;

    // The target only moves between runs and the active set only at the end of
    // a fade, so whether a new fade is due is known in advance.
    bool fadeDue = targetDiffersFromActive();

    for (int begin = 0; begin < run.numSamples; begin += s.count)
    {
        s.begin = begin;
        s.count = std::min (std::min (run.numSamples - begin, (int) Stretch::maxLength),
                            std::min (latency, lineLength - writeIndex));
        s.fading = crossfadeProgress < 1.0f;

        if (! s.fading && fadeDue)
        {
            startCrossfade (crossfadeSamples);
            s.fading = true;
        }

        if (s.fading)
        {
            float p = crossfadeProgress;
            for (int j = 0; j < s.count; ++j)
            {
                p = std::min (p + crossfadeStep, 1.0f);
                if (p >= 1.0f)
                {
                    s.count = j + 1;
                    break;
                }
            }
        }

        s.bassLeftAt = bassLeftLine.data() + writeIndex;
        s.bassRightAt = bassRightLine.data() + writeIndex;
        s.kickMidAt = kickMidLine.data() + writeIndex;
        s.kickPeakAt = kickPeakLine.data() + writeIndex;

        writeStretch (run, s);
        detectStretch<lookahead, curveActive> (run, s);
        if (curveActive)
            shapeStretch (s);
        if (gridTrigger)
            std::fill (s.amount, s.amount + s.count, 1.0f);
        else
            amountStretch (s);
        gainStretch<curveActive> (s);
        if (! bypassed)
            meterStretch (s);
        readoutInputs (s);
        alignStretch<bypassed> (run, s);

        if (s.fading && crossfadeProgress >= 1.0f)
        {
            activeSet = 1 - activeSet;
            fadeDue = targetDiffersFromActive();
        }

        writeIndex += s.count;
        if (writeIndex >= lineLength)
            writeIndex = 0;
    }

    if (run.numSamples > 0)
        run.lastCurvePhase = curveActive && curvePosition < 255.0f ? curvePosition / 255.0f : -1.0f;
    run.maxGainReduction = s.maxReduction;
}

// Pass 1: into the line, twice.
void BassEngine::writeStretch (const EngineRun& run, Stretch& s) noexcept
{
    const int count = s.count;
    const float* const inLeft = run.left + s.begin;
    const float* const inRight = run.rightIn + s.begin;
    const float* const inKickMid = run.kickMid + s.begin;
    const float* const inKickPeak = run.kickPeak + s.begin;

    const int length = lineLength;
    auto write = [count, length] (const float* in, float* kept, float* line) noexcept
    {
        for (int j = 0; j < count; ++j)
            kept[j] = line[j] = line[j + length] = finiteOrSilence (in[j]);
    };

    write (inLeft, s.bassLeftIn, s.bassLeftAt);
    write (inRight, s.bassRightIn, s.bassRightAt);
    write (inKickMid, s.kickMidIn, s.kickMidAt);
    write (inKickPeak, s.kickPeakIn, s.kickPeakAt);
}

// Pass 2: the detectors, the onset, the envelope's position.
template <bool lookahead, bool curveActive>
void BassEngine::detectStretch (EngineRun& run, Stretch& s) noexcept
{
    const int count = s.count;
    const float* const heardPeak = s.kickPeakAt + (lineLength - latency);
    const float* const detectorPeak = s.kickPeakAt + (lineLength - latency + detectorLead);
    float* const peakOut = run.kickPeakAligned + s.begin;
    const float meterDecay = run.kickMeterDecay;
    float peakSinceTap = run.peakSinceTap;
    int onsets = run.kickOnsetCount;

    const float levelDecay = 1.0f - release16ms;
    const float restartLevel = thresholdLinear;
    const float step = curveStep;
    // The envelope's detector reads this many samples behind the newest kick.
    const int detectorBehind = latency - (lookahead ? detectorLead : 0);

    // The meter's envelope on the heard kick and the level's on the detector,
    // side by side, each max(itself * its decay, its input).
    Lanes4 envelopes = lanes (run.kickMeter, levelEnvelope, 0.0f, 0.0f);
    const Lanes4 decays = lanes (meterDecay, levelDecay, 0.0f, 0.0f);
    int untilOnset = onsetIn, untilRestart = restartIn, restartOpen = restartLeft;
    float curvePos = curvePosition;

    // The grid's starts of this stretch, as samples of the stretch; the kick
    // then starts nothing.
    const bool grid = gridTrigger;
    const int starts = grid ? run.envelopeStartCount : 0;
    int nextStart = s.envelopeStart < starts ? run.envelopeStarts[s.envelopeStart] - s.begin : -1;

    // The detector hears the newest kick samples, the stretch's own; the rest
    // of the engine hears them `latency` samples later, where each onset is
    // placed. It hears the whole stretch first, so the loop below only meets
    // the hits at the samples that made them.
    int hitAt[Stretch::maxLength + 1], hitAge[Stretch::maxLength + 1];
    const int hits = kickDetector.hear (s.kickMidIn, count, hitAt, hitAge);
    int nextHit = 0, onsetEarly = 0;
    int shapeTap = s.shapeTap - s.begin;
    EngineReadouts* tapOut = s.shapeTapOut;

    for (int j = 0; j < count; ++j)
    {
        if (nextHit < hits && hitAt[nextHit] == j)
        {
            // A hit that began further back than the engine reads ahead is
            // placed here, with how much earlier it began beside it: the
            // analysis windows and the scope start where it began.
            const int age = hitAge[nextHit++];
            untilOnset = std::max (0, latency - age);
            onsetEarly = std::max (0, age - latency);
            untilRestart = std::max (0, detectorBehind - age);
        }

        // Everything heard leaves the engine `latency` samples late; the detector may
        // read ahead of that point so the gain is already down when the kick arrives.
        const float kickPeakAligned = heardPeak[j];
        const float detector = lookahead ? detectorPeak[j] : kickPeakAligned;

        envelopes = maxOf (envelopes * decays, lanes (kickPeakAligned, detector, 0.0f, 0.0f));

        if (untilOnset >= 0)
        {
            if (untilOnset == 0)
            {
                if (run.kickOnsetsEarly != nullptr)
                    run.kickOnsetsEarly[onsets] = onsetEarly;
                run.kickOnsets[onsets++] = s.begin + j;
                onsetEarly = 0;
            }
            --untilOnset;
        }

        peakOut[j] = kickPeakAligned;
        peakSinceTap = std::max (peakSinceTap, kickPeakAligned);

        const float level = lane1 (envelopes);
        s.level[j] = level;

        if (untilRestart >= 0)
        {
            if (untilRestart == 0)
                restartOpen = restartWindow;
            --untilRestart;
        }
        if (restartOpen > 0)
        {
            --restartOpen;
            if (level >= restartLevel)
            {
                restartOpen = 0;
                if (curveActive && ! grid)
                    curvePos = 0.0f;
            }
        }

        while (j == nextStart)
        {
            if (curveActive)
                curvePos = 0.0f;
            ++s.envelopeStart;
            nextStart = s.envelopeStart < starts ? run.envelopeStarts[s.envelopeStart] - s.begin : -1;
        }

        if (curveActive)
        {
            s.shapeAt[j] = curvePos;
            if (curvePos < 255.0f)
                curvePos += step;
        }

        if (j == shapeTap)
        {
            shapeTap += run.tapEvery;
            tapOut->curvePhase = curveActive && curvePos < 255.0f ? curvePos / 255.0f : -1.0f;
            tapOut->kickPeak = peakSinceTap;
            peakSinceTap = 0.0f;
            ++tapOut;
        }
    }

    run.kickMeter = lane0 (envelopes);
    run.peakSinceTap = peakSinceTap;
    run.kickOnsetCount = onsets;

    s.shapeTap = s.begin + shapeTap;
    s.shapeTapOut = tapOut;
    levelEnvelope = lane1 (envelopes);
    onsetIn = untilOnset;
    restartIn = untilRestart;
    restartLeft = restartOpen;
    curvePosition = curvePos;
}

// Pass 2, continued: the envelope's shape at each position pass 2 found, four
// samples at a time. The end value holds from 255 on, until the next trigger.
void BassEngine::shapeStretch (Stretch& s) const noexcept
{
    const float* const table = playedShape();
    const float held = table[255];

    auto shapeAt = [table, held] (float pos) noexcept
    {
        if (! (pos < 255.0f))
            return held;
        const int c = (int) pos;
        const float t = pos - (float) c;
        return t > 0.0f && t < 1.0f ? lerpInside (table[c], table[c + 1], t) : lerp (table[c], table[c + 1], t);
    };

    const Lanes4 end = splat (255.0f), zero = splat (0.0f), held4 = splat (held);
    int j = 0;

    for (; j + 4 <= s.count; j += 4)
    {
        const Lanes4 pos = loadLanes (s.shapeAt + j);
        const Lanes4 moving = less (pos, end);
        Lanes4 shape = held4;

        if (lanesSet (moving) != 0)
        {
            // A position is never negative, so its whole part is the entry
            // before it, and the fraction lies in [0, 1): lerp() gives the
            // entry at 0 and the clamped blend above.
            int c[4];
            const Lanes4 t = splitWhole (select (moving, pos, zero), c);
            const Lanes4 a = lanes (table[c[0]], table[c[1]], table[c[2]], table[c[3]]);
            const Lanes4 b = lanes (table[c[0] + 1], table[c[1] + 1], table[c[2] + 1], table[c[3] + 1]);
            shape = select (moving, select (equal (t, zero), a, lerpInside (a, b, t)), held4);
        }

        storeLanes (s.shape + j, shape);
    }

    for (; j < s.count; ++j)
        s.shape[j] = shapeAt (s.shapeAt[j]);
}

// Pass 3: nothing at the threshold, the full depth 12 dB above it. Outside that
// range the clamp decides alone, so the logarithm is only taken near it, for
// four levels at a time.
void BassEngine::amountStretch (Stretch& s) const noexcept
{
    const float noneBelow = levelNoneBelow, fullAbove = levelFullAbove;
    const float threshold = thresholdDb;

    auto amountOf = [=] (float level) noexcept
    {
        if (! (level >= noneBelow))
            return 0.0f;
        if (level > fullAbove)
            return 1.0f;
        const float levelDb = 20.0f * logTen (std::max (level, 1e-8f));
        return clampValue ((levelDb - threshold) / 12.0f, 0.0f, 1.0f);
    };

    const Lanes4 zero = splat (0.0f), one = splat (1.0f);
    const Lanes4 noneBelow4 = splat (noneBelow), fullAbove4 = splat (fullAbove);
    int j = 0;

    for (; j + 4 <= s.count; j += 4)
    {
        const Lanes4 level = loadLanes (s.level + j);
        const Lanes4 counts = less (noneBelow4, level) | equal (level, noneBelow4);
        const Lanes4 full = greater (level, fullAbove4);
        Lanes4 amount = select (full, one, zero);

        if ((lanesSet (counts) & ~lanesSet (full)) != 0)
        {
            const Lanes4 levelDb = splat (20.0f) * logTen (maxOf (level, splat (1e-8f)));
            const Lanes4 v = (levelDb - splat (threshold)) / splat (12.0f);
            const Lanes4 clamped = select (less (v, zero), zero, select (less (one, v), one, v));
            amount = select (full, one, clamped);
        }

        storeLanes (s.amount + j, select (counts, amount, zero));
    }

    for (; j < s.count; ++j)
        s.amount[j] = amountOf (s.level[j]);
}

// Pass 4: the gain, and the mix ramp. A ramp that one step leaves exactly where
// it is has settled (on its target, or as close as rounding lets it get) and
// stays there, and so does the kind of blend it gives.
template <bool curveActive>
void BassEngine::gainStretch (Stretch& s) noexcept
{
    const int count = s.count;
    const float negDepth = -depthDb;
    const float attack = attackCoeff, release = releaseCoeff;
    float reduction = gainReductionDb;

    // The targets, four at a time (into `wet`, which the gains then replace).
    float* const target = s.wet;
    {
        const Lanes4 negDepth4 = splat (negDepth);
        int j = 0;
        for (; j + 4 <= count; j += 4)
        {
            Lanes4 amount = loadLanes (s.amount + j);
            if (curveActive)
                amount = amount * loadLanes (s.shape + j);
            storeLanes (target + j, negDepth4 * amount);
        }
        for (; j < count; ++j)
            target[j] = negDepth * (curveActive ? s.amount[j] * s.shape[j] : s.amount[j]);
    }

    // The reduction follows its target one sample after the other, a chain of
    // dependent steps that leaves most of the processor idle; the powers of ten
    // of each four it gives are taken while the next four are being followed.
    auto follow = [&] (int j) noexcept
    {
        const float t = target[j];
        const float coeff = reduction > t ? attack : release;
        reduction += (t - reduction) * coeff;
        return reduction;
    };

    const Lanes4 twenty = splat (20.0f);
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const float r0 = follow (j), r1 = follow (j + 1), r2 = follow (j + 2), r3 = follow (j + 3);
        storeLanes (s.wet + j, powerOfTen (lanes (r0, r1, r2, r3) / twenty));
    }
    for (; j < count; ++j)
        s.wet[j] = powerOfTen (follow (j) / 20.0f);

    gainReductionDb = reduction;

    const float mixCoeff = smooth3ms;
    const float mixGoal = mixTarget;
    float mix = mixSmoothed;

    if (sameBits (mix + (mixGoal - mix) * mixCoeff, mix))
    {
        const BlendKind mixKind = blendKindOf (mix);

        if (mixKind == BlendKind::inside)
            for (int j = 0; j < count; ++j)
                s.wet[j] = lerpInside (1.0f, s.wet[j], mix);
        else if (mixKind != BlendKind::second)
            for (int j = 0; j < count; ++j)
                s.wet[j] = lerp (1.0f, s.wet[j], mix);
    }
    else
    {
        for (int j = 0; j < count; ++j)
        {
            mix += (mixGoal - mix) * mixCoeff;
            s.wet[j] = lerp (1.0f, s.wet[j], mix);
        }

        mixSmoothed = mix;
    }
}

// Pass 5: the reduction the meter shows, the largest -gainDb, where gainDb is
// 20 log10 of the wet gain. The logarithm is only taken where it can decide the
// maximum: at the smallest gain, and at every gain close enough above it that
// the logarithm's own rounding could put it on top: within 1/4096 of the
// largest reduction, 2048 units in its last place, where a maths library's
// logarithm is off by one or two.
// While bypassed the frame reports 0 dB, which never raises the maximum, so
// this pass does not run then.
void BassEngine::meterStretch (Stretch& s) noexcept
{
    const int count = s.count;
    const float* const wet = s.wet;
    float lastWetGain = cachedWetGain, wetGainDb = cachedWetGainDb;

    auto gainDbOf = [&lastWetGain, &wetGainDb] (float wetGain) noexcept
    {
        if (wetGain != lastWetGain)
        {
            lastWetGain = wetGain;
            wetGainDb = 20.0f * std::log10 (wetGain);
        }
        return wetGainDb;
    };

    // Negative gains and NaN have no logarithm and never raise the maximum. The
    // smallest gain is the same whichever order the gains are taken in; four at
    // a time, then the four.
    const Lanes4 zero = splat (0.0f);
    Lanes4 smallest4 = splat (std::numeric_limits<float>::infinity());
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const Lanes4 w = loadLanes (wet + j);
        smallest4 = select (both (less (w, smallest4), less (zero, w) | equal (w, zero)), w, smallest4);
    }

    float smallest = std::numeric_limits<float>::infinity();
    for (float w : { lane0 (smallest4), lane1 (smallest4), lane2 (smallest4), lane3 (smallest4) })
        if (w < smallest)
            smallest = w;
    for (; j < count; ++j)
        if (wet[j] >= 0.0f && wet[j] < smallest)
            smallest = wet[j];

    if (smallest < std::numeric_limits<float>::infinity())
    {
        const float largest = -gainDbOf (smallest);
        float bound = smallest;
        if (largest > 0.0f && largest < std::numeric_limits<float>::infinity())
            bound = smallest + smallest * (largest * candidateMargin);

        // Four at a time past the gains that cannot hold the maximum.
        const Lanes4 bound4 = splat (bound);
        float maxReduction = s.maxReduction;
        for (int k = 0; k < count; k += 4)
        {
            if (k + 4 <= count && lanesSet (greater (loadLanes (wet + k), bound4)) == 15)
                continue;

            for (int i = k; i < std::min (k + 4, count); ++i)
                if (wet[i] <= bound)
                    maxReduction = std::max (maxReduction, -gainDbOf (wet[i]));
        }
        s.maxReduction = maxReduction;
    }

    // The frame's gain is the last sample's, as a run of single samples leaves it.
    gainDbOf (wet[count - 1]);

    cachedWetGain = lastWetGain;
    cachedWetGainDb = wetGainDb;
}

// Pass 6: alignment, output and readouts. Both channels of both filter sets run side by
// side as lanes (current left, current right, next left, next right); outside
// a fade the next set's lanes repeat the current set and are not kept. The
// filters keep running while bypassed so that leaving bypass hears the current
// settings with warm filter memory and no fresh fade.
template <bool bypassed>
void BassEngine::alignStretch (EngineRun& run, Stretch& s) noexcept
{
    const int count = s.count;
    const bool fading = s.fading;
    FilterSet& current = filterSets[(size_t) activeSet];
    FilterSet& next = filterSets[(size_t) (1 - activeSet)];
    const FilterSet& second = fading ? next : current;

    const ReadPoint currentPoint = readPointOf (current, latency, lineLength);
    const ReadPoint secondPoint = readPointOf (second, latency, lineLength);

    // The delayed bass at each set's point, four samples at a time, turned into
    // one row of lanes per sample.
    {
        const float* const rows[4] = { s.bassLeftAt + currentPoint.ahead, s.bassRightAt + currentPoint.ahead,
                                       s.bassLeftAt + secondPoint.ahead, s.bassRightAt + secondPoint.ahead };
        const float fracs[4] = { currentPoint.frac, currentPoint.frac, secondPoint.frac, secondPoint.frac };

        for (int j = 0; j < count; j += 4)
        {
            Lanes4 r[4];
            for (int k = 0; k < 4; ++k)
            {
                const Lanes4 near = loadLanes (rows[k] + j);
                const Lanes4 far = loadLanes (rows[k] + j - 1);
                const float t = fracs[k];

                if (t > 0.0f && t < 1.0f)
                    r[k] = lerpInside (near, far, splat (t));
                else if (t == 0.0f)
                    r[k] = near;
                else
                    r[k] = LaneBlend (splat (t)) (near, far);
            }

            transpose (r[0], r[1], r[2], r[3]);
            for (int k = 0; k < 4; ++k)
                s.delayedBass[j + k] = r[k];
        }
    }

    const LaneBlend rotationBlend (lanes (current.rotationMix, current.rotationMix, second.rotationMix, second.rotationMix));
    const Lanes4 coeff = lanes (current.allpassCoeff, current.allpassCoeff, second.allpassCoeff, second.allpassCoeff);
    const Lanes4 polarity = lanes (current.polarity, current.polarity, second.polarity, second.polarity);

    Lanes4 x1 = lanes (current.inputHistory[0], current.inputHistory[1], second.inputHistory[0], second.inputHistory[1]);
    Lanes4 y1 = lanes (current.outputHistory[0], current.outputHistory[1], second.outputHistory[0], second.outputHistory[1]);
    bool cleared = false;

    const float* const heardLeft = s.bassLeftAt + (lineLength - latency);
    const float* const heardRight = s.bassRightAt + (lineLength - latency);
    float* const outLeft = run.left + s.begin;
    float* const outRight = run.rightOut != nullptr ? run.rightOut + s.begin : nullptr;
    float progress = crossfadeProgress;
    const float progressStep = crossfadeStep;

    const ReadoutLanes start1 { lanes (meterStage1[0], meterStage1[1], meterStage1[2], meterStage1[3]),
                                lanes (meterStage1[4], meterStage1[5], 0.0f, 0.0f) };
    const ReadoutLanes start2 { lanes (meterStage2[0], meterStage2[1], meterStage2[2], meterStage2[3]),
                                lanes (meterStage2[4], meterStage2[5], 0.0f, 0.0f) };
    ReadoutLanes stage1 = start1, stage2 = start2;
    const Lanes4 meterCoeff = splat (meter240Hz);
    const int firstTap = s.readoutTap - s.begin; // the first tap of the stretch, if it has one
    int nextTap = firstTap;
    ReadoutLanes* tapOut = s.tapLanes;

    // The low band's high-pass sections, left and right in lanes 0 and 1.
    constexpr int sections = lowBandSectionCount;
    Lanes4 lowB0[sections], lowB1[sections], lowB2[sections], lowA1[sections], lowA2[sections];
    Lanes4 lowZ1[sections], lowZ2[sections];
    for (int k = 0; k < sections; ++k)
    {
        const auto& c = lowBandCoeffs[(size_t) k];
        lowB0[k] = splat (c.b0);
        lowB1[k] = splat (c.b1);
        lowB2[k] = splat (c.b2);
        lowA1[k] = splat (c.a1);
        lowA2[k] = splat (c.a2);
        lowZ1[k] = lanes (lowBandZ1[(size_t) k][0], lowBandZ1[(size_t) k][1], 0.0f, 0.0f);
        lowZ2[k] = lanes (lowBandZ2[(size_t) k][0], lowBandZ2[(size_t) k][1], 0.0f, 0.0f);
    }
    const Lanes4 noLanes = splat (0.0f);

    // One loop for each way the stretch can go, so that none tests per sample
    // what holds for all of it.
    auto align = [&] (auto fadingNow, auto allPassNow, auto lowBandNow) noexcept
    {
        constexpr bool fadingHere = decltype (fadingNow)::value;
        constexpr bool allPassOnly = decltype (allPassNow)::value;
        constexpr bool lowBandHere = decltype (lowBandNow)::value;

        for (int j = 0; j < count; ++j)
        {
            // Each set's first-order all-pass (c + z^-1) / (1 + c z^-1) and rotation blend.
            const Lanes4 x = s.delayedBass[j];
            const Lanes4 ap = (x - y1) * coeff + x1;
            x1 = x;
            y1 = ap;
            Lanes4 y = (allPassOnly ? ap : rotationBlend (x, ap)) * polarity;

            if (fadingHere)
            {
                const float blend = smoothstep (progress);

                if (blend > 0.0f && blend < 1.0f)
                    y = lerpInside (y, upperHalf (y), splat (blend));
                else
                    y = lanes (lerp (lane0 (y), lane2 (y), blend), lerp (lane1 (y), lane3 (y), blend), 0.0f, 0.0f);

                progress = std::min (progress + progressStep, 1.0f);
            }

            // Finite input can still overflow the all-pass when it sits near the top of
            // the float range. Clear both filter memories so the overflow cannot stay in
            // the recursion once that input has left the delay line.
            if ((nonFiniteLanes (y) & 3) != 0)
            {
                x1 = y1 = splat (0.0f);
                cleared = true;
                const float yLeft = lane0 (y), yRight = lane1 (y);
                y = lanes (isNonFinite (yLeft) ? 0.0f : yLeft, isNonFinite (yRight) ? 0.0f : yRight, 0.0f, 0.0f);
            }

            // What the gain acts on: the whole aligned bass, or with the low band
            // on only what the high-pass leaves out, so that the upper band
            // passes as it came. The split runs while bypassed too, so leaving
            // bypass finds it warm.
            Lanes4 ducked = y;
            if (lowBandHere)
            {
                Lanes4 high = lowHalves (y, noLanes);
                for (int k = 0; k < sections; ++k)
                    high = highPassStep (lowB0[k], lowB1[k], lowB2[k], lowA1[k], lowA2[k], high, lowZ1[k], lowZ2[k]);
                ducked = y - high;

                // Only input near the top of the float range overflows the split:
                // it starts again from silence, and that sample is not ducked.
                if ((nonFiniteLanes (ducked) & 3) != 0)
                {
                    for (int k = 0; k < sections; ++k)
                        lowZ1[k] = lowZ2[k] = noLanes;
                    ducked = noLanes;
                }
            }

            // Left and right in lanes 0 and 1; the aligned pair they are made from.
            Lanes4 out, aligned;

            if (bypassed)
            {
                out = aligned = lanes (heardLeft[j], heardRight[j], 0.0f, 0.0f);
            }
            else
            {
                out = y + splat (s.wet[j] - 1.0f) * ducked;
                aligned = y;
            }

            outLeft[j] = lane0 (out);
            if (outRight != nullptr)
                outRight[j] = lane1 (out);

            // The readouts, all six smoothers side by side, running under the
            // alignment's own work. Lanes 0 and 1 of `mids` are the aligned pair's
            // and the output's (left + right) * 0.5.
            const Lanes4 pairs = interleaveLow (aligned, out);
            const Lanes4 mids = (pairs + upperHalf (pairs)) * splat (0.5f);
            const ReadoutLanes in { lowHalves (s.readoutIn[j].low, mids), s.readoutIn[j].high };
            s.readoutIn[j].low = in.low;
            stage1.low = stage1.low + (in.low - stage1.low) * meterCoeff;
            stage1.high = stage1.high + (in.high - stage1.high) * meterCoeff;
            stage2.low = stage2.low + (stage1.low - stage2.low) * meterCoeff;
            stage2.high = stage2.high + (stage1.high - stage2.high) * meterCoeff;

            if (j == nextTap)
            {
                nextTap += run.tapEvery;
                *tapOut++ = stage2;
            }
        }
    };

    const bool allPassOnly = current.rotationMix == 1.0f && second.rotationMix == 1.0f;
    auto alignSplit = [&] (auto fadingNow, auto allPassNow) noexcept
    {
        lowBandOn ? align (fadingNow, allPassNow, std::true_type {}) : align (fadingNow, allPassNow, std::false_type {});
    };
    if (fading)
        allPassOnly ? alignSplit (std::true_type {}, std::true_type {}) : alignSplit (std::true_type {}, std::false_type {});
    else
        allPassOnly ? alignSplit (std::false_type {}, std::true_type {}) : alignSplit (std::false_type {}, std::false_type {});

    if (lowBandOn)
    {
        for (int k = 0; k < sections; ++k)
        {
            float z1[4], z2[4];
            storeLanes (z1, lowZ1[k]);
            storeLanes (z2, lowZ2[k]);
            lowBandZ1[(size_t) k] = { z1[0], z1[1] };
            lowBandZ2[(size_t) k] = { z2[0], z2[1] };
        }
    }

    if (anyNonFinite (stage1) || anyNonFinite (stage2))
    {
        stage1 = start1;
        stage2 = start2;
        smoothReadoutsTested (stage1, stage2, s.readoutIn, count, meter240Hz, firstTap, run.tapEvery, s.tapLanes);
    }

    {
        float one[8], two[8];
        storeLanes (one, stage1.low);
        storeLanes (one + 4, stage1.high);
        storeLanes (two, stage2.low);
        storeLanes (two + 4, stage2.high);
        std::copy (one, one + 6, meterStage1.begin());
        std::copy (two, two + 6, meterStage2.begin());
    }

    for (int t = 0; firstTap + t * run.tapEvery < count; ++t)
    {
        float r[8];
        storeLanes (r, s.tapLanes[t].low);
        storeLanes (r + 4, s.tapLanes[t].high);
        EngineReadouts* const out = s.readoutTapOut++;
        out->kickAligned = r[0];
        out->bassDry = r[1];
        out->bassAligned = r[2];
        out->bassOut = r[3];
        out->kickIn = r[4];
        out->bassIn = r[5];
        s.readoutTap += run.tapEvery;
    }

    float in[4], out[4];
    storeLanes (in, x1);
    storeLanes (out, y1);
    current.inputHistory = { in[0], in[1] };
    current.outputHistory = { out[0], out[1] };

    if (fading)
    {
        next.inputHistory = { in[2], in[3] };
        next.outputHistory = { out[2], out[3] };
    }
    else if (cleared)
    {
        clearHistories (next);
    }

    crossfadeProgress = progress;
}

// Before pass 6: the inputs of the readouts that do not come from the alignment,
// the heard kick and bass (lanes 0 and 1; pass 6 fills in 2 and 3) and the
// incoming kick and bass.
void BassEngine::readoutInputs (Stretch& s) noexcept
{
    const int count = s.count;
    const int delayed = lineLength - latency;
    const Lanes4 half = splat (0.5f);

    // The rows past the stretch are made but never used; they start from zero.
    for (int j = count; j < count + 3; ++j)
        s.kickMidIn[j] = s.bassLeftIn[j] = s.bassRightIn[j] = 0.0f;

    // Four samples of a kick and a bass mid, turned into the first two lanes
    // of four rows.
    const auto putRows = [&s, half] (int j, const float* kick, const float* left, const float* right,
                                     Lanes4 ReadoutLanes::*part) noexcept {
        Lanes4 k = loadLanes (kick + j);
        Lanes4 b = (loadLanes (left + j) + loadLanes (right + j)) * half;
        Lanes4 spare0 = splat (0.0f), spare1 = splat (0.0f);
        transpose (k, b, spare0, spare1);
        s.readoutIn[j].*part = k;
        s.readoutIn[j + 1].*part = b;
        s.readoutIn[j + 2].*part = spare0;
        s.readoutIn[j + 3].*part = spare1;
    };

    for (int j = 0; j < count; j += 4)
    {
        putRows (j, s.kickMidAt + delayed, s.bassLeftAt + delayed, s.bassRightAt + delayed, &ReadoutLanes::low);
        putRows (j, s.kickMidIn, s.bassLeftIn, s.bassRightIn, &ReadoutLanes::high);
    }
}

void BassEngine::process (EngineRun& run) noexcept
{
    const bool curveOn = curve.active || gridTrigger;

    if (run.bypassed)
    {
        if (lookaheadOn)
            curveOn ? processRun<true, true, true> (run) : processRun<true, false, true> (run);
        else
            curveOn ? processRun<false, true, true> (run) : processRun<false, false, true> (run);
    }
    else
    {
        if (lookaheadOn)
            curveOn ? processRun<true, true, false> (run) : processRun<true, false, false> (run);
        else
            curveOn ? processRun<false, true, false> (run) : processRun<false, false, false> (run);
    }
}

EngineFrame BassEngine::processSample (float bassLeft, float bassRight, float kickMid, float kickPeak, bool bypassed,
                                       bool gridStart) noexcept
{
    EngineFrame frame;
    EngineReadouts readouts;
    int onset = 0;
    const int startHere = 0;

    EngineRun run;
    run.left = &bassLeft;
    run.rightIn = &bassRight;
    run.rightOut = &bassRight;
    run.kickMid = &kickMid;
    run.kickPeak = &kickPeak;
    run.numSamples = 1;
    run.bypassed = bypassed;
    run.taps = &readouts;
    run.kickPeakAligned = &frame.kickPeakAligned;
    run.kickOnsets = &onset;
    run.envelopeStarts = &startHere;
    run.envelopeStartCount = gridStart ? 1 : 0;
    process (run);

    frame.kickOnset = run.kickOnsetCount > 0;
    frame.outLeft = bassLeft;
    frame.outRight = bassRight;
    frame.kickAligned = readouts.kickAligned;
    frame.bassDry = readouts.bassDry;
    frame.bassAligned = readouts.bassAligned;
    frame.gainDb = bypassed ? 0.0f : cachedWetGainDb;
    frame.bassOut = readouts.bassOut;
    frame.kickIn = readouts.kickIn;
    frame.bassIn = readouts.bassIn;
    frame.curvePhase = readouts.curvePhase;
    return frame;
}
} // namespace Quillon
