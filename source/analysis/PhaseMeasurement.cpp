#include "analysis/PhaseMeasurement.h"

#include "analysis/Fft.h"
#include "analysis/PitchDetection.h"
#include "engine/DspMath.h"
#include "core/CaptureTypes.h"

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
constexpr int maxUnrotatedCandidates = 3;
constexpr double rotationPreference = 0.1; // a rotated fit must beat the unrotated one by this much correlation
constexpr double changeMargin = 0.02;      // and any correction must beat none by this much
constexpr double nearlyEqual = 0.02;       // fits this close in correlation are told apart by their summed energy
constexpr double minCyclesForRotation = 3.0;
constexpr int coarseRotationSteps = 19; // 0, 10, ... 170 and just below 180 degrees
constexpr double coarseRotationStep = 10.0;

double coarseRotation (int step) noexcept
{
    return std::min (step * coarseRotationStep, maxCoarseRotation);
}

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

// The coarse map of every whole-frame lag against a ladder of rotations, each
// point judged by the normalised correlation it gives. A rotation by
// theta is taken here as cos(theta) bass + sin(theta) quadrature, which the
// all-pass matches at the focus; the refinement then uses the real filter.
// Returns the map's local maxima, best first: the unrotated ones (judged
// along the lags alone, as the no-rotation choice must be free to sit
// anywhere) and the rotated ones.
struct CoarseMap
{
    std::vector<Candidate> unrotated, rotated;

    // The kick's correlation with the bass's quadrature at every whole lag
    // from firstLag on: where it crosses zero the two are in phase.
    int firstLag = 0;
    std::vector<double> quadratureByLag;

    // The quadrature correlation between whole lags, by the same Catmull-Rom
    // interpolation the bass itself gets.
    double quadratureAt (double lag) const noexcept
    {
        const int last = firstLag + (int) quadratureByLag.size() - 1;
        const int j = (int) std::floor (lag);
        const double u = lag - j;
        auto at = [&] (int l) { return quadratureByLag[(size_t) (clampValue (l, firstLag, last) - firstLag)]; };
        const double p = at (j - 1), a = at (j), b = at (j + 1), c = at (j + 2);
        return a + 0.5 * u * ((b - p) + u * ((2.0 * p - 5.0 * a + 4.0 * b - c) + u * (3.0 * (a - b) + c - p)));
    }
};

// The lag near `lag` where the kick and the unrotated bass are exactly in
// phase. The peak of their summed energy sits a little off it, towards
// whichever side lays more of the bass under the kick's loud start (a note's
// own attack pulls it early by a few tenths of a millisecond on a short
// window), while the phase says where the two waves line up.
double inPhaseLag (const CoarseMap& map, double lag, double reach, double lo, double hi) noexcept
{
    // Bracket the crossing within a quarter period either side (a phase of
    // +-90 degrees); the quadrature correlation falls through zero where the
    // phase is right.
    double a = std::max (lag - reach, lo), b = std::min (lag + reach, hi);
    if (! (map.quadratureAt (a) > 0.0 && map.quadratureAt (b) < 0.0))
        return lag;

    for (int i = 0; i < 40; ++i)
    {
        const double m = 0.5 * (a + b);
        (map.quadratureAt (m) > 0.0 ? a : b) = m;
    }
    return 0.5 * (a + b);
}

