#include "analysis/PhaseMeasurement.h"

#include "analysis/Fft.h"
#include "analysis/PitchDetection.h"
#include "engine/DspMath.h"
#include "shell/CaptureTypes.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double goldenRatio = 0.6180339887498949;
constexpr int maxKickFrames = 1024;
constexpr int maxPeakCandidates = 4;
constexpr double maxRefinedRotation = 179.9;
constexpr double maxCoarseRotation = 179.0;
constexpr double unrotatedPreference = 0.01; // no rotation wins unless rotating gains more than this

struct Candidate
{
    double lag = 0.0;      // frames
    double rotation = 0.0; // degrees
    double score = 0.0;
};

struct SearchResult
{
    double x = 0.0;
    double value = 0.0;
};

// Maximum of f on [lo, hi] by golden-section bracket shrinking.
template <typename Function>
SearchResult goldenSectionMaximum (Function&& f, double lo, double hi, int iterations)
{
    double x1 = hi - (hi - lo) * goldenRatio;
    double x2 = lo + (hi - lo) * goldenRatio;
    double f1 = f (x1);
    double f2 = f (x2);

    for (int i = 0; i < iterations; ++i)
    {
        if (f1 > f2)
        {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - (hi - lo) * goldenRatio;
            f1 = f (x1);
        }
        else
        {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + (hi - lo) * goldenRatio;
            f2 = f (x2);
        }
    }

    return f1 > f2 ? SearchResult { x1, f1 } : SearchResult { x2, f2 };
}

double rotationMix (double rotationDeg) noexcept
{
    // Below half a degree the filtered bass is blended in gradually, exactly
    // as the engine does, so that a tiny rotation is not a step.
    return clampValue (2.0 * rotationDeg, 0.0, 1.0);
}

// The best integer lags: each lag scored with the rotation that its quadrature
// fit asks for, the local maxima kept, best first.
std::vector<Candidate> coarseCandidates (const AlignmentObjective& objective, bool allowRotation)
{
    const auto quadrature = analyticQuadrature (objective.centredBass());

    const int firstLag = (int) std::ceil (objective.lowestLag());
    const int lastLag = (int) std::floor (objective.highestLag());

    std::vector<Candidate> scan;
    scan.reserve ((size_t) std::max (lastLag - firstLag + 1, 0));

    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        const double c = objective.wholeLagScore (lag);
        const double s = objective.wholeLagCorrelation (quadrature, lag);

        Candidate entry { (double) lag, 0.0, c };
        if (allowRotation)
        {
            const double theta = std::atan2 (s, c) * 180.0 / pi;
            if (theta >= 0.0)
                entry = { (double) lag, std::min (theta, maxCoarseRotation), std::hypot (c, s) };
        }
        scan.push_back (entry);
    }

    std::vector<Candidate> peaks;
    for (size_t i = 0; i < scan.size(); ++i)
    {
        const bool aboveLeft = i == 0 || scan[i].score >= scan[i - 1].score;
        const bool aboveRight = i + 1 == scan.size() || scan[i].score >= scan[i + 1].score;
        if (aboveLeft && aboveRight)
            peaks.push_back (scan[i]);
    }

    std::stable_sort (peaks.begin(), peaks.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (peaks.size() > (size_t) maxPeakCandidates)
        peaks.resize ((size_t) maxPeakCandidates);
    return peaks;
}

