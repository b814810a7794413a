#pragma once

#include "EngineSettings.h"
#include "EnvelopeCurve.h"
#include "KickDetector.h"
#include "LowBandSplit.h"

#include <array>
#include <cstddef>
#include <vector>

namespace Quillon
{
// One of the two phase-alignment filter sets; the engine crossfades between them
// so that no change of offset, polarity or rotation ever clicks.
struct FilterSet
{
    float delaySamples = 0.0f; // shift in samples, positive = bass later
    float allpassCoeff = 0.0f;
    float rotationMix = 0.0f;  // 0 = dry, 1 = fully all-passed
    float polarity = 1.0f;
    std::array<float, 2> inputHistory {};
    std::array<float, 2> outputHistory {};
};

// The readouts of one sample, as the capture takes them (see EngineFrame).
struct EngineReadouts
{
    float kickAligned, bassDry, bassAligned, bassOut, kickIn, bassIn, curvePhase;
    float kickPeak; // the largest kickPeakAligned since the previous tap, this sample's included
};

// A run of samples for BassEngine::process, and what the block routine needs
// back from it besides the audio. The bass is read from and the output written
// to the same arrays, one sample after the other.
struct EngineRun
{
    float* left = nullptr;             // bass in, output out
    const float* rightIn = nullptr;    // a mono bus passes the left channel again
    float* rightOut = nullptr;         // nullptr: the right output is not wanted
    const float* kickMid = nullptr;
    const float* kickPeak = nullptr;
    int numSamples = 0;
    bool bypassed = false;

    // Readouts are taken on samples firstTap, firstTap + tapEvery, ...
    int firstTap = 0;
    int tapEvery = 1;
    EngineReadouts* taps = nullptr;

    // With the grid trigger on: the samples of the run on which the host's
    // grid starts the envelope, in increasing order, and how many.
    const int* envelopeStarts = nullptr;
    int envelopeStartCount = 0;

    // Per sample.
    float* kickPeakAligned = nullptr;

    // The samples with a kick onset, in order, and how many (room for numSamples).
    int* kickOnsets = nullptr;
    int kickOnsetCount = 0;
    // Beside each, how many samples before it the hit began (0 but for a kick
    // heard only after it had swelled for longer than the engine reads ahead);
    // nullptr when not wanted.
    int* kickOnsetsEarly = nullptr;

    // Carried from run to run: the kick meter, a peak that falls by
    // kickMeterDecay a sample, and the peak since the last tap.
    float kickMeterDecay = 0.0f;
    float kickMeter = 0.0f;
    float peakSinceTap = 0.0f;

    // Over the run: the largest -gainDb (starting from 0) and the last curvePhase.
    float maxGainReduction = 0.0f;
    float lastCurvePhase = -1.0f;
};

// The per-sample bass processor: delay lines, phase alignment and kick ducking.
// Audio thread only; allocates in prepare() and nowhere else.
class BassEngine
{
public:
    void prepare (double newSampleRate, const EngineSettings& settings);
    void setSettings (const EngineSettings& settings) noexcept;
    void installCurve (const EnvelopeCurve& newCurve) noexcept;

    // Before the first sample after prepare: play the settings given last
    // from the start, as prepare does with its own, without a fade or a ramp.
    void startOnSettings() noexcept;

    // The samples of `run`, exactly as that many processSample calls would give
    // them. The block routine's way in; processSample is a run of one.
    void process (EngineRun& run) noexcept;
    // `gridStart`: the grid starts the envelope on this sample (grid trigger only).
    EngineFrame processSample (float bassLeft, float bassRight, float kickMid, float kickPeak, bool bypassed,
                               bool gridStart = false) noexcept;

    int getLatency() const noexcept { return latency; }
    int getLineLength() const noexcept { return lineLength; }
    const EnvelopeCurve& getCurve() const noexcept { return curve; }