CoarseMap coarseCandidates (const AlignmentObjective& objective, bool allowRotation)
{
    const auto& bass = objective.centredBass();
    const auto quadrature = analyticQuadrature (bass);

    auto bassEnergy = objective.wholeLagProducts (bass, bass);
    auto quadratureEnergy = objective.wholeLagProducts (quadrature, quadrature);
    auto crossEnergy = objective.wholeLagProducts (bass, quadrature);
    const auto bassSum = objective.wholeLagSums (bass);
    const auto quadratureSum = objective.wholeLagSums (quadrature);
    const double frames = (double) objective.kickFrames();
    for (size_t i = 0; i < bassEnergy.size(); ++i)
    {
        bassEnergy[i] -= bassSum[i] * bassSum[i] / frames;
        quadratureEnergy[i] -= quadratureSum[i] * quadratureSum[i] / frames;
        crossEnergy[i] -= bassSum[i] * quadratureSum[i] / frames;
    }

    const int firstLag = (int) std::ceil (objective.lowestLag());
    const int lastLag = (int) std::floor (objective.highestLag());
    const int lags = std::max (lastLag - firstLag + 1, 0);
    const int rotations = allowRotation ? coarseRotationSteps : 1;

    // map[r * lags + l]: rotation r * coarseRotationStep degrees (the last
    // step held just below 180), lag firstLag + l.
    std::vector<double> map ((size_t) (lags * rotations));
    for (int l = 0; l < lags; ++l)
    {
        const int lag = firstLag + l;
        const double c = objective.wholeLagCorrelation (lag);
        const double q = objective.wholeLagCorrelation (quadrature, lag);
        const double ee = bassEnergy[(size_t) l], eq = quadratureEnergy[(size_t) l], eeq = crossEnergy[(size_t) l];
        for (int r = 0; r < rotations; ++r)
        {
            const double theta = coarseRotation (r) * pi / 180.0;
            const double cs = std::cos (theta), sn = std::sin (theta);
            const double correlation = cs * c + sn * q;
            const double energy = cs * cs * ee + sn * sn * eq + 2.0 * cs * sn * eeq;
            map[(size_t) (r * lags + l)] = objective.normalise (correlation, energy);
        }
    }

    CoarseMap out;
    out.firstLag = firstLag;
    // Kick times bass quadrature less kick quadrature times bass: the sine of
    // their phase difference with both signals analytic, so none of the
    // ripple at twice the frequency that a short window leaves in either
    // product alone (it is the same in both and cancels).
    // The kick's quadrature comes from the window alone, so it is least
    // right at the window's edges; a cosine fade over each outer quarter
    // keeps those edges from leaning on the phase.
    const auto& kick = objective.scaledKick();
    auto kickQuadrature = analyticQuadrature (kick);
    auto kickFaded = kick;
    const int kickCount = (int) kick.size();
    const int fade = std::max (kickCount / 4, 1);
    for (int i = 0; i < kickCount; ++i)
    {
        const int fromEdge = std::min (i, kickCount - 1 - i);
        if (fromEdge < fade)
        {
            const double w = 0.5 - 0.5 * std::cos (pi * (fromEdge + 0.5) / fade);
            kickFaded[(size_t) i] *= w;
            kickQuadrature[(size_t) i] *= w;
        }
    }
    out.quadratureByLag.resize ((size_t) lags);
    for (int l = 0; l < lags; ++l)
        out.quadratureByLag[(size_t) l] = objective.wholeLagCorrelation (kickFaded, quadrature, firstLag + l)
                                          - objective.wholeLagCorrelation (kickQuadrature, bass, firstLag + l);

    for (int r = 0; r < rotations; ++r)
        for (int l = 0; l < lags; ++l)
        {
            const double v = map[(size_t) (r * lags + l)];
            bool peak = true;
            for (int dr = -1; dr <= 1 && peak; ++dr)
                for (int dl = -1; dl <= 1 && peak; ++dl)
                {
                    // The unrotated row is its own search: a lag is an
                    // unrotated peak by its lag neighbours alone.
                    const int rr = r + dr, ll = l + dl;
                    if ((dr == 0 && dl == 0) || ll < 0 || ll >= lags || rr < 0 || rr >= rotations || ((r == 0) != (rr == 0)))
                        continue;
                    peak = v >= map[(size_t) (rr * lags + ll)];
                }
            if (peak)
                (r == 0 ? out.unrotated : out.rotated).push_back ({ (double) (firstLag + l), coarseRotation (r), v });
        }

    auto bestFirst = [] (std::vector<Candidate>& list, size_t keep) {
        std::stable_sort (list.begin(), list.end(), [] (const Candidate& a, const Candidate& b) { return a.score > b.score; });
        if (list.size() > keep)
            list.resize (keep);
    };
    bestFirst (out.unrotated, (size_t) maxUnrotatedCandidates);
    bestFirst (out.rotated, (size_t) maxPeakCandidates);
    return out;
}

// x^n by squaring.
double powerOf (double x, int n) noexcept
{
    double result = 1.0;
    for (; n > 0; n >>= 1, x *= x)
        if ((n & 1) != 0)
            result *= x;
    return result;
}

