/*
 * Turns captured audio into plain data that can be compared and drawn. planEnvelopeBackdrop copies
 * the newest frames, chooses the range to show (one envelope run, or the stretch after the last
 * kick), gives each frame an x and builds a level lane per button that is on. A plan that ends
 * early keeps shown false and the marker at -1. The equality tests compare exact values, so a
 * caller can tell whether two models differ.
 */
#include "EnvelopeModel.h"

#include "shell/Processor.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
using namespace EnvelopeGeometry;

float largest (const std::vector<float>& v)
{
    return v.empty() ? 0.0f : *std::max_element (v.begin(), v.end());
}

void scaleLane (std::vector<float>& lane, float scale)
{
    for (auto& v : lane)
        v = std::min (v * scale, 1.0f);
}

bool samePoint (const CurvePoint& a, const CurvePoint& b) noexcept
{
    return a.time == b.time && a.depth == b.depth && a.bend == b.bend;
}
} // namespace

//==============================================================================
EnvelopeRun findEnvelopeRun (const std::vector<ScopeSample>& frames, int m)
{
    const auto phase = [&] (int i) { return frames[(size_t) i].curvePhase; };
    // Back over a run while the phase keeps falling towards its start.
    const auto runStart = [&] (int last) {
        // Frames with a negative phase belong to no run. Equal neighbours do, so a phase that
        // holds still does not split one.
        int k = last;
        while (k > 0 && phase (k - 1) >= 0.0f && phase (k - 1) <= phase (k))
            --k;
        return k;
    };

    EnvelopeRun run;
    int o = (int) frames.size() - 1;
    while (o >= 0 && phase (o) < 0.0f)
        --o;
    if (o < 0)
        return run;

    int a = runStart (o);

    if (phase (o) < 0.98f)
    {
        int j = a - 1;
        while (j >= 0 && phase (j) < 0.0f)
            --j;

        if (j >= 0)
        {
            const int k = runStart (j);
            const int length = j - k + 1;
            // With m = 1000 an earlier run of 950 to 1050 frames qualifies. One recorded at
            // another length, or cut off early, fails, and the unfinished run stays chosen.
            if (phase (j) > 0.97f && phase (k) < 0.01f && std::abs (length - m) <= 0.05 * m)
            {
                a = k;
                o = j;
            }
        }
    }

    run.found = true;
    run.first = a;
    run.last = o;
    return run;
}

std::vector<float> backdropLane (const std::vector<ScopeSample>& frames, float ScopeSample::*signal, int first,
                                 int last, float captureRate)
{
    const int count = last - first + 1;
    if (count <= 0)
        return {};

    // The held level falls to 1/e in 30 ms: at 1000 frames a second the factor is exp (-1/30),
    // about 0.967 per frame.
    const float release = std::exp (-1.0f / (captureRate * 0.03f));
    std::vector<float> held ((size_t) count);
    float p = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float v = std::min (std::abs (frames[(size_t) (first + i)].*signal), 1.0f);
        p = std::max (p * release, v);
        held[(size_t) i] = p;
    }

    // Prefix sums keep the average linear in the frame count at any rate.
    std::vector<double> sums ((size_t) count + 1, 0.0);
    for (int i = 0; i < count; ++i)
        sums[(size_t) i + 1] = sums[(size_t) i] + held[(size_t) i];

    const int w = std::max (1, (int) (captureRate * 0.009f));
    std::vector<float> lane ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        // The window shrinks at both ends and the divisor with it, so the outer levels are not
        // pulled down. With w = 9, frame 0 averages frames 0 to 9 and divides by 10.
        const int lo = std::max (i - w, 0), hi = std::min (i + w, count - 1);
        lane[(size_t) i] = (float) ((sums[(size_t) hi + 1] - sums[(size_t) lo]) / (hi - lo + 1));
    }
    return lane;
}

int envelopeSpanFrames (float captureRate, float spanMs) noexcept
{
    return (int) (captureRate * (spanMs / 1000.0f));
}

juce::String gridStatusText (bool gridTrigger, GridStatus status)
{
    if (! gridTrigger)
        return {};
    switch (status)
    {
        case GridStatus::stopped: return "Grid: host stopped";
        case GridStatus::noTempo: return "Grid: no tempo from the host";
        case GridStatus::kickTriggered:
        case GridStatus::running: break;
    }
    return {};
}

