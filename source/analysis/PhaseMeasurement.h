#pragma once

#include "engine/DspMath.h"

#include <cstdint>
#include <vector>

namespace Quillon
{
// Which capture frames one measurement of a kick window reads: `kickCount`
// kick frames from `start`, and bass frames from `pre` frames before `start`
// to `post` frames after the kick frames. `valid` is false when the window is
// too short, still incomplete or too old for the ring.
struct MeasureWindow
{
    int64_t start = -1;
    int32_t kickCount = 0;
    int32_t pre = 0;
    int32_t post = 0;
    bool valid = false;

    int64_t bassStart() const noexcept { return start - pre; }
    int32_t bassCount() const noexcept { return pre + kickCount + post; }
};

// writePos is the capture write position, start and length the kick window
// as posted, rate the capture rate.
MeasureWindow planMeasureWindow (uint64_t writePos, int64_t start, int32_t length, float rate) noexcept;

// One measurement's signals and settings. The arrays are only read during the call.
//
// For a kick window of the capture ring: plan it with planMeasureWindow; if the
// plan is valid, copy the kick of positions start .. start + kickCount - 1
// into `kick` and the bass of positions bassStart() .. bassStart() + bassCount() - 1
// into `bass` (kickIn / bassIn when measuring ahead of the lookahead delay,
// else kickAligned / bassDry), and fill in pre, post and the settings.
struct MeasureInput
{
    const float* kick = nullptr; // kickCount samples: the kick over the window
    int32_t kickCount = 0;
    const float* bass = nullptr; // bassCount = pre + kickCount + post samples, from pre before the window
    int32_t bassCount = 0;
    int32_t pre = 0;
    int32_t post = 0;

    float rate = 4000.0f;    // capture rate
    float polarity = 1.0f;   // -1 while "invert" is on
    float focusHz = 55.0f;   // where the rotation filter has the requested phase

    bool hasCurrent = false; // the correction in force, for the extra candidate and the hysteresis
    float currentShiftMs = 0.0f;
    float currentRotationDeg = 0.0f;

    bool allowRotation = true;
    float maxShiftMs = 12.0f;
    float hysteresis = 0.02f;
    float minScore = 0.15f;
    bool requirePitch = true; // the bass must have a pitch between 30 and 180 Hz
};

// shiftMs > 0 means the bass came early and must be played later. Not clamped
// to the parameter ranges; callers clamp to -12..12 ms and 0..180 degrees.
struct MeasureResult
{
    float shiftMs = 0.0f;
    float rotationDeg = 0.0f;
    float score = 0.0f; // normalised kick/bass correlation reached
    bool valid = false;
};

// Finds the lag and rotation that line the bass up best with the kick.
// Allocates its work buffers; for the analysis and message threads only.
MeasureResult measureAlignment (const MeasureInput& input);

// The normalised correlation between the kick and the bass delayed by a lag
// (frames, positive = bass later) and rotated by the all-pass at the focus,
// with the same interpolation and filter settling the search uses. Each value
// is normalised by the energy, over the kick window and about its mean there,
// of the very bass it correlates, so it never exceeds 1 and a louder stretch
// of bass scores no higher for being louder. It keeps caches, so sweeping one
// coordinate while the other stays put is cheap.
class AlignmentObjective
{
public:
    // Centres the signals and applies the size and energy gates (not the pitch gate).
    explicit AlignmentObjective (const MeasureInput& input);

    bool isUsable() const noexcept { return usable; }
    double lowestLag() const noexcept { return lagLo; }
    double highestLag() const noexcept { return lagHi; }
    double framesPerMs() const noexcept { return framesPerMilli; }
    int kickFrames() const noexcept { return count; }

    // The lag is held inside [lowestLag, highestLag]. Both give the same value
    // up to rounding; they differ in what they keep for the next call. `score`
    // keeps the interpolated bass of its lag, so a sweep over rotations at one
    // lag is cheap; `scoreAcrossLags` keeps the all-passed bass of its
    // rotation, so a sweep over lags at one rotation costs almost nothing per step.
    double score (double lagFrames, double rotationDeg);
    double scoreAcrossLags (double lagFrames, double rotationDeg);

    // What the listener hears of the same fit: the energy over the kick window
    // of kick + corrected bass (both about their means there), in units of the
    // kick's own energy, so 1 + the bass's energy + twice their correlation.
    double summedEnergy (double lagFrames, double rotationDeg);
    double summedEnergyAcrossLags (double lagFrames, double rotationDeg);

    // At a whole-frame lag in range: the correlation of the kick (scaled to
    // unit energy, polarity applied) with the bass, and with any signal laid
    // out like the bass (the coarse scan uses the bass's quadrature).
    double wholeLagCorrelation (int lagFrames) const noexcept;
    double wholeLagCorrelation (const std::vector<double>& bassLike, int lagFrames) const noexcept;

    // The sum over the kick window of the product of two signals laid out like
    // the bass, and of one such signal, for every whole-frame lag from
    // ceil (lowestLag) to floor (highestLag).
    std::vector<double> wholeLagProducts (const std::vector<double>& first, const std::vector<double>& second) const;
    std::vector<double> wholeLagSums (const std::vector<double>& bassLike) const;