// out[p - first] = sum over i < count of x[p + i] y[p + shift + i] for every p
// from first to last: the first sum in full, each next one slid on by a sample.
void slidingWindowSums (const double* x, const double* y, int shift, int count, int first, int last, double* out) noexcept
{
    if (last < first)
        return;

    const double* xs = x + first;
    const double* ys = y + (first + shift);
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    int i = 0;
    for (; i + 3 < count; i += 4)
    {
        a0 += xs[i] * ys[i];
        a1 += xs[i + 1] * ys[i + 1];
        a2 += xs[i + 2] * ys[i + 2];
        a3 += xs[i + 3] * ys[i + 3];
    }
    for (; i < count; ++i)
        a0 += xs[i] * ys[i];

    double sum = (a0 + a1) + (a2 + a3);
    out[0] = sum;
    for (int p = first + 1; p <= last; ++p)
    {
        sum += x[p + count - 1] * y[p + shift + count - 1] - x[p - 1] * y[p - 1 + shift];
        out[p - first] = sum;
    }
}

// out[p - first] = sum over i < count of x[p + i] for every p from first to last.
void slidingWindowTotals (const double* x, int count, int first, int last, double* out) noexcept
{
    if (last < first)
        return;

    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += x[first + i];
    out[0] = sum;
    for (int p = first + 1; p <= last; ++p)
    {
        sum += x[p + count - 1] - x[p - 1];
        out[p - first] = sum;
    }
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

    // The energy gate looks at the bass where it lines up with the kick unshifted.
    double kickSquares = 0.0, bassSquares = 0.0;
    for (int i = 0; i < count; ++i)
    {
        kickSquares += kickScaled[(size_t) i] * kickScaled[(size_t) i];
        bassSquares += bassCentred[(size_t) (pre + i)] * bassCentred[(size_t) (pre + i)];
    }

    const double floorEnergy = count * 1.0e-9;
    if (! (kickSquares >= floorEnergy) || ! (bassSquares >= floorEnergy))
        return;
    energyFloor = floorEnergy;
    kickEnergy = kickSquares;

    framesPerMilli = (double) rate * 0.001;
    const double maxLag = (double) input.maxShiftMs * framesPerMilli;

    // Negative lags read past the window into the post-roll; positive lags
    // must leave at least 30 ms (or half the pre-roll) for the filter to settle.
    lagLo = std::max (-(double) (post - 3), -maxLag);
    lagHi = std::min ((double) pre - 2.0 - std::min ((double) rate * 0.03, pre * 0.5), maxLag);
    if (! (lagLo < lagHi))
        return;

    // Only the kick is scaled here. Every lag and rotation is normalised by
    // the energy of the very bass it puts against the kick: on the tail of a
    // decaying note a lag that reaches back reads earlier, louder bass, and
    // against one fixed norm that alone would raise its score until a
    // rotation patched up the phase and the shift ran to its limit. A louder
    // stretch of bass must not win just for being louder.
    const double scale = (double) input.polarity / std::sqrt (kickSquares);
    for (auto& k : kickScaled)
        k *= scale;

    laneLength = count / lanes;
    kickLanes.resize ((size_t) (laneLength * lanes));
    kickLanesBackward.resize (kickLanes.size());
    streamLanes.resize (kickLanes.size());
    aheadLanes.resize (kickLanes.size());
    for (int t = 0; t < laneLength; ++t)
        for (int lane = 0; lane < lanes; ++lane)
        {
            kickLanes[(size_t) (t * lanes + lane)] = kickScaled[(size_t) (lane * laneLength + t)];
            kickLanesBackward[(size_t) (t * lanes + lane)] = kickScaled[(size_t) (lane * laneLength + laneLength - 1 - t)];
        }

    offsetLo = (int) std::floor ((double) pre - lagHi) - 1;
    offsetHi = (int) std::floor ((double) pre - lagLo) + 2;
    dryCorrelation.resize ((size_t) (offsetHi - offsetLo + 1));
    for (int s = offsetLo; s <= offsetHi; ++s)
        dryCorrelation[(size_t) (s - offsetLo)] = kickCorrelation (bassCentred, s);

    // An interpolated sample pairs bass offsets at most three apart, and both stay in range.
    for (int d = 0; d < 4; ++d)
    {
        bassProducts[d].assign (dryCorrelation.size(), 0.0);
        slidingWindowSums (bassCentred.data(), bassCentred.data(), d, count, offsetLo, offsetHi - d, bassProducts[d].data());
    }
    bassSums.assign (dryCorrelation.size(), 0.0);
    slidingWindowTotals (bassCentred.data(), count, offsetLo, offsetHi, bassSums.data());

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
    return correlationAt (kickScaled.data(), signal, offset);
}

