// What a DAW hears: bypass, ducking under the kick, the bass offset and the
// polarity switch, all through the built bundle.

#include "GridTiming.h"
#include "HostSupport.h"
#include "SteadyPlayHead.h"

#include <cmath>

using namespace HostTest;
using Quillon::Host::RenderOptions;

namespace
{
constexpr double rate = 48000.0;

void set (PluginHost& host, const char* id, const juce::String& value)
{
    juce::String error;
    ASSERT_TRUE (host.setParameter (id, value, error)) << error;
}

// Prepares with `channels` of bass and a kick of `kickChannels` (0: no kick bus).
std::unique_ptr<PluginHost> preparedLumo (int channels, int kickChannels, int blockSize = 512)
{
    auto host = loadLumo (rate, blockSize);

    if (host != nullptr)
    {
        EXPECT_TRUE (host->setLayout (channels, kickChannels));
        host->setNonRealtime (true);
        host->prepare (rate, blockSize);
    }

    return host;
}

double decibels (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace

//==============================================================================
namespace
{
struct BypassCase
{
    int channels;
    int blockSize;
};

void PrintTo (const BypassCase& c, std::ostream* os) { *os << c.channels << " channels, blocks of " << c.blockSize; }

class HostBypass : public ::testing::TestWithParam<BypassCase> {};
} // namespace

TEST_P (HostBypass, OutputIsTheInputDelayedByExactlyTheLatency)
{
    const auto c = GetParam();
    auto host = preparedLumo (c.channels, 2, c.blockSize);
    ASSERT_NE (host, nullptr);

    // Every stage set far from neutral, and a kick playing: bypass must ignore it all.
    set (*host, "depth", "24");
    set (*host, "shift", "5");
    set (*host, "rotation", "90");
    set (*host, "invert", "on");
    host->prepare (rate, c.blockSize);

    const int frames = framesFor (1.0, rate);
    const auto bass = noiseBass (rate, frames, c.channels);
    const auto kick = kickHits (rate, frames, 2, { 0.1, 0.6 });

    RenderOptions options;
    options.blockSize = c.blockSize;
    options.bypass = true;
    options.keepLatency = true;
    const auto out = host->render (bass, &kick, options);

    const int latency = host->latencySamples();
    ASSERT_EQ (out.getNumSamples(), frames + latency);
    EXPECT_NE (host->bypassParameter()->getValue(), 0.0f);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        EXPECT_EQ (out.getMagnitude (ch, 0, latency), 0.0f);

        int mismatches = 0;
        for (int i = 0; i < frames; ++i)
            mismatches += out.getSample (ch, i + latency) != bass.getSample (ch, i) ? 1 : 0;

        EXPECT_EQ (mismatches, 0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Buses, HostBypass, ::testing::Values (BypassCase { 1, 512 }, BypassCase { 2, 333 }),
                          [] (const auto& info) { return std::to_string (info.param.channels) + "ch_block" + std::to_string (info.param.blockSize); });

//==============================================================================
namespace
{
class HostDucking : public ::testing::TestWithParam<float> {};
} // namespace

TEST_P (HostDucking, KickLowersTheBassByUpToTheDepth)
{
    const float depth = GetParam();
    auto host = preparedLumo (1, 1);
    ASSERT_NE (host, nullptr);
    set (*host, "depth", juce::String (depth));

    const int frames = framesFor (2.25, rate);
    const auto bass = sineBass (rate, frames, 1, 55.0, 0.5f);
    const std::initializer_list<double> hits = { 0.25, 0.75, 1.25, 1.75 };
    const auto kick = kickHits (rate, frames, 1, hits);

    host->prepare (rate, 512);
    const auto ducked = host->render (bass, &kick, {});
    host->prepare (rate, 512);
    const auto alone = host->render (bass, nullptr, {}); // sidechain connected, silent

    // Level change right under each kick, and late in the beat once it has gone.
    double under = 0.0, late = 0.0;
    for (const double hit : hits)
    {
        const int onset = framesFor (hit, rate);
        const int window = framesFor (0.04, rate);
        under += decibels (rmsOf (alone, onset, window) / rmsOf (ducked, onset, window)) / (double) hits.size();

        const int lateStart = onset + framesFor (0.40, rate);
        late += decibels (rmsOf (alone, lateStart, window) / rmsOf (ducked, lateStart, window)) / (double) hits.size();
    }

    if (depth == 0.0f)
    {
        EXPECT_NEAR (under, 0.0, 0.01);
    }
    else
    {
        EXPECT_GT (under, 0.6 * depth);
        EXPECT_LE (under, depth + 0.05); // never more than the depth asks for
        EXPECT_LT (late, 0.5 * under);   // the bass comes back between kicks
    }
}

INSTANTIATE_TEST_SUITE_P (Depths, HostDucking, ::testing::Values (0.0f, 6.0f, 12.0f, 24.0f),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "dB"; });

//==============================================================================
namespace
{
class HostBassOffset : public ::testing::TestWithParam<double> {};
} // namespace

TEST_P (HostBassOffset, MovesTheOutputInTime)
{
    const double shiftMs = GetParam();
    auto host = preparedLumo (1, 2);
    ASSERT_NE (host, nullptr);
    set (*host, "shift", juce::String (shiftMs));
    host->prepare (rate, 512);

    const int frames = framesFor (1.0, rate);
    const auto bass = noiseBass (rate, frames, 1);
    const auto out = host->render (bass, nullptr, {}); // latency trimmed: 0 ms would be no move at all

    const int expectedLag = (int) std::lround (shiftMs * rate / 1000.0);
    const int lag = correlationPeakLag (bass, out, framesFor (0.015, rate));
    EXPECT_EQ (lag, expectedLag);

    // A whole-sample offset is a plain delay: the moved bass is the bass itself.
    float largestDifference = 0.0f;
    for (int i = std::max (0, lag); i < std::min (frames, frames + lag); ++i)
        largestDifference = std::max (largestDifference, std::abs (out.getSample (0, i) - bass.getSample (0, i - lag)));

    EXPECT_LT (largestDifference, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Offsets, HostBassOffset, ::testing::Values (5.0, -5.0, 0.0),
                          [] (const auto& info)
                          {
                              const auto ms = (int) info.param;
                              return (ms < 0 ? "minus" : "plus") + std::to_string (std::abs (ms)) + "ms";
                          });

//==============================================================================
TEST (HostPolarity, InvertCrossfadesToTheNegatedBassWithoutAClick)
{
    auto host = preparedLumo (1, 2);
    ASSERT_NE (host, nullptr);

    const int frames = framesFor (1.0, rate);
    const auto bass = sawBass (rate, frames, 1, 55.0, 0.5f);
    const auto reference = host->render (bass, nullptr, {});

    // The same bass again, with the switch flipped from the block at plug-in time `flipAt`.
    const int blockSize = 512;
    const juce::int64 flipAt = 40 * blockSize;
    RenderOptions options;
    options.blockSize = blockSize;
    options.beforeBlock = [&] (juce::int64 blockStart)
    {
        if (blockStart == flipAt)
            set (*host, "invert", "on");
    };

    host->prepare (rate, blockSize);
    const auto flipped = host->render (bass, nullptr, options);

    const int fadeStart = (int) flipAt - host->latencySamples(); // where that block lands in the trimmed output
    const int fade = (int) (0.025 * rate);
    const int fadeEnd = fadeStart + fade + 1;
    ASSERT_GT (fadeStart, 0);

    // Turning +x into -x through a fade g (from +1 to -1) changes a sample step by
    // at most |x| times g's own step: 3 / fade for a smoothstep, pi / fade for a
    // raised cosine. A jump, or a fade much shorter than 25 ms, overshoots that.
    const float fadeSlope = 3.2f / (float) fade;
    float beforeDiff = 0.0f, afterDiff = 0.0f, worstExcess = -1.0f;

    for (int i = 1; i < frames; ++i)
    {
        const float r = reference.getSample (0, i), previousR = reference.getSample (0, i - 1);
        const float f = flipped.getSample (0, i), previousF = flipped.getSample (0, i - 1);

        if (i < fadeStart)
            beforeDiff = std::max (beforeDiff, std::abs (f - r));
        else if (i >= fadeEnd)
            afterDiff = std::max (afterDiff, std::abs (f + r));

        const float allowed = std::abs (r - previousR) + std::abs (previousR) * fadeSlope + 1.0e-6f;
        worstExcess = std::max (worstExcess, std::abs (f - previousF) - allowed);
    }

    EXPECT_LT (beforeDiff, 1.0e-6f);
    EXPECT_LT (afterDiff, 1.0e-6f);
    EXPECT_LE (worstExcess, 0.0f);
}

//==============================================================================
// The grid through the bundle, hosted as a DAW hosts it: a play head moved on
// before every block (of an odd size, so that steps fall anywhere in a block),
// and the latency compensated, so a start heard at a beat is at that beat.
namespace
{
class HostGrid : public ::testing::TestWithParam<GridCase> {};
} // namespace

TEST_P (HostGrid, StartsTheEnvelopeOnEveryStepOfTheHostsSong)
{
    const auto& c = GetParam();
    constexpr int blockSize = 333;
    auto host = preparedLumo (1, 0, blockSize);
    ASSERT_NE (host, nullptr);
    for (const auto& [id, value] : gridSettings (c))
        set (*host, id.toRawUTF8(), value);

    Quillon::Host::SteadyPlayHead head (gridTempo, 0.0, rate);
    host->instance().setPlayHead (&head);

    RenderOptions options;
    options.blockSize = blockSize;
    options.beforeBlock = [&head] (juce::int64 blockStart) { head.moveTo (blockStart); };
    const auto out = host->render (steadyBass(), nullptr, options);
    host->release();
    host->instance().setPlayHead (nullptr);

    expectStartsOnTheGrid (c, out.getReadPointer (0), out.getNumSamples());
}

INSTANTIATE_TEST_SUITE_P (Steps, HostGrid, ::testing::ValuesIn (gridCases),
                          [] (const auto& info) { return std::string (info.param.name); });