// sum over n < count of x^n c[count - 1 - n], as eight interleaved Horner
// chains in x^8 so that the multiplications do not wait on each other.
double polynomialOfReversed (const double* c, int count, double x) noexcept
{
    if (count <= 0)
        return 0.0;

    const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;

    // Term n = 8 g + r goes to chain r; the highest, partial group starts the chains.
    const int groups = count / 8;
    double acc[8] {};
    for (int r = 0; 8 * groups + r < count; ++r)
        acc[r] = c[count - 1 - (8 * groups + r)];

    double a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3], a4 = acc[4], a5 = acc[5], a6 = acc[6], a7 = acc[7];
    for (int g = groups - 1; g >= 0; --g)
    {
        const double* t = c + (count - 1 - 8 * g); // t[-r] is term 8 g + r
        a0 = a0 * x8 + t[0];
        a1 = a1 * x8 + t[-1];
        a2 = a2 * x8 + t[-2];
        a3 = a3 * x8 + t[-3];
        a4 = a4 * x8 + t[-4];
        a5 = a5 * x8 + t[-5];
        a6 = a6 * x8 + t[-6];
        a7 = a7 * x8 + t[-7];
    }

    const double x3 = x2 * x, x5 = x4 * x, x6 = x4 * x2, x7 = x6 * x;
    return (a0 + x * a1) + (x2 * a2 + x3 * a3) + ((x4 * a4 + x5 * a5) + (x6 * a6 + x7 * a7));
}
} // namespace

//==============================================================================
float allpassCoefficient (float rotationDeg, float focusHz, float rate) noexcept
{
    constexpr float piF = 3.14159265358979323846f;
    const float theta = clampValue (rotationDeg, 0.01f, 179.99f);
    const float focusTan = std::tan (piF * focusHz / rate);
    const float halfAngleTan = std::tan (theta * piF / 360.0f);
    return clampValue ((focusTan - halfAngleTan) / (focusTan + halfAngleTan), -0.99999f, 0.99999f);
}

MeasureWindow planMeasureWindow (uint64_t writePos, int64_t start, int32_t length, float rate) noexcept
{
    MeasureWindow window;
    window.start = start;
    if (start < 0 || ! (rate > 0.0f))
        return window;

    // The bass is read 12 ms (and a few frames of interpolation margin) past
    // the kick window so that an early bass can still be found.
    const int32_t searchFrames = (int32_t) std::ceil (rate * 12.0f * 0.001f);
    const int64_t post = (int64_t) searchFrames + 4;
    const int64_t written = (int64_t) writePos - start;

    const int64_t kickCount = std::min ({ (int64_t) length, std::max (written, (int64_t) 0) - post, (int64_t) maxKickFrames });
    const int64_t pre = std::min ((int64_t) (rate * 0.12), start);

    window.post = (int32_t) post;
    window.pre = (int32_t) pre;
    window.kickCount = (int32_t) std::max (kickCount, (int64_t) 0);
    window.valid = kickCount >= (int64_t) (rate * 0.03) && written + pre <= (int64_t) captureReadSpan;
    return window;
}

