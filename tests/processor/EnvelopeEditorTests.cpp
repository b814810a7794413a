// The envelope editor driven the way a user drives it: mouse events on the
// editor, checked on the curve that reaches the processor.

#include "EditorTestSupport.h"
#include "ProcessorFixture.h"

#include "editor/Editor.h"
#include "editor/EnvelopePainter.h"
#include "editor/EnvelopeEditing.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
namespace geo = EnvelopeGeometry;

EnvelopeCurve curveOf (std::initializer_list<CurvePoint> points, bool active = true)
{
    EnvelopeCurve c;
    for (const auto& p : points)
        c.points[(size_t) c.pointCount++] = p;
    c.active = active;
    c.rebuildShape();
    return c;
}

::testing::AssertionResult samePoints (const EnvelopeCurve& actual, std::initializer_list<CurvePoint> expected,
                                       float tolerance = 1.0e-6f)
{
    if (actual.pointCount != (int) expected.size())
        return ::testing::AssertionFailure() << "point count " << actual.pointCount << ", expected " << expected.size();
    int i = 0;
    for (const auto& e : expected)
    {
        const auto& a = actual.points[(size_t) i];
        if (std::abs (a.time - e.time) > tolerance || std::abs (a.depth - e.depth) > tolerance
            || std::abs (a.bend - e.bend) > tolerance)
            return ::testing::AssertionFailure() << "point " << i << " is (" << a.time << ", " << a.depth << ", " << a.bend
                                                 << "), expected (" << e.time << ", " << e.depth << ", " << e.bend << ")";
        ++i;
    }
    return ::testing::AssertionSuccess();
}

// The shape the engine plays must be the points' own shape after every edit.
::testing::AssertionResult playsItsPoints (const EnvelopeCurve& c)
{
    auto rebuilt = c;
    rebuilt.rebuildShape();
    for (size_t j = 0; j < c.shape.size(); ++j)
        if (rebuilt.shape[j] != c.shape[j])
            return ::testing::AssertionFailure() << "shape step " << j << " is stale";
    return ::testing::AssertionSuccess();
}

bool identical (const EnvelopeCurve& a, const EnvelopeCurve& b)
{
    return a.pointCount == b.pointCount && a.rounded == b.rounded && a.active == b.active && a.shape == b.shape
        && std::memcmp (a.points.data(), b.points.data(), sizeof (a.points)) == 0;
}

//==============================================================================
// A processor with a little captured audio and an open editor.
struct EnvelopeRig : EditorRig
{
    // Mouse gestures in editor pixels.
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 editor.get(), editor.get(), now, pressedAt, now, clicks, dragged);
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        pressedAt = at;
        held = mods;
        editor->mouseDown (event (at, mods));
    }

    void drag (juce::Point<float> to) { editor->mouseDrag (event (to, held, 1, true)); }

    void release (juce::Point<float> at)
    {
        editor->mouseUp (event (at, held.withoutMouseButtons(), 1, at != pressedAt));
    }

    void click (juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        press (at, mods);
        release (at);
    }

    void snapshot (const juce::String& name)
    {
        editor->timerCallback();
        writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), name);
    }

    juce::Point<float> pressedAt;
    juce::ModifierKeys held;
};

const juce::ModifierKeys leftWithAlt { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier };
const juce::ModifierKeys leftWithShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
} // namespace

