// The status panel: the one-line correction status in every state, and the
// gain-reduction meter's readout, bar and ballistics.

#include "EditorTestSupport.h"
#include "ProcessorFixture.h"
#include "editor/Editor.h"
#include "editor/StatusPainter.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
// Checks the status panel at two levels. Plain calls to the text and bar-width functions pin down
// wording, rounding and limits, while tests with a real Processor and Editor change the
// processor's state, call timerCallback by hand and read the result back through statusInputs().
// The helper here paints the panel and then the meter into an off-screen image of the window's
// design size, so the pixel tests can probe it at design coordinates.
juce::Image paintPanel (const StatusInputs& in)
{
    juce::Image image (juce::Image::RGB, 1148, 965, true);
    juce::Graphics g (image);
    g.fillAll (Palette::background);
    paintStatusPanel (g, in);
    paintGainReductionMeter (g, in.gainReductionDisplay);
    return image;
}
} // namespace

TEST (StatusLine, ReadsTheStateOfTheCorrection)
{
    struct Case
    {
        bool follow, valid, active, drift, residual;
        const char* message;
        const char* expected;
    };
    // The rows fix an order of precedence. With follow off the analysis message passes through
    // untouched, even with every flag set. With follow on the message is ignored: a correction in
    // force without a valid measurement reads as holding, whatever the drift and residual flags
    // say, and drift outranks residual when both are set.
    const Case cases[] = {
        { false, false, false, false, false, "", "" },
        { false, true, true, true, true, "Aligned", "Aligned" },
        { false, false, false, false, false, "Need overlapping signals", "Need overlapping signals" },
        { true, false, false, false, false, "Aligned", "Waiting for stable overlap" },
        { true, true, false, false, false, "", "Applying after kick" },
        { true, true, true, false, false, "", "Tracking" },
        { true, true, true, false, true, "", "Residual phase error" },
        { true, true, true, true, false, "", "Phase drift remains" },
        { true, true, true, true, true, "", "Phase drift remains" },
        { true, false, true, true, true, "", "Holding last correction" },
    };

    for (const auto& c : cases)
    {
        // Built anew for each row, so no flag carries over from the row before.
        StatusInputs in;
        in.followOn = c.follow;
        in.measurementValid = c.valid;
        in.autoCorrectionActive = c.active;
        in.phaseDriftWarning = c.drift;
        in.residualErrorHigh = c.residual;
        in.analysisMessage = c.message;
        EXPECT_EQ (statusLineText (in), c.expected)
            << "follow " << c.follow << " valid " << c.valid << " active " << c.active << " drift " << c.drift
            << " residual " << c.residual;
    }
}

TEST (StatusLine, EditorFeedsItFromTheProcessor)
{
    Processor processor;
    Editor editor (processor);
    EXPECT_EQ (statusLineText (editor.statusInputs()), "") << "follow off, no Analyze yet";

    // No audio has been played, so the analysis has nothing to work on and leaves its message.
    // With follow still off, that message is the line.
    click (editor, "Analyze");
    EXPECT_EQ (statusLineText (editor.statusInputs()), "Need overlapping signals");

    // What the processor holds reaches the line on the editor's next tick.
    setParam (processor, "follow", 1.0f);
    editor.timerCallback();
    EXPECT_EQ (statusLineText (editor.statusInputs()), "Waiting for stable overlap");

    // Validity comes before any correction is in force, which is the only way to see the state
    // between waiting and tracking.
    processor.analysisWorker().setMeasurementValid (true);
    editor.timerCallback();
    EXPECT_EQ (statusLineText (editor.statusInputs()), "Applying after kick");

    putCorrectionInForce (processor, {});
    editor.timerCallback();
    EXPECT_EQ (statusLineText (editor.statusInputs()), "Tracking");

    // The correction stays in force while its measurement is lost, so the line changes to holding
    // rather than back to waiting.
    processor.analysisWorker().setMeasurementValid (false);
    editor.timerCallback();
    EXPECT_EQ (statusLineText (editor.statusInputs()), "Holding last correction");
}

