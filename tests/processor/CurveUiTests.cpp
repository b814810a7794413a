// Curve files, presets and From Kick as the editor offers them: the outcome
// of a chosen file (the part after the dialog), the Presets box and the From
// Kick button with its retry on the editor tick.

#include "EditorTestSupport.h"
#include "ProcessorFixture.h"

#include "editor/EnvelopeEditing.h"
#include "editor/Editor.h"
#include "editor/EnvelopeEditing.h"
#include "engine/CurveFile.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
// Covers every stored point, used or not, as well as flags and shape, so it also shows slots that
// an edit or Undo failed to put back.
bool identical (const EnvelopeCurve& a, const EnvelopeCurve& b)
{
    return a.pointCount == b.pointCount && a.rounded == b.rounded && a.active == b.active && a.shape == b.shape
        && std::memcmp (a.points.data(), b.points.data(), sizeof (a.points)) == 0;
}

// For comparing with a curve that went through a file: the active flag, the shape and the unused
// slots may differ there.
bool samePointsInUse (const EnvelopeCurve& a, const EnvelopeCurve& b)
{
    if (a.pointCount != b.pointCount)
        return false;
    for (int i = 0; i < a.pointCount; ++i)
        if (a.points[(size_t) i].time != b.points[(size_t) i].time || a.points[(size_t) i].depth != b.points[(size_t) i].depth
            || a.points[(size_t) i].bend != b.points[(size_t) i].bend)
            return false;
    return true;
}

// Fills the slots in order, counting up from 0, with no check against the capacity. The shape is
// rebuilt last because it is derived from the points.
EnvelopeCurve curveOf (std::initializer_list<CurvePoint> points, bool active, bool rounded = false)
{
    EnvelopeCurve c;
    for (const auto& p : points)
        c.points[(size_t) c.pointCount++] = p;
    c.active = active;
    c.rounded = rounded;
    c.rebuildShape();
    return c;
}

// From Kick waits for a kick: the button says so.
bool waitingForKick (juce::Component& editor)
{
    return button (editor, "From Kick").getButtonText() == "Waiting for Kick";
}

// A fresh folder for each test's files, removed afterwards.
struct Folder
{
    // The random part keeps tests running side by side out of each other's folder, which matters
    // because the destructor deletes everything in it and the tests count its files.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("lumo-curve-ui-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    // Only names a path; nothing is created on disk.
    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
    int fileCount() const { return dir.getNumberOfChildFiles (juce::File::findFiles); }
};

// The shared rig with the Presets box and a click on the envelope.
struct CurveUiRig : EditorRig
{
    // Selecting synchronously runs the box's change handler before the call returns, so a test can
    // look at the curve straight away.
    void choosePreset (int id) { comboBox (*editor, "Curve Presets").setSelectedId (id, juce::sendNotificationSync); }

    // Turns curve coordinates into a position in the editor and hands it a left press and release
    // at the same spot, with no movement in between. The handlers are called directly, without
    // going through the desktop's own mouse events.
    void clickEnvelope (float time, float depth)
    {
        const auto at = EnvelopeGeometry::toScreen (time, depth);
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at,
                                  juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f,
                                  0.0f, 0.0f, 0.0f, editor.get(), editor.get(), now, at, now, 1, false);
        editor->mouseDown (e);
        editor->mouseUp (e);
    }
};
} // namespace