//==============================================================================
AlignmentObjective::AlignmentObjective (const MeasureInput& input)
{
    count = input.kickCount;
    pre = input.pre;
    rate = input.rate;
    focusHz = input.focusHz;

    const int post = input.post;
    if (input.kick == nullptr || input.bass == nullptr || count <= 15 || pre <= 3 || post <= 3
        || input.bassCount != pre + count + post || ! (rate > 0.0f))
        return;

    double kickMean = 0.0, bassMean = 0.0;
    for (int i = 0; i < count; ++i)
        kickMean += input.kick[i];
    for (int j = 0; j < input.bassCount; ++j)
        bassMean += input.bass[j];
    kickMean /= count;
    bassMean /= input.bassCount;

    kickScaled.resize ((size_t) count);
    bassCentred.resize ((size_t) input.bassCount);
    for (int i = 0; i < count; ++i)
        kickScaled[(size_t) i] = (double) input.kick[i] - kickMean;
    for (int j = 0; j < input.bassCount; ++j)
        bassCentred[(size_t) j] = (double) input.bass[j] - bassMean;

    // The bass energy is taken where it lines up with the kick unshifted.
    double kickEnergy = 0.0, bassEnergy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        kickEnergy += kickScaled[(size_t) i] * kickScaled[(size_t) i];
        bassEnergy += bassCentred[(size_t) (pre + i)] * bassCentred[(size_t) (pre + i)];
    }

    const double floorEnergy = count * 1.0e-9;
    if (! (kickEnergy >= floorEnergy) || ! (bassEnergy >= floorEnergy))
        return;

    framesPerMilli = (double) rate * 0.001;
    const double maxLag = (double) input.maxShiftMs * framesPerMilli;

    // Negative lags read past the window into the post-roll; positive lags
    // must leave at least 30 ms (or half the pre-roll) for the filter to settle.
    lagLo = std::max (-(double) (post - 3), -maxLag);
    lagHi = std::min ((double) pre - 2.0 - std::min ((double) rate * 0.03, pre * 0.5), maxLag);
    if (! (lagLo < lagHi))
        return;

    const double scale = (double) input.polarity / std::sqrt (kickEnergy * bassEnergy);
    for (auto& k : kickScaled)
        k *= scale;

    laneLength = count / lanes;
    kickLanes.resize ((size_t) (laneLength * lanes));
    kickLanesBackward.resize (kickLanes.size());
    streamLanes.resize (kickLanes.size());
    for (int t = 0; t < laneLength; ++t)
        for (int lane = 0; lane < lanes; ++lane)
        {
            kickLanes[(size_t) (t * lanes + lane)] = kickScaled[(size_t) (lane * laneLength + t)];
            kickLanesBackward[(size_t) (t * lanes + lane)] = kickScaled[(size_t) (lane * laneLength + laneLength - 1 - t)];
        }

    offsetLo = (int) std::floor ((double) pre - lagHi) - 1;
    const int offsetHi = (int) std::floor ((double) pre - lagLo) + 2;
    dryCorrelation.resize ((size_t) (offsetHi - offsetLo + 1));
    for (int s = offsetLo; s <= offsetHi; ++s)
        dryCorrelation[(size_t) (s - offsetLo)] = kickCorrelation (bassCentred, s);

    wetCorrelation.resize (dryCorrelation.size());
    wetKnown.resize (dryCorrelation.size());
    usable = true;
}

double AlignmentObjective::clampLag (double lag) const noexcept
{
    return clampValue (lag, lagLo, lagHi);
}

AlignmentObjective::LagSplit AlignmentObjective::splitLag (double lag) const noexcept
{
    // Kick sample i meets the bass at t = pre + i - lag = whole + i + u.
    const double t = (double) pre - lag;
    LagSplit split;
    split.whole = (int) std::floor (t);
    const double u = t - split.whole;
    const double u2 = u * u, u3 = u2 * u;
    split.weights[0] = -0.5 * u + u2 - 0.5 * u3;
    split.weights[1] = 1.0 - 2.5 * u2 + 1.5 * u3;
    split.weights[2] = 0.5 * u + 2.0 * u2 - 1.5 * u3;
    split.weights[3] = -0.5 * u2 + 0.5 * u3;
    return split;
}

double AlignmentObjective::kickCorrelation (const std::vector<double>& signal, int offset) const noexcept
{
    const double* k = kickScaled.data();
    const double* x = signal.data() + offset;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    int i = 0;
    for (; i + 3 < count; i += 4)
    {
        a0 += k[i] * x[i];
        a1 += k[i + 1] * x[i + 1];
        a2 += k[i + 2] * x[i + 2];
        a3 += k[i + 3] * x[i + 3];
    }
    for (; i < count; ++i)
        a0 += k[i] * x[i];
    return (a0 + a1) + (a2 + a3);
}

double AlignmentObjective::wholeLagScore (int lagFrames) const noexcept
{
    return dryCorrelation[(size_t) (pre - lagFrames - offsetLo)];
}

double AlignmentObjective::wholeLagCorrelation (const std::vector<double>& bassLike, int lagFrames) const noexcept
{
    return kickCorrelation (bassLike, pre - lagFrames);
}