//==============================================================================
TEST (EnvelopeEditing, FirstClickStartsAFlatEnvelopeWithThePoint)
{
    struct Case
    {
        bool snap;
        float time; // where the point lands
    };
    // Clicked at 0.3 of the envelope: with Snap on that lands on 5/16.
    const Case cases[] = { { true, 5.0f / 16.0f }, { false, 0.3f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.snap);
        EnvelopeRig rig;
        setParam (rig.processor, "snap", c.snap ? 1.0f : 0.0f);
        ASSERT_FALSE (rig.curve().active);
        ASSERT_EQ (rig.curve().pointCount, 0);
        ASSERT_LT (getParam (rig.processor, "depth"), 0.05f);

        rig.click (geo::toScreen (0.3f, 0.5f));

        const auto c1 = rig.curve();
        EXPECT_TRUE (c1.active);
        EXPECT_TRUE (samePoints (c1, { { 0.0f, 0.0f, 0.0f }, { c.time, 0.5f, 0.0f }, { 1.0f, 0.0f, 0.0f } }, 2.0e-6f));
        EXPECT_TRUE (playsItsPoints (c1));
        // An envelope nobody can hear would be a trap: the depth comes up to 9 dB.
        EXPECT_FLOAT_EQ (getParam (rig.processor, "depth"), 9.0f);
        EXPECT_TRUE (rig.editor->envelopeModel().curve.active);
        EXPECT_TRUE (button (*rig.editor, "Undo").isEnabled());
        if (c.snap)
            rig.snapshot ("envelope_first_click.png");
    }
}