//==============================================================================
TEST (CurveUiFiles, SaveAddsTheExtensionOnlyWhenItIsMissing)
{
    struct Case
    {
        const char* chosen;
        const char* written;
    };
    // An extension other than the curve's own counts as part of the name and is kept: pump.txt is
    // saved as pump.txt.lvcurve.
    const Case cases[] = {
        { "kick", "kick.lvcurve" },
        { "kick.LVCURVE", "kick.LVCURVE" }, // the extension in any case counts
        { "pump.txt", "pump.txt.lvcurve" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        Folder folder;
        CurveUiRig rig;
        const auto drawn = curveOf ({ { 0, 1 }, { 0.3f, 0.25f, 0.5f }, { 1, 0 } }, true, true);
        rig.setCurve (drawn);

        // The first argument is true for saving and false for loading.
        rig.editor->curveFileChosen (true, folder[c.chosen]);
        EXPECT_EQ (rig.editor->envelopeModel().fileMessage, "Saved");
        // Exactly one file: nothing may be left under the name as it was typed when the extension
        // was added.
        EXPECT_EQ (folder.fileCount(), 1);
        ASSERT_TRUE (folder[c.written].existsAsFile());

        EnvelopeCurve back;
        ASSERT_TRUE (readCurveFile (folder[c.written], back));
        EXPECT_TRUE (samePointsInUse (back, drawn));
        EXPECT_TRUE (back.rounded);
    }
}

TEST (CurveUiFiles, NameAlreadyInUseWritesNothing)
{
    Folder folder;
    CurveUiRig rig;
    rig.setCurve (makePresetCurve (2));
    // Deliberately not a curve, so the successful read at the end proves that the second save
    // replaced it.
    ASSERT_TRUE (folder["kick.lvcurve"].replaceWithText ("someone else's curve"));

    // The dialog warned about "kick", not about "kick.lvcurve".
    rig.editor->curveFileChosen (true, folder["kick"]);
    EXPECT_EQ (rig.editor->envelopeModel().fileMessage, "Name already in use");
    EXPECT_EQ (folder["kick.lvcurve"].loadFileAsString(), "someone else's curve");
    EXPECT_EQ (folder.fileCount(), 1);

    // Choosing the file itself is an overwrite the dialog has already confirmed.
    rig.editor->curveFileChosen (true, folder["kick.lvcurve"]);
    EXPECT_EQ (rig.editor->envelopeModel().fileMessage, "Saved");
    EnvelopeCurve back;
    EXPECT_TRUE (readCurveFile (folder["kick.lvcurve"], back));
}

TEST (CurveUiFiles, SavingACurveWithoutPointsFails)
{
    Folder folder;
    CurveUiRig rig;
    // A new rig's curve has no points, and the file code refuses to write fewer than two. No empty
    // file may be left behind either.
    rig.editor->curveFileChosen (true, folder["empty"]);
    EXPECT_EQ (rig.editor->envelopeModel().fileMessage, "Save failed");
    EXPECT_EQ (folder.fileCount(), 0);
}

TEST (CurveUiFiles, InvalidFileChangesNothingAndKeepsTheUndo)
{
    struct Case
    {
        const char* name;
        const char* text; // nullptr: the file does not exist
    };
    // The cases fail in different places: the parser, the root's name, the rule that the last time
    // is 1, and the file's absence.
    const Case cases[] = {
        { "not xml", "this is not a curve" },
        { "wrong root", "<?xml version=\"1.0\"?><Curve><Point time=\"0\" depth=\"1\"/><Point time=\"1\" depth=\"0\"/></Curve>" },
        { "last time short of 1", "<?xml version=\"1.0\"?><LumoVellCurve rounded=\"1\"><Point time=\"0\" depth=\"1\"/>"
                                  "<Point time=\"0.9999\" depth=\"0\"/></LumoVellCurve>" },
        { "missing", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        CurveUiRig rig;
        const auto before = curveOf ({ { 0, 0.5f }, { 1, 0 } }, true);
        rig.setCurve (before);
        rig.choosePreset (3); // an edit, so that Undo has something to return to
        const auto edited = rig.curve();

        const auto file = folder["bad.lvcurve"];
        if (c.text != nullptr)
        {
            ASSERT_TRUE (file.replaceWithText (c.text));
        }

        rig.editor->curveFileChosen (false, file);
        EXPECT_EQ (rig.editor->envelopeModel().fileMessage, "Invalid curve");
        EXPECT_TRUE (identical (rig.curve(), edited));

        // A single Undo gets back to the curve before the preset, so the failed load added no step
        // of its own and dropped none.
        click (*rig.editor, "Undo");
        EXPECT_TRUE (identical (rig.curve(), before));
    }
}

TEST (CurveUiFiles, ValidFileLoadsActiveWithItsInterpolationAndCanBeUndone)
{
    Folder folder;
    CurveUiRig rig;

    // Stored inactive and rounded, so the checks below show what loading does with each: the
    // rounding is kept, while the curve is switched on.
    const auto stored = curveOf ({ { 0, 0 }, { 0.2f, 1, -0.5f }, { 0.7f, 0.1f }, { 1, 0 } }, false, true);
    ASSERT_TRUE (writeCurveFile (stored, folder["dip.lvcurve"]));

    const auto before = curveOf ({ { 0, 1 }, { 0.5f, 0 }, { 1, 0 } }, false);
    rig.setCurve (before);
    click (*rig.editor, "From Kick"); // nothing captured: it waits for a kick
    ASSERT_TRUE (waitingForKick (*rig.editor));
    // Starts out with practically no depth, so the 9 found after loading was set by the load
    // itself.
    ASSERT_LT (getParam (rig.processor, "depth"), 0.05f);

    rig.editor->curveFileChosen (false, folder["dip.lvcurve"]);
    EXPECT_EQ (rig.editor->envelopeModel().fileMessage, "Loaded");
    const auto loaded = rig.curve();
    EXPECT_TRUE (loaded.active);
    EXPECT_TRUE (loaded.rounded);
    EXPECT_TRUE (samePointsInUse (loaded, stored));
    EXPECT_FALSE (waitingForKick (*rig.editor));
    EXPECT_FLOAT_EQ (getParam (rig.processor, "depth"), 9.0f);
    // The panel shows what was loaded.
    EXPECT_TRUE (identical (rig.editor->envelopeModel().curve, loaded));
    // Item 2 of the box stands for rounded interpolation.
    EXPECT_EQ (comboBox (*rig.editor, "Envelope Interpolation").getSelectedId(), 2);

    click (*rig.editor, "Undo");
    EXPECT_TRUE (identical (rig.curve(), before));
}

TEST (CurveUiFiles, TheSaveTargetRule)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // Works on paths alone, so none of these files needs to exist. Only the last extension counts:
    // in kick.lvcurve.bak it is .bak, and the curve's own is added again.
    EXPECT_EQ (curveSaveTarget (dir.getChildFile ("kick")), dir.getChildFile ("kick.lvcurve"));
    EXPECT_EQ (curveSaveTarget (dir.getChildFile ("kick.LvCurve")), dir.getChildFile ("kick.LvCurve"));
    EXPECT_EQ (curveSaveTarget (dir.getChildFile ("kick.lvcurve.bak")), dir.getChildFile ("kick.lvcurve.bak.lvcurve"));
}

//==============================================================================
TEST (CurveUiPresets, EachPresetReplacesEveryPoint)
{
    const auto& presets = curvePresets();
    // Item ids start at 1, because a combo box uses 0 for nothing selected, so the preset with a
    // given id sits at index id - 1.
    for (int id = 1; id <= (int) presets.size(); ++id)
    {
        SCOPED_TRACE (presets[(size_t) id - 1].name);
        CurveUiRig rig;

        // A busy drawn curve: twenty points, bent, active.
        EnvelopeCurve busy;
        busy.pointCount = 20;
        // Depths run 0, 0.5, 1 and start over, and each point is bent; i = 5 gives time 5/19 and
        // depth 1. A bend or count that the preset fails to replace shows up below.
        for (int i = 0; i < 20; ++i)
            busy.points[(size_t) i] = { i == 19 ? 1.0f : (float) i / 19.0f, (float) (i % 3) / 2.0f, 0.4f };
        busy.active = true;
        busy.rebuildShape();
        rig.setCurve (busy);

        rig.choosePreset (id);
        const auto c = rig.curve();
        const auto& preset = presets[(size_t) id - 1];

        EXPECT_TRUE (c.active);
        ASSERT_EQ (c.pointCount, preset.pointCount);
        for (int i = 0; i < preset.pointCount; ++i)
        {
            EXPECT_EQ (c.points[(size_t) i].time, preset.times[i]);
            EXPECT_EQ (c.points[(size_t) i].depth, preset.depths[i]);
            EXPECT_EQ (c.points[(size_t) i].bend, 0.0f);
        }
        // Items 4 and up are the rounded shapes.
        EXPECT_EQ (c.rounded, id >= 4);
        // Rebuilding a copy must change nothing: the published shape already belongs to the new
        // points and not to the busy curve.
        auto played = c;
        played.rebuildShape();
        EXPECT_EQ (played.shape, c.shape);

        // The box goes back to showing "Presets" (nothing selected).
        EXPECT_EQ (comboBox (*rig.editor, "Curve Presets").getSelectedId(), 0);
        EXPECT_TRUE (comboBox (*rig.editor, "Curve Presets").getText().isEmpty());
        EXPECT_EQ (comboBox (*rig.editor, "Curve Presets").getTextWhenNothingSelected(), "Presets");
    }
}

TEST (CurveUiPresets, TheSamePresetCanBeChosenTwiceInARow)
{
    CurveUiRig rig;
    rig.choosePreset (2);
    const auto tight = rig.curve();

    rig.clickEnvelope (0.7f, 0.6f); // draw on it
    const auto drawn = rig.curve();
    ASSERT_EQ (drawn.pointCount, tight.pointCount + 1);

    // A combo box sends no change when the id it already shows is chosen. This works only because
    // the box went back to 0 after the first choice.
    rig.choosePreset (2);
    EXPECT_TRUE (identical (rig.curve(), tight));

    click (*rig.editor, "Undo");
    EXPECT_TRUE (identical (rig.curve(), drawn));
}

TEST (CurveUiPresets, OnAnInactiveEnvelopeThePresetSwitchesItOn)
{
    CurveUiRig rig;
    ASSERT_LT (getParam (rig.processor, "depth"), 0.05f);

    rig.choosePreset (1); // "Flat": no ducking anywhere, but audible once drawn on
    const auto flat = rig.curve();
    EXPECT_TRUE (flat.active);
    EXPECT_EQ (flat.pointCount, 2);
    for (float v : flat.shape)
        EXPECT_EQ (v, 0.0f);
    EXPECT_FLOAT_EQ (getParam (rig.processor, "depth"), 9.0f);

    rig.choosePreset (2);
    EXPECT_EQ (rig.curve().pointCount, 3);
    click (*rig.editor, "Undo");
    EXPECT_TRUE (identical (rig.curve(), flat));
}

//==============================================================================
TEST (CurveUiFromKick, WaitsForAKickAndRetriesOnEveryTick)
{
    CurveUiRig rig;
    // A steady 55 Hz tone without any kick, so the 0.1 s that follows (4800 samples at 48 kHz)
    // gives From Kick nothing to capture.
    rig.driver.bass = [] (int64_t n) { return 0.3f * (float) std::sin (6.283185307 * 55.0 * (double) n / rate48k); };
    rig.driver.run (4800);

    button (*rig.editor, "From Kick").onClick();
    EXPECT_TRUE (waitingForKick (*rig.editor));
    EXPECT_EQ (button (*rig.editor, "From Kick").getButtonText(), "Waiting for Kick");
    EXPECT_TRUE (button (*rig.editor, "From Kick").getToggleState());
    // Clear stays available during the wait even with no active curve, as it is one way to end it.
    EXPECT_TRUE (button (*rig.editor, "Clear").isEnabled());
    EXPECT_FALSE (rig.curve().active);

    // A kick arrives; its interval is complete only 0.42 s after the onset.
    rig.driver.kick = kickHits ({ 9600 }, rate48k);
    // The kick starts at sample 9600 and this runs on to 14400, only 0.1 s after it. The tick must
    // find the interval incomplete and keep waiting, without publishing half a curve.
    rig.driver.run (9600 + 4800 - rig.driver.samplePosition);
    rig.editor->timerCallback();
    EXPECT_TRUE (waitingForKick (*rig.editor));
    EXPECT_FALSE (rig.curve().active);

    // Now at sample 38400, 0.6 s after the onset and past the 0.42 s needed, the next tick
    // completes the capture without another click.
    rig.driver.run (24000);
    rig.editor->timerCallback();
    EXPECT_FALSE (waitingForKick (*rig.editor));
    EXPECT_EQ (button (*rig.editor, "From Kick").getButtonText(), "From Kick");
    const auto captured = rig.curve();
    EXPECT_TRUE (captured.active);
    EXPECT_GE (captured.pointCount, 2);
    EXPECT_EQ (captured.shape[0], 1.0f); // held fully down while the kick is loud
    EXPECT_FLOAT_EQ (getParam (rig.processor, "depth"), 9.0f);

    // The curve the click replaced is one Undo away.
    click (*rig.editor, "Undo");
    EXPECT_FALSE (rig.curve().active);
}

TEST (CurveUiFromKick, AnyEditEndsTheWait)
{
    struct Case
    {
        const char* name;
        std::function<void (CurveUiRig&)> edit;
    };
    // No audio runs in these rigs, so the wait cannot end through a captured kick; only the edit
    // itself can end it.
    const Case cases[] = {
        { "clear", [] (CurveUiRig& r) { click (*r.editor, "Clear"); } },
        { "draw", [] (CurveUiRig& r) { r.clickEnvelope (0.5f, 0.5f); } },
        { "preset", [] (CurveUiRig& r) { r.choosePreset (5); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CurveUiRig rig;
        click (*rig.editor, "From Kick");
        ASSERT_TRUE (waitingForKick (*rig.editor));

        c.edit (rig);
        EXPECT_FALSE (waitingForKick (*rig.editor));
        // The text must also survive a later refresh, which would put "Waiting for Kick" back if
        // the wait were only hidden.
        rig.editor->refreshCurveControls();
        EXPECT_EQ (button (*rig.editor, "From Kick").getButtonText(), "From Kick");
    }
}