    // A correlation as above turned into a score against a bass stretch of
    // this energy (taken about its mean over the window); a stretch of no
    // more than silenceEnergy scores 0.
    double normalise (double correlation, double energy) const noexcept;
    double silenceEnergy() const noexcept { return energyFloor; }

    // The centred bass, as the other signals must be laid out.
    const std::vector<double>& centredBass() const noexcept { return bassCentred; }

    // The kick as the correlations above see it (centred, unit energy,
    // polarity applied), and the correlation at a whole-frame lag of any
    // signal laid out like it with any signal laid out like the bass.
    const std::vector<double>& scaledKick() const noexcept { return kickScaled; }
    double wholeLagCorrelation (const std::vector<double>& kickLike, const std::vector<double>& bassLike,
                                int lagFrames) const noexcept;

private:
    struct LagSplit
    {
        int whole = 0;          // bass index of the sample at or before kick sample 0
        double weights[4] {};   // Catmull-Rom weights of bass[whole - 1 .. whole + 2]
    };

    // The interpolated bass at one lag, over the kick window: its correlation
    // with the kick, its energy and its sum.
    struct Dry
    {
        double correlation = 0.0;
        double energy = 0.0;
        double sum = 0.0;
    };

    // The same for the all-passed bass at one lag and rotation, and (for the
    // blend below half a degree) its sum of products with the dry one.
    struct Wet
    {
        double correlation = 0.0;
        double energy = 0.0;
        double sum = 0.0;
        double cross = 0.0;
    };

    struct OnePoleSums
    {
        double kick = 0.0; // sum of kick x state
        double bass = 0.0; // sum of interpolated bass x state
        double last = 0.0; // the state at the last kick sample
    };

    // A fit's kick correlation and the bass's energy about its mean over the window.
    struct Fit
    {
        double correlation = 0.0;
        double energy = 0.0;
    };

    Fit fitAt (double lagFrames, double rotationDeg, bool acrossLags);
    double summedFor (const Fit& fit) const noexcept;
    LagSplit splitLag (double lag) const noexcept;
    Dry dryAt (const LagSplit& split) const noexcept;
    double dryCorrelationAt (const LagSplit& split) const noexcept;
    double dryEnergyAt (const LagSplit& split) const noexcept;
    double drySumAt (const LagSplit& split) const noexcept;
    Fit centredFit (double correlation, double energy, double sum) const noexcept;
    Fit mixedFit (const Dry& dry, const Wet& wet, double mix) const noexcept;
    static Wet wetAround (double coeff, const Dry& dry, double entering, double leaving) noexcept;
    Wet wetFromStream (double lag, const LagSplit& split, double coeff, const Dry& dry, bool withCross);
    OnePoleSums windowOnePole (const double* e, double x, double initial) const noexcept;
    OnePoleSums windowOnePoleWithBass (const double* e, double x, double initial) const noexcept;
    void filterBass (double coeff);
    void filterBassCross();
    Wet wetFromBassFilter (const LagSplit& split, double coeff, const Dry& dry, bool withCross);
    double kickCorrelation (const std::vector<double>& signal, int offset) const noexcept;
    double correlationAt (const double* kickLike, const std::vector<double>& signal, int offset) const noexcept;
    double clampLag (double lag) const noexcept;

    bool usable = false;
    int count = 0; // kick samples
    int pre = 0;
    float rate = 4000.0f;
    float focusHz = 55.0f;
    double framesPerMilli = 4.0;
    double lagLo = 0.0, lagHi = 0.0;

    double energyFloor = 0.0; // a bass stretch with no more energy than this has nothing to line up
    double kickEnergy = 0.0;  // about its mean, before the kick is scaled to unit energy
    std::vector<double> kickScaled, bassCentred; // both centred, the kick at unit energy with the polarity applied

    // The window in four blocks, stored lane by lane: sample t of block b at t * 4 + b.
    static constexpr int lanes = 4;
    int laneLength = 0;
    std::vector<double> kickLanes, kickLanesBackward, streamLanes, aheadLanes;

    // Over the kick window at integer offsets, for every offset a lag in range
    // can touch: the kick x bass correlations, and the bass x bass products
    // with the bass d = 0..3 samples further on (the interpolated bass's energy).
    int offsetLo = 0, offsetHi = 0;
    std::vector<double> dryCorrelation;
    std::vector<double> bassProducts[4];
    std::vector<double> bassSums; // the bass summed over the window

    // Rotation sweeps: the interpolated bass for one lag.
    double streamLag = 0.0;
    bool streamValid = false;
    std::vector<double> stream;

    // Lag sweeps: the all-passed bass and the state of its filter for one
    // coefficient, its kick correlations filled on demand; for the blend below
    // half a degree also the bass x state products at offsets -3..3 and the
    // bass's geometric sums.
    double filterCoeff = 0.0;
    bool filterValid = false, filterCrossValid = false;
    double kickGeometric = 0.0, windowPower = 0.0;
    std::vector<double> filteredBass, filterState, wetCorrelation, bassGeometric;
    std::vector<double> stateProducts[7];
    std::vector<char> wetKnown;
};
} // namespace Quillon