TEST (StatusMeter, ReadoutShowsTheReductionAsANegativeLevel)
{
    // Rounding to one decimal decides the sign: 0.049 rounds to zero and must not show as "-0.0
    // dB", while 0.05 is the first value to read "-0.1 dB".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0.0 dB" }, { 0.049f, "0.0 dB" }, { 0.05f, "-0.1 dB" }, { 6.34f, "-6.3 dB" }, { 12.0f, "-12.0 dB" }, { 30.0f, "-30.0 dB" },
    };
    for (auto [db, text] : cases)
        EXPECT_EQ (gainReductionText (db), text) << db;
}

TEST (StatusMeter, JumpsUpAtOnceAndFallsByATenthPerTick)
{
    Processor processor;
    Editor editor (processor);
    EXPECT_EQ (editor.statusInputs().gainReductionDisplay, 0.0f);

    // Stands in for an audio block reporting its reduction; the displayed value follows at the
    // next timerCallback.
    BlockMeters::Writer (processor.blockMeters()).setGainReductionDb (12.0f);
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.statusInputs().gainReductionDisplay, 12.0f);

    BlockMeters::Writer (processor.blockMeters()).setGainReductionDb (0.0f);
    editor.timerCallback();
    // One tick keeps nine tenths: 12 x 0.9 = 10.8.
    EXPECT_NEAR (editor.statusInputs().gainReductionDisplay, 10.8f, 1.0e-5f);

    // Starts at 1 because the fall to 10.8 was already a tick. 12 x 0.9^52 is about 0.0501, still
    // showing, and the 53rd tick gives about 0.0451, which reads as zero. The limit of 1000 turns
    // a meter that never falls into a failure instead of an endless loop.
    int ticks = 1;
    while (editor.statusInputs().gainReductionDisplay >= 0.05f && ticks < 1000)
    {
        editor.timerCallback();
        ++ticks;
    }
    EXPECT_EQ (ticks, 53) << "about 1.8 s from 12 dB to nothing at 30 ticks a second";
    EXPECT_EQ (gainReductionText (editor.statusInputs().gainReductionDisplay), "0.0 dB");

    // A louder block while falling takes over at once.
    BlockMeters::Writer (processor.blockMeters()).setGainReductionDb (3.0f);
    editor.timerCallback();
    BlockMeters::Writer (processor.blockMeters()).setGainReductionDb (9.0f);
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.statusInputs().gainReductionDisplay, 9.0f);
}

TEST (StatusMeter, BarIsFullAtThirtyDecibelsAndHalfAtFifteen)
{
    EXPECT_FLOAT_EQ (gainReductionBarWidth (30.0f), 296.0f);
    // Beyond 30 dB the bar stays at its full 296 pixels.
    EXPECT_FLOAT_EQ (gainReductionBarWidth (45.0f), 296.0f);
    EXPECT_FLOAT_EQ (gainReductionBarWidth (15.0f), 148.0f);
    EXPECT_FLOAT_EQ (gainReductionBarWidth (0.0f), 0.0f);

    StatusInputs in;
    in.gainReductionDisplay = 15.0f;
    const auto half = paintPanel (in);
    // At 15 dB the fill ends 148 pixels from the bar's left edge at 808. Probing at 140 and 156
    // stays 8 pixels clear of that end on both sides, so a softened edge cannot affect the result.
    EXPECT_LE (colourDistance (half.getPixelAt (808 + 140, 646), Palette::good), 1);
    EXPECT_LE (colourDistance (half.getPixelAt (808 + 156, 646), Palette::insetFill), 1);

    in.gainReductionDisplay = 30.0f;
    const auto full = paintPanel (in);
    EXPECT_LE (colourDistance (full.getPixelAt (808 + 290, 646), Palette::good), 1);
}
