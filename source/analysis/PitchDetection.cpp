#include "PitchDetection.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace Quillon
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Sample sources: a plain array, one channel of a capture read-out, and a view
// that starts later in another source. The estimators are written once over
// any of them.
struct PlainSamples
{
    const float* p;
    float operator[] (int i) const noexcept { return p[i]; }
};

struct ChannelSamples
{
    const ScopeSample* p;
    float ScopeSample::*channel;
    float operator[] (int i) const noexcept { return p[i].*channel; }
};

template <typename Source>
struct LaterSamples
{
    const Source& source;
    int first;
    float operator[] (int i) const noexcept { return source[first + i]; }
};

// Time-to-count conversion: truncation toward zero, kept inside int range so
// that absurd rates fail the range checks instead of overflowing.
int truncated (double v) noexcept
{
    if (! (v == v))
        return 0;
    return (int) std::clamp (v, (double) (INT_MIN / 2), (double) (INT_MAX / 2));
}

int roundedUp (double v) noexcept
{
    return truncated (std::ceil (v));
}

double parabolaOffset (double below, double centre, double above) noexcept
{
    return (above - below) * 0.5 / std::max (2.0 * centre - below - above, 1.0e-12);
}

double centsBetween (double a, double b) noexcept
{
    return 1200.0 * std::abs (std::log2 (a / b));
}

//==============================================================================
// YIN, streamed: d'(tau) only ever needs the running sum of d below it, and the
// decision needs d' at the chosen lag and its two neighbours, so nothing is
// stored per lag and any window length works without a buffer.
template <typename Source>
float yinPitch (const Source& x, int n, float rate, float fminHz, float fmaxHz) noexcept
{
    if (n <= 0 || ! std::isfinite (rate) || ! (rate > 0.0f) || ! (fminHz > 0.0f) || ! (fmaxHz > 0.0f))
        return 0.0f;

    int tauMin = truncated ((double) rate / fmaxHz);
    if (tauMin < 3)
        tauMin = 2;
    const int tauMax = std::min (truncated (2.0 * (double) n / 3.0), truncated ((double) rate / fminHz));

    if (tauMin + 2 >= tauMax)
        return 0.0f;

    // Every lag sums over the same stretch so that d is comparable across lags.
    const int sumLength = n - tauMax;

    double runningSum = 0.0;
    double previous = 1.0; // d'(tau - 1), starting with d'(0) = 1

    int dipTau = -1;       // the threshold dip being followed down to its bottom
    double dipBelow = 0.0, dipAt = 0.0, dipAbove = 0.0;

    int bestTau = -1;      // fallback: the deepest value below the looser limit
    double bestBelow = 0.0, bestAt = 0.0, bestAbove = 0.0;
    bool bestNeedsAbove = false;

    for (int tau = 1; tau <= tauMax + 1; ++tau)
    {
        const int length = std::min (sumLength, n - tau);
        double d = 0.0;
        for (int k = 0; k < length; ++k)
        {
            const double diff = (double) x[k] - (double) x[k + tau];
            d += diff * diff;
        }

        runningSum += d;
        const double current = runningSum > 0.0 ? d * tau / runningSum : 1.0;

        if (dipTau > 0)
        {
            if (tau <= tauMax && dipAt > current)
            {
                dipTau = tau;
                dipBelow = dipAt;
                dipAt = current;
                continue;
            }

            dipAbove = current;
            break;
        }

        if (bestNeedsAbove)
        {
            bestAbove = current;
            bestNeedsAbove = false;
        }

        const bool inRange = tau >= tauMin && tau <= tauMax;

        if (inRange && current < 0.15)
        {
            dipTau = tau;
            dipBelow = previous;
            dipAt = current;
            continue;
        }

        if (inRange && current < 0.35 && (bestTau < 0 || current < bestAt))
        {
            bestTau = tau;
            bestBelow = previous;
            bestAt = current;
            bestNeedsAbove = true;
        }

        previous = current;
    }

    int tau = dipTau;
    double a = dipBelow, b = dipAt, c = dipAbove;

    if (tau < 0)
    {
        if (bestTau < 0)
            return 0.0f;

        tau = bestTau;
        a = bestBelow;
        b = bestAt;
        c = bestAbove;
    }

    const double delta = std::clamp ((a - c) * 0.5 / std::max (a - 2.0 * b + c, 1.0e-12), -0.5, 0.5);
    const float hz = (float) (rate / (tau + delta));
    return std::isfinite (hz) ? hz : 0.0f;
}

