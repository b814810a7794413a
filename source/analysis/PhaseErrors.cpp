/*
 * Measures how far the bass's phase lies from the kick's at the focus frequency, for one stretch
 * or as an RMS over a whole kick window. The overloads for plain arrays, scope frames and the
 * capture ring wrap their storage in small readers and hand these to two shared templates, so the
 * arithmetic is the same for all three. The window template slides overlapping segments along the
 * kick and runs the single-stretch template twice on each, with the dry and then the aligned bass.
 * A default-constructed result stands for no measurement.
 */
#include "analysis/PhaseErrors.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float segmentPeriods = 0.85f; // half a segment, in periods of the focus
constexpr float hopSeconds = 0.008f;
// Compared with the length of the weighted mean of unit vectors at the error angles. Two equally
// weighted errors of +a and -a give cos a, so 0.9 is crossed at about 26 degrees either side.
constexpr float driftCoherence = 0.9f;

// The three ways the readouts see a signal; each reads sample i of a stretch.
struct ArraySignal
{
    const float* samples;
    float operator() (int i) const noexcept { return samples[i]; }
};

struct ScopeSignal
{
    const ScopeSample* frames;
    float ScopeSample::*field;
    float operator() (int i) const noexcept { return frames[i].*field; }
};

struct RingSignal
{
    const CaptureSlot* ring;
    uint64_t first;
    RelaxedFloat CaptureSlot::*field;
    // Positions count on without wrapping; the modulo finds the slot.
    float operator() (int i) const noexcept { return ring[(first + (uint64_t) i) % (uint64_t) captureRingSize].*field; }
};

template <typename Kick, typename Bass>
FocusPhase focusPhaseOf (const Kick& kick, const Bass& bass, int first, int count, float rate, float focusHz) noexcept
{
    FocusPhase result;
    // Fewer than 3 frames leave the window no weight: with 2, both fall on its zero ends, and with
    // 1 the step below would divide by zero.
    if (count < 3 || ! (rate > 0.0f))
        return result;

    // Both the bin's rotor and the window's cosine advance by one complex
    // multiplication per frame, kept in double so they do not drift.
    const double omega = -2.0 * pi * (double) focusHz / (double) rate;
    // Dividing by count - 1 makes the cosine complete one turn from first to last frame, so the
    // Hann window is 0 at both ends and 1 in the middle.
    const double windowStep = 2.0 * pi / (double) (count - 1);
    const double rotorStepRe = std::cos (omega), rotorStepIm = std::sin (omega);
    const double windowStepRe = std::cos (windowStep), windowStepIm = std::sin (windowStep);
    double rotorRe = 1.0, rotorIm = 0.0, windowRe = 1.0, windowIm = 0.0;

    float weightSum = 0.0f, kickRe = 0.0f, kickIm = 0.0f, bassRe = 0.0f, bassIm = 0.0f;
    float kickEnergy = 0.0f, bassEnergy = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        // Rounding can carry the recurred cosine slightly above 1, which would give a negative
        // weight without the clamp.
        const float w = std::max (0.0f, 0.5f - 0.5f * (float) windowRe);
        const float k = kick (first + i);
        const float b = bass (first + i);
        const float wk = w * k;
        const float wb = w * b;

        weightSum += w;
        kickRe += wk * (float) rotorRe;
        kickIm += wk * (float) rotorIm;
        bassRe += wb * (float) rotorRe;
        bassIm += wb * (float) rotorIm;
        kickEnergy += wk * k;
        bassEnergy += wb * b;

        // The imaginary part still needs the old real part, so the new one waits in a temporary.
        const double nextRotorRe = rotorRe * rotorStepRe - rotorIm * rotorStepIm;
        rotorIm = rotorRe * rotorStepIm + rotorIm * rotorStepRe;
        rotorRe = nextRotorRe;
        const double nextWindowRe = windowRe * windowStepRe - windowIm * windowStepIm;
        windowIm = windowRe * windowStepIm + windowIm * windowStepRe;
        windowRe = nextWindowRe;
    }

    // The focus bin must hold a fair share of each signal's energy, and a
    // minimum amplitude, or its phase says nothing about the signal.
    const float kickBin = kickRe * kickRe + kickIm * kickIm;
    const float bassBin = bassRe * bassRe + bassIm * bassIm;
    // A sine of amplitude A on the bin has magnitude near A * weightSum / 2, so this floor
    // corresponds to an amplitude of about 0.001. For the share test, a pure sine reaches a ratio
    // of about 0.5 against the 0.045 asked for.
    const float floorBin = 2.5e-7f * weightSum * weightSum;
    // Strict comparisons, negated, also turn away silence (0 > 0) and NaN. Getting past them
    // implies weightSum is above 0, which the division below relies on.
    if (! (kickBin > std::max (0.045f * weightSum * kickEnergy, floorBin))
        || ! (bassBin > std::max (0.045f * weightSum * bassEnergy, floorBin)))
        return result;

    // Multiplying by the conjugate leaves bass phase minus kick phase, positive where the bass
    // leads. The rotor's starting phase cancels, so it can begin at 1 wherever the stretch starts.
    const float crossRe = bassRe * kickRe + bassIm * kickIm; // B conj(K)
    const float crossIm = bassIm * kickRe - bassRe * kickIm;
    result.angleDeg = std::atan2 (crossIm, crossRe) * (float) (180.0 / pi);
    // Dividing by the squared window sum makes weights comparable between segments of different
    // length; two sines of amplitude 0.5 on the bin give about 0.0625.
    result.weight = std::hypot (crossRe, crossIm) / (weightSum * weightSum);
    return result;
}