TEST (EnvelopeEditing, ClickNextToAPointReshapesItInsteadOfCrowdingIt)
{
    struct Case
    {
        float clickTime;
        std::initializer_list<CurvePoint> result;
    };
    // Points at 0.4 and 0.6: the insertion margin there is 0.004.
    const Case cases[] = {
        { 0.5f, { { 0, 0 }, { 0.4f, 0.2f }, { 0.5f, 0.6f }, { 0.6f, 0.8f }, { 1, 0 } } },
        { 0.403f, { { 0, 0 }, { 0.4f, 0.6f }, { 0.6f, 0.8f }, { 1, 0 } } },
        { 0.597f, { { 0, 0 }, { 0.4f, 0.2f }, { 0.6f, 0.6f }, { 1, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.clickTime);
        EnvelopeRig rig;
        rig.setCurve (curveOf ({ { 0, 0 }, { 0.4f, 0.2f }, { 0.6f, 0.8f }, { 1, 0 } }));

        rig.click (geo::toScreen (c.clickTime, 0.6f));
        EXPECT_TRUE (samePoints (rig.curve(), c.result, 2.0e-6f));
        EXPECT_TRUE (playsItsPoints (rig.curve()));
    }
}

TEST (EnvelopeEditing, DraggedPointStopsShortOfItsNeighbours)
{
    struct Case
    {
        const char* name;
        std::initializer_list<CurvePoint> points;
        int dragged;
        float toX;         // editor x the point is dragged to
        float expectTime;  // where it stops
    };
    const Case cases[] = {
        // A wide gap: 0.004 short of the neighbour.
        { "right", { { 0, 0 }, { 0.4f, 0.2f }, { 0.6f, 0.8f }, { 1, 0 } }, 1, geo::toScreen (0.9f, 0).x, 0.6f - 0.004f },
        // Far outside the plot on the left: still 0.004 after the first point.
        { "left", { { 0, 0 }, { 0.4f, 0.2f }, { 0.6f, 0.8f }, { 1, 0 } }, 1, 2.0f, 0.004f },
        // A narrow gap of 0.01 leaves a quarter of it: 0.0025.
        { "narrow", { { 0, 0 }, { 0.4f, 0.2f }, { 0.405f, 0.5f }, { 0.41f, 0.8f }, { 1, 0 } }, 2, geo::toScreen (0.8f, 0).x, 0.41f - 0.0025f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EnvelopeRig rig;
        const auto start = curveOf (c.points);
        rig.setCurve (start);
        const auto& p = start.points[(size_t) c.dragged];

        rig.press (geo::toScreen (p.time, p.depth));
        rig.drag ({ c.toX, geo::toScreen (0, 0.7f).y });

        // Published while the mouse is still down.
        const auto during = rig.curve();
        EXPECT_NEAR (during.points[(size_t) c.dragged].time, c.expectTime, 1.0e-6f);
        EXPECT_NEAR (during.points[(size_t) c.dragged].depth, 0.7f, 1.0e-5f);
        EXPECT_EQ (during.pointCount, start.pointCount);
        EXPECT_TRUE (during.pointsAreValid());
        EXPECT_TRUE (playsItsPoints (during));

        rig.release ({ c.toX, geo::toScreen (0, 0.7f).y });
        EXPECT_EQ (rig.editor->envelopeModel().highlightedPoint, -1);
    }
}

TEST (EnvelopeEditing, EndPointsKeepTheirTimesWhenDragged)
{
    EnvelopeRig rig;
    rig.setCurve (curveOf ({ { 0, 0.3f }, { 0.5f, 0.5f }, { 1, 0.1f } }));

    rig.press (geo::toScreen (1.0f, 0.1f));
    rig.drag (geo::toScreen (0.7f, 0.9f));
    EXPECT_TRUE (samePoints (rig.curve(), { { 0, 0.3f }, { 0.5f, 0.5f }, { 1, 0.9f } }, 1.0e-5f));
    rig.release (geo::toScreen (0.7f, 0.9f));
}

TEST (EnvelopeEditing, AltDragBendsTheSegmentAndBack)
{
    EnvelopeRig rig;
    rig.setCurve (curveOf ({ { 0, 0.2f, 0.25f }, { 0.5f, 0.6f }, { 1, 0 } }));

    const auto at = geo::toScreen (0.25f, 0.5f);
    rig.press (at, leftWithAlt);

    struct Step
    {
        float dy;
        float bend;
    };
    // 71 px is half the plot: three times that is past the cap of +1.
    const Step steps[] = { { 71.0f, 1.0f }, { 0.0f, 0.25f }, { -71.0f, -1.0f }, { 14.2f, 0.25f + 0.3f } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.dy);
        rig.drag (at.translated (0.0f, s.dy));
        const auto c = rig.curve();
        EXPECT_NEAR (c.points[0].bend, s.bend, 1.0e-5f);
        // Bending changes neither the points' places nor the other segment.
        EXPECT_TRUE (samePoints (c, { { 0, 0.2f, c.points[0].bend }, { 0.5f, 0.6f }, { 1, 0 } }));
        EXPECT_TRUE (playsItsPoints (c));
    }
    rig.release (at);
    EXPECT_EQ (rig.editor->envelopeModel().highlightedSegment, -1);
    // Released, a drag bends nothing any more.
    const auto released = rig.curve();
    rig.drag (at.translated (0.0f, 30.0f));
    EXPECT_TRUE (identical (rig.curve(), released));
}

TEST (EnvelopeEditing, ShiftDragMovesTheSegmentUntilAnEndReachesTheEdge)
{
    struct Step
    {
        float toDepth; // where the mouse goes (may be outside the plot)
        float left, right;
    };
    // Ends at 0.2 and 0.9: up by at most 0.2, down by at most 0.1.
    const Step steps[] = { { -1.0f, 0.0f, 0.7f }, { 2.0f, 0.3f, 1.0f }, { 0.55f, 0.25f, 0.95f } };

    EnvelopeRig rig;
    rig.setCurve (curveOf ({ { 0, 0 }, { 0.3f, 0.2f }, { 0.7f, 0.9f }, { 1, 0 } }));
    rig.press (geo::toScreen (0.5f, 0.5f), leftWithShift);

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.toDepth);
        rig.drag (geo::toScreen (0.5f, s.toDepth));
        EXPECT_TRUE (samePoints (rig.curve(), { { 0, 0 }, { 0.3f, s.left }, { 0.7f, s.right }, { 1, 0 } }, 1.0e-5f));
    }
    rig.release (geo::toScreen (0.5f, 0.55f));
}

