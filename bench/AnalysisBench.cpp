// How long the analysis thread's work takes. Target on the development machine:
// every call below under 1 ms (the thread must keep up with a kick every 100 ms
// and a pitch step every 16 ms with room to spare).

#include "ProcessorFixture.h"
#include "analysis/PitchDetection.h"

#include <benchmark/benchmark.h>

using namespace Quillon;

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// A processor that has captured a few kicks against a bass 2 ms late.
struct CapturedKicks
{
    Processor processor;

    CapturedKicks()
    {
        processor.prepareToPlay (48000.0, 512);
        test::stopAnalysis (processor);
        test::BlockDriver driver (processor, 48000.0);
        auto hit = [] (double t, float level) {
            t = std::fmod (t, 0.5);
            return t < 0 ? 0.0f : level * (float) (std::exp (-t / 0.09) * std::sin (twoPi * 50.0 * t));
        };
        driver.kick = [hit] (int64_t n) { return hit ((double) n / 48000.0, 0.8f); };
        driver.bass = [hit] (int64_t n) { return hit ((double) n / 48000.0 - 0.002, 0.35f); };
        driver.run (48000 * 2, 512);
    }
};

std::vector<float> sawtooth (int n, float rate, float hz)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.4f * (2.0f * std::fmod ((float) i * hz / rate, 1.0f) - 1.0f);
    return x;
}
} // namespace

static void measureKickWindowFull608 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CapturedKicks captured;
    auto& p = captured.processor;
    const int64_t start = p.kickMailbox().lastKickWindow().start;
    const int32_t length = p.kickMailbox().lastKickWindow().length;
    float focus = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize (p.analysisWorker().measureKickWindow (start, length, true, false, nullptr, focus));
    state.counters["frames"] = length;
    state.counters["target_us"] = 1000;
}
BENCHMARK (measureKickWindowFull608)->Unit (benchmark::kMicrosecond);

static void detectFundamental132ms (benchmark::State& state)
{
    const float rate = 4000.0f;
    const auto x = sawtooth ((int) (rate * 0.132f), rate, 55.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize (detectFundamental (x.data(), (int) x.size(), rate));
    state.counters["target_us"] = 1000;
}
BENCHMARK (detectFundamental132ms)->Unit (benchmark::kMicrosecond);

static void estimateWindowPitch1024 (benchmark::State& state)
{
    const float rate = 4000.0f;
    const auto x = sawtooth (1024, rate, 55.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize (estimateWindowPitch (x.data(), (int) x.size(), rate, windowPitchMinHz, windowPitchMaxHz));
    state.counters["target_us"] = 1000;
}
BENCHMARK (estimateWindowPitch1024)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
