// The oscilloscope on audio the processor really captured: a render through
// processBlock, then the editor's tick, its scope model and the picture.

#include "EditorTestSupport.h"
#include "GoldenImage.h"
#include "ProcessorFixture.h"

#include "analysis/PhaseMeasurement.h"
#include "editor/Editor.h"
#include "editor/ScopePainter.h"
#include "editor/ScopeModel.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double twoPi = 6.283185307179586;

// A 60 Hz kick every `interval` seconds from `first`, and a bass that is either
// a steady 55 Hz sine or a copy of the kick (for the interaction readouts).
// The rig stops the analysis thread, which would move the focus and the
// correction under the test; the scope is what is being looked at here. The
// editor opens on the first show().
struct ScopeRig : EditorRig
{
    ScopeRig() : EditorRig (false) {}

    void kicksEvery (double first, double interval, int count)
    {
        std::vector<int64_t> starts;
        for (int i = 0; i < count; ++i)
            starts.push_back ((int64_t) ((first + i * interval) * rate48k));
        driver.kick = kickHits (starts, rate48k);
    }

    void sineBass (float amplitude = 0.4f, double hz = 55.0)
    {
        driver.bass = [amplitude, hz] (int64_t n) { return amplitude * (float) std::sin (twoPi * hz * (double) n / rate48k); };
    }

    void render (double seconds) { driver.run ((int64_t) (seconds * rate48k)); }

    Editor& show (float timeZoom, bool kickSync)
    {
        processor.setScopeSettings ({ timeZoom, 1.0f, 1.0f, kickSync });
        if (editor == nullptr)
            editor.reset (dynamic_cast<Editor*> (processor.createEditor()));
        editor->timerCallback();
        return *editor;
    }

    juce::Image snapshot()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }
};

// A kick train under a steady bass, long enough for several complete kick windows.
void standardRender (ScopeRig& rig, double seconds = 2.2)
{
    rig.kicksEvery (0.3, 0.5, 4);
    rig.sineBass();
    rig.render (seconds);
}
} // namespace

//==============================================================================
TEST (ScopeGrid, StepsAndCellsFollowTheZoom)
{
    struct Case
    {
        float zoom;
        double spanMs;
        int stepMs;
        int cells;
    };
    // 75 ms: 10 ms steps and the fewest cells; 2.4 s: 300 ms steps and the most.
    const Case cases[] = { { 8.0f, 75.0, 10, 36 }, { 0.25f, 2400.0, 300, 78 } };

    ScopeRig rig;
    standardRender (rig, 3.2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zoom);
        auto& editor = rig.show (c.zoom, true);
        ASSERT_FALSE (editor.scopeModel().in.frames.empty());

        const auto& picture = editor.scopeModel().picture;
        EXPECT_NEAR (picture.axis.spanMs, c.spanMs, 1e-9);
        EXPECT_EQ (picture.gridStepMs, c.stepMs);
        ASSERT_TRUE (picture.plot.drawable);
        EXPECT_EQ ((int) picture.plot.cells.size(), c.cells);

        // Kick Sync runs from the kick (0 ms) to the end of the span.
        ASSERT_FALSE (picture.frame.grid.empty());
        EXPECT_EQ (picture.frame.grid.front().timeMs, 0);
        EXPECT_EQ (picture.frame.grid.back().timeMs, (int) (c.spanMs / c.stepMs) * c.stepMs);
        EXPECT_EQ ((int) picture.frame.grid.size(), (int) (c.spanMs / c.stepMs) + 1);

        // The lines are really there: one step in, on the plot's top row.
        const auto image = rig.snapshot();
        writePng (image, "scope_zoom_" + juce::String (c.zoom, 2) + ".png");
        const auto& line = picture.frame.grid[1];
        EXPECT_EQ (line.timeMs, c.stepMs);
        EXPECT_EQ (image.getPixelAt (juce::roundToInt (line.x), 148), Palette::gridLine);
        EXPECT_EQ (image.getPixelAt (juce::roundToInt (line.x) + 3, 148), Palette::background);
    }
}