TEST (EnvelopeEditing, RightClickDeletesOnlyInnerPointsOfAnActiveEnvelope)
{
    struct Case
    {
        const char* name;
        bool active;
        int clicked;
        bool deleted;
    };
    const Case cases[] = {
        { "first point", true, 0, false },
        { "last point", true, 3, false },
        { "inner point", true, 2, true },
        { "inner point, inactive", false, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EnvelopeRig rig;
        const auto start = curveOf ({ { 0, 0.5f }, { 0.3f, 0.2f }, { 0.6f, 0.8f }, { 1, 0.1f } }, c.active);
        rig.setCurve (start);
        const auto& p = start.points[(size_t) c.clicked];

        rig.click (geo::toScreen (p.time, p.depth), right);
        if (c.deleted)
        {
            EXPECT_TRUE (samePoints (rig.curve(), { { 0, 0.5f }, { 0.3f, 0.2f }, { 1, 0.1f } }));
            EXPECT_TRUE (playsItsPoints (rig.curve()));
            EXPECT_TRUE (button (*rig.editor, "Undo").isEnabled());
        }
        else
        {
            EXPECT_TRUE (identical (rig.curve(), start));
            EXPECT_FALSE (button (*rig.editor, "Undo").isEnabled());
        }
    }
}

TEST (EnvelopeEditing, PressesOutsideTheWellAreIgnored)
{
    EnvelopeRig rig;
    // Just below the well, on the hint line, and just left of it.
    rig.click ({ 300.0f, geo::area.getBottom() });
    rig.click ({ geo::area.getX() - 1.0f, 800.0f });
    EXPECT_FALSE (rig.curve().active);
    EXPECT_FALSE (button (*rig.editor, "Undo").isEnabled());
}

TEST (EnvelopeEditing, UndoAfterADragRestoresTheCurveBeforeThePress)
{
    EnvelopeRig rig;
    // A curve with points that is not switched on yet.
    auto start = makePresetCurve (1);
    ASSERT_FALSE (start.active);
    rig.setCurve (start);

    const auto& p = start.points[1];
    rig.press (geo::toScreen (p.time, p.depth));
    rig.drag (geo::toScreen (0.5f, 0.5f));
    rig.release (geo::toScreen (0.5f, 0.5f));
    ASSERT_TRUE (rig.curve().active);
    ASSERT_NEAR (rig.curve().points[1].time, 0.5f, 1.0e-6f);
    EXPECT_TRUE (button (*rig.editor, "Undo").isEnabled());

    click (*rig.editor, "Undo");
    EXPECT_TRUE (identical (rig.curve(), start));
    EXPECT_FALSE (rig.curve().active);
    EXPECT_FALSE (button (*rig.editor, "Undo").isEnabled());

    // Single level: a second Undo changes nothing.
    click (*rig.editor, "Undo");
    EXPECT_TRUE (identical (rig.curve(), start));
}

TEST (EnvelopeEditing, RoundedStraightensEverySegment)
{
    EnvelopeRig rig;
    auto bent = curveOf ({ { 0, 1, 0.7f }, { 0.3f, 0.4f, -0.5f }, { 0.6f, 0.9f, 1.0f }, { 1, 0 } });
    bent.points[10].bend = 0.3f; // an unused slot: cleared too, so nothing stale comes back
    rig.setCurve (bent);

    comboBox (*rig.editor, "Envelope Interpolation").setSelectedId (2, juce::sendNotificationSync);
    const auto c = rig.curve();
    EXPECT_TRUE (c.rounded);
    for (const auto& p : c.points)
        EXPECT_EQ (p.bend, 0.0f);
    EXPECT_TRUE (samePoints (c, { { 0, 1 }, { 0.3f, 0.4f }, { 0.6f, 0.9f }, { 1, 0 } }));
    EXPECT_TRUE (playsItsPoints (c));

    click (*rig.editor, "Undo");
    EXPECT_TRUE (identical (rig.curve(), bent));

    // Nothing to interpolate: nothing happens.
    EnvelopeRig empty;
    comboBox (*empty.editor, "Envelope Interpolation").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FALSE (empty.curve().rounded);
    EXPECT_FALSE (button (*empty.editor, "Undo").isEnabled());
}

//==============================================================================
TEST (EnvelopeBackdrop, ShowsTheLastCompleteRunWhileTheNextIsUnderWay)
{
    EnvelopeRig rig;
    auto c = makePresetCurve (1);
    c.active = true;
    rig.setCurve (c);
    setParam (rig.processor, "depth", 12.0f);

    // Kicks 0.6 s apart: each envelope run (0.42 s) completes before the next kick.
    rig.driver.kick = kickHits ({ 24000, 52800, 81600 }, rate48k);
    rig.driver.bass = [] (int64_t n) { return 0.4f * (float) std::sin (6.283185307 * 55.0 * (double) n / rate48k); };

    struct Case
    {
        double renderTo; // seconds
        bool earlier;    // the run shown is the one before the newest
    };
    // 0.1 s into the third run it is far from done: the second is shown.
    // 0.5 s in, the third has completed and is shown itself.
    const Case cases[] = { { 1.7 + 0.1, true }, { 1.7 + 0.5, false } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.renderTo);
        rig.driver.run ((int64_t) (k.renderTo * rate48k) - rig.driver.samplePosition);

        const auto status = rig.processor.getCaptureStatus();
        std::vector<ScopeSample> frames;
        rig.processor.copyCapture (status, status.writePos - 6000, status.writePos, frames);
        const int m = (int) (status.captureRate * 0.42f);

        const auto run = findEnvelopeRun (frames, m);
        ASSERT_TRUE (run.found);
        EXPECT_LT (frames[(size_t) run.first].curvePhase, 0.01f);
        EXPECT_GT (frames[(size_t) run.last].curvePhase, 0.97f);
        EXPECT_NEAR (run.last - run.first + 1, m, 0.05 * m);

        // Which run: the newest onset is inside it or not.
        const int64_t newestOnset = status.lastOnset - (int64_t) (status.writePos - 6000);
        if (k.earlier)
            EXPECT_LT (run.last, newestOnset);
        else
            EXPECT_GE (run.first, newestOnset - 2);

        rig.snapshot (k.earlier ? "envelope_backdrop_earlier_run.png" : "envelope_backdrop_latest_run.png");
    }
}