double AlignmentObjective::correlationAt (const double* kickLike, const std::vector<double>& signal, int offset) const noexcept
{
    const double* k = kickLike;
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

double AlignmentObjective::wholeLagCorrelation (int lagFrames) const noexcept
{
    return dryCorrelation[(size_t) (pre - lagFrames - offsetLo)];
}

double AlignmentObjective::wholeLagCorrelation (const std::vector<double>& bassLike, int lagFrames) const noexcept
{
    return kickCorrelation (bassLike, pre - lagFrames);
}

double AlignmentObjective::wholeLagCorrelation (const std::vector<double>& kickLike, const std::vector<double>& bassLike,
                                                int lagFrames) const noexcept
{
    return correlationAt (kickLike.data(), bassLike, pre - lagFrames);
}

std::vector<double> AlignmentObjective::wholeLagProducts (const std::vector<double>& first,
                                                          const std::vector<double>& second) const
{
    const int firstLag = (int) std::ceil (lagLo);
    const int lastLag = (int) std::floor (lagHi);
    if (! usable || lastLag < firstLag)
        return {};

    // Lag l reads the window from offset pre - l on, so the offsets run backwards.
    std::vector<double> byOffset ((size_t) (lastLag - firstLag + 1));
    slidingWindowSums (first.data(), second.data(), 0, count, pre - lastLag, pre - firstLag, byOffset.data());
    return std::vector<double> (byOffset.rbegin(), byOffset.rend());
}

std::vector<double> AlignmentObjective::wholeLagSums (const std::vector<double>& bassLike) const
{
    const int firstLag = (int) std::ceil (lagLo);
    const int lastLag = (int) std::floor (lagHi);
    if (! usable || lastLag < firstLag)
        return {};

    std::vector<double> byOffset ((size_t) (lastLag - firstLag + 1));
    slidingWindowTotals (bassLike.data(), count, pre - lastLag, pre - firstLag, byOffset.data());
    return std::vector<double> (byOffset.rbegin(), byOffset.rend());
}

double AlignmentObjective::normalise (double correlation, double energy) const noexcept
{
    return energy > energyFloor ? correlation / std::sqrt (energy) : 0.0;
}

double AlignmentObjective::dryCorrelationAt (const LagSplit& split) const noexcept
{
    // Interpolation is linear, so the kick's correlation with the interpolated
    // bass is the interpolation of its correlations at whole-frame offsets.
    const double* c = dryCorrelation.data() + (split.whole - 1 - offsetLo);
    return split.weights[0] * c[0] + split.weights[1] * c[1] + split.weights[2] * c[2] + split.weights[3] * c[3];
}

double AlignmentObjective::dryEnergyAt (const LagSplit& split) const noexcept
{
    // The interpolated bass is a weighted sum of four shifted copies of the
    // bass, so its energy over the window is a quadratic form in the weights.
    const int base = split.whole - 1 - offsetLo;
    const double* w = split.weights;
    double sum = 0.0;
    for (int m = 0; m < 4; ++m)
    {
        sum += w[m] * w[m] * bassProducts[0][(size_t) (base + m)];
        for (int n = m + 1; n < 4; ++n)
            sum += 2.0 * w[m] * w[n] * bassProducts[n - m][(size_t) (base + m)];
    }
    return sum;
}

AlignmentObjective::Dry AlignmentObjective::dryAt (const LagSplit& split) const noexcept
{
    return { dryCorrelationAt (split), dryEnergyAt (split), drySumAt (split) };
}

double AlignmentObjective::drySumAt (const LagSplit& split) const noexcept
{
    const double* t = bassSums.data() + (split.whole - 1 - offsetLo);
    return split.weights[0] * t[0] + split.weights[1] * t[1] + split.weights[2] * t[2] + split.weights[3] * t[3];
}

AlignmentObjective::Fit AlignmentObjective::centredFit (double correlation, double energy, double sum) const noexcept
{
    // The kick has no mean over the window, so the correlation cannot see the
    // bass's mean there either; the bass's energy is taken about that mean too.
    return { correlation, energy - sum * sum / count };
}

AlignmentObjective::Fit AlignmentObjective::mixedFit (const Dry& dry, const Wet& wet, double mix) const noexcept
{
    // The played bass is dry + mix (wet - dry): correlation, energy and sum follow.
    const double correlation = dry.correlation + mix * (wet.correlation - dry.correlation);
    const double sum = dry.sum + mix * (wet.sum - dry.sum);
    const double energy = mix < 1.0 ? (1.0 - mix) * (1.0 - mix) * dry.energy + 2.0 * mix * (1.0 - mix) * wet.cross
                                          + mix * mix * wet.energy
                                    : wet.energy;
    return centredFit (correlation, energy, sum);
}

AlignmentObjective::Wet AlignmentObjective::wetFromStream (double lag, const LagSplit& split, double coeff, const Dry& dry,
                                                          bool withCross)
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

        // e[i] feeds the state at kick sample i; the bass at kick sample i is e[i + 1].
        const double* e = stream.data() + (whole - 1);
        for (int t = 0; t < laneLength; ++t)
            for (int lane = 0; lane < lanes; ++lane)
            {
                const size_t slot = (size_t) (t * lanes + lane);
                streamLanes[slot] = e[lane * laneLength + t];
                aheadLanes[slot] = e[lane * laneLength + t + 1];
            }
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
    const double* e = w + (whole - 1);
    const auto sums = withCross ? windowOnePoleWithBass (e, x, arriving) : windowOnePole (e, x, arriving);

    // The state at the window's start and just past its end settles the rest.
    const double entering = e[0] + x * arriving;
    const double leaving = e[count] + x * sums.last;

    Wet wet = wetAround (coeff, dry, entering, leaving);
    wet.correlation = coeff * dry.correlation + (1.0 - coeff * coeff) * sums.kick;
    wet.cross = coeff * dry.energy + (1.0 - coeff * coeff) * sums.bass;
    return wet;
}