TEST (ScopeGrid, ScrollAtZoomOneShowsTheLastSixHundredMilliseconds)
{
    ScopeRig rig;
    standardRender (rig);
    auto& editor = rig.show (1.0f, false);

    const auto& picture = editor.scopeModel().picture;
    juce::StringArray labels;
    for (const auto& line : picture.frame.grid)
        labels.add (line.label);

    EXPECT_EQ (labels, juce::StringArray ({ "-600 ms", "-500 ms", "-400 ms", "-300 ms", "-200 ms", "-100 ms", "0 ms" }));

    // "Now" sits at the right edge and is the one line drawn brighter.
    const auto image = rig.snapshot();
    writePng (image, "scope_scroll.png");
    EXPECT_NEAR (picture.frame.grid.back().x, ScopePlot::plotX + ScopePlot::plotWidth, 1e-3);
    EXPECT_EQ (image.getPixelAt (juce::roundToInt (picture.frame.grid.back().x), 148), Palette::textMuted);
    EXPECT_EQ (image.getPixelAt (juce::roundToInt (picture.frame.grid[3].x), 148), Palette::gridLine);
}

TEST (ScopeMessages, SayWhatIsMissing)
{
    struct Case
    {
        const char* name;
        bool withKick;
        double kickAt;
        double length;
        bool kickSync;
        const char* message; // nullptr: the traces are drawn
    };
    const Case cases[] = {
        // No sidechain signal at all.
        { "no kick", false, 0.0, 1.5, true, "Select a kick track as the sidechain source in Live" },
        // A kick, but not yet followed by the 600 ms + 18 ms the view needs.
        { "young kick", true, 1.2, 1.5, true, "Waiting for a complete kick window" },
        // Scroll needs no kick.
        { "scroll", false, 0.0, 1.5, false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopeRig rig;
        if (c.withKick)
            rig.kicksEvery (c.kickAt, 1.0, 1);
        rig.sineBass();
        rig.render (c.length);

        auto& editor = rig.show (1.0f, c.kickSync);
        const auto& picture = editor.scopeModel().picture;
        if (c.message == nullptr)
        {
            EXPECT_TRUE (picture.plot.drawable);
            EXPECT_TRUE (picture.plot.message.isEmpty());
            continue;
        }

        EXPECT_FALSE (picture.plot.drawable);
        EXPECT_EQ (picture.plot.message, juce::String (c.message));
        EXPECT_TRUE (picture.plot.cells.empty());
        writePng (rig.snapshot(), juce::String ("scope_message_") + juce::String (c.name).replace (" ", "_") + ".png");
    }
}

//==============================================================================
TEST (ScopeReadouts, ScrollHasNoKickWindowToJudge)
{
    ScopeRig rig;
    standardRender (rig);

    // The same audio in Kick Sync does carry numbers, so Scroll's silence is the rule, not the audio.
    auto& synced = rig.show (1.0f, true);
    const auto inSync = synced.scopeModel().picture;
    ASSERT_TRUE (inSync.hasCoefficient);
    EXPECT_NE (inSync.frame.verdict, ScopeVerdict::lowOverlap);
    EXPECT_TRUE (inSync.frame.readouts.hasBefore);

    auto& scrolling = rig.show (1.0f, false);
    const auto inScroll = scrolling.scopeModel().picture;
    EXPECT_FALSE (inScroll.hasCoefficient);
    EXPECT_EQ (inScroll.frame.verdict, ScopeVerdict::lowOverlap);
    EXPECT_EQ (verdictText (inScroll.frame.verdict), "Low overlap");
    EXPECT_FALSE (inScroll.frame.readouts.hasBefore);
    EXPECT_FALSE (inScroll.frame.readouts.hasResidual);
    EXPECT_FALSE (scrolling.statusInputs().phaseDriftWarning);
    EXPECT_FALSE (scrolling.statusInputs().residualErrorHigh);
}

TEST (ScopeReadouts, ResidualNeedsFourFifthsOfTheBeforeWeight)
{
    struct Case
    {
        float beforeWeight, residualWeight;
        bool drifting;
        float residualRms;
        bool shown;
    };
    const Case cases[] = {
        { 1.0f, 0.8f, true, 35.0f, true },    // exactly four fifths: shown, and it drives both flags
        { 1.0f, 0.79f, true, 35.0f, false },  // just under: hidden, and the flags stay off
        { 1.0f, 1.0f, false, 20.0f, true },   // 20 degrees is not yet "high"
        { 1.0f, 0.0f, false, 0.0f, false },   // nothing measured on the aligned bass
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.residualWeight);
        KickWindowErrors e;
        e.beforeRms = 50.0f;
        e.beforeWeight = c.beforeWeight;
        e.residualWeight = c.residualWeight;
        e.residualRms = c.residualRms;
        e.drifting = c.drifting;

        const auto r = readoutsFor (e);
        EXPECT_TRUE (r.hasBefore);
        EXPECT_EQ (r.hasResidual, c.shown);
        EXPECT_EQ (r.phaseDriftWarning, c.shown && c.drifting);
        EXPECT_EQ (r.residualErrorHigh, c.shown && c.residualRms > 20.0f);
    }

    // On a real kick window the flags the status line reads are the ones the readouts carry.
    ScopeRig rig;
    standardRender (rig);
    auto& editor = rig.show (1.0f, true);
    const auto& picture = editor.scopeModel().picture;
    ASSERT_TRUE (picture.frame.readouts.hasBefore);
    EXPECT_EQ (editor.statusInputs().phaseDriftWarning, picture.frame.readouts.phaseDriftWarning);
    EXPECT_EQ (editor.statusInputs().residualErrorHigh, picture.frame.readouts.residualErrorHigh);
}