double AlignmentObjective::dryScore (const LagSplit& split)
{
    // Interpolation is linear, so the kick's correlation with the interpolated
    // bass is the interpolation of its correlations at whole-frame offsets.
    const double* c = dryCorrelation.data() + (split.whole - 1 - offsetLo);
    return split.weights[0] * c[0] + split.weights[1] * c[1] + split.weights[2] * c[2] + split.weights[3] * c[3];
}

double AlignmentObjective::wetScoreFromStream (double lag, const LagSplit& split, double coeff, double dry)
{
    // The filter starts from rest at bass index 1 (the first point with a
    // sample before it) and runs through the pre-roll, so it has settled when
    // the kick starts; its output is correlated over the kick only.
    const int whole = split.whole;
    const int last = whole + count - 1;

    if (! streamValid || streamLag != lag)
    {
        stream.assign ((size_t) (last + 1), 0.0); // stream[0] stands for the rest before the start
        const double* b = bassCentred.data();
        const double c0 = split.weights[0], c1 = split.weights[1], c2 = split.weights[2], c3 = split.weights[3];
        for (int j = 1; j <= last; ++j)
            stream[(size_t) j] = c0 * b[j - 1] + c1 * b[j] + c2 * b[j + 1] + c3 * b[j + 2];

        const double* e = stream.data() + (whole - 1);
        for (int t = 0; t < laneLength; ++t)
            for (int lane = 0; lane < lanes; ++lane)
                streamLanes[(size_t) (t * lanes + lane)] = e[lane * laneLength + t];
        streamLag = lag;
        streamValid = true;
    }

    // The all-pass splits into a w[j] + (1 - a^2) v[j] with the one-pole
    // v[j] = w[j-1] - a v[j-1], so the kick sees a D + (1 - a^2) V, D being the
    // dry correlation and V that of v. Over the pre-roll v only matters through
    // the value it arrives with, a polynomial in -a of the stream.
    const double* w = stream.data();
    const double x = -coeff;
    const double arriving = polynomialOfReversed (w + 1, whole - 2, x); // v[whole-1] = sum x^n w[whole-2-n]
    const double v = windowOnePole (w + (whole - 1), x, arriving);
    return coeff * dry + (1.0 - coeff * coeff) * v;
}

double AlignmentObjective::windowOnePole (const double* e, double x, double initial) const noexcept
{
    // sum over the window of kick[i] v[i], with v[i] = e[i] + x v[i-1] and
    // v[-1] = initial. The window is cut into four blocks that run from rest
    // side by side (stored lane by lane, so the steps do not wait on each
    // other); then each block's sum is corrected for the value its block really
    // started from, which reaches block sample t as x^(t+1) times it: the
    // block's kick sees that as sum k x^(t+1), built backwards in the same pass.
    double total = 0.0, carry = initial;

    if (laneLength > 0)
    {
        double v0 = 0.0, v1 = 0.0, v2 = 0.0, v3 = 0.0;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
        const double* in = streamLanes.data();
        const double* k = kickLanes.data();
        const double* kb = kickLanesBackward.data();
        for (int t = 0; t < laneLength; ++t, in += lanes, k += lanes, kb += lanes)
        {
            v0 = in[0] + x * v0;
            v1 = in[1] + x * v1;
            v2 = in[2] + x * v2;
            v3 = in[3] + x * v3;
            s0 += k[0] * v0;
            s1 += k[1] * v1;
            s2 += k[2] * v2;
            s3 += k[3] * v3;
            r0 = x * (kb[0] + r0);
            r1 = x * (kb[1] + r1);
            r2 = x * (kb[2] + r2);
            r3 = x * (kb[3] + r3);
        }
        const double v[lanes] = { v0, v1, v2, v3 }, sum[lanes] = { s0, s1, s2, s3 }, reach[lanes] = { r0, r1, r2, r3 };

        double xLength = 1.0, base = x; // x^laneLength by squaring
        for (int n = laneLength; n > 0; n >>= 1, base *= base)
            if ((n & 1) != 0)
                xLength *= base;

        for (int lane = 0; lane < lanes; ++lane)
        {
            total += sum[lane] + carry * reach[lane];
            carry = v[lane] + xLength * carry;
        }
    }

    for (int i = laneLength * lanes; i < count; ++i)
    {
        carry = e[i] + x * carry;
        total += kickScaled[(size_t) i] * carry;
    }
    return total;
}