//==============================================================================
// Pearson correlation of y[a..a + length) with y[b..b + length), in double.
// Near-silent stretches correlate as 0 rather than as noise.
template <typename Source>
double correlation (const Source& y, int a, int b, int length) noexcept
{
    if (length <= 0)
        return 0.0;

    double meanA = 0.0, meanB = 0.0;
    for (int i = 0; i < length; ++i)
    {
        meanA += y[a + i];
        meanB += y[b + i];
    }
    meanA /= length;
    meanB /= length;

    double energyA = 0.0, energyB = 0.0, cross = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double u = y[a + i] - meanA;
        const double v = y[b + i] - meanB;
        energyA += u * u;
        energyB += v * v;
        cross += u * v;
    }

    if (std::min (energyA, energyB) < length * 1.0e-8)
        return 0.0;

    return cross / std::sqrt (energyA * energyB);
}

// The period near position q, found by correlating a stretch there against
// lags within an eighth of tau. 0 when the best lag sits on the edge of that
// search, i.e. the local period is not where tau says.
template <typename Source>
double localLag (const Source& y, int tau, int half, int q) noexcept
{
    int w = tau / 8;
    if (w < 3)
        w = 2;

    const int length = half - w;
    if (length <= 0)
        return 0.0;

    std::array<double, 2 * (510 / 8) + 1> c {};
    const int lags = 2 * w + 1;
    if (lags > (int) c.size())
        return 0.0;

    int best = 0;
    for (int i = 0; i < lags; ++i)
    {
        c[(std::size_t) i] = correlation (y, q, q + tau - w + i, length);
        if (c[(std::size_t) i] > c[(std::size_t) best])
            best = i;
    }

    if (best == 0 || best == lags - 1)
        return 0.0;

    const int lag = tau - w + best;
    return lag + parabolaOffset (c[(std::size_t) best - 1], c[(std::size_t) best], c[(std::size_t) best + 1]);
}

// Correlation of y with itself shifted by a fractional lag, the shifted copy
// read through the Catmull-Rom cubic. Means are left in: this only compares
// neighbouring lags around a period that is already known.
template <typename Source>
double fractionalCorrelation (const Source& y, int m, int tau, double q) noexcept
{
    const int last = (m - tau) - 4;

    // The refinement keeps q within a lag of tau; anything else is a broken signal.
    if (! (q >= 1.0 && q <= tau + 1.0) || last < 0)
        return 0.0;

    double su = 0.0, sv = 0.0, suv = 0.0;
    for (int i = 0; i <= last; ++i)
    {
        const double t = i + q;
        const int j = (int) std::floor (t);
        const double f = t - j;
        const double p0 = y[j - 1], p1 = y[j], p2 = y[j + 1], p3 = y[j + 2];
        const double v = p1 + 0.5 * f * ((p2 - p0) + f * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) + f * (3.0 * (p1 - p2) + p3 - p0)));
        const double u = y[i];
        su += u * u;
        sv += v * v;
        suv += u * v;
    }

    return suv / std::sqrt (std::max (su * sv, 1.0e-24));
}

