/*
 * Checks the curve type in both directions: from points to the 256-step table that gets played,
 * and from a table back to points. Tests of the first kind build a curve with curveOf, call
 * rebuildShape and compare the table with a formula evaluated at stepTime. Tests of the second
 * kind fill the table, call fitPoints and use worstDeviation to play the result back. The presets,
 * the default curve and the validity check for points are covered as well.
 */
#include "engine/EnvelopeCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
// Has to agree with the tolerance fitPoints works to: the spike cases below sit exactly on it and
// just above it.
constexpr float fitTolerance = 0.035f;
constexpr float playbackSlack = 1.0e-6f; // float rounding of times in the played-back polyline

// Sets the points only; the table stays as constructed until the caller runs rebuildShape. Points
// that don't fit in the array are dropped, while pointCount still reports the full number.
EnvelopeCurve curveOf (std::vector<CurvePoint> pts, bool rounded = false)
{
    EnvelopeCurve c;
    c.rounded = rounded;
    c.pointCount = (int32_t) pts.size();

    for (size_t i = 0; i < pts.size() && i < c.points.size(); ++i)
        c.points[i] = pts[i];

    return c;
}

// 256 steps span 255 intervals, so step 0 is time 0 and step 255 is exactly 1. Using double keeps
// the expected values clear of float rounding.
double stepTime (int j)
{
    return j / 255.0;
}

// How far the fitted polyline, played back straight, strays from the table it
// was fitted to.
float worstDeviation (const EnvelopeCurve& fitted)
{
    // Works on a copy, since rebuildShape overwrites the table that the result is measured
    // against. Rounding is switched off because the fit is judged as straight segments, even when
    // the curve's own flag is set.
    auto played = fitted;
    played.rounded = false;
    played.rebuildShape();

    float worst = 0.0f;
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        worst = std::max (worst, std::abs (played.shape[(size_t) j] - fitted.shape[(size_t) j]));

    return worst;
}

//==============================================================================
// A full duck falling to nothing over the whole envelope, under each bend and
// interpolation, against the curve a listener is promised: the bend raises the
// segment position to 2^(3 bend), and rounding eases the bent position.
struct SingleSegmentCase
{
    const char* name;
    float bend;
    bool rounded;
};

class SingleSegmentShape : public ::testing::TestWithParam<SingleSegmentCase> {};

TEST_P (SingleSegmentShape, FollowsBendThenRounding)
{
    const auto& param = GetParam();
    auto c = curveOf ({ { 0.0f, 1.0f, param.bend }, { 1.0f, 0.0f, 0.0f } }, param.rounded);
    c.rebuildShape();

    // The ends must be hit exactly; the steps between them get a small allowance for float
    // arithmetic.
    EXPECT_EQ (c.shape[0], 1.0f);
    EXPECT_EQ (c.shape[255], 0.0f);

    // A bend of 1 gives exponent 8, 0.5 gives about 2.83, 0 gives 1 and -1 gives 0.125.
    const double exponent = std::exp2 (3.0 * param.bend);

    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
    {
        double u = std::pow (stepTime (j), exponent);

        // Easing comes after the bend, and the order matters: a bent position of 0.25 eases to
        // 0.0625 * 2.5 = 0.15625. Easing first and bending afterwards would give another curve,
        // which the RoundedAndBent case would reveal.
        if (param.rounded)
            u = u * u * (3.0 - 2.0 * u);

        EXPECT_NEAR (c.shape[(size_t) j], 1.0 - u, 2.0e-6) << "step " << j;
    }
}