AlignmentObjective::Wet AlignmentObjective::wetAround (double coeff, const Dry& dry, double entering, double leaving) noexcept
{
    // The all-pass loses no energy: y[j]^2 = w[j]^2 + (1 - a^2) (v[j]^2 - v[j+1]^2),
    // so over the window the filtered bass has the dry energy plus (1 - a^2)
    // times the drop of v^2 from the window's start to just past its end.
    // Summing v[j+1] = w[j] - a v[j] over the window likewise gives its sum:
    // the dry sum plus (1 - a) times the drop of v.
    Wet wet;
    wet.energy = dry.energy + (1.0 - coeff * coeff) * (entering * entering - leaving * leaving);
    wet.sum = dry.sum + (1.0 - coeff) * (entering - leaving);
    return wet;
}

AlignmentObjective::OnePoleSums AlignmentObjective::windowOnePole (const double* e, double x, double initial) const noexcept
{
    // sum over the window of kick[i] v[i], with v[i] = e[i] + x v[i-1] and
    // v[-1] = initial. The window is cut into four blocks that run from rest
    // side by side (stored lane by lane, so the steps do not wait on each
    // other); then each block's sum is corrected for the value its block really
    // started from, which reaches block sample t as x^(t+1) times it: the
    // block's kick sees that as sum k x^(t+1), built backwards in the same pass.
    OnePoleSums out;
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

        const double xLength = powerOf (x, laneLength);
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
    out.kick = total;
    out.last = carry;
    return out;
}