TEST (ScopeReadouts, VerdictThresholds)
{
    struct Case
    {
        double c;
        ScopeVerdict verdict;
    };
    const Case cases[] = {
        { -0.5000001, ScopeVerdict::strongCancellation },
        { -0.5, ScopeVerdict::partialCancellation },
        { -0.0500001, ScopeVerdict::partialCancellation },
        { -0.05, ScopeVerdict::neutral },
        { 0.15, ScopeVerdict::neutral },
        { 0.1500001, ScopeVerdict::reinforcing },
    };
    for (const auto& c : cases)
        EXPECT_EQ (verdictFor (true, c.c), c.verdict) << c.c;
    EXPECT_EQ (verdictFor (false, 0.9), ScopeVerdict::lowOverlap);

    // A bass that is the kick itself reinforces it; the same bass with its
    // polarity inverted cancels it.
    for (const bool invert : { false, true })
    {
        SCOPED_TRACE (invert);
        ScopeRig rig;
        rig.kicksEvery (0.3, 0.5, 4);
        rig.driver.bass = rig.driver.kick;
        setParam (rig.processor, "invert", invert ? 1.0f : 0.0f);
        rig.render (2.2);

        auto& editor = rig.show (1.0f, true);
        const auto& picture = editor.scopeModel().picture;
        ASSERT_TRUE (picture.hasCoefficient);
        EXPECT_NEAR (picture.coefficient, invert ? -1.0 : 1.0, 0.05);
        EXPECT_EQ (picture.frame.verdict, invert ? ScopeVerdict::strongCancellation : ScopeVerdict::reinforcing);
        writePng (rig.snapshot(), invert ? "scope_cancelling.png" : "scope_reinforcing.png");
    }
}

//==============================================================================
TEST (ScopeRange, NegativeOffsetStopsShortOfTheLastFrames)
{
    ScopeRig rig;
    standardRender (rig);

    struct Case
    {
        float shiftMs;
        bool cutShort; // the copy ends inside the window (as a copy cut by the ring would)
    };
    const Case cases[] = { { -12.0f, false }, { -12.0f, true }, { 0.0f, true }, { 7.5f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.shiftMs) + (c.cutShort ? " cut short" : ""));
        setParam (rig.processor, "shift", c.shiftMs);
        auto& editor = rig.show (1.0f, true);
        auto inputs = editor.scopeModel().in;

        const double W = 600.0 * inputs.captureRate / 1000.0;
        const double d = (double) inputs.firstFrame - inputs.viewStart;
        if (c.cutShort)
            inputs.frames.resize ((size_t) (W - d) - 10);

        const int n = (int) inputs.frames.size();
        const double k = std::max (-c.shiftMs * inputs.captureRate / 1000.0, 0.0);
        const auto picture = makeScopeModel (inputs).picture;

        ASSERT_TRUE (picture.plot.drawable);
        if (c.cutShort)
            EXPECT_NEAR (picture.plot.endIndex, n - 2 - k, 1e-9); // a negative offset reads k frames ahead
        else
            EXPECT_NEAR (picture.plot.endIndex, W - d, 1e-9);     // the window's end comes first
        EXPECT_NEAR (picture.plot.startIndex, std::max (-d, 0.0), 1e-9);
    }
}