void AlignmentObjective::filterBass (double coeff)
{
    const int length = count + offsetLo + (int) dryCorrelation.size() - 1; // up to the largest offset
    filteredBass.resize ((size_t) length);

    const double* b = bassCentred.data();
    double x1 = 0.0, y1 = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double y = coeff * b[n] + x1 - coeff * y1;
        filteredBass[(size_t) n] = y;
        x1 = b[n];
        y1 = y;
    }

    // sum of kick[i] (-a)^i, for the start-up terms below
    double power = 1.0, sum = 0.0;
    for (int i = 0; i < count && std::abs (power) > 1.0e-280; ++i)
    {
        sum += kickScaled[(size_t) i] * power;
        power *= -coeff;
    }
    kickGeometric = sum;

    std::fill (wetKnown.begin(), wetKnown.end(), 0);
    filterCoeff = coeff;
    filterValid = true;
}

double AlignmentObjective::wetScoreFromBassFilter (const LagSplit& split, double coeff)
{
    // The all-pass is linear and time-invariant, so filtering the interpolated
    // bass equals interpolating the filtered bass, except for where the filter
    // starts from rest: weight m reads the bass from index m on, while the
    // filtered bass includes samples 0 .. m-1 too. Their leftover response at
    // the kick is (1 - a^2) (-a)^(n - q - 1) b[q], removed in closed form.
    if (! filterValid || filterCoeff != coeff)
        filterBass (coeff);

    const int J = split.whole;
    const double* b = bassCentred.data();
    const double powerFirst = std::pow (-coeff, (double) (J - 1)); // (-a)^(J-1)
    const double powers[3] = { powerFirst, powerFirst * -coeff, powerFirst * coeff * coeff };
    const double leftover[4] = { 0.0,
                                 b[0] * powers[0],
                                 b[0] * powers[1] + b[1] * powers[0],
                                 b[0] * powers[2] + b[1] * powers[1] + b[2] * powers[0] };
    const double tailGain = (1.0 - coeff * coeff) * kickGeometric;

    double wet = 0.0;
    for (int m = 0; m < 4; ++m)
    {
        const int offset = J + m - 1;
        const size_t slot = (size_t) (offset - offsetLo);
        if (! wetKnown[slot])
        {
            wetCorrelation[slot] = kickCorrelation (filteredBass, offset);
            wetKnown[slot] = 1;
        }
        wet += split.weights[m] * (wetCorrelation[slot] - tailGain * leftover[m]);
    }
    return wet;
}

double AlignmentObjective::score (double lagFrames, double rotationDeg)
{
    if (! usable)
        return 0.0;

    const double lag = clampLag (lagFrames);
    const LagSplit split = splitLag (lag);
    const double dry = dryScore (split);
    const double mix = rotationMix (rotationDeg);
    if (mix == 0.0)
        return dry;

    const double coeff = allpassCoefficient ((float) rotationDeg, focusHz, rate);
    return dry + mix * (wetScoreFromStream (lag, split, coeff, dry) - dry);
}

double AlignmentObjective::scoreAcrossLags (double lagFrames, double rotationDeg)
{
    if (! usable)
        return 0.0;

    const double lag = clampLag (lagFrames);
    const LagSplit split = splitLag (lag);
    const double dry = dryScore (split);
    const double mix = rotationMix (rotationDeg);
    if (mix == 0.0)
        return dry;

    const double coeff = allpassCoefficient ((float) rotationDeg, focusHz, rate);
    return dry + mix * (wetScoreFromBassFilter (split, coeff) - dry);
}

