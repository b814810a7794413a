// The window at every size: one picture, laid out at 1148 x 965 and scaled
// from 60 % to 200 % in its own shape, whether the host's resize corner, a
// host that sizes the window itself or the size menu in the header sets it;
// the host's display scale on top; the same picture drawn sharp at each size;
// the mouse landing where it does at 100 %; the size kept with the project.

#include "EditorTestSupport.h"
#include "GoldenImage.h"
#include "ProcessorFixture.h"
#include "editor/Editor.h"
#include "shell/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
std::unique_ptr<Editor> openEditor (Processor& p)
{
    return std::unique_ptr<Editor> (dynamic_cast<Editor*> (p.createEditor()));
}

// What the bands and controls stand on (see windowParts).
juce::Component& surfaceOf (Editor& editor)
{
    windowParts (editor);
    return *editor.getChildComponent (0);
}

juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Where a point of the design shows in the window.
juce::Point<float> inWindow (Editor& editor, juce::Point<float> designPoint)
{
    return editor.getLocalPoint (&surfaceOf (editor), designPoint);
}

// Kicks under a late bass with the envelope drawn from the kick: a window
// with traces, glow, text and lit controls in every band.
void playKicksUnderABass (EditorRig& rig)
{
    setParam (rig.processor, "depth", 9.0f);
    click (*rig.editor, "From Kick");
    std::vector<int64_t> hits;
    for (int i = 0; i < 6; ++i)
        hits.push_back ((int64_t) (rate48k * (0.1 + 0.5 * i)));
    rig.driver.kick = kickHits (hits, rate48k);
    playBassLateWithEditorTicking (rig.driver, *rig.editor);
}

juce::String percentText (double scale)
{
    return juce::String (juce::roundToInt (scale * 100.0)) + " %";
}
} // namespace

//==============================================================================
TEST (WindowSize, SizeAndConstraintsAtEachScale)
{
    struct Case
    {
        double scale;
        int width, height;
    };
    const Case cases[] = { { 0.6, 689, 579 }, { 1.0, 1148, 965 }, { 2.0, 2296, 1930 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        Processor processor;
        processor.setWindowScale (c.scale);
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);

        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->windowScale(), c.scale);
        EXPECT_EQ (button (*editor, "Window Size").getButtonText(), percentText (c.scale));

        // The host may resize it, between 60 and 200 %, in the design's shape.
        EXPECT_TRUE (editor->isResizable());
        auto* constrainer = editor->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 689);
        EXPECT_EQ (constrainer->getMinimumHeight(), 579);
        EXPECT_EQ (constrainer->getMaximumWidth(), 2296);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1930);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1148.0 / 965.0);

        // The design keeps its 1148 x 965 layout and fills the window through one scale.
        EXPECT_EQ (surfaceOf (*editor).getBounds(), juce::Rectangle<int> (0, 0, 1148, 965));
        for (const auto design : { juce::Point<float> (1148.0f, 965.0f), juce::Point<float> (488.0f, 550.0f) })
        {
            const auto shown = inWindow (*editor, design);
            EXPECT_NEAR (shown.x, design.x * c.scale, 1e-3);
            EXPECT_NEAR (shown.y, design.y * c.scale, 1e-3);
        }
        const auto& depth = slider (*editor, "Depth");
        EXPECT_EQ (depth.getBounds(), juce::Rectangle<int> (441, 510, 94, 102)) << "a control keeps its design place";
    }
}

// However the host sizes the window, through the constrainer as its resize
// corner does or by setting a size itself, the whole design shows at the
// largest scale that fits, and the project keeps that scale.
TEST (WindowSize, ASizeTheHostChoosesShowsTheWholeDesignAtTheScaleThatFits)
{
    struct Case
    {
        const char* how;
        juce::Rectangle<int> asked;
        bool throughConstrainer;
        int width, height;
        double scale;
    };
    const Case cases[] = {
        { "corner dragged wider", { 0, 0, 1400, 965 }, true, 1400, 1177, 1400.0 / 1148.0 },
        { "corner dragged below 60 %", { 0, 0, 500, 420 }, true, 689, 579, 0.6 },
        { "corner dragged beyond 200 %", { 0, 0, 3000, 2600 }, true, 2296, 1930, 2.0 },
        { "host sets 75 %", { 0, 0, 861, 724 }, false, 861, 724, 0.75 },
        { "host sets a wider shape", { 0, 0, 1500, 965 }, false, 1500, 965, 1.0 },
        { "host sets a taller shape", { 0, 0, 1148, 1400 }, false, 1148, 1400, 1.0 },
        { "host sets less than 60 %", { 0, 0, 400, 300 }, false, 400, 300, 0.6 },
        { "host empties the window", { 0, 0, 0, 0 }, false, 0, 0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        Processor processor;
        auto editor = openEditor (processor);

        if (c.throughConstrainer)
            editor->setBoundsConstrained (c.asked);
        else
            editor->setBounds (c.asked);

        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_NEAR (editor->windowScale(), c.scale, 1e-12);
        EXPECT_EQ (processor.getWindowScale(), editor->windowScale());
        EXPECT_EQ (surfaceOf (*editor).getTransform().mat00, (float) c.scale);
        EXPECT_EQ (surfaceOf (*editor).getTransform().mat11, (float) c.scale);
        EXPECT_EQ (button (*editor, "Window Size").getButtonText(), percentText (c.scale));
    }
}

// A host that sets the size itself gets what the size menu gives.
TEST (WindowSize, AHostsSizeAndTheSizeMenusGiveTheSamePicture)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    playKicksUnderABass (rig);

    editor.setWindowScale (0.75);
    const auto fromMenu = render (editor);
    editor.setWindowScale (1.0);
    editor.setSize (861, 724);
    const auto fromHost = render (editor);

    ASSERT_EQ (fromHost.getBounds(), fromMenu.getBounds());
    EXPECT_EQ (differingPixels (fromHost, fromMenu), 0);
}

