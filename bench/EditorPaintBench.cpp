// How long one full paint of the editor takes, after a render with kicks, into
// a 1148 x 965 software image. Target on the development machine: under 8 ms
// (the median), so the 30 Hz tick costs less than a quarter of a core.

#include "ProcessorFixture.h"
#include "editor/Editor.h"

#include <benchmark/benchmark.h>

using namespace Quillon;

static void editorFullPaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = 48000.0;

    Processor processor;
    processor.prepareToPlay (rate, 480);
    test::setParam (processor, "follow", 1.0f);
    test::setParam (processor, "depth", 9.0f);

    Editor editor (processor);
    editor.fromKickClicked();

    test::BlockDriver driver (processor, rate);
    std::vector<int64_t> hits;
    for (int i = 0; i < 6; ++i)
        hits.push_back ((int64_t) (rate * (0.1 + 0.5 * i)));
    driver.kick = test::kickHits (hits, rate);
    driver.bass = [rate] (int64_t n) {
        return 0.35f * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * ((double) n / rate - 0.002));
    };

    for (int block = 0; block < 300; ++block)
    {
        driver.run (480);
        if (block % 10 == 0)
        {
            processor.analysisPassFinished.wait (50);
            editor.timerCallback();
        }
    }
    editor.timerCallback();

    juce::Image image (juce::Image::ARGB, Editor::editorWidth, Editor::editorHeight, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }

    state.counters["target_ms"] = 8;
    processor.releaseResources();
}
BENCHMARK (editorFullPaint)->Unit (benchmark::kMillisecond)->UseRealTime();
