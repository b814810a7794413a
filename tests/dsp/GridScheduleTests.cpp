// Where the host's grid starts the envelope, from the play head's plain
// values: a latency after the input sample nearest each step, the same
// whatever the host's block size, once per step, and never while stopped.

#include "engine/GridSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace Quillon;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 576;

// The starts of `total` samples played in blocks of `block`, as samples from
// the first, with the transport each block as a host reports it.
std::vector<int64_t> startsOf (int block, int64_t total, double bpm, double startPpq, const GridPlacement& place,
                               bool playing = true)
{
    GridSchedule grid;
    grid.prepare (rate, latency);
    std::vector<int64_t> all;
    std::vector<int> starts ((size_t) block);
    for (int64_t at = 0; at < total; at += block)
    {
        const int n = (int) std::min<int64_t> (block, total - at);
        HostTransport t { true, playing, bpm, startPpq + (double) at * bpm / (60.0 * rate) };
        const int count = grid.plan (t, place, n, starts.data());
        for (int k = 0; k < count; ++k)
        {
            EXPECT_GE (starts[(size_t) k], 0);
            EXPECT_LT (starts[(size_t) k], n);
            all.push_back (at + starts[(size_t) k]);
        }
    }
    return all;
}
} // namespace

TEST (GridSchedule, StartsALatencyAfterEachStepWhateverTheBlockSize)
{
    // 120 BPM: a beat is 24000 samples. Rate 1/8 with an offset of 1/4 and
    // +10 ms: steps at 12000 k + 24000 + 480, the first of them at 480.
    const GridPlacement place { 2, 2, 10.0f };
    std::vector<int64_t> expected;
    for (int64_t s = 480; s + latency < 60000; s += 12000)
        expected.push_back (s + latency);

    for (const int block : { 1, 7, 333, 512, 4096, 60000 })
    {
        SCOPED_TRACE (block);
        EXPECT_EQ (startsOf (block, 60000, 120.0, 0.0, place), expected);
    }
}

TEST (GridSchedule, FollowsTheSongsPositionAndStaysSilentWhenStopped)
{
    // Starting two and a half beats in, quarters: the next beat is half a beat away.
    const auto fromMidSong = startsOf (512, 30000, 120.0, 2.5, { 1, 0, 0.0f });
    ASSERT_EQ (fromMidSong.size(), 1u);
    EXPECT_EQ (fromMidSong[0], 12000 + latency);

    EXPECT_TRUE (startsOf (512, 60000, 120.0, 0.0, { 3, 0, 0.0f }, false).empty());

    EXPECT_EQ (GridSchedule::statusOf ({ true, true, 120.0, 0.0 }), GridStatus::running);
    EXPECT_EQ (GridSchedule::statusOf ({ true, false, 120.0, 0.0 }), GridStatus::stopped);
    EXPECT_EQ (GridSchedule::statusOf ({ false, true, 0.0, 0.0 }), GridStatus::noTempo);
    // A tempo no host plays is no tempo.
    for (const double bpm : { 0.0, -120.0, 1.0e6, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_EQ (GridSchedule::statusOf ({ true, true, bpm, 0.0 }), GridStatus::noTempo) << bpm;
    EXPECT_DOUBLE_EQ (GridSchedule::stepMs ({ true, true, 120.0, 0.0 }, 3), 125.0);
}