TEST (WindowSize, TheSizeMenuInTheHeaderSetsEachSize)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& sizeButton = button (editor, "Window Size");

    // In the header, clear of the version label and the scope's buttons.
    EXPECT_TRUE (juce::Rectangle<int> (340, 0, 60, 70).contains (sizeButton.getBounds()));
    EXPECT_FALSE (sizeButton.getBounds().intersects (button (editor, "Fit Kick").getBounds()));
    EXPECT_NE (sizeButton.onClick, nullptr) << "a click opens the menu";
    EXPECT_EQ (sizeButton.getButtonText(), "100 %");

    // What the menu offers, with the size in force ticked.
    const auto offered = [&] {
        juce::StringArray items;
        const auto menu = editor.windowSizeMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.add (item.text + (item.isTicked ? " (ticked)" : "") + " = " + juce::String (item.itemID));
        }
        return items;
    };
    EXPECT_EQ (offered(), juce::StringArray ({ "75 % = 75", "100 % (ticked) = 100", "125 % = 125", "150 % = 150", "200 % = 200" }));

    // Each choice does what the menu's choosing does.
    for (const int percent : { 75, 100, 125, 150, 200 })
    {
        SCOPED_TRACE (percent);
        const double scale = percent / 100.0;
        editor.setWindowScale (scale);
        EXPECT_TRUE (offered().contains (juce::String (percent) + " % (ticked) = " + juce::String (percent)));
        EXPECT_EQ (editor.getWidth(), juce::roundToInt (1148 * scale));
        EXPECT_EQ (editor.getHeight(), juce::roundToInt (965 * scale));
        EXPECT_EQ (editor.windowScale(), scale);
        EXPECT_EQ (rig.processor.getWindowScale(), scale);
        EXPECT_EQ (sizeButton.getButtonText(), juce::String (percent) + " %");
    }
}

// The host's display scale (JUCE gives it to the editor as its scale factor)
// multiplies the size the user chose; the project keeps the user's choice.
TEST (WindowSize, TheHostsDisplayScaleMultipliesTheUsersChoice)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    playKicksUnderABass (rig);
    editor.setWindowScale (1.25);

    editor.setScaleFactor (1.5f);

    EXPECT_EQ (editor.getWidth(), 1435);
    EXPECT_EQ (editor.getHeight(), 1206);
    const auto corner = juce::Point<float> (1148.0f, 965.0f)
                            .transformedBy (surfaceOf (editor).getTransform().followedBy (editor.getTransform()));
    EXPECT_NEAR (corner.x, 1148.0 * 1.25 * 1.5, 1e-2);
    EXPECT_NEAR (corner.y, 965.0 * 1.25 * 1.5, 1e-2);
    EXPECT_EQ (rig.processor.getWindowScale(), 1.25);

    // Drawn at the two scales together, not stretched from either (within
    // the part-pixel placing of the next test).
    paintKept (editor, 1.5f);
    slider (editor, "Attack").setValue (40.0, juce::sendNotificationSync);
    EXPECT_LE (imageDifference (paintKept (editor, 1.5f), paintAfresh (editor, 1.5f)).mean, 0.75);
}

