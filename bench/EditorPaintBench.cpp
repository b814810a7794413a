// How long one paint of the editor takes, after a render with kicks, into a
// software image of the window's size: 1148 x 965 at 100 % (the argument, in
// per cent) and 2296 x 1930 at 200 %. Target on the development machine:
// under 8 ms (the median) at either size, so the 30 Hz tick costs less than a
// quarter of a core.
//
// JUCE keeps the editor's window, and each control on it, as an image.
// editorFullPaint paints the whole window again and again at one moment, as a
// host's paint does when the window is uncovered: a copy of the kept image.
// scrollingEditorPaint lets the audio run on between paints with the scope
// scrolling; each editor tick repaints what changed, and the window paints
// what was asked to be repainted, as a host's window does: the window the
// editor sits in here gathers those requests and nothing else. So every paint
// draws a new plot (plot_new counts the share of paints that did), the
// envelope marker and the meter, and the other parts when their models
// changed, as on each tick of playback.

#include "EditorTestSupport.h"
#include "WindowedEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Quillon;

namespace
{
constexpr double rate = 48000.0;

// A 60 Hz kick every half second from 0.1 s, as test::kickHits makes them,
// for as long as the audio runs.
float kickEveryHalfSecond (int64_t n)
{
    const int64_t period = (int64_t) (rate * 0.5), first = (int64_t) (rate * 0.1);
    if (n < first)
        return 0.0f;
    const double t = (double) ((n - first) % period) / rate;
    return 0.9f * (float) (std::exp (-t * 1000.0 / 25.0) * std::cos (juce::MathConstants<double>::twoPi * 60.0 * t));
}

struct PaintRig
{
    juce::ScopedJuceInitialiser_GUI juce;
    Processor processor;
    std::unique_ptr<Editor> editor;
    test::BlockDriver driver { processor, rate };
    juce::Image image;

    PaintRig (bool kicksGoOn, int percent)
    {
        processor.prepareToPlay (rate, 480);
        test::setParam (processor, "follow", 1.0f);
        test::setParam (processor, "depth", 9.0f);

        editor = std::make_unique<test::WindowedEditor> (processor);
        editor->setWindowScale (percent / 100.0);
        editor->setVisible (true);
        editor->addToDesktop (0);
        // Opaque, as the image a host window paints into is.
        image = juce::Image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        test::click (*editor, "From Kick");

        if (kicksGoOn)
        {
            driver.kick = kickEveryHalfSecond;
        }
        else
        {
            std::vector<int64_t> hits;
            for (int i = 0; i < 6; ++i)
                hits.push_back ((int64_t) (rate * (0.1 + 0.5 * i)));
            driver.kick = test::kickHits (hits, rate);
        }
        test::playBassLateWithEditorTicking (driver, *editor);
    }

    ~PaintRig()
    {
        editor.reset();
        processor.releaseResources();
    }

    test::RepaintGatheringWindow& window() { return test::gatheringWindow (*editor); }

    // The whole window, as when it is uncovered.
    void paint()
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    // What was asked to be repainted since the last paint, and nothing else.
    void paintWhatChanged() { test::paintWhatWasAsked (*editor, image); }
};
} // namespace

static void editorFullPaint (benchmark::State& state)
{
    PaintRig rig (false, (int) state.range (0));

    for (auto _ : state)
        rig.paint();

    state.counters["target_ms"] = 8;
}
BENCHMARK (editorFullPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond)->UseRealTime();

static void scrollingEditorPaint (benchmark::State& state)
{
    PaintRig rig (true, (int) state.range (0));
    auto settings = rig.processor.getScopeSettings();
    settings.kickSync = false;
    rig.processor.setScopeSettings (settings);

    // The window as it first shows, so that each paint below draws one tick's changes.
    rig.paint();
    rig.window().toRepaint.clear();

    int64_t paints = 0, newPlots = 0;
    for (auto _ : state)
    {
        // One tick of audio and the editor's tick, outside the timing.
        state.PauseTiming();
        const auto before = rig.editor->scopeModel().picture.plot;
        rig.driver.run (1600);
        rig.editor->timerCallback();
        newPlots += rig.editor->scopeModel().picture.plot != before ? 1 : 0;
        ++paints;
        state.ResumeTiming();

        rig.paintWhatChanged();
    }

    state.counters["target_ms"] = 8;
    state.counters["plot_new"] = paints > 0 ? (double) newPlots / (double) paints : 0.0;
}
BENCHMARK (scrollingEditorPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond)->UseRealTime();