BackdropPlan planEnvelopeBackdrop (const Processor& processor, bool active, BackdropLanes lanes, float spanMs)
{
    BackdropPlan plan;
    auto& b = plan.backdrop;
    const auto status = processor.getCaptureStatus();
    if (status.writePos == 0)
        return plan;

    const float R = status.captureRate;
    const int m = envelopeSpanFrames (R, spanMs);
    // Two spans and a little more leave room for a complete run before one under way. At 1000
    // frames a second a 250 ms envelope asks for 508 frames and gets 1200, while a 2000 ms one
    // asks for 4008 and is held to 3300.
    const int span = active ? std::min (std::max (2 * m + 8, (int) (R * 1.2f)), (int) (R * 3.3f)) : 2 * m;

    std::vector<ScopeSample> frames;
    // The test before the subtraction keeps the unsigned position from wrapping below zero. The
    // position returned is used below as that of frames[0].
    const uint64_t first = processor.copyCapture (status, status.writePos > (uint64_t) span ? status.writePos - (uint64_t) span : 0,
                                                  status.writePos, frames);
    const int n = (int) frames.size();
    if (n == 0)
        return plan;

    int a = 0, o = n - 1;
    float marker = processor.envelopePosition.load();
    const float steps = (float) std::max (m, 1);

    if (active)
    {
        const auto run = findEnvelopeRun (frames, m);
        if (! run.found)
            return plan;
        a = run.first;
        o = run.last;
    }
    else if (status.lastOnset >= (int64_t) first && status.lastOnset < (int64_t) first + n)
    {
        // Without an envelope the backdrop starts at the last kick and the
        // marker shows how far the envelope would have played since.
        a = (int) (status.lastOnset - (int64_t) first);
        // Taken before o is trimmed to one span, so it can pass 1: 300 frames after a kick with m
        // = 250 it is 1.2, and the painter then draws no marker.
        marker = (float) (o - a) / steps;
        o = std::min (a + m, o);
    }
    else
    {
        a = std::max (o - m, 0);
    }

    if (o - a + 1 < 2)
        return plan;

    b.shown = true;
    plan.marker = marker;
    b.xs.resize ((size_t) (o - a + 1));
    // An active envelope places frames by phase, so each level sits under the part of the curve it
    // belongs to. Either way x never decreases, which the painter's binary search relies on.
    for (int i = a; i <= o; ++i)
        b.xs[(size_t) (i - a)] = active ? plot.getX() + plot.getWidth() * frames[(size_t) i].curvePhase
                                        : plot.getX() + plot.getWidth() * (float) (i - a) / steps;

    b.kickOn = lanes.kick;
    b.bassInOn = lanes.bassIn;
    b.bassOutOn = lanes.bassOut;
    if (b.kickOn)
        b.kick = backdropLane (frames, &ScopeSample::kickAligned, a, o, R);
    if (b.bassInOn)
        b.bassIn = backdropLane (frames, &ScopeSample::bassAligned, a, o, R);
    if (b.bassOutOn)
        b.bassOut = backdropLane (frames, &ScopeSample::bassOut, a, o, R);

    // The two bass lanes share a scale, so the duck shows as the gap between them.
    scaleLane (b.kick, 0.95f / std::max (largest (b.kick), 0.02f));
    // Peaks of 0.8 in and 0.4 out give a scale of 1.1875 and draw as 0.95 and 0.475. The floor of
    // 0.02 limits the gain to 47.5, so a quieter lane stays short of full height.
    const float bassScale = 0.95f / std::max (std::max (largest (b.bassIn), largest (b.bassOut)), 0.02f);
    scaleLane (b.bassIn, bassScale);
    scaleLane (b.bassOut, bassScale);
    return plan;
}

bool EnvelopeBackdrop::operator== (const EnvelopeBackdrop& o) const
{
    return shown == o.shown && kickOn == o.kickOn && bassInOn == o.bassInOn && bassOutOn == o.bassOutOn
        && xs == o.xs && kick == o.kick && bassIn == o.bassIn && bassOut == o.bassOut;
}

bool sameCurve (const EnvelopeCurve& a, const EnvelopeCurve& b) noexcept
{
    // The points are compared over the whole container, entries past pointCount included, so a
    // leftover value there counts as a difference.
    return a.shape == b.shape && a.pointCount == b.pointCount && a.rounded == b.rounded && a.active == b.active
        && a.onGrid == b.onGrid && std::equal (a.points.begin(), a.points.end(), b.points.begin(), samePoint);
}

bool EnvelopeModel::operator== (const EnvelopeModel& o) const
{
    return backdrop == o.backdrop && sameCurve (curve, o.curve) && highlightedPoint == o.highlightedPoint
        && highlightedSegment == o.highlightedSegment && snapLines == o.snapLines && fileMessage == o.fileMessage
        && gridTrigger == o.gridTrigger && gridMessage == o.gridMessage;
}
} // namespace Quillon