template <typename Kick, typename Bass>
KickWindowErrors kickWindowErrorsOf (const Kick& kick, const Bass& bassDry, const Bass& bassAligned,
                                     int count, float rate, float focusHz) noexcept
{
    KickWindowErrors result;
    if (! (rate > 0.0f) || ! (focusHz > 0.0f) || count <= 0)
        return result;

    // Segments of 1.7 periods of the focus every 8 ms: long enough for one
    // clean bin, short enough to see the phase move through the kick.
    const int reach = (int) (rate / focusHz * segmentPeriods);
    // At 48 kHz and a 50 Hz focus, reach is 816 frames, half is 408 and hop is 384.
    const int half = reach / 2;
    // A hop of 0 would leave the loop below on one centre for ever.
    const int hop = std::max (1, (int) (rate * hopSeconds));
    if (count < 2 * half)
        return result;

    double beforeWeight = 0.0, residualWeight = 0.0, beforeSquares = 0.0, residualSquares = 0.0;
    double coherenceRe = 0.0, coherenceIm = 0.0;

    // Each centre keeps at least half a reach of frames on both sides. Segments near the ends are
    // clipped, so in the example the first covers frames 0 to 1223 instead of a full 1632.
    for (int centre = half;; centre += hop)
    {
        const int lo = std::max (0, centre - reach);
        const int hi = std::min (centre + reach, count);
        const FocusPhase before = focusPhaseOf (kick, bassDry, lo, hi - lo, rate, focusHz);
        const FocusPhase after = focusPhaseOf (kick, bassAligned, lo, hi - lo, rate, focusHz);

        // Both errors are weighted by how clearly the dry bass shows its
        // phase, so that the two readouts weigh the kick's moments alike.
        beforeWeight += before.weight;
        // Squaring drops the sign, so -170 and +170 degrees count alike.
        beforeSquares += (double) before.weight * before.angleDeg * before.angleDeg;

        // Where the aligned bass shows no clear phase, the segment counts towards the dry error
        // only, so residualWeight can end below beforeWeight.
        if (after.weight > 0.0f)
        {
            const double angle = (double) after.angleDeg * pi / 180.0;
            residualWeight += before.weight;
            residualSquares += (double) before.weight * after.angleDeg * after.angleDeg;
            coherenceRe += before.weight * std::cos (angle);
            coherenceIm += before.weight * std::sin (angle);
        }

        if (count < centre + hop + half)
            break;
    }

    result.beforeWeight = (float) beforeWeight;
    result.residualWeight = (float) residualWeight;
    if (beforeWeight > 0.0)
        result.beforeRms = (float) std::sqrt (beforeSquares / beforeWeight);
    if (residualWeight > 0.0)
    {
        // Errors of 30 and 10 degrees with weights 1 and 3 give sqrt((900 + 300) / 4), about 17.3.
        result.residualRms = (float) std::sqrt (residualSquares / residualWeight);
        // A constant error, however large, has coherence 1 and is not drift; only a spread of
        // angles shortens the mean vector.
        result.drifting = std::hypot (coherenceRe, coherenceIm) / residualWeight < driftCoherence;
    }
    return result;
}

float ScopeSample::*scopeField (BassChannel channel) noexcept
{
    return channel == BassChannel::dry ? &ScopeSample::bassDry : &ScopeSample::bassAligned;
}