AlignmentObjective::OnePoleSums AlignmentObjective::windowOnePoleWithBass (const double* e, double x, double initial) const noexcept
{
    // As windowOnePole, and also the sum of bass[i] v[i], bass[i] being
    // e[i + 1]. With two sums to correct, it pays to find each block's true
    // starting value first (the block before it, as a polynomial in x, added
    // to x^length times that block's own start) and then run the blocks from
    // there.
    OnePoleSums out;
    double carry = initial;

    if (laneLength > 0)
    {
        const double xLength = powerOf (x, laneLength);
        double v0 = initial;
        double v1 = xLength * v0 + polynomialOfReversed (e, laneLength, x);
        double v2 = xLength * v1 + polynomialOfReversed (e + laneLength, laneLength, x);
        double v3 = xLength * v2 + polynomialOfReversed (e + 2 * laneLength, laneLength, x);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
        const double* in = streamLanes.data();
        const double* k = kickLanes.data();
        const double* w = aheadLanes.data();
        for (int t = 0; t < laneLength; ++t, in += lanes, k += lanes, w += lanes)
        {
            v0 = in[0] + x * v0;
            v1 = in[1] + x * v1;
            v2 = in[2] + x * v2;
            v3 = in[3] + x * v3;
            s0 += k[0] * v0;
            s1 += k[1] * v1;
            s2 += k[2] * v2;
            s3 += k[3] * v3;
            p0 += w[0] * v0;
            p1 += w[1] * v1;
            p2 += w[2] * v2;
            p3 += w[3] * v3;
        }
        out.kick = (s0 + s1) + (s2 + s3);
        out.bass = (p0 + p1) + (p2 + p3);
        carry = v3;
    }

    for (int i = laneLength * lanes; i < count; ++i)
    {
        carry = e[i] + x * carry;
        out.kick += kickScaled[(size_t) i] * carry;
        out.bass += e[i + 1] * carry;
    }
    out.last = carry;
    return out;
}

void AlignmentObjective::filterBass (double coeff)
{
    const int length = count + offsetHi; // up to the largest offset
    filteredBass.resize ((size_t) length);
    filterState.resize ((size_t) length + 1);

    // Alongside the filter output, the state of its one-pole part:
    // state[n + 1] = b[n] - a state[n], the output being a b[n] + (1 - a^2) state[n].
    const double* b = bassCentred.data();
    double x1 = 0.0, y1 = 0.0, state = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double y = coeff * b[n] + x1 - coeff * y1;
        filteredBass[(size_t) n] = y;
        filterState[(size_t) n] = state;
        state = b[n] - coeff * state;
        x1 = b[n];
        y1 = y;
    }
    filterState[(size_t) length] = state;

    // sum of kick[i] (-a)^i, for the start-up terms below
    double power = 1.0, sum = 0.0;
    for (int i = 0; i < count && std::abs (power) > 1.0e-280; ++i)
    {
        sum += kickScaled[(size_t) i] * power;
        power *= -coeff;
    }
    kickGeometric = sum;
    windowPower = powerOf (-coeff, count);

    std::fill (wetKnown.begin(), wetKnown.end(), 0);
    filterCoeff = coeff;
    filterValid = true;
    filterCrossValid = false;
}

void AlignmentObjective::filterBassCross()
{
    // The bass x state products over the window for offsets d = -3..3 apart,
    // wherever both offsets are in range.
    const double* b = bassCentred.data();
    for (int d = -3; d <= 3; ++d)
    {
        auto& products = stateProducts[d + 3];
        products.assign (dryCorrelation.size(), 0.0);
        const int first = std::max (offsetLo, offsetLo - d), last = std::min (offsetHi, offsetHi - d);
        slidingWindowSums (b, filterState.data(), d, count, first, last, products.data() + (first - offsetLo));
    }

    // sum of bass[p + i] (-a)^i over the window for every offset, the last by
    // Horner, the others stepped back from it.
    const double x = -filterCoeff;
    bassGeometric.assign (dryCorrelation.size(), 0.0);
    double g = 0.0;
    for (int i = count - 1; i >= 0; --i)
        g = g * x + b[offsetHi + i];
    bassGeometric[(size_t) (offsetHi - offsetLo)] = g;
    for (int p = offsetHi - 1; p >= offsetLo; --p)
    {
        g = b[p] + x * g - windowPower * b[p + count];
        bassGeometric[(size_t) (p - offsetLo)] = g;
    }
    filterCrossValid = true;
}

