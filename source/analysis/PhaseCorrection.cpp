// Measuring a kick window of the capture and turning the result into the
// correction in force: by the analysis thread, or once by "Analyze".

#include "shell/Processor.h"

#include "analysis/PhaseMeasurement.h"
#include "engine/DspMath.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
constexpr double attackRise = 4.0; // 6 dB, in energy
} // namespace

Processor::Correction Processor::currentCorrection() const noexcept
{
    if (isAutoCorrectionActive())
    {
        const juce::SpinLock::ScopedLockType lock (correctionLock);
        return { applied.shiftMs, applied.rotationDeg };
    }
    return { shiftParam->load(), rotationParam->load() };
}

Processor::KickMeasurement Processor::measureKickWindow (int64_t start, int32_t length, bool useCurrent, bool ahead,
                                                         const Correction* given, float& focusUsed, bool fromAttack) const
{
    const float rate = captureRate.load();
    const auto window = planMeasureWindow (captureWritePos.load(), start, length, rate);
    if (! window.valid)
        return {};

    // A window must start at a kick's attack: its first stretch at least
    // 6 dB louder in the kick than the stretch before it. One that does not
    // starts on the tail of a kick (a long, low tail can set the onset off
    // again), and lining the bass up with a tail would move it for a part of
    // the kick nobody hears as the hit.
    const auto lead = (int64_t) (rate * 0.03f);
    if (fromAttack && window.start >= lead && window.kickCount >= lead)
    {
        double before = 0.0, after = 0.0;
        for (int64_t i = 0; i < lead; ++i)
        {
            const auto& early = captureRing[(size_t) ((window.start - lead + i) % captureRingSize)];
            const auto& late = captureRing[(size_t) ((window.start + i) % captureRingSize)];
            const double a = ahead ? early.kickIn : early.kickAligned;
            const double b = ahead ? late.kickIn : late.kickAligned;
            before += a * a;
            after += b * b;
        }
        if (! (after >= attackRise * before))
            return {};
    }

    std::vector<float> kick, bass;
    MeasureInput input = measureInputFor (window, ahead, kick, bass);

    if (useCurrent)
    {
        const auto current = given != nullptr ? *given : currentCorrection();
        input.hasCurrent = true;
        input.currentShiftMs = current.shiftMs;
        input.currentRotationDeg = current.rotationDeg;
    }

    const auto r = measureAlignment (input);
    if (! r.valid)
    {
        KickMeasurement nothing;
        nothing.heard = true;
        return nothing;
    }

    // Rounded to the steps of the Bass Offset and Phase Rotation controls: finer
    // than anyone hears, and what one platform's maths library measures then
    // plays exactly as another's does.
    focusUsed = input.focusHz;
    return { clampValue (std::round (r.shiftMs * 100.0f) / 100.0f, -12.0f, 12.0f),
             clampValue (std::round (r.rotationDeg * 10.0f) / 10.0f, 0.0f, 180.0f), true, true };
}

MeasureInput Processor::measureInputFor (const MeasureWindow& window, bool ahead, std::vector<float>& kick,
                                         std::vector<float>& bass) const
{
    kick.resize ((size_t) window.kickCount);
    bass.resize ((size_t) window.bassCount());
    for (int i = 0; i < window.kickCount; ++i)
    {
        const auto& slot = captureRing[(size_t) ((window.start + i) % captureRingSize)];
        kick[(size_t) i] = ahead ? slot.kickIn : slot.kickAligned;
    }
    for (int j = 0; j < window.bassCount(); ++j)
    {
        const auto& slot = captureRing[(size_t) ((window.bassStart() + j) % captureRingSize)];
        bass[(size_t) j] = ahead ? slot.bassIn : slot.bassDry;
    }

    MeasureInput input;
    input.kick = kick.data();
    input.kickCount = window.kickCount;
    input.bass = bass.data();
    input.bassCount = window.bassCount();
    input.pre = window.pre;
    input.post = window.post;
    input.rate = captureRate.load();
    input.polarity = invertParam->load() >= 0.5f ? -1.0f : 1.0f;
    input.focusHz = focusFrequency();
    return input;
}

