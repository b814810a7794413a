// Measuring a kick window of the capture and turning the result into the
// correction in force: by the analysis thread, or once by "Analyze".

#include "analysis/AnalysisWorker.h"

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

bool AnalysisWorker::isAutoCorrectionActive() const noexcept
{
    return params.followOn() && corrections.isAutomatic();
}

Correction AnalysisWorker::currentCorrection() const noexcept
{
    if (isAutoCorrectionActive())
    {
        const auto applied = corrections.appliedCorrection();
        return { applied.shiftMs, applied.rotationDeg };
    }
    return { params.shift->load(), params.rotation->load() };
}

float AnalysisWorker::focusFrequency() const noexcept
{
    const float found = fundamental.hz();
    if (found > 0.0f)
        return found;

    if (isAutoCorrectionActive())
        return corrections.appliedCorrection().focusHz;
    return params.frequency->load();
}

AnalysisWorker::KickMeasurement AnalysisWorker::measureKickWindow (int64_t start, int32_t length, bool useCurrent, bool ahead,
                                                         const Correction* given, float& focusUsed, bool fromAttack) const
{
    const float rate = capture.rate();
    const auto window = planMeasureWindow (capture.writePos(), start, length, rate);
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
            const auto& early = capture.at ((uint64_t) (window.start - lead + i));
            const auto& late = capture.at ((uint64_t) (window.start + i));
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

MeasureInput AnalysisWorker::measureInputFor (const MeasureWindow& window, bool ahead, std::vector<float>& kick,
                                         std::vector<float>& bass) const
{
    kick.resize ((size_t) window.kickCount);
    bass.resize ((size_t) window.bassCount());
    for (int i = 0; i < window.kickCount; ++i)
    {
        const auto& slot = capture.at ((uint64_t) (window.start + i));
        kick[(size_t) i] = ahead ? slot.kickIn : slot.kickAligned;
    }
    for (int j = 0; j < window.bassCount(); ++j)
    {
        const auto& slot = capture.at ((uint64_t) (window.bassStart() + j));
        bass[(size_t) j] = ahead ? slot.bassIn : slot.bassDry;
    }

    MeasureInput input;
    input.kick = kick.data();
    input.kickCount = window.kickCount;
    input.bass = bass.data();
    input.bassCount = window.bassCount();
    input.pre = window.pre;
    input.post = window.post;
    input.rate = capture.rate();
    input.polarity = params.inverted() ? -1.0f : 1.0f;
    input.focusHz = focusFrequency();
    return input;
}

bool AnalysisWorker::holdsOnEarlierKick (const MeasuredWindow& earlier, const Correction& candidate, const Correction& inForce) const
{
    if (earlier.start < 0)
        return true;
    const auto window = planMeasureWindow (capture.writePos(), earlier.start, earlier.length, capture.rate());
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

bool AnalysisWorker::holdsOnRecentKicks (const RecentKicks& recent, const Correction& candidate, const Correction& inForce) const
{
    return std::all_of (recent.windows.begin(), recent.windows.end(),
                        [&] (const MeasuredWindow& w) { return holdsOnEarlierKick (w, candidate, inForce); });
}

bool AnalysisWorker::analyzeLastKick (Correction& forParameters, bool& posted)
{
    posted = false;
    const auto window = kicks.lastKickWindow();
    const int64_t a = window.start;
    const int32_t n = window.length;
    const uint64_t N = capture.writePos();
    if (a == -1 || n == 0 || N < (uint64_t) a + (uint64_t) n || N - (uint64_t) a > (uint64_t) captureReadSpan)
        return false;

    const bool follow = params.followOn();
    float focus = 0.0f;
    const auto r = measureKickWindow (a, n, follow, false, nullptr, focus);
    if (! r.valid)
    {
        measurementValid = false;
        return false;
    }

    if (follow)
    {
        CorrectionExchange::Posting posting (corrections);
        posting.postPending ({ r.shiftMs, r.rotationDeg }, focus, false);
        posting.markManual();
        posted = true;
    }
    else
    {
        forParameters = { r.shiftMs, r.rotationDeg };
    }
    return true;
}
} // namespace Quillon