AlignmentObjective::Wet AlignmentObjective::wetFromBassFilter (const LagSplit& split, double coeff, const Dry& dry,
                                                              bool withCross)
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
    const double gain = 1.0 - coeff * coeff;
    const double tailGain = gain * kickGeometric;

    // The one-pole state of the interpolated bass's filter at kick sample i is
    // the interpolated filter state less (-a)^i times the leftover.
    double wet = 0.0, leftoverSum = 0.0, entering = 0.0, leaving = 0.0;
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
        leftoverSum += split.weights[m] * leftover[m];
        entering += split.weights[m] * filterState[(size_t) offset];
        leaving += split.weights[m] * filterState[(size_t) (offset + count)];
    }
    entering -= leftoverSum;
    leaving -= windowPower * leftoverSum;

    // As in the rotation sweeps, the all-pass keeps the energy but for what
    // its state carries in and out of the window.
    Wet result = wetAround (coeff, dry, entering, leaving);
    result.correlation = wet;

    if (withCross)
    {
        if (! filterCrossValid)
            filterBassCross();

        const int base = J - 1 - offsetLo;
        double products = 0.0, geometric = 0.0;
        for (int m = 0; m < 4; ++m)
        {
            geometric += split.weights[m] * bassGeometric[(size_t) (base + m)];
            for (int n = 0; n < 4; ++n)
                products += split.weights[m] * split.weights[n] * stateProducts[n - m + 3][(size_t) (base + m)];
        }
        result.cross = coeff * dry.energy + gain * (products - leftoverSum * geometric);
    }
    return result;
}

AlignmentObjective::Fit AlignmentObjective::fitAt (double lagFrames, double rotationDeg, bool acrossLags)
{
    const double lag = clampLag (lagFrames);
    const LagSplit split = splitLag (lag);
    const Dry dry = dryAt (split);
    const double mix = rotationMix (rotationDeg);
    if (mix == 0.0)
        return centredFit (dry.correlation, dry.energy, dry.sum);

    const double coeff = allpassCoefficient ((float) rotationDeg, focusHz, rate);
    const Wet wet = acrossLags ? wetFromBassFilter (split, coeff, dry, mix < 1.0) : wetFromStream (lag, split, coeff, dry, mix < 1.0);
    return mixedFit (dry, wet, mix);
}

double AlignmentObjective::summedFor (const Fit& fit) const noexcept
{
    // The kick is at unit energy; the bass is scaled along with it.
    return 1.0 + (fit.energy + 2.0 * std::sqrt (kickEnergy) * fit.correlation) / kickEnergy;
}

double AlignmentObjective::score (double lagFrames, double rotationDeg)
{
    if (! usable)
        return 0.0;
    const Fit fit = fitAt (lagFrames, rotationDeg, false);
    return normalise (fit.correlation, fit.energy);
}

double AlignmentObjective::scoreAcrossLags (double lagFrames, double rotationDeg)
{
    if (! usable)
        return 0.0;
    const Fit fit = fitAt (lagFrames, rotationDeg, true);
    return normalise (fit.correlation, fit.energy);
}

double AlignmentObjective::summedEnergy (double lagFrames, double rotationDeg)
{
    return usable ? summedFor (fitAt (lagFrames, rotationDeg, false)) : 0.0;
}

double AlignmentObjective::summedEnergyAcrossLags (double lagFrames, double rotationDeg)
{
    return usable ? summedFor (fitAt (lagFrames, rotationDeg, true)) : 0.0;
}

