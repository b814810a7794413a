#include "EnvelopeCurve.h"

#include "DspMath.h"

#include <cmath>

namespace Quillon
{
namespace
{
constexpr float fitTolerance = 0.035f;
constexpr int lastStep = EnvelopeCurve::shapeSize - 1;

// Position of t inside the segment [startTime, endTime], held to 0..1. A NaN
// (a zero-length segment hit exactly at its start) counts as the start, so a
// malformed point list can never put a NaN into the table the engine plays.
float segmentFraction (float t, float startTime, float endTime) noexcept
{
    const float u = (t - startTime) / (endTime - startTime);

    if (! (u > 0.0f))
        return 0.0f;

    return u < 1.0f ? u : 1.0f;
}

// Bend +1 stays near the start value and turns late (exponent 8), -1 moves
// early (exponent 1/8), 0 is straight.
float applyBend (float u, float bend) noexcept
{
    if (bend == 0.0f)
        return u;

    return std::pow (u, std::exp2 (3.0f * bend));
}

float smoothstep (float u) noexcept
{
    return u * u * (3.0f - 2.0f * u);
}

float stepTime (int step) noexcept
{
    return (float) step / (float) lastStep;
}
} // namespace

//==============================================================================
void EnvelopeCurve::rebuildShape() noexcept
{
    const int count = pointCount < maxPoints ? pointCount : maxPoints;

    if (count < 2)
        return;

    int k = 1; // end point of the current segment; only ever moves forward

    for (int j = 0; j < shapeSize; ++j)
    {
        const float t = stepTime (j);

        // A point sitting exactly on a step belongs to the segment that ends there.
        while (k + 1 < count && t > points[(size_t) k].time)
            ++k;

        const auto& a = points[(size_t) (k - 1)];
        const auto& b = points[(size_t) k];

        float u = applyBend (segmentFraction (t, a.time, b.time), a.bend);

        if (rounded)
            u = smoothstep (u);

        shape[(size_t) j] = lerp (a.depth, b.depth, u);
    }
}

void EnvelopeCurve::fitPoints() noexcept
{
    // Greedy: keep adding the step that strays furthest from the polyline until
    // every step is within tolerance or the point budget is spent. Ties go to the
    // leftmost step, so the same shape always yields the same points.
    std::array<int, maxPoints> breakpoints {};
    breakpoints[0] = 0;
    breakpoints[1] = lastStep;
    int count = 2;

    while (count < maxPoints)
    {
        float worstError = fitTolerance;
        int worstStep = -1;
        int insertAt = -1;

        for (int seg = 0; seg + 1 < count; ++seg)
        {
            const int i0 = breakpoints[(size_t) seg];
            const int i1 = breakpoints[(size_t) seg + 1];
            const float v0 = shape[(size_t) i0];
            const float v1 = shape[(size_t) i1];

            for (int k = i0 + 1; k < i1; ++k)
            {
                const float straight = lerp (v0, v1, (float) (k - i0) / (float) (i1 - i0));
                const float error = std::abs (shape[(size_t) k] - straight);

                if (error > worstError)
                {
                    worstError = error;
                    worstStep = k;
                    insertAt = seg + 1;
                }
            }
        }

        if (worstStep < 0)
            break;

        for (int i = count; i > insertAt; --i)
            breakpoints[(size_t) i] = breakpoints[(size_t) i - 1];

        breakpoints[(size_t) insertAt] = worstStep;
        ++count;
    }

    points = {};
    pointCount = count;

    for (int i = 0; i < count; ++i)
    {
        const int step = breakpoints[(size_t) i];
        points[(size_t) i] = { stepTime (step), shape[(size_t) step], 0.0f };
    }
}

bool EnvelopeCurve::hasAnyShape() const noexcept
{
    for (float v : shape)
        if (v > 0.0f)
            return true;

    return false;
}

bool EnvelopeCurve::pointsAreValid() const noexcept
{
    if (pointCount < 2 || pointCount > maxPoints)
        return false;

    // Every comparison is written so that a NaN fails it.
    if (! (points[0].time == 0.0f))
        return false;

    for (int i = 0; i < pointCount; ++i)
    {
        const auto& p = points[(size_t) i];

        if (i > 0 && ! (p.time > points[(size_t) i - 1].time))
            return false;

        if (! (p.time <= 1.0f))
            return false;

        if (! (p.depth >= 0.0f && p.depth <= 1.0f))
            return false;

        if (! (p.bend >= -1.0f && p.bend <= 1.0f))
            return false;
    }

    return points[(size_t) pointCount - 1].time == 1.0f;
}

void EnvelopeCurve::setDefaultPoints() noexcept
{
    // A full duck on the kick that falls away linearly by about 256 ms.
    points = {};
    points[0] = { 0.0f, 1.0f, 0.0f };
    points[1] = { 0.61f, 0.0f, 0.0f };
    points[2] = { 1.0f, 0.0f, 0.0f };
    pointCount = 3;
    rebuildShape();
}

//==============================================================================
const std::array<CurvePreset, 10>& curvePresets() noexcept
{
    static const std::array<CurvePreset, 10> presets { {
        { "Flat", false, 2, { 0.0f, 1.0f }, { 0.0f, 0.0f } },
        { "Tight", false, 3, { 0.0f, 0.38f, 1.0f }, { 1.0f, 0.0f, 0.0f } },
        { "Late Return", false, 3, { 0.0f, 0.22f, 1.0f }, { 1.0f, 1.0f, 0.0f } },
        { "Rounded Dip", true, 4, { 0.0f, 0.12f, 0.58f, 1.0f }, { 0.0f, 1.0f, 0.0f, 0.0f } },
        { "Rounded Pump", true, 4, { 0.0f, 0.12f, 0.83f, 1.0f }, { 0.3f, 1.0f, 0.0f, 0.0f } },
        { "Rounded Release", true, 3, { 0.0f, 0.2f, 1.0f }, { 1.0f, 1.0f, 0.0f } },
        { "Offbeat", true, 4, { 0.0f, 0.4f, 0.5f, 1.0f }, { 0.0f, 0.0f, 1.0f, 0.0f } },
        { "Gallop", true, 6, { 0.0f, 0.3f, 0.5f, 0.65f, 0.75f, 1.0f }, { 1.0f, 0.0f, 0.9f, 0.0f, 0.75f, 0.0f } },
        { "Rolling", true, 8, { 0.0f, 0.22f, 0.25f, 0.47f, 0.5f, 0.72f, 0.75f, 1.0f }, { 1.0f, 0.0f, 0.8f, 0.0f, 1.0f, 0.0f, 0.8f, 0.0f } },
        { "Double Dip", true, 4, { 0.0f, 0.42f, 0.5f, 1.0f }, { 1.0f, 0.0f, 1.0f, 0.0f } },
    } };

    return presets;
}

EnvelopeCurve makePresetCurve (int index) noexcept
{
    EnvelopeCurve curve;
    const auto& presets = curvePresets();

    if (index < 0 || index >= (int) presets.size())
        return curve;

    const auto& preset = presets[(size_t) index];
    curve.rounded = preset.rounded;
    curve.pointCount = preset.pointCount;

    for (int i = 0; i < preset.pointCount; ++i)
        curve.points[(size_t) i] = { preset.times[i], preset.depths[i], 0.0f };

    curve.rebuildShape();
    return curve;
}
} // namespace Quillon