//==============================================================================
MeasureResult measureAlignment (const MeasureInput& input)
{
    MeasureResult result;

    AlignmentObjective objective (input);
    if (! objective.isUsable())
        return result;

    // A kick over bass noise or a chord has no single phase to line up.
    if (input.requirePitch
        && ! (estimateWindowPitch (input.bass, input.bassCount, input.rate, windowPitchMinHz, windowPitchMaxHz) > 0.0f))
        return result;

    const double lo = objective.lowestLag();
    const double hi = objective.highestLag();
    const double framesPerMs = objective.framesPerMs();
    const bool rotate = input.allowRotation;

    std::vector<Candidate> candidates = coarseCandidates (objective, rotate);

    // The correction in force is always tried too, so that a good one is kept.
    if (input.hasCurrent)
        candidates.push_back ({ clampValue ((double) input.currentShiftMs * framesPerMs, lo, hi),
                                clampValue ((double) input.currentRotationDeg, 0.0, 180.0), 0.0 });

    if (candidates.empty())
        return result;

    Candidate bestRotated { 0.0, 0.0, -1.0e30 };
    Candidate bestUnrotated { 0.0, 0.0, -1.0e30 };

    for (const auto& candidate : candidates)
    {
        double lag = candidate.lag;
        double rotation = rotate ? candidate.rotation : 0.0;
        double value = 0.0;

        for (int pass = 0; pass < 3; ++pass)
        {
            const double lagReach = pass == 0 ? 1.5 : 0.6;
            const auto lagFit = goldenSectionMaximum ([&] (double l) { return objective.scoreAcrossLags (l, rotation); },
                                                      std::max (lag - lagReach, lo), std::min (lag + lagReach, hi), 18);
            lag = lagFit.x;
            value = lagFit.value;

            if (rotate)
            {
                const double rotationReach = pass == 0 ? 40.0 : 12.0;
                const auto rotationFit = goldenSectionMaximum ([&] (double r) { return objective.score (lag, r); },
                                                               std::max (rotation - rotationReach, 0.0),
                                                               std::min (rotation + rotationReach, maxRefinedRotation), 18);
                rotation = rotationFit.x;
                value = rotationFit.value;

                if (rotation < 0.5)
                {
                    const double unrotated = objective.score (lag, 0.0);
                    if (value <= unrotated)
                    {
                        rotation = 0.0;
                        value = unrotated;
                    }
                }
            }
        }

        if (value > bestRotated.score)
            bestRotated = { lag, rotation, value };

        const auto unrotatedFit = goldenSectionMaximum ([&] (double l) { return objective.scoreAcrossLags (l, 0.0); },
                                                        std::max (lag - 2.0, lo), std::min (lag + 2.0, hi), 20);
        if (unrotatedFit.value > bestUnrotated.score)
            bestUnrotated = { unrotatedFit.x, 0.0, unrotatedFit.value };
    }

    const Candidate& chosen = bestUnrotated.score >= bestRotated.score - unrotatedPreference ? bestUnrotated : bestRotated;
    if (! (chosen.score >= (double) input.minScore))
        return result;

    result.shiftMs = (float) (chosen.lag / framesPerMs);
    result.rotationDeg = (float) chosen.rotation;
    result.score = (float) chosen.score;

    // Keep the correction in force unless the new one is clearly better, so
    // that the bass does not hop between two nearly equal fits.
    if (input.hasCurrent)
    {
        const double currentLag = (double) input.currentShiftMs * framesPerMs;
        const double currentScore = (currentLag >= lo && currentLag <= hi)
                                        ? objective.score (currentLag, (double) input.currentRotationDeg)
                                        : -1.0;
        if (currentScore >= chosen.score - (double) input.hysteresis)
        {
            result.shiftMs = input.currentShiftMs;
            result.rotationDeg = input.currentRotationDeg;
            result.score = (float) currentScore;
        }
    }

    result.valid = true;
    return result;
}
} // namespace Quillon