RelaxedFloat CaptureSlot::*ringField (BassChannel channel) noexcept
{
    return channel == BassChannel::dry ? &CaptureSlot::bassDry : &CaptureSlot::bassAligned;
}

// Frames of a scope buffer that a stretch may use: none before the start, none past the end.
int availableFrames (const std::vector<ScopeSample>& frames, int firstIndex, int count) noexcept
{
    // The sign is tested first, since a negative index cast to size_t would turn huge.
    if (firstIndex < 0 || (size_t) firstIndex >= frames.size())
        return 0;
    // With 1000 frames, a start at 900 and a count of 300, 100 remain. A negative count passes
    // through, and callers stop on n <= 0.
    return std::min (count, (int) (frames.size() - (size_t) firstIndex));
}
} // namespace

//==============================================================================
FocusPhase focusPhase (const float* kick, const float* bass, int count, float rate, float focusHz) noexcept
{
    // Only the pointers are checked here; both arrays must hold count samples.
    if (kick == nullptr || bass == nullptr)
        return {};
    return focusPhaseOf (ArraySignal { kick }, ArraySignal { bass }, 0, count, rate, focusHz);
}

KickWindowErrors kickWindowErrors (const float* kick, const float* bassDry, const float* bassAligned,
                                   int count, float rate, float focusHz) noexcept
{
    if (kick == nullptr || bassDry == nullptr || bassAligned == nullptr)
        return {};
    return kickWindowErrorsOf (ArraySignal { kick }, ArraySignal { bassDry }, ArraySignal { bassAligned },
                               count, rate, focusHz);
}

//==============================================================================
FocusPhase focusPhase (const std::vector<ScopeSample>& frames, int firstIndex, int count,
                       float rate, float focusHz, BassChannel channel) noexcept
{
    const int n = availableFrames (frames, firstIndex, count);
    if (n <= 0)
        return {};
    // Offset only after availableFrames has confirmed that firstIndex lies inside the buffer.
    const ScopeSample* first = frames.data() + firstIndex;
    return focusPhaseOf (ScopeSignal { first, &ScopeSample::kickAligned }, ScopeSignal { first, scopeField (channel) },
                         0, n, rate, focusHz);
}

FocusPhase localPhaseError (int count, float rate, float focusHz,
                            const std::vector<ScopeSample>& frames, int firstIndex) noexcept
{
    return focusPhase (frames, firstIndex, count, rate, focusHz, BassChannel::aligned);
}

KickWindowErrors kickWindowErrors (int count, float rate, float focusHz,
                                   const std::vector<ScopeSample>& frames, int firstIndex) noexcept
{
    const int n = availableFrames (frames, firstIndex, count);
    if (n <= 0)
        return {};
    const ScopeSample* first = frames.data() + firstIndex;
    return kickWindowErrorsOf (ScopeSignal { first, &ScopeSample::kickAligned },
                               ScopeSignal { first, &ScopeSample::bassDry },
                               ScopeSignal { first, &ScopeSample::bassAligned }, n, rate, focusHz);
}

//==============================================================================
FocusPhase focusPhase (const CaptureSlot* ring, uint64_t firstPosition, int count,
                       float rate, float focusHz, BassChannel channel) noexcept
{
    // Unlike the scope version, count is not shortened: the reader wraps instead, so a count above
    // captureRingSize would read slots twice.
    if (ring == nullptr)
        return {};
    return focusPhaseOf (RingSignal { ring, firstPosition, &CaptureSlot::kickAligned },
                         RingSignal { ring, firstPosition, ringField (channel) }, 0, count, rate, focusHz);
}

FocusPhase localPhaseError (int count, float rate, float focusHz, const CaptureSlot* ring, uint64_t firstPosition) noexcept
{
    return focusPhase (ring, firstPosition, count, rate, focusHz, BassChannel::aligned);
}

KickWindowErrors kickWindowErrors (int count, float rate, float focusHz, const CaptureSlot* ring, uint64_t firstPosition) noexcept
{
    if (ring == nullptr)
        return {};
    // Both basses share one reader type and differ only in the member pointer, as the template's
    // single Bass parameter requires.
    return kickWindowErrorsOf (RingSignal { ring, firstPosition, &CaptureSlot::kickAligned },
                               RingSignal { ring, firstPosition, &CaptureSlot::bassDry },
                               RingSignal { ring, firstPosition, &CaptureSlot::bassAligned }, count, rate, focusHz);
}
} // namespace Quillon
