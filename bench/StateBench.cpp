// Saving and restoring the plug-in's state, as a host does on every project save
// and load (and some on every undo step). Target on the development machine:
// a save plus a restore under 1 ms.

#include "ProcessorFixture.h"

#include <benchmark/benchmark.h>

using namespace Quillon;

namespace
{
void stateSaveAndRestore (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Processor p;
    p.prepareToPlay (48000.0, 512);
    test::stopAnalysis (p);
    test::setParam (p, "depth", 9.0f);
    test::setParam (p, "rotation", 40.0f);
    auto c = p.getCurve();
    c.setDefaultPoints();
    c.active = true;
    p.setCurve (c);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    for (auto _ : state)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        benchmark::DoNotOptimize (blob.getData());
    }

    state.counters["bytes"] = (double) saved.getSize();
    state.counters["target_us"] = 1000;
}
} // namespace

BENCHMARK (stateSaveAndRestore)->Unit (benchmark::kMicrosecond);