// JUCE keeps the window as one picture; under the surface's scale it keeps
// it at the window's own resolution, so the text, the traces and their glow
// come out as sharp as painting everything afresh at that size.
TEST (WindowSize, AtEachSizeTheKeptPictureIsDrawnAtThatSizeNotStretched)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    playKicksUnderABass (rig);
    const auto atFull = render (editor);

    for (const double scale : { 0.75, 1.5, 2.0 })
    {
        SCOPED_TRACE (scale);
        editor.setWindowScale (scale);
        paintKept (editor);
        slider (editor, "Attack").setValue (scale * 20.0, juce::sendNotificationSync);
        rig.driver.run (1600);
        editor.timerCallback();

        const auto kept = paintKept (editor);
        const auto afresh = paintAfresh (editor);

        // On whole pixels (200 %) the kept picture is what painting afresh
        // gives. At other sizes a control's kept picture reaches its place a
        // part of a pixel off the grid through JUCE's image filter, which
        // shows as a fraction of a level on average.
        EXPECT_LE (imageDifference (kept, afresh).mean, 0.75);
        if (scale == 2.0)
            EXPECT_EQ (differingPixels (kept, afresh, roundingOfKeptImages), 0);

        // A picture stretched from 100 % is off by several times that.
        if (scale > 1.0)
        {
            const auto stretched = atFull.rescaled (kept.getWidth(), kept.getHeight(), juce::Graphics::highResamplingQuality);
            EXPECT_GT (imageDifference (stretched, afresh).mean, 1.5);
        }
    }
    writePicture (render (editor), "window-200-percent");
}

// The picture at 75 % is the design's, scaled: what shrinking the 100 %
// picture gives, but for edges and text, which are drawn sharp at the smaller
// size instead of filtered: about 2 levels on average. The design drawn 1 %
// off that scale is off by 18.
TEST (WindowSize, ThePictureAt75PercentIsThePictureAt100ScaledDown)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    playKicksUnderABass (rig);

    const auto full = render (editor);
    editor.setWindowScale (0.75);
    const auto small = render (editor);
    ASSERT_EQ (small.getWidth(), 861);
    ASSERT_EQ (small.getHeight(), 724);

    const auto shrunk = full.rescaled (861, 724, juce::Graphics::highResamplingQuality);
    writePicture (small, "window-75-percent");
    writePicture (shrunk, "window-100-percent-shrunk");

    const auto d = imageDifference (small.convertedToFormat (juce::Image::RGB), shrunk.convertedToFormat (juce::Image::RGB));
    EXPECT_LE (d.mean, 4.0) << "largest " << d.largest;
}

//==============================================================================
namespace
{
// Presses, drags and releases as the mouse does on the window, in window
// pixels: JUCE's own hit test finds the component under the pointer, through
// the window's scale, and the position reaches it as JUCE maps it there. (A
// bare Xvfb has no window manager, and JUCE's desktop windows fail without
// one, so the events do not come through a real window's peer.)
struct WindowMouse
{
    // JUCE hit-tests only what is shown.
    explicit WindowMouse (Editor& e) : window (e) { window.setVisible (true); }

    // A gesture in design pixels, shown at the window's scale.
    void press (juce::Point<float> design)
    {
        pressedAt = at (design);
        target = window.getComponentAt (pressedAt);
        ASSERT_NE (target, nullptr);
        target->mouseDown (event (pressedAt, juce::ModifierKeys::leftButtonModifier, false));
    }

    void drag (juce::Point<float> design) { target->mouseDrag (event (at (design), juce::ModifierKeys::leftButtonModifier, true)); }

    void release (juce::Point<float> design)
    {
        const auto p = at (design);
        target->mouseUp (event (p, {}, p != pressedAt));
        target = nullptr;
    }

    juce::Point<float> at (juce::Point<float> design) const { return design * (float) window.windowScale(); }

    juce::MouseEvent event (juce::Point<float> inWindow, juce::ModifierKeys mods, bool dragged) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), target->getLocalPoint (&window, inWindow),
                                 mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, target, target, now,
                                 target->getLocalPoint (&window, pressedAt), now, 1, dragged);
    }

    Editor& window;
    juce::Component* target = nullptr;
    juce::Point<float> pressedAt;
};

struct Outcome
{
    float depthBefore = 0.0f, depthAfter = 0.0f;
    EnvelopeCurve curve;
};

// A drag on the Depth knob and a click in the envelope, in design pixels.
Outcome workTheMouse (double scale)
{
    EditorRig rig;
    rig.editor->setWindowScale (scale);
    const float before = getParam (rig.processor, "depth");
    {
        WindowMouse mouse (*rig.editor);
        const juce::Point<float> knob { 488.0f, 550.0f };
        mouse.press (knob);
        for (int step = 1; step <= 4; ++step)
            mouse.drag (knob + juce::Point<float> (6.0f, -9.0f) * (float) step);
        mouse.release (knob + juce::Point<float> (24.0f, -36.0f));

        const juce::Point<float> inEnvelope { 362.0f, 790.0f };
        mouse.press (inEnvelope);
        mouse.release (inEnvelope);
    }
    return { before, getParam (rig.processor, "depth"), rig.curve() };
}
} // namespace