// The last argument turns each name into part of the test's name, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P (EnvelopeCurve, SingleSegmentShape,
                          ::testing::Values (SingleSegmentCase { "Straight", 0.0f, false },
                                             SingleSegmentCase { "LateTurn", 1.0f, false },
                                             SingleSegmentCase { "EarlyMove", -1.0f, false },
                                             SingleSegmentCase { "HalfBend", 0.5f, false },
                                             SingleSegmentCase { "Rounded", 0.0f, true },
                                             SingleSegmentCase { "RoundedAndBent", 0.5f, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Compared with EXPECT_EQ, so an unbent segment has to give precisely the float result of 1 - j /
// 255, with no detour through a power that rounds differently.
TEST (EnvelopeCurve, StraightSegmentIsExactlyOneMinusTime)
{
    auto c = curveOf ({ { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    c.rebuildShape();

    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        EXPECT_EQ (c.shape[(size_t) j], 1.0f - (float) j / 255.0f) << "step " << j;
}

TEST (EnvelopeCurve, LateTurnHoldsNearFullDepthAtTheMiddle)
{
    auto c = curveOf ({ { 0.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 0.0f } });
    c.rebuildShape();

    // 128 / 255 is about 0.502, and its eighth power about 0.004, so the table should still be
    // near 0.996 here.
    EXPECT_NEAR (c.shape[128], 1.0 - std::pow (128.0 / 255.0, 8.0), 1.0e-6);
    EXPECT_GT (c.shape[128], 0.99f);
}

TEST (EnvelopeCurve, EachSegmentUsesTheBendOfThePointItStartsAt)
{
    // Up in a straight line to the middle, then a late-turning fall. The middle
    // falls between two steps, so the segment search must not stop short.
    auto c = curveOf ({ { 0.0f, 0.0f, 0.0f }, { 0.5f, 1.0f, 1.0f }, { 1.0f, 0.0f, -1.0f } });
    c.rebuildShape();

    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
    {
        const double t = stepTime (j);
        const double expected = t <= 0.5 ? t / 0.5 : 1.0 - std::pow ((t - 0.5) / 0.5, 8.0);
        EXPECT_NEAR (c.shape[(size_t) j], expected, 2.0e-6) << "step " << j;
    }
}

TEST (EnvelopeCurve, ManyPointsLandOnTheirDepths)
{
    // Points on every eighth step, zig-zagging, so each segment starts and ends
    // on a step and the table must hit every depth exactly.
    std::vector<CurvePoint> pts;
    for (int i = 0; i < 32; ++i)
    {
        // 31 * 8 would be 248, so the last point is moved to step 255 to end at time 1 as a valid
        // curve must.
        const int step = i == 31 ? 255 : i * 8;
        pts.push_back ({ (float) step / 255.0f, (i % 2 == 0) ? 0.25f : 0.75f, 0.0f });
    }

    // Easing maps 0 to 0 and 1 to 1, so the depths at the points have to be the same with and
    // without it.
    for (bool rounded : { false, true })
    {
        auto c = curveOf (pts, rounded);
        c.rebuildShape();

        for (int i = 0; i < 32; ++i)
        {
            const int step = i == 31 ? 255 : i * 8;
            EXPECT_EQ (c.shape[(size_t) step], pts[(size_t) i].depth) << "point " << i << (rounded ? " rounded" : "");
        }
    }
}

TEST (EnvelopeCurve, FewerThanTwoPointsLeaveTheTableAlone)
{
    for (int count : { 0, 1 })
    {
        EnvelopeCurve c;
        // 0.5 serves as a marker: if rebuildShape wrote anything, even zeros, the comparison below
        // would fail.
        c.shape.fill (0.5f);
        c.pointCount = count;
        c.points[0] = { 0.0f, 1.0f, 0.0f };
        c.rebuildShape();

        for (float v : c.shape)
            ASSERT_EQ (v, 0.5f) << count << " points";
    }
}

TEST (EnvelopeCurve, MalformedPointsNeverProduceNaN)
{
    // Not something a producer hands over, but the engine plays whatever table
    // it gets, so a broken list must still give finite values.
    const std::vector<std::vector<CurvePoint>> lists {
        { { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.0f, 0.0f } },   // zero-length segment
        { { 0.0f, 1.0f, 0.0f }, { 0.7f, 0.5f, 0.0f }, { 0.3f, 0.2f, 0.0f }, { 1.0f, 0.0f, 0.0f } },
        { { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 1.0f, 0.5f, 0.0f } },
    };

    // Only finiteness is required; which values a malformed list produces is left open. A
    // zero-length segment is the risky one, since dividing by its length would give infinity or
    // NaN.
    for (size_t n = 0; n < lists.size(); ++n)
    {
        auto c = curveOf (lists[n]);
        c.rebuildShape();

        for (float v : c.shape)
            ASSERT_TRUE (std::isfinite (v)) << "list " << n;
    }

    // A count past the 32 stored points must not send the segment search
    // beyond them (the unused points all sit at time 0, so it would keep going).
    auto runaway = curveOf ({ { 0.0f, 1.0f, 0.0f }, { 0.5f, 0.0f, 0.0f } });
    runaway.pointCount = 1000;
    runaway.rebuildShape();

    for (float v : runaway.shape)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (EnvelopeCurve, PointsBetweenTwoStepsAreAllPassed)
{
    // A blip narrower than one step lies entirely between steps 127 and 128:
    // step 128 must already be on the segment after it, so the blip never
    // reaches the table.
    auto c = curveOf ({ { 0.0f, 0.0f, 0.0f }, { 0.5f, 0.0f, 0.0f }, { 0.5001f, 1.0f, 0.0f },
                        { 0.5002f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    c.rebuildShape();

    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        EXPECT_EQ (c.shape[(size_t) j], 0.0f) << "step " << j;
}

//==============================================================================
TEST (EnvelopeCurve, DefaultIsAFullDuckGoneBy061)
{
    // No rebuildShape here: setDefaultPoints has to fill the table too. 0.61 is 155.55 steps, so
    // the table reaches 0 from step 156 on.
    EnvelopeCurve c;
    c.setDefaultPoints();

    EXPECT_TRUE (c.pointsAreValid());
    EXPECT_EQ (c.pointCount, 3);
    EXPECT_FALSE (c.rounded);

    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
    {
        const double t = stepTime (j);
        EXPECT_NEAR (c.shape[(size_t) j], std::max (0.0, 1.0 - t / 0.61), 2.0e-6) << "step " << j;
    }
}

TEST (EnvelopeCurve, PresetsArePlayableCurves)
{
    std::set<std::string> names;

    for (int i = 0; i < (int) curvePresets().size(); ++i)
    {
        const auto c = makePresetCurve (i);
        const std::string name = curvePresets()[(size_t) i].name;

        EXPECT_TRUE (c.pointsAreValid()) << name;
        // A preset arrives switched off; whoever wants it played sets active.
        EXPECT_FALSE (c.active) << name;
        EXPECT_EQ (c.rounded, curvePresets()[(size_t) i].rounded) << name;
        EXPECT_EQ (c.shape[0], c.points[0].depth) << name;
        EXPECT_EQ (c.shape[255], c.points[(size_t) c.pointCount - 1].depth) << name;

        for (float v : c.shape)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << name;

        EXPECT_FALSE (name.empty());
        names.insert (name);
    }

    // A set drops duplicates, so the sizes agree only if no two presets share a name.
    EXPECT_EQ (names.size(), curvePresets().size());
}

TEST (EnvelopeCurve, PresetIndexOutsideTheMenuGivesTheEmptyCurve)
{
    // 10 must lie outside the menu, so an eleventh preset would make that index valid and this
    // list would need a new value.
    for (int index : { -1, 10, 1000 })
    {
        const auto c = makePresetCurve (index);
        EXPECT_EQ (c.pointCount, 0);
        EXPECT_FALSE (c.hasAnyShape());
    }
}

//==============================================================================
TEST (EnvelopeCurve, FitOfAnEmptyTableIsFlat)
{
    EnvelopeCurve c;
    c.fitPoints();

    ASSERT_EQ (c.pointCount, 2);
    EXPECT_EQ (c.points[0].time, 0.0f);
    EXPECT_EQ (c.points[0].depth, 0.0f);
    EXPECT_EQ (c.points[1].time, 1.0f);
    EXPECT_EQ (c.points[1].depth, 0.0f);
    EXPECT_TRUE (c.pointsAreValid());
}

TEST (EnvelopeCurve, FitOfAStraightTableNeedsOnlyItsEnds)
{
    auto c = curveOf ({ { 0.0f, 0.9f, 0.0f }, { 1.0f, 0.1f, 0.0f } });
    c.rebuildShape();
    // Clears the points the table was made from, so the fit can find the ends only in the table
    // itself.
    c.points = {};
    c.pointCount = 0;
    c.fitPoints();

    ASSERT_EQ (c.pointCount, 2);
    EXPECT_EQ (c.points[0].depth, 0.9f);
    EXPECT_EQ (c.points[1].depth, 0.1f);
}

// A single narrow spike: below the tolerance the fit ignores it, above it the
// fit must catch it.
struct SpikeCase
{
    float height;
    bool caught;
};

class FitSpike : public ::testing::TestWithParam<SpikeCase> {};

TEST_P (FitSpike, IsKeptOnlyAboveTheTolerance)
{
    EnvelopeCurve c;
    // One raised step in a flat table: the line between the ends misses it by exactly its height,
    // so the height alone decides whether a point is added.
    c.shape[100] = GetParam().height;
    c.fitPoints();

    EXPECT_TRUE (c.pointsAreValid());

    if (GetParam().caught)
    {
        EXPECT_GT (c.pointCount, 2);
        EXPECT_LE (worstDeviation (c), fitTolerance + playbackSlack);
    }
    else
    {
        EXPECT_EQ (c.pointCount, 2);
    }
}

// A deviation equal to the tolerance still passes without a new point; only a larger one, such as
// 0.036, brings more points.
INSTANTIATE_TEST_SUITE_P (EnvelopeCurve, FitSpike,
                          ::testing::Values (SpikeCase { 0.03f, false },
                                             SpikeCase { fitTolerance, false },
                                             SpikeCase { 0.036f, true },
                                             SpikeCase { 1.0f, true }));

TEST (EnvelopeCurve, FitFollowsMeasuredShapesWithinTolerance)
{
    std::vector<std::pair<std::string, EnvelopeCurve>> shapes;

    EnvelopeCurve decay;
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        decay.shape[(size_t) j] = (float) std::exp (-6.0 * stepTime (j));
    shapes.emplace_back ("decay", decay);

    EnvelopeCurve wobble;
    // The sine is scaled by 0.5 and fades out around 0.5, so the values stay within the 0 to 1
    // that depths allow.
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        wobble.shape[(size_t) j] = (float) (0.5 + 0.5 * std::sin (12.0 * stepTime (j)) * (1.0 - stepTime (j)));
    shapes.emplace_back ("wobble", wobble);

    for (int i = 0; i < (int) curvePresets().size(); ++i)
        shapes.emplace_back (curvePresets()[(size_t) i].name, makePresetCurve (i));

    for (auto& [name, c] : shapes)
    {
        // Set on purpose although the fit yields straight segments: the flag has to survive the
        // call, as checked below.
        c.rounded = true;
        const auto table = c.shape;
        c.fitPoints();

        EXPECT_TRUE (c.pointsAreValid()) << name;
        EXPECT_LE (worstDeviation (c), fitTolerance + playbackSlack) << name;
        EXPECT_TRUE (c.shape == table) << name << ": the fit must not touch the table";
        EXPECT_TRUE (c.rounded) << name;

        // The tolerance is measured on straight segments, so a leftover bend would alter the curve
        // once it is played.
        for (int i = 0; i < c.pointCount; ++i)
            EXPECT_EQ (c.points[(size_t) i].bend, 0.0f) << name;
    }
}

TEST (EnvelopeCurve, FitOfNoiseStopsAtThePointBudget)
{
    EnvelopeCurve c;
    // A fixed seed and wrapping unsigned arithmetic give the same noise on each run. The upper 24
    // bits fit a float exactly, so the values lie from 0 up to just below 1.
    uint32_t state = 12345;
    for (auto& v : c.shape)
    {
        state = state * 1664525u + 1013904223u;
        v = (float) (state >> 8) / (float) (1u << 24);
    }

    c.fitPoints();

    // Noise would need far more points than the array holds, so the fit has to stop at the limit
    // and still leave a valid list, even though the tolerance is not met.
    EXPECT_EQ (c.pointCount, EnvelopeCurve::maxPoints);
    EXPECT_TRUE (c.pointsAreValid());
}

TEST (EnvelopeCurve, FitReplacesEveryEarlierPoint)
{
    // Stale points beyond the new count would resurface if a later edit grew it.
    auto c = makePresetCurve (8);
    // An all-zero table fits with two points, fewer than the preset may have had, which leaves old
    // entries behind them to be cleared.
    c.shape = {};
    c.fitPoints();

    ASSERT_EQ (c.pointCount, 2);
    for (size_t i = 2; i < c.points.size(); ++i)
        EXPECT_TRUE (c.points[i].time == 0.0f && c.points[i].depth == 0.0f && c.points[i].bend == 0.0f);
}

//==============================================================================
TEST (EnvelopeCurve, HasAnyShapeCountsOnlyValuesAboveZero)
{
    EnvelopeCurve c;
    EXPECT_FALSE (c.hasAnyShape());

    c.shape[17] = -0.5f;
    EXPECT_FALSE (c.hasAnyShape());

    // The test is strictly above zero with no threshold, so even a value far too small to hear
    // counts.
    c.shape[255] = 1.0e-30f;
    EXPECT_TRUE (c.hasAnyShape());
}

struct InvariantCase
{
    const char* name;
    // A plain function pointer, so the lambdas below can't capture anything.
    void (*breakIt) (EnvelopeCurve&);
    bool valid;
};

class PointInvariants : public ::testing::TestWithParam<InvariantCase> {};

TEST_P (PointInvariants, AreChecked)
{
    // The base curve is valid, so a case marked false fails because of its own edit alone. It has
    // three points, indices 0 to 2.
    auto c = curveOf ({ { 0.0f, 1.0f, 0.0f }, { 0.4f, 0.5f, 0.5f }, { 1.0f, 0.0f, 0.0f } });
    GetParam().breakIt (c);
    EXPECT_EQ (c.pointsAreValid(), GetParam().valid);
}

// At namespace scope, where the lambdas can use it without a capture. Comparisons with NaN are
// false, so a check that merely rejects values below or above the limits would let it through; the
// three NaN cases guard against that.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Pairs values on a limit, which must pass, with values just beyond it, which must not.
// TimeGoesBack needs a fourth point: its times are 0, 0.4, 0.3 and 1, so the ends are right and
// only the order is wrong. ThirtyTwoPoints spaces its times by 1/32 and sets the last to 1, since
// 31/32 would fall short.
INSTANTIATE_TEST_SUITE_P (EnvelopeCurve, PointInvariants, ::testing::Values (
    InvariantCase { "Untouched", [] (EnvelopeCurve&) {}, true },
    InvariantCase { "LimitsOfDepthAndBend", [] (EnvelopeCurve& c) { c.points[0].depth = 0.0f; c.points[1].depth = 1.0f; c.points[0].bend = -1.0f; c.points[1].bend = 1.0f; }, true },
    InvariantCase { "ThirtyTwoPoints", [] (EnvelopeCurve& c) { c = curveOf ({}); c.pointCount = 32; for (int i = 0; i < 32; ++i) c.points[(size_t) i] = { i == 31 ? 1.0f : (float) i / 32.0f, 0.5f, 0.0f }; }, true },
    InvariantCase { "OnePoint", [] (EnvelopeCurve& c) { c.pointCount = 1; }, false },
    InvariantCase { "NoPoints", [] (EnvelopeCurve& c) { c.pointCount = 0; }, false },
    InvariantCase { "ThirtyThreePoints", [] (EnvelopeCurve& c) { c.pointCount = 33; }, false },
    InvariantCase { "FirstNotAtZero", [] (EnvelopeCurve& c) { c.points[0].time = 0.0001f; }, false },
    InvariantCase { "LastShortOfOne", [] (EnvelopeCurve& c) { c.points[2].time = 0.9999f; }, false },
    InvariantCase { "LastPastOne", [] (EnvelopeCurve& c) { c.points[2].time = 1.0001f; }, false },
    InvariantCase { "RepeatedTime", [] (EnvelopeCurve& c) { c.points[1].time = 0.0f; }, false },
    InvariantCase { "TimeGoesBack", [] (EnvelopeCurve& c) { c.pointCount = 4; c.points[3] = c.points[2]; c.points[2].time = 0.3f; }, false },
    InvariantCase { "DepthBelowZero", [] (EnvelopeCurve& c) { c.points[1].depth = -0.01f; }, false },
    InvariantCase { "DepthAboveOne", [] (EnvelopeCurve& c) { c.points[1].depth = 1.01f; }, false },
    InvariantCase { "BendPastOne", [] (EnvelopeCurve& c) { c.points[1].bend = 1.01f; }, false },
    InvariantCase { "BendPastMinusOne", [] (EnvelopeCurve& c) { c.points[0].bend = -1.01f; }, false },
    InvariantCase { "NaNTime", [] (EnvelopeCurve& c) { c.points[1].time = nan; }, false },
    InvariantCase { "NaNDepth", [] (EnvelopeCurve& c) { c.points[2].depth = nan; }, false },
    InvariantCase { "NaNBend", [] (EnvelopeCurve& c) { c.points[0].bend = nan; }, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace Quillon