// Goertzel power at hz of y[0..m) under a Hann window.
template <typename Source>
double goertzelPower (const Source& y, int m, double rate, double hz) noexcept
{
    const double coeff = 2.0 * std::cos (twoPi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < m; ++i)
    {
        const double windowed = y[i] * (0.5 - 0.5 * std::cos (twoPi * i / m));
        const double s0 = windowed + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// One pass of detectFundamental over the m samples of y. 0 = the pass failed.
template <typename Source>
float fundamentalPass (const Source& y, int m, double rate) noexcept
{
    constexpr int longestLag = 510;

    const int lo = truncated (rate / 180.0);
    const int hi = std::min ({ roundedUp (rate / 24.0), truncated (m / 2.75), longestLag });
    if (lo < 1 || hi < lo)
        return 0.0f;

    std::array<double, longestLag + 3> r {};
    auto at = [&] (int lag) { return r[(std::size_t) (lag - (lo - 1))]; };

    for (int lag = lo - 1; lag <= hi + 1; ++lag)
        r[(std::size_t) (lag - (lo - 1))] = correlation (y, 0, lag, m - lag);

    auto isPeak = [&] (int lag) { return at (lag) >= at (lag - 1) && at (lag) > at (lag + 1); };

    double best = 0.0;
    for (int lag = lo; lag <= hi; ++lag)
        if (isPeak (lag))
            best = std::max (best, at (lag));

    if (best < 0.92)
        return 0.0f;

    // A periodic bass correlates about as well at two and three periods as at
    // one; the shortest near-best period keeps the detector from reading an
    // octave (or a twelfth) low.
    int tau = lo;
    while (tau < hi && ! (isPeak (tau) && at (tau) >= best - 0.012))
        ++tau;

    // The whole window must repeat at tau, at its start as well as at its end.
    const int half = (m - tau) / 2;
    if (correlation (y, 0, tau, half) < 0.89 || correlation (y, m - half - tau, m - half, half) < 0.89)
        return 0.0f;

    const double delta = parabolaOffset (at (tau - 1), at (tau), at (tau + 1));

    // A sliding note has a different period at the start than at the end.
    const double early = localLag (y, tau, half, 0);
    const double late = localLag (y, tau, half, m - half - tau);
    if (! (early > 0.0 && late > 0.0) || ! (centsBetween (early, late) <= 48.0))
        return 0.0f;

    double period = tau + delta;
    for (const double step : { 0.1, 0.01 })
    {
        const double centre = fractionalCorrelation (y, m, tau, period);
        const double below = fractionalCorrelation (y, m, tau, period - step);
        const double above = fractionalCorrelation (y, m, tau, period + step);
        const double kappa = std::clamp ((above - below) * 0.5 / std::max (2.0 * centre - below - above, 1.0e-12), -1.0, 1.0);
        period += step * kappa;
    }

    const float hz = (float) (rate / period);
    if (! (hz >= fundamentalMinHz && hz <= fundamentalMaxHz))
        return 0.0f;

    // The fundamental itself must be there: a clear spectral peak, not buried
    // under a harmonic. Without this the autocorrelation would name a missing
    // fundamental, and a bright bass whose period falls between two samples
    // would sometimes be read several periods long, at a sub-multiple where
    // the capture's aliasing leaves a little power. The lag range spans
    // hi / lo periods of the highest note, so every harmonic such a misreading
    // could hide behind is compared, not only the second and third.
    const double bin = rate / m;
    const double power = goertzelPower (y, m, rate, hz);
    const double sides = std::max (goertzelPower (y, m, rate, hz - bin), goertzelPower (y, m, rate, hz + bin));

    double harmonics = 0.0;
    const int highest = std::max (3, hi / lo);
    for (int k = 2; k <= highest && (k <= 3 || k * (double) hz < rate * 0.5); ++k)
        harmonics = std::max (harmonics, goertzelPower (y, m, rate, k * (double) hz));

    if (power > 1.3 * sides && power > 0.006 * harmonics)
        return hz;

    return 0.0f;
}

template <typename Source>
float detectFundamentalIn (const Source& x, int n, float rate) noexcept
{
    const double r = rate;
    if (! std::isfinite (r) || r < 1000.0 || n <= 0 || n < r * 0.08)
        return 0.0f;

    // The first 18 ms hold a kick's click or a note's attack, never its pitch.
    const int skip = truncated (r * 0.018);

    float peak = 0.0f;
    for (int i = skip; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));

    if (! (peak >= 0.0005f))
        return 0.0f;

    // A decayed tail is mostly noise; it is left out of every pass.
    const float tailLevel = std::max (0.025f * peak, 0.0003f);
    int end = n;
    while (end > skip && std::abs (x[end - 1]) < tailLevel)
        --end;

    const int available = end - skip;

    for (const double seconds : { 0.15, 0.095 })
    {
        const int m = std::min (truncated (r * seconds), available);
        if (m < r * 0.06)
            return 0.0f;

        const LaterSamples<Source> y { x, end - m };
        const float hz = fundamentalPass (y, m, r);
        if (hz > 0.0f)
            return hz;
    }

    return 0.0f;
}
} // namespace