TEST (WindowSize, AtOneAndAHalfTimesTheMouseLandsWhereItDoesAt100Percent)
{
    const auto atFull = workTheMouse (1.0);
    const auto atLarger = workTheMouse (1.5);

    // Both gestures did something, so the comparison can fail.
    EXPECT_NE (atFull.depthAfter, atFull.depthBefore) << "the knob drag turned Depth";
    ASSERT_GE (atFull.curve.pointCount, 3) << "the click added a point";

    EXPECT_EQ (atLarger.depthAfter, atFull.depthAfter);
    ASSERT_EQ (atLarger.curve.pointCount, atFull.curve.pointCount);
    for (int i = 0; i < atFull.curve.pointCount; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (atLarger.curve.points[(size_t) i].time, atFull.curve.points[(size_t) i].time, 1e-6);
        EXPECT_NEAR (atLarger.curve.points[(size_t) i].depth, atFull.curve.points[(size_t) i].depth, 1e-6);
    }
}

namespace
{
// What the envelope's timing controls took from the mouse: a press on each
// slider's track, a drag along it, a click on Low Band, and which control a
// press on each choice box reaches.
struct TimingOutcome
{
    float length = 0.0f, fineOffset = 0.0f;
    bool lowBand = false;
    std::vector<bool> boxesReached;
};

TimingOutcome workTheTimingControls (double scale)
{
    EditorRig rig;
    rig.editor->setWindowScale (scale);
    TimingOutcome out;
    {
        WindowMouse mouse (*rig.editor);
        // Length (736, 684, 196, 24) and Fine Offset (564, 926, 210, 24):
        // pressed a fifth of the way along their tracks, dragged 30 px right.
        for (const juce::Point<float> track : { juce::Point<float> { 766.0f, 696.0f }, { 590.0f, 938.0f } })
        {
            mouse.press (track);
            mouse.drag (track + juce::Point<float> (15.0f, 0.0f));
            mouse.release (track + juce::Point<float> (30.0f, 0.0f));
        }

        const juce::Point<float> lowBand { 1058.0f, 471.0f };
        mouse.press (lowBand);
        mouse.release (lowBand);

        for (const char* name : { "Trigger", "Rate", "Note Offset" })
        {
            auto& box = comboBox (*rig.editor, name);
            const auto centre = box.getBoundsInParent().getCentre().toFloat();
            auto* reached = rig.editor->getComponentAt (mouse.at (centre));
            out.boxesReached.push_back (reached == &box || box.isParentOf (reached));
        }
    }
    out.length = getParam (rig.processor, "length");
    out.fineOffset = getParam (rig.processor, "timing");
    out.lowBand = getParam (rig.processor, "lowBand") >= 0.5f;
    return out;
}
} // namespace

TEST (WindowSize, TheEnvelopesTimingControlsTakeTheMouseAlikeAt100And150Percent)
{
    const auto atFull = workTheTimingControls (1.0);
    const auto atLarger = workTheTimingControls (1.5);

    // The gestures did something, so the comparison can fail.
    EXPECT_NE (atFull.length, 420.0f);
    EXPECT_NE (atFull.fineOffset, 0.0f);
    EXPECT_TRUE (atFull.lowBand);
    EXPECT_EQ (atFull.boxesReached, std::vector<bool> (3, true));

    EXPECT_EQ (atLarger.length, atFull.length);
    EXPECT_EQ (atLarger.fineOffset, atFull.fineOffset);
    EXPECT_EQ (atLarger.lowBand, atFull.lowBand);
    EXPECT_EQ (atLarger.boxesReached, atFull.boxesReached);
}

//==============================================================================
TEST (WindowSize, TheProjectKeepsTheWindowSize)
{
    struct Case
    {
        const char* how;
        std::function<void (Editor&)> size;
        int width, height;
    };
    const Case cases[] = {
        { "150 % from the menu", [] (Editor& e) { e.setWindowScale (1.5); }, 1722, 1448 },
        { "a size the host chose", [] (Editor& e) { e.setBoundsConstrained ({ 0, 0, 1300, 1093 }); }, 1300, 1093 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        Processor saved;
        double chosen = 0.0;
        {
            auto editor = openEditor (saved);
            c.size (*editor);
            chosen = editor->windowScale();
        }
        juce::MemoryBlock state;
        saved.getStateInformation (state);

        Processor reopened;
        reopened.setStateInformation (state.getData(), (int) state.getSize());
        auto editor = openEditor (reopened);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->windowScale(), chosen);
    }
}
