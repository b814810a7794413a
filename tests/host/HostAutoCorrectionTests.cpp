// Auto Phase Correction heard from the host's side: with the correction on, the
// rendered bass lines up with the kick within a few kicks, in every follow mode.

#include "HostSupport.h"

using namespace HostTest;

namespace
{
constexpr double rate = 48000.0;
constexpr double beat = 0.5;
constexpr double bassLateMs = 3.0;

// The kick's tonal part on every beat, and the same tone 3 ms late as the bass.
float tone (double seconds, float level)
{
    if (seconds < 0.0)
        return 0.0f;
    const double t = std::fmod (seconds, beat);
    return level * (float) (std::exp (-t / 0.09) * std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * t));
}

juce::AudioBuffer<float> signal (int frames, double lateMs, float level)
{
    juce::AudioBuffer<float> b (1, frames);
    for (int i = 0; i < frames; ++i)
        b.setSample (0, i, tone ((double) i / rate - lateMs * 0.001, level));
    return b;
}

// Normalised correlation of kick and bass over the first 150 ms of each of the last kicks.
double kickBassCorrelation (const juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& bass, int lastKicks)
{
    const int frames = bass.getNumSamples();
    const int perBeat = (int) (beat * rate);
    double kb = 0, kk = 0, bb = 0;
    for (int k = frames / perBeat - lastKicks; k < frames / perBeat; ++k)
        for (int i = k * perBeat; i < k * perBeat + (int) (0.15 * rate); ++i)
        {
            const double a = kick.getSample (0, i), b = bass.getSample (0, i);
            kb += a * b; kk += a * a; bb += b * b;
        }
    return kb / std::sqrt (kk * bb);
}

class HostAutoCorrection : public ::testing::TestWithParam<const char*> {};
} // namespace

TEST_P (HostAutoCorrection, LinesTheBassUpWithTheKick)
{
    auto host = loadLumo (rate, 512);
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->setLayout (1, 1));
    // Rendered as fast as the machine goes, a real-time render lets kicks pass
    // before their analysis is back, so what it ends up with depends on the
    // machine's speed. Offline, the plug-in waits for each measurement, as it
    // does in a DAW's bounce.
    host->setNonRealtime (true);

    const int frames = (int) (4.0 * rate);
    const auto kick = signal (frames, 0.0, 0.8f);
    const auto bass = signal (frames, bassLateMs, 0.35f);

    host->prepare (rate, 512);
    const auto untouched = host->render (bass, &kick, {});

    juce::String error;
    ASSERT_TRUE (host->setParameter ("followMode", GetParam(), error)) << error;
    ASSERT_TRUE (host->setParameter ("follow", "1", error)) << error;
    host->prepare (rate, 512);
    const auto corrected = host->render (bass, &kick, {});

    const double before = kickBassCorrelation (kick, untouched, 4);
    const double after = kickBassCorrelation (kick, corrected, 4);
    EXPECT_LT (before, 0.95);
    EXPECT_GT (after, 0.99) << "before " << before;
}

INSTANTIATE_TEST_SUITE_P (FollowModes, HostAutoCorrection, ::testing::Values ("Hold", "Beat", "Note"),
                          [] (const auto& info) { return std::string (info.param); });