TEST (ScopePreview, RotationBlendsTheAllPassInOverHalfADegree)
{
    ScopeRig rig;
    standardRender (rig);
    setParam (rig.processor, "invert", 1.0f);
    setParam (rig.processor, "shift", 2.5f); // 10 frames at 4000 frames per second
    setParam (rig.processor, "rotation", 0.0f);

    auto& editor = rig.show (1.0f, true);
    const float rate = editor.scopeModel().in.captureRate;
    const auto shown = rig.processor.getDisplayedCorrection (editor.scopeModel().in.kickAnchor);
    ASSERT_FLOAT_EQ (shown.shiftMs * rate / 1000.0f, 10.0f);
    const int offset = 10;

    // The manual view at 0 degrees: the shown bass is the dry bass, 10 frames
    // later and inverted, with no all-pass in it at all.
    const auto painted = editor.scopeModel().picture.plot.frames;
    const int n = (int) painted.size();
    ASSERT_GT (n, 100);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (painted[(size_t) i].bassAligned, -painted[(size_t) juce::jlimit (0, n - 2, i - offset)].bassDry) << i;

    // At 0.25 degrees (a rotation the measurement can propose, finer than the
    // knob's steps) half of the all-pass output is blended in. The all-pass
    // here is the textbook y[i] = a x[i] + x[i-1] - a y[i-1].
    const float rotation = 0.25f;
    const float a = allpassCoefficient (rotation, shown.focusHz, rate);
    auto frames = painted;
    previewCorrection (frames, offset, a, rotation, -1.0f);

    float x1 = 0.0f, y1 = 0.0f, largestMiss = 0.0f, largestEffect = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = painted[(size_t) juce::jlimit (0, n - 2, i - offset)].bassDry;
        const float y = a * x + x1 - a * y1;
        x1 = x;
        y1 = y;
        largestMiss = std::max (largestMiss, std::abs (frames[(size_t) i].bassAligned + 0.5f * (x + y)));
        largestEffect = std::max (largestEffect, 0.5f * std::abs (y - x));
    }
    EXPECT_LT (largestMiss, 1e-5f);
    // Far above the miss: a blend of 0 or 1 would not pass.
    EXPECT_GT (largestEffect, 100.0f * 1e-5f);
}

TEST (ScopePost, ShowsTheDuckedOutput)
{
    ScopeRig rig;
    setParam (rig.processor, "depth", 18.0f);
    setParam (rig.processor, "post", 1.0f);
    standardRender (rig);

    for (const bool follow : { false, true })
    {
        SCOPED_TRACE (follow);
        setParam (rig.processor, "follow", follow ? 1.0f : 0.0f);
        auto& editor = rig.show (1.0f, true);
        const auto& picture = editor.scopeModel().picture;

        EXPECT_EQ (picture.frame.modeWord, "Post Duck");
        EXPECT_EQ (picture.frame.legend, juce::StringArray ({ "Kick", "Bass Out" }));

        bool ducked = false;
        for (const auto& f : editor.scopeModel().picture.plot.frames)
        {
            ASSERT_EQ (f.bassAligned, f.bassOut);
            ducked = ducked || std::abs (f.bassOut) < 0.5f * std::abs (f.bassDry);
        }
        EXPECT_TRUE (ducked); // the output really differs from the input here
    }

    setParam (rig.processor, "post", 0.0f);
    setParam (rig.processor, "follow", 0.0f);
    auto& editor = rig.show (1.0f, true);
    const auto& pre = editor.scopeModel().picture;
    EXPECT_EQ (pre.frame.modeWord, "Manual");
    EXPECT_EQ (pre.frame.legend, juce::StringArray ({ "Kick", "Corrected Bass" }));
}

TEST (ScopeViews, EachViewDraws)
{
    ScopeRig rig;
    standardRender (rig);
    auto& editor = rig.show (2.0f, true);

    for (const int id : { 1, 2, 3 })
    {
        SCOPED_TRACE (id);
        comboBox (editor, "Waveform View").setSelectedId (id, juce::sendNotificationSync);
        const auto& picture = editor.scopeModel().picture;
        ASSERT_TRUE (picture.plot.drawable);

        int measured = 0;
        for (const auto& cell : picture.plot.cells)
            measured += cell.measured ? 1 : 0;
        EXPECT_GT (measured, 0);

        const auto image = rig.snapshot();
        writePng (image, "scope_view_" + juce::String (id) + ".png");

        // Phase Delta draws no waveforms, only its error line in the accent
        // colour; the other two draw the kick in amber.
        int amber = 0, blue = 0;
        for (int y = 150; y < 355; ++y)
            for (int x = 44; x < 1104; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                amber += c.getRed() > c.getBlue() + 60 ? 1 : 0;
                blue += c.getBlue() > c.getRed() + 60 ? 1 : 0;
            }
        if (id == 3)
            EXPECT_EQ (amber, 0);
        else
            EXPECT_GT (amber, 2000);
        EXPECT_GT (blue, 500);
    }
}