//==============================================================================
float estimateWindowPitch (const float* x, int n, float rate, float fminHz, float fmaxHz) noexcept
{
    if (x == nullptr)
        return 0.0f;
    return yinPitch (PlainSamples { x }, n, rate, fminHz, fmaxHz);
}

float estimateSettledPitch (const float* x, int n, float rate, float fminHz, float fmaxHz) noexcept
{
    if (const float whole = estimateWindowPitch (x, n, rate, fminHz, fmaxHz); whole > 0.0f || x == nullptr)
        return whole;
    const int half = n / 2;
    return estimateWindowPitch (x + (n - half), half, rate, fminHz, fmaxHz);
}

float estimateWindowPitch (const ScopeSample* frames, int n, float ScopeSample::*channel,
                           float rate, float fminHz, float fmaxHz) noexcept
{
    if (frames == nullptr || channel == nullptr)
        return 0.0f;
    return yinPitch (ChannelSamples { frames, channel }, n, rate, fminHz, fmaxHz);
}

float detectFundamental (const float* x, int n, float rate) noexcept
{
    if (x == nullptr)
        return 0.0f;
    return detectFundamentalIn (PlainSamples { x }, n, rate);
}

float detectFundamental (const ScopeSample* frames, int n, float ScopeSample::*channel, float rate) noexcept
{
    if (frames == nullptr || channel == nullptr)
        return 0.0f;
    return detectFundamentalIn (ChannelSamples { frames, channel }, n, rate);
}

int midiNoteNumber (float hz) noexcept
{
    if (! (hz > 0.0f) || ! std::isfinite (hz))
        return -1;
    return (int) std::lround (12.0 * std::log2 ((double) hz / 440.0) + 69.0);
}

//==============================================================================
float stepFundamentalSearch (FundamentalSearch& search, const FundamentalSearchInput& input,
                             const CaptureSlot* ring) noexcept
{
    constexpr int windowCapacity = 1024;
    const uint64_t span = (uint64_t) captureReadSpan;
    const uint64_t writePos = input.writePos;
    const double rate = std::isfinite (input.captureRate) ? (double) input.captureRate : 0.0;

    const int window = std::max (0, truncated (rate * 0.132));
    const int hop = std::max (0, truncated (rate * 0.02));

    // A restart, a first run, or a search that fell so far behind that its
    // audio is about to be overwritten: begin again on the newest audio, but
    // never on audio from before the restart.
    if (input.generation != search.searchGeneration || search.anchor == 0 || search.anchor + span < writePos)
    {
        search.searchGeneration = input.generation;
        search.anchor = std::max (input.searchStart, writePos > span ? writePos - span : 0) + (uint64_t) window;
        search.previousEstimate = 0.0f;
    }

    if (writePos < search.anchor || window > windowCapacity || hop == 0 || ring == nullptr)
        return 0.0f;

    float samples[windowCapacity];

    for (;;)
    {
        const uint64_t first = search.anchor - (uint64_t) window;
        for (int i = 0; i < window; ++i)
            samples[i] = ring[(first + (uint64_t) i) % (uint64_t) captureRingSize].bassDry;

        const float hz = detectFundamental (samples, window, (float) rate);

        // Two windows 20 ms apart that agree within 12 cents: a held note.
        if (hz > 0.0f && search.previousEstimate > 0.0f && centsBetween (hz, search.previousEstimate) < 12.0)
            return (hz + search.previousEstimate) / 2.0f;

        search.anchor += (uint64_t) hop;
        search.previousEstimate = hz;

        if (search.anchor > writePos)
            return 0.0f;
    }
}
} // namespace Quillon
