#include "analysis/KickShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillon
{
namespace
{
constexpr float rate = 4000.0f;
constexpr float framesPerStep = rate * 0.42f / 255.0f; // about 6.59
constexpr float releaseStep = 1.0f / 42.0f;

// kickPeak values: `level` for the first loudFrames frames, then an
// exponential decay towards `tail` (a fraction of level).
std::vector<float> kickLevels (int count, float level, int loudFrames, double decayMs, float tail = 0.0f)
{
    std::vector<float> x ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        if (i < loudFrames)
            x[(size_t) i] = level;
        else
        {
            const double t = (i - loudFrames) / (double) rate;
            const double decayed = decayMs > 0.0 ? std::exp (-t * 1000.0 / decayMs) : 0.0;
            x[(size_t) i] = (float) (level * (tail + (1.0 - tail) * decayed));
        }
    }
    return x;
}

KickShapeTable filled (float value)
{
    KickShapeTable t;
    t.fill (value);
    return t;
}

TEST (KickShape, TooQuietAKickLeavesTheTableAlone)
{
    struct Case
    {
        float peak;
        bool taken;
    };
    for (const auto& c : { Case { 0.007f, false }, Case { 0.0079f, false }, Case { 0.008f, true }, Case { 0.5f, true } })
    {
        auto shape = filled (0.25f);
        const auto levels = kickLevels (800, c.peak, 40, 20.0);
        EXPECT_EQ (followKickShape (levels.data(), (int) levels.size(), rate, shape), c.taken) << c.peak;
        if (! c.taken)
            EXPECT_EQ (shape, filled (0.25f)) << c.peak;
        else
            EXPECT_EQ (shape[0], 1.0f) << c.peak;
    }

    auto shape = filled (0.25f);
    const float one = 1.0f;
    EXPECT_FALSE (followKickShape (&one, 0, rate, shape));
    EXPECT_FALSE (followKickShape (nullptr, 10, rate, shape));
    EXPECT_EQ (shape, filled (0.25f));
}

TEST (KickShape, TheCurveEndsWhereTheKickIntervalEnds)
{
    // A kick level that never falls: held at full depth until the last five
    // steps fade it, from which point it releases at the bounded rate; after
    // the interval's last step the table is 0.
    struct Case
    {
        int frames, lastStep;
    };
    const Case cases[] = { { 800, 121 },  // 200 ms: the next kick came
                           { 200, 30 },
                           { 1681, 255 }, // the full 0.42 s
                           { 4000, 255 } }; // longer intervals end in the last step

    for (const auto& c : cases)
    {
        KickShapeTable shape;
        const auto levels = kickLevels (c.frames, 0.4f, c.frames, 0.0);
        ASSERT_TRUE (followKickShape (levels.data(), c.frames, rate, shape)) << c.frames;
        ASSERT_EQ ((int) std::min ((c.frames - 1) / framesPerStep, 255.0f), c.lastStep) << "case arithmetic";

        const int n = c.lastStep;
        for (int j = 0; j <= n - 4; ++j)
            ASSERT_EQ (shape[(size_t) j], 1.0f) << c.frames << " frames, step " << j;
        for (int k = 1; k <= 4; ++k)
            EXPECT_NEAR (shape[(size_t) (n - 4 + k)], 1.0f - k * releaseStep, 1e-5f) << c.frames << " frames, step " << n - 4 + k;
        for (int j = n + 1; j < EnvelopeCurve::shapeSize; ++j)
            ASSERT_EQ (shape[(size_t) j], 0.0f) << c.frames << " frames, step " << j;
    }
}

TEST (KickShape, HoldsWhileTheKickIsLoudThenReleasesNoFasterThan42Steps)
{
    // Loud for 30 ms, then gone at once: the duck holds, then falls in a
    // straight line over 42 steps because the kick itself falls faster.
    const auto levels = kickLevels (1600, 0.5f, 120, 0.0);
    KickShapeTable shape;
    ASSERT_TRUE (followKickShape (levels.data(), (int) levels.size(), rate, shape));

    int held = 0;
    while (held < EnvelopeCurve::shapeSize && shape[(size_t) held] == 1.0f)
        ++held;
    EXPECT_GE (held, (int) (120 / framesPerStep)) << "the loud part is held";
    // The follower's 18 ms release keeps the level above the hold threshold for about 11 ms more.
    EXPECT_LE (held, (int) (120 / framesPerStep) + 10) << "and released soon after the kick stops";

    for (int k = 0; held + k < EnvelopeCurve::shapeSize; ++k)
        EXPECT_NEAR (shape[(size_t) (held + k)], std::max (0.0f, 1.0f - (k + 1) * releaseStep), 1e-5f) << "step " << held + k;

    // A kick with a slow decay is followed, never rising and never falling faster.
    const auto slow = kickLevels (1600, 0.5f, 40, 60.0);
    ASSERT_TRUE (followKickShape (slow.data(), (int) slow.size(), rate, shape));
    bool followedTheKick = false;
    for (int j = 1; j < EnvelopeCurve::shapeSize; ++j)
    {
        const float fall = shape[(size_t) (j - 1)] - shape[(size_t) j];
        EXPECT_GE (fall, 0.0f) << "step " << j;
        EXPECT_LE (fall, releaseStep + 1e-6f) << "step " << j;
        if (fall > 0.0f && fall < releaseStep * 0.9f)
            followedTheKick = true;
    }
    EXPECT_TRUE (followedTheKick) << "somewhere the kick's own decay is slower than the release limit";
}

TEST (KickShape, TheNoiseFloorIsDroppedAndTheDecayLifted)
{
    struct Case
    {
        float tail;
        float lowest, highest; // where the curve settles before the final fade
    };
    // A tail under the 2.5 % floor counts as silence; one at 30 % settles
    // above 0.3 because the shape lifts the decay.
    for (const auto& c : { Case { 0.02f, 0.0f, 0.0f }, Case { 0.3f, 0.3f, 0.7f } })
    {
        const auto levels = kickLevels (1600, 0.5f, 40, 10.0, c.tail);
        KickShapeTable shape;
        ASSERT_TRUE (followKickShape (levels.data(), (int) levels.size(), rate, shape));
        const float settled = shape[200];
        EXPECT_GE (settled, c.lowest) << c.tail;
        EXPECT_LE (settled, c.highest) << c.tail;
        EXPECT_FLOAT_EQ (shape[150], settled) << c.tail << ": the tail is steady";
    }
}
} // namespace
TEST (KickShape, SpansTheEnvelopesLength)
{
    // The same kick, loud for 30 ms, laid over envelopes of different lengths:
    // its loud part holds for as many steps as 30 ms is of each.
    const auto levels = kickLevels (2400, 0.5f, 120, 0.0);
    for (float span : { 0.105f, 0.21f, 0.42f, 0.6f })
    {
        KickShapeTable shape;
        ASSERT_TRUE (followKickShape (levels.data(), (int) levels.size(), rate, shape, span)) << span;
        int held = 0;
        while (held < EnvelopeCurve::shapeSize && shape[(size_t) held] == 1.0f)
            ++held;
        const float perStep = rate * span / 255.0f;
        EXPECT_GE (held, (int) (120 / perStep)) << span << " s";
        // and the follower's 18 ms release, about 11 ms of it above the hold level
        EXPECT_LE (held, (int) (120 / perStep) + (int) std::ceil (0.012f * rate / perStep) + 1) << span << " s";
    }
}

} // namespace Quillon