// The plot as a user sees it on a kick window: the floor and grid, the phase
// lane, the filled traces with their glow. Its left part holds the kick and
// the bass under it; the grid's labels lie outside the crop.
TEST (ScopeViews, PlotMatchesItsPicture)
{
    ScopeRig rig;
    standardRender (rig);
    rig.show (1.0f, true);

    const auto crop = rig.snapshot().getClippedImage ({ 43, 148, 400, 220 }).createCopy();
    writePicture (crop, "scope-plot");
    EXPECT_TRUE (matchesGolden (crop, "scope-plot", 64, 2.0));
}

// The plot is painted on every tick straight over the last one, and covers
// every pixel of its band itself. So at every window scale, whole ones and
// those whose pixels fall between the design's, a plot painted over an
// earlier picture is the plot painted afresh: nothing of the earlier one
// shows through, under the phase cells' light or anywhere. (JUCE fills the
// last column of a shape whose edge falls on a pixel's edge a hair short of
// whole, so a level or two of the earlier picture may show there.)
TEST (ScopeViews, APlotPaintedOverAnotherIsThePlotPaintedAfresh)
{
    ScopePlot plot;
    plot.view = WaveformView::phaseDelta; // the floor, the light, the lane and the grid; no traces to feed
    plot.drawable = true;
    plot.kickMarker = true;
    plot.kickMarkerX = 300.5f;
    plot.lines = { { 100.3f, false }, { 500.0f, false }, { 800.7f, true } };
    // Runs of measured cells of each colour, unmeasured ones between them,
    // and the first and last cells lit, where the light meets the well.
    const float errors[] = { 10, 10, 40, -90, 0, 0, 5, 70, 30, 30, 12, -60, 0, 25, 25, 100 };
    for (int j = 0; j < 48; ++j)
        plot.cells.push_back ({ j % 7 != 3 && j % 11 != 5, errors[j % 16] });

    const auto band = juce::Rectangle<float> (ScopePlot::plotX, ScopePlot::plotY, ScopePlot::plotWidth, ScopePlot::plotHeight)
                          .getSmallestIntegerContainer();

    for (const float scale : { 0.6f, 0.75f, 1.0f, 1.37f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (scale);
        auto paint = [&] (juce::Colour before) {
            juce::Image image (juce::Image::RGB, (int) std::ceil ((float) band.getRight() * scale) + 1,
                               (int) std::ceil ((float) band.getBottom() * scale) + 1, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.fillAll (before);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.reduceClipRegion (band);
            paintScopePlot (g, plot);
            return image;
        };

        // Over black and over magenta: what shows through differs most.
        const auto afresh = paint (juce::Colours::black);
        const auto over = paint (juce::Colour (0xffff00ff));

        // The band's own pixels: those wholly inside it at this scale.
        const auto scaled = band.toFloat() * scale;
        const auto inside = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (scaled.getX()), (int) std::ceil (scaled.getY()),
                                                                     (int) std::floor (scaled.getRight()),
                                                                     (int) std::floor (scaled.getBottom()));
        int showingThrough = 0;
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
            {
                const auto a = afresh.getPixelAt (x, y), b = over.getPixelAt (x, y);
                const int most = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                             std::abs (a.getBlue() - b.getBlue()) });
                showingThrough += most > 3 ? 1 : 0;
            }
        EXPECT_EQ (showingThrough, 0);
    }
}