TEST (EnvelopeBackdrop, LanesFollowTheLevelSmoothly)
{
    // A 50 ms burst of full level in silence: the lane rises to it, holds it through
    // the peak follower and falls back with the 30 ms release.
    const float rate = 4000.0f;
    std::vector<ScopeSample> frames (800);
    for (int i = 200; i < 400; ++i)
        frames[(size_t) i].kickAligned = (i % 2 == 0) ? 1.5f : -1.5f; // capped at 1

    const auto lane = backdropLane (frames, &ScopeSample::kickAligned, 0, 799, rate);
    ASSERT_EQ (lane.size(), 800u);
    EXPECT_NEAR (lane[300], 1.0f, 1.0e-6f);
    EXPECT_NEAR (lane[100], 0.0f, 1.0e-6f);
    // 30 ms after the burst the held level has fallen by about 1/e.
    EXPECT_NEAR (lane[399 + 120], std::exp (-1.0f), 0.03f);
    for (size_t i = 1; i < lane.size(); ++i)
        EXPECT_LT (std::abs (lane[i] - lane[i - 1]), 0.05f) << i; // averaged over +-9 ms: no steps
}

//==============================================================================
// The plot's width is the time the envelope spans in force: the length after
// a kick, or one step of the grid. After a kick the backdrop and the position
// marker are laid over that span.
TEST (EnvelopeBackdrop, AfterAKickThePlotSpansTheEnvelopesTimeInForce)
{
    EnvelopeRig rig;
    const double kickAt = 0.1, elapsed = 0.15; // seconds
    rig.driver.kick = kickHits ({ (int64_t) (kickAt * rate48k) }, rate48k);
    rig.driver.run ((int64_t) ((kickAt + elapsed) * rate48k));
    const auto status = rig.processor.getCaptureStatus();
    ASSERT_GE (status.lastOnset, 0) << "the kick was heard";
    const float R = status.captureRate;
    const double heard = (double) (status.writePos - 1 - (uint64_t) status.lastOnset) / R; // seconds since the onset

    for (const float spanMs : { 100.0f, 210.0f, 420.0f, 600.0f })
    {
        SCOPED_TRACE (spanMs);
        const auto plan = planEnvelopeBackdrop (rig.processor, false, { true, true, true }, spanMs);
        ASSERT_TRUE (plan.backdrop.shown);
        const auto& xs = plan.backdrop.xs;
        const int m = envelopeSpanFrames (R, spanMs);

        // One frame after the onset moves a span's frame count's share of the plot.
        EXPECT_FLOAT_EQ (xs.front(), geo::plot.getX());
        EXPECT_NEAR (xs[1] - xs[0], geo::plot.getWidth() / (float) m, 1.0e-3f);

        // The marker stands at the time since the kick over the span; the
        // backdrop ends there, or at the plot's end when the span is shorter.
        EXPECT_NEAR (plan.marker, heard * 1000.0 / spanMs, 1.5 / m);
        const float lastTime = std::min ((float) (heard * 1000.0 / spanMs), 1.0f);
        EXPECT_NEAR (xs.back(), geo::plot.getX() + geo::plot.getWidth() * lastTime, geo::plot.getWidth() * 1.5f / (float) m);
    }

    // At the default length the span is the envelope's frames as they always were.
    for (const float rate : { 4000.0f, 4009.0908f, 3675.0f, 4363.6362f })
        EXPECT_EQ (envelopeSpanFrames (rate, 420.0f), (int) (rate * 0.42f)) << rate;
}