    // Read-outs for tests and the benchmark; not used on the audio path.
    const FilterSet& getTargetSet() const noexcept { return targetSet; }
    const FilterSet& getActiveFilterSet() const noexcept { return filterSets[(std::size_t) activeSet]; }
    bool isCrossfading() const noexcept { return crossfadeProgress < 1.0f; }
    int getDetectorLead() const noexcept { return detectorLead; }
    float getCurvePosition() const noexcept { return curvePosition; }
    float getGainReductionDb() const noexcept { return gainReductionDb; }

private:
    struct Stretch;
    template <bool lookahead, bool curveActive, bool bypassed>
    void processRun (EngineRun& run) noexcept;
    void writeStretch (const EngineRun& run, Stretch& s) noexcept;
    template <bool lookahead, bool curveActive>
    void detectStretch (EngineRun& run, Stretch& s) noexcept;
    void shapeStretch (Stretch& s) const noexcept;
    void amountStretch (Stretch& s) const noexcept;
    template <bool curveActive>
    void gainStretch (Stretch& s) noexcept;
    void meterStretch (Stretch& s) noexcept;
    template <bool bypassed>
    void alignStretch (EngineRun& run, Stretch& s) noexcept;
    const float* playedShape() const noexcept { return curve.active ? curve.shape.data() : gridEnvelope.shape.data(); }
    void readoutInputs (Stretch& s) noexcept;
    void startCrossfade (int lengthSamples) noexcept;
    bool targetDiffersFromActive() const noexcept;

    // Each line is stored twice over (and four samples more), so that every
    // read behind the write point is one plain index with no wrap.
    std::vector<float> bassLeftLine, bassRightLine, kickMidLine, kickPeakLine;
    std::array<float, 6> meterStage1 {}, meterStage2 {};

    std::array<FilterSet, 2> filterSets {};
    FilterSet targetSet {};
    int activeSet = 0;
    int crossfadeSamples = 0;

    int detectorLead = 1;

    float crossfadeProgress = 1.0f;
    float crossfadeStep = 1.0f;

    float sampleRate = 44100.0f;
    float gainReductionDb = 0.0f;
    float levelEnvelope = 0.0f;
    float meter240Hz = 0.0f, smooth3ms = 0.0f, release16ms = 0.0f;
    float depthDb = 0.0f, thresholdDb = -30.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    EnvelopeCurve curve {};
    float curvePosition = 256.0f;
    float curveStep = 0.0f;
    float thresholdLinear = 0.008f;
    float levelNoneBelow = 0.0f, levelFullAbove = 1.0e30f; // no reduction below, full depth above

    // The settings the values derived in setSettings() were last taken from.
    struct DerivedFrom
    {
        bool taken = false;
        float sampleRate = 0.0f, thresholdDb = 0.0f, attackMs = 0.0f, releaseMs = 0.0f;
        float rotationDeg = 0.0f, focusHz = 0.0f, lowBandHz = 0.0f;
    };
    DerivedFrom derivedFrom {};

    // The last logarithm taken on the gain path, reused while its input holds.
    float cachedWetGain = 1.0f, cachedWetGainDb = 0.0f;
    float mixSmoothed = 1.0f, mixTarget = 1.0f;
    int latency = 0;
    int lineLength = 0;
    int writeIndex = 0;
    bool lookaheadOn = false;

    // The grid starts the envelope and the kick's level plays no part. With
    // no envelope drawn the grid plays the default one, so switching to the
    // grid is heard at once.
    bool gridTrigger = false;
    EnvelopeCurve gridEnvelope {};

    // Low band: the high-pass sections' coefficients and memories, left and right.
    bool lowBandOn = false;
    LowBandSections lowBandCoeffs {};
    std::array<std::array<float, 2>, lowBandSectionCount> lowBandZ1 {}, lowBandZ2 {};

    // The kick detector hears the newest kick sample; what it finds is heard
    // `latency` samples later. Counted down per sample: the samples until the
    // heard point reaches the onset it found, and until the envelope's
    // detector reaches it (-1: nothing pending). From there the envelope
    // restarts as soon as the level reaches the threshold, for as long as
    // `restartLeft` lasts.
    KickDetector kickDetector;
    int onsetIn = -1, restartIn = -1, restartLeft = 0, restartWindow = 0;
};
} // namespace Quillon