//==============================================================================
TEST (ScopeTick, ScrollEdgeGlidesAndSnaps)
{
    const double r = 4000.0;

    // First tick, a capture restart and a jump all land on the target directly.
    EXPECT_DOUBLE_EQ (advanceScrollEdge (-1.0, 8000, 0, r, 0.033), 8000 - 0.055 * r);
    EXPECT_DOUBLE_EQ (advanceScrollEdge (7000.0, 4000, 8000, r, 0.033), 4000 - 0.055 * r);
    EXPECT_DOUBLE_EQ (advanceScrollEdge (7000.0, 12000, 8000, r, 0.033), 12000 - 0.055 * r);

    // In steady play it moves by the elapsed time, nudged towards the target.
    const double edge = 7780.0;
    const double next = advanceScrollEdge (edge, 8000 + 132, 8000, r, 0.033);
    EXPECT_GT (next, edge);
    EXPECT_NEAR (next, edge + r * 0.033, 0.55 * r * 0.033 + 1e-9);

    // A stalled capture never pulls it backwards.
    EXPECT_GE (advanceScrollEdge (8000.0, 8100, 8100, r, 0.033), 8000.0 - 1e-9);
}

TEST (ScopeTick, FrequencyNoteText)
{
    const auto dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);
    EXPECT_EQ (formatFrequencyNote (55.0f, true), "55.0 Hz " + dot + " A1");
    EXPECT_EQ (formatFrequencyNote (261.63f, false), "262 Hz " + dot + " C4");
    EXPECT_EQ (formatFrequencyNote (46.2f, true), "46.2 Hz " + dot + " F#1");
}

// With Auto Phase on, a kick that began before the automatic correction came
// into force is drawn with the bass as that correction will play it; a kick
// that began with it in force is drawn exactly as it played, which includes
// the engine's crossfade into the correction when that was still running. The
// bass is a steady 55 Hz sine, so one second (55 cycles) later the capture
// holds what the settled correction made of the same stretch of bass.
TEST (ScopePreview, AutoPhaseDrawsTheCorrectionOnlyOnAKickThatDidNotPlayWithIt)
{
    struct Case
    {
        const char* what;
        double adoptAtSeconds; // the kick is at 0.3 s, in the capture (12 ms latency later) at 0.312 s
        bool preview;
    };
    const Case cases[] = {
        { "adopted after the kick's view", 1.0, true },
        { "adopted 2 ms before the captured kick, fading in under it", 0.31, false },
    };

    const auto maxDifference = [] (const std::vector<ScopeSample>& a, const std::vector<ScopeSample>& b, int from, int to) {
        float largest = 0.0f;
        for (int i = from; i < to; ++i)
            largest = std::max (largest, std::abs (a[(size_t) i].bassAligned - b[(size_t) i].bassAligned));
        return largest;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopeRig rig;
        setParam (rig.processor, "follow", 1.0f);
        rig.kicksEvery (0.3, 1.0, 1);
        rig.sineBass (0.4f, 55.0);
        rig.render (c.adoptAtSeconds);
        adoptAutomaticCorrection (rig.driver, 2.5f, 90.0f, 55.0f);
        ASSERT_TRUE (rig.processor.correctionExchange().isAutomatic());
        rig.render (2.0 - (double) rig.driver.samplePosition / rate48k);

        auto& editor = rig.show (1.0f, true);
        const auto& model = editor.scopeModel();
        const auto& captured = model.in.frames;
        const auto& picture = model.picture;
        ASSERT_TRUE (picture.plot.drawable);
        EXPECT_EQ (picture.frame.modeWord, c.preview ? "Auto Preview" : "Auto Phase");

        const int n = (int) captured.size();
        const auto oneSecond = (uint64_t) model.in.captureRate;
        std::vector<ScopeSample> settled;
        const auto from = (uint64_t) model.in.firstFrame + oneSecond;
        ASSERT_EQ (rig.processor.copyCapture (rig.processor.getCaptureStatus(), from, from + (uint64_t) n, settled), from);
        ASSERT_EQ ((int) settled.size(), n);

        const int first = (int) std::ceil (picture.plot.startIndex), last = (int) std::floor (picture.plot.endIndex);
        ASSERT_GT (last - first, 100);
        // What the kick played with is visibly not the settled correction...
        ASSERT_GT (maxDifference (captured, settled, first, last), 0.1f);

        if (c.preview) // ...so the preview draws the latter (to 1% of the bass),
            EXPECT_LT (maxDifference (model.picture.plot.frames, settled, first, last), 0.004f);
        else // ...and a kick that played with it is drawn as it played.
            EXPECT_EQ (maxDifference (model.picture.plot.frames, captured, 0, n), 0.0f);
    }
}