bool Processor::holdsOnEarlierKick (const MeasuredWindow& earlier, const Correction& candidate, const Correction& inForce) const
{
    if (earlier.start < 0)
        return true;
    const auto window = planMeasureWindow (captureWritePos.load(), earlier.start, earlier.length, captureRate.load());
    if (! window.valid)
        return true;

    std::vector<float> kick, bass;
    AlignmentObjective objective (measureInputFor (window, earlier.ahead, kick, bass));
    if (! objective.isUsable())
        return true;

    // Within a hundredth of a decibel counts as as loud: the same kick again
    // must not refuse the correction that fits it.
    const double framesPerMs = objective.framesPerMs();
    auto summed = [&] (const Correction& c) {
        return objective.summedEnergy ((double) c.shiftMs * framesPerMs, (double) c.rotationDeg);
    };
    const double tolerance = 0.9977; // -0.01 dB
    const double withCandidate = summed (candidate);
    return withCandidate >= tolerance * summed (inForce) && withCandidate >= tolerance * summed ({ 0.0f, 0.0f });
}

bool Processor::holdsOnRecentKicks (const RecentKicks& recent, const Correction& candidate, const Correction& inForce) const
{
    return std::all_of (recent.windows.begin(), recent.windows.end(),
                        [&] (const MeasuredWindow& w) { return holdsOnEarlierKick (w, candidate, inForce); });
}

bool Processor::analyzeNow()
{
    const int64_t a = lastKickWindowStart.load();
    const int32_t n = lastKickWindowLength.load();
    const uint64_t N = captureWritePos.load();
    if (a == -1 || n == 0 || N < (uint64_t) a + (uint64_t) n || N - (uint64_t) a > (uint64_t) captureReadSpan)
        return false;

    const bool follow = followParam->load() >= 0.5f;
    float focus = 0.0f;
    const auto r = measureKickWindow (a, n, follow, false, nullptr, focus);
    if (! r.valid)
    {
        measurementValid = false;
        return false;
    }

    if (follow)
    {
        const juce::SpinLock::ScopedLockType lock (correctionLock);
        postPending ({ r.shiftMs, r.rotationDeg }, focus, false);
        pending.manual = true;
    }
    else
    {
        setParameterAsGesture ("shift", r.shiftMs);
        setParameterAsGesture ("rotation", r.rotationDeg);
    }

    measurementValid = true;
    return true;
}

Processor::DisplayedCorrection Processor::getDisplayedCorrection (int64_t kickStart) const
{
    if (kickStart < 0)
        kickStart = lastKickWindowStart.load();

    const bool follow = followParam->load() >= 0.5f;
    const float fundamental = bassFundamentalHz.load();

    if (! follow)
        return { shiftParam->load(), rotationParam->load(), fundamental > 0.0f ? fundamental : frequencyParam->load(),
                 false, false };

    // The focus is worked out before taking the lock: focusFrequency takes it too.
    const float focus = focusFrequency();
    const bool automatic = autoApplied.load();

    const juce::SpinLock::ScopedLockType lock (correctionLock);
    if (pending.valid && (pending.manual || ! automatic))
        return { pending.shiftMs, pending.rotationDeg, fundamental > 0.0f ? focus : pending.focusHz, true, true };

    DisplayedCorrection shown;
    shown.shiftMs = automatic ? applied.shiftMs : shiftParam->load();
    shown.rotationDeg = automatic ? applied.rotationDeg : rotationParam->load();
    shown.focusHz = focus;
    shown.preview = automatic && kickStart < (int64_t) applied.appliedAt;
    shown.automatic = automatic;
    return shown;
}
} // namespace Quillon