// Under the envelope the grid says why it starts nothing; nothing is said
// while it runs, while the kick is the trigger, or before the audio has
// answered the switch.
TEST (EnvelopeBackdrop, TheGridSaysWhyItStartsNothing)
{
    struct Case
    {
        bool grid;
        GridStatus status;
        const char* said;
    };
    const Case cases[] = {
        { true, GridStatus::stopped, "Grid: host stopped" },
        { true, GridStatus::noTempo, "Grid: no tempo from the host" },
        { true, GridStatus::running, "" },
        { true, GridStatus::kickTriggered, "" },
        { false, GridStatus::stopped, "" },
        { false, GridStatus::noTempo, "" },
        { false, GridStatus::kickTriggered, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (gridStatusText (c.grid, c.status), c.said) << c.grid << " " << (int) c.status;

    // The message is drawn right of the grid's controls, in the caution colour.
    const auto paintBand = [] (const EnvelopeModel& m) {
        juce::Image image (juce::Image::RGB, 1148, 965, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (Palette::background);
        paintEnvelope (g, m);
        return image;
    };
    EnvelopeModel quiet;
    quiet.gridTrigger = true;
    auto stopped = quiet;
    stopped.gridMessage = gridStatusText (true, GridStatus::stopped);
    const auto withMessage = paintBand (stopped), without = paintBand (quiet);
    const auto area = gridMessageArea.getSmallestIntegerContainer();
    EXPECT_GT (differingPixels (withMessage, without, area, 40), 30);
    EXPECT_EQ (differingPixels (withMessage, without, withMessage.getBounds().withTrimmedBottom (965 - area.getY())), 0)
        << "nothing else changes";

    int amber = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            amber += colourDistance (withMessage.getPixelAt (x, y), Palette::warning) < 40 ? 1 : 0;
    EXPECT_GT (amber, 10);
}