//==============================================================================
MeasureResult measureAlignment (const MeasureInput& input)
{
    MeasureResult result;

    AlignmentObjective objective (input);
    if (! objective.isUsable())
        return result;

    // A kick over bass noise or a chord has no single phase to line up. The
    // pitch that counts is the bass's under the kick, over the window and the
    // 12 ms either side a shift can bring under it: the pre-roll before that
    // often holds the note before, and two notes have no one period. A note
    // that starts with the kick only needs a pitch once its attack is over.
    const int reach = std::min (input.pre, (int) std::ceil ((double) input.rate * 0.012));
    if (input.requirePitch
        && ! (estimateSettledPitch (input.bass + (input.pre - reach), input.bassCount - (input.pre - reach), input.rate,
                                    windowPitchMinHz, windowPitchMaxHz) > 0.0f))
        return result;

    const double lo = objective.lowestLag();
    const double hi = objective.highestLag();
    const double framesPerMs = objective.framesPerMs();
    // Telling a rotation from a shift takes several cycles of the kick: over
    // fewer, a shifted and rotated bass and the true lag fit about equally,
    // and whichever lays more of the note's attack under the kick's start
    // would win. A window that short measures the shift alone.
    const double cycles = (double) input.kickCount * (double) input.focusHz / (double) input.rate;
    const bool rotate = input.allowRotation && cycles >= minCyclesForRotation;

    const CoarseMap coarse = coarseCandidates (objective, rotate);
    const double quarterPeriod = 0.25 * (double) input.rate / std::max ((double) input.focusHz, 1.0);

    // Fits are ranked by their normalised correlation: each against the
    // energy of the very bass it lays under the kick, so that on the tail of
    // a decaying note a lag that reads earlier, louder bass does not win for
    // being louder.
    auto scoreOf = [&] (const Candidate& c) { return objective.score (c.lag, c.rotation); };

    // No correction at all, and the correction in force, always compete.
    const Candidate none { clampValue (0.0, lo, hi), 0.0, 0.0 };
    Candidate current = none;
    if (input.hasCurrent)
        current = { clampValue ((double) input.currentShiftMs * framesPerMs, lo, hi),
                    clampValue ((double) input.currentRotationDeg, 0.0, 180.0), 0.0 };

    // Unrotated fits: from each peak of the map's unrotated row, the lag
    // where kick and bass are in phase.
    std::vector<Candidate> unrotated { { none.lag, 0.0, scoreOf (none) } };
    for (const auto& candidate : coarse.unrotated)
    {
        const auto fit = goldenSectionMaximum ([&] (double l) { return objective.scoreAcrossLags (l, 0.0); },
                                               std::max (candidate.lag - 1.0, lo), std::min (candidate.lag + 1.0, hi), 24);
        const double lag = inPhaseLag (coarse, fit.x, quarterPeriod, lo, hi);
        unrotated.push_back ({ lag, 0.0, objective.scoreAcrossLags (lag, 0.0) });
    }

    // Lags a period of the note apart can fit about equally well (a decaying
    // tone looks like itself a period later). Among those, the one that lays
    // the louder part of the bass under the kick's loud start is what the
    // listener hears as the stronger low end.
    double topScore = -1.0e30;
    for (const auto& c : unrotated)
        topScore = std::max (topScore, c.score);
    Candidate bestUnrotated = unrotated.front();
    double loudest = -1.0e30;
    for (const auto& c : unrotated)
        if (c.score >= topScore - nearlyEqual)
            if (const double summed = objective.summedEnergyAcrossLags (c.lag, 0.0); summed > loudest)
            {
                loudest = summed;
                bestUnrotated = c;
            }

    // Rotated fits: lag and rotation in turn, from each rotated peak.
    Candidate bestRotated { 0.0, 0.0, -1.0e30 };
    std::vector<Candidate> starts = coarse.rotated;
    if (rotate && input.hasCurrent && current.rotation > 0.0)
        starts.push_back (current);
    for (const auto& candidate : starts)
    {
        double lag = candidate.lag;
        double rotation = candidate.rotation;
        double value = 0.0;

        for (int pass = 0; pass < 3; ++pass)
        {
            const double lagReach = pass == 0 ? 1.5 : 0.6;
            const auto lagFit = goldenSectionMaximum ([&] (double l) { return objective.scoreAcrossLags (l, rotation); },
                                                      std::max (lag - lagReach, lo), std::min (lag + lagReach, hi), 18);
            lag = lagFit.x;
            value = lagFit.value;

            const double rotationReach = pass == 0 ? 12.0 : 4.0;
            const auto rotationFit = goldenSectionMaximum ([&] (double r) { return objective.score (lag, r); },
                                                           std::max (rotation - rotationReach, 0.0),
                                                           std::min (rotation + rotationReach, maxRefinedRotation), 18);
            rotation = rotationFit.x;
            value = rotationFit.value;
        }

        if (value > bestRotated.score)
            bestRotated = { lag, rotation, value };
    }

    // No rotation unless rotating is clearly better: a rotation that only buys
    // back what a shift already nearly gives would move the note's attack off
    // the kick's and put every harmonic out of line.
    Candidate chosen = bestUnrotated;
    if (bestRotated.score > bestUnrotated.score + rotationPreference)
        chosen = bestRotated;

    // And no correction unless it clearly fits better than none, and lays
    // kick and bass together louder than none does: what the listener hears
    // of the low end must not get weaker.
    if (chosen.score < scoreOf (none) + changeMargin
        || objective.summedEnergy (chosen.lag, chosen.rotation) <= objective.summedEnergy (none.lag, 0.0))
        chosen = { none.lag, 0.0, scoreOf (none) };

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
