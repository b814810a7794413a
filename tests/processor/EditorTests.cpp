// The editor window as a user meets it: its size, its controls and what they
// are bound to, its actions, and the picture it paints. Pictures of the editor
// in a few states are written next to the test binary (editor-pictures/) so a
// person can look at them.

#include "EditorTestSupport.h"
#include "GoldenImage.h"
#include "ProcessorFixture.h"
#include "WindowedEditor.h"
#include "shell/JuceCompat.h"
#include "editor/Editor.h"
#include "editor/HeaderPainter.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>


using namespace Quillon;
using namespace Quillon::test;

namespace
{
// Delivers what is waiting in the message queue (async updates, timer ticks).
// On Windows, JUCE queues a message first and posts the window message that
// wakes its queue just after, outside its lock; a message queued meanwhile on
// this thread (a click) waits behind a wake-up not yet posted, and the queue
// looks empty for that moment. There the queue counts as empty only once it
// has stayed so for a few milliseconds.
void deliverMessages()
{
#if JUCE_WINDOWS
    for (int i = 0, quiet = 0; i < 10000 && quiet < 3; ++i)
    {
        if (dispatchNextPendingMessage())
        {
            quiet = 0;
        }
        else
        {
            ++quiet;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
#else
    for (int i = 0; i < 10000 && dispatchNextPendingMessage(); ++i)
    {
    }
#endif
}

juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance)                                                     \
    EXPECT_LE (colourDistance ((actual), (expected)), (tolerance))                                          \
        << "got " << (actual).toDisplayString (true) << ", expected " << (expected).toDisplayString (true)

// Records what a host sees of one parameter: gesture starts and ends, and value changes in between.
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { events.push_back ("value"); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    std::vector<std::string> events;
};

juce::Label* valueBox (juce::Slider& s)
{
    for (auto* child : s.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Types into a slider's value box and presses return, as a user does.
void typeInto (juce::Slider& s, const juce::String& text)
{
    auto* box = valueBox (s);
    ASSERT_NE (box, nullptr);
    box->setText (text, juce::sendNotificationSync);
}

EnvelopeCurve activeCurve (std::initializer_list<std::pair<float, float>> points)
{
    EnvelopeCurve c;
    for (auto [time, depth] : points)
        c.points[(size_t) c.pointCount++] = { time, depth, 0.0f };
    c.active = true;
    c.rebuildShape();
    return c;
}

struct EditorTest : ::testing::Test
{
    Processor processor;
    std::unique_ptr<Editor> editor = std::make_unique<Editor> (processor);

    juce::RangedAudioParameter& param (const char* id) { return *processor.parameters.getParameter (id); }
};
} // namespace

//==============================================================================
TEST (EditorWindow, OpeningAndClosingFiftyTimesLeavesNothingBehindAndTheProcessorWorks)
{
    Processor processor;
    const double rate = 48000.0;

    const auto openTickPaintClose = [&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* ours = dynamic_cast<Editor*> (editor.get());
        ASSERT_NE (ours, nullptr);
        ours->timerCallback();
        render (*editor);
        editor.reset();
        deliverMessages();
    };

    // The first editors make what lives as long as the plug-in (font faces,
    // dial texture, socket image) and let JUCE's glyph and typeface caches grow
    // to their working size: neither is a leak, so they happen before counting.
    for (int i = 0; i < 60; ++i)
        openTickPaintClose();

#if defined(__GLIBC__)
    const auto before = (long long) mallinfo2().uordblks;
#endif
    for (int i = 0; i < 50; ++i)
        openTickPaintClose();
#if defined(__GLIBC__)
    // Any editor part left behind 50 times over would be far more than one
    // editor's worth of memory.
    const auto growth = (long long) mallinfo2().uordblks - before;
    EXPECT_LT (growth, (long long) sizeof (Editor)) << "bytes still held after 50 editors: " << growth;
#endif

    // Still a working plug-in: the kick ducks the bass.
    processor.prepareToPlay (rate, 480);
    BlockDriver driver (processor, rate);
    driver.kick = kickHits ({ 4800, 28800 }, rate);
    driver.bass = [rate] (int64_t n) { return 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * n / rate); };
    setParam (processor, "depth", 12.0f);
    driver.run ((int64_t) (rate * 0.7));
    processor.releaseResources();

    const auto rms = [&] (int64_t inputStart, int length) {
        const auto first = (size_t) (inputStart + processor.getLatencySamples());
        double sum = 0.0;
        for (size_t i = first; i < first + (size_t) length; ++i)
            sum += (double) driver.outputLeft[i] * driver.outputLeft[i];
        return std::sqrt (sum / length);
    };
    const double clean = rms (2000, 1440), underKick = rms (4800 + 480, 1440);
    EXPECT_NEAR (clean, 0.4 / std::sqrt (2.0), 0.02) << "the bass passes untouched before the kick";
    EXPECT_LT (underKick, 0.5 * clean) << "and is ducked under it";
}

//==============================================================================
// Every bound control shows what the host set, and a user's change reaches the
// host as one gesture: begin, one value, end.
TEST_F (EditorTest, BoundKnobsAndSlidersFollowTheirParameterAndMoveItAsOneGesture)
{
    struct Case
    {
        juce::Slider* control;
        const char* id;
        float hostValue;
        const char* typed;
        float typedValue;
        const char* shown;
    };
    const Case cases[] = {
        { &slider (*editor, "Bass Offset"), "shift", -1.5f, "2.25", 2.25f, "2.25 ms" },
        { &slider (*editor, "Depth"), "depth", 12.0f, "6.5", 6.5f, "6.5 dB" },
        { &slider (*editor, "Threshold"), "threshold", -20.0f, "-12", -12.0f, "-12.0 dB" },
        { &slider (*editor, "Attack"), "attack", 3.0f, "2.5", 2.5f, "2.5 ms" },
        { &slider (*editor, "Release"), "release", 200.0f, "150", 150.0f, "150 ms" },
        { &slider (*editor, "Phase Rotation"), "rotation", 90.0f, "45", 45.0f, "45.0\xc2\xb0" },
        { &slider (*editor, "Mix"), "mix", 50.0f, "75", 75.0f, "75 %" },
        { &slider (*editor, "Length"), "length", 200.0f, "300", 300.0f, "300 ms" },
        { &slider (*editor, "Fine Offset"), "timing", -25.5f, "12,5", 12.5f, "12.5 ms" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        setParam (processor, c.id, c.hostValue);
        editor->timerCallback();
        EXPECT_NEAR (c.control->getValue(), c.hostValue, 1.0e-4);

        GestureRecorder host (param (c.id));
        typeInto (*c.control, c.typed);
        EXPECT_EQ (host.events, (std::vector<std::string> { "begin", "value", "end" }));
        EXPECT_NEAR (getParam (processor, c.id), c.typedValue, 1.0e-4);
        EXPECT_EQ (c.control->getTextFromValue (c.control->getValue()), juce::String::fromUTF8 (c.shown));
    }
}

TEST_F (EditorTest, BoundButtonsAndTheFollowModeBoxFollowTheirParameterAndMoveItAsOneGesture)
{
    const std::pair<juce::Button*, const char*> buttons[] = {
        { &button (*editor, "Invert Polarity"), "invert" },        { &button (*editor, "Auto Phase"), "follow" },
        { &button (*editor, "Post"), "post" },            { &button (*editor, "Lookahead"), "lookahead" },
        { &button (*editor, "Snap"), "snap" },            { &button (*editor, "Kick"), "showKick" },
        { &button (*editor, "Bass In"), "showIn" },        { &button (*editor, "Bass Out"), "showOut" },
        { &button (*editor, "Low Band"), "lowBand" },
    };

    for (auto [button, id] : buttons)
    {
        SCOPED_TRACE (id);
        const bool wasOn = getParam (processor, id) >= 0.5f;
        setParam (processor, id, wasOn ? 0.0f : 1.0f);
        EXPECT_EQ (button->getToggleState(), ! wasOn);

        GestureRecorder host (param (id));
        button->triggerClick();
        deliverMessages();
        EXPECT_EQ (host.events, (std::vector<std::string> { "begin", "value", "end" }));
        EXPECT_EQ (getParam (processor, id) >= 0.5f, wasOn);
        EXPECT_EQ (button->getToggleState(), wasOn);
    }

    // The choice boxes list their parameter's choices, in its order.
    struct Choice
    {
        const char* name;
        const char* id;
        juce::StringArray items;
        float hostIndex;
        const char* shown;
        int chosenId;
    };
    const Choice choices[] = {
        { "Follow Mode", "followMode", { "Hold", "Beat", "Note" }, 2.0f, "Note", 2 },
        { "Trigger", "trigger", { "Kick", "Grid" }, 1.0f, "Grid", 1 },
        { "Rate", "rate", { "1/2", "1/4", "1/8", "1/16" }, 3.0f, "1/16", 1 },
        { "Note Offset", "gridOffset", { "0", "1/8", "1/4", "1/2" }, 2.0f, "1/4", 4 },
    };
    for (const auto& c : choices)
    {
        SCOPED_TRACE (c.id);
        auto& box = comboBox (*editor, c.name);
        juce::StringArray listed;
        for (int i = 0; i < box.getNumItems(); ++i)
            listed.add (box.getItemText (i));
        EXPECT_EQ (listed, c.items);

        setParam (processor, c.id, c.hostIndex);
        EXPECT_EQ (box.getSelectedId(), (int) c.hostIndex + 1);
        EXPECT_EQ (box.getText(), c.shown);

        GestureRecorder host (param (c.id));
        box.setSelectedId (c.chosenId, juce::sendNotificationSync);
        EXPECT_EQ (host.events, (std::vector<std::string> { "begin", "value", "end" }));
        EXPECT_EQ ((int) getParam (processor, c.id), c.chosenId - 1);
    }
}

// Room for every control at the design size: each lies inside the window,
// none covers part of another, so each is seen and reached whole.
TEST_F (EditorTest, EveryControlStandsInsideTheWindowAndOverlapsNoOther)
{
    std::vector<juce::Component*> controls;
    for (auto* part : windowParts (*editor))
        if (dynamic_cast<juce::Slider*> (part) != nullptr || dynamic_cast<juce::Button*> (part) != nullptr
            || dynamic_cast<juce::ComboBox*> (part) != nullptr)
            controls.push_back (part);

    const juce::Rectangle<int> window { 0, 0, Editor::editorWidth, Editor::editorHeight };
    for (const char* name : { "Trigger", "Rate", "Note Offset", "Fine Offset", "Length", "Low Band" })
    {
        const auto found = std::find_if (controls.begin(), controls.end(), [name] (auto* c) { return c->getName() == name; });
        ASSERT_NE (found, controls.end()) << name;
        EXPECT_TRUE ((*found)->isVisible()) << name;
        EXPECT_TRUE ((*found)->isEnabled()) << name;
    }

    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto a = controls[i]->getBoundsInParent();
        EXPECT_FALSE (a.isEmpty()) << controls[i]->getName();
        EXPECT_TRUE (window.contains (a)) << controls[i]->getName();
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE (a.intersects (controls[j]->getBoundsInParent()))
                << controls[i]->getName() << " and " << controls[j]->getName();
    }
}

// The grid's controls are dimmed while the kick starts the envelope, Length
// while the grid does; dimmed, each still takes a change.
TEST_F (EditorTest, ControlsNotInForceAreDimmedButStillTakeAChange)
{
    auto& trigger = comboBox (*editor, "Trigger");
    auto& length = slider (*editor, "Length");
    juce::Component* grid[] = { &comboBox (*editor, "Rate"), &comboBox (*editor, "Note Offset"), &slider (*editor, "Fine Offset") };

    ASSERT_EQ (trigger.getText(), "Kick");
    EXPECT_FALSE (editor->envelopeModel().gridTrigger);
    EXPECT_FLOAT_EQ (length.getAlpha(), 1.0f);
    for (auto* c : grid)
        EXPECT_LT (c->getAlpha(), 0.6f) << c->getName();

    comboBox (*editor, "Rate").setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ ((int) getParam (processor, "rate"), 2) << "a dimmed control still sets its parameter";

    // Choosing the grid turns the dimming round at once, without a tick.
    trigger.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (editor->envelopeModel().gridTrigger);
    EXPECT_LT (length.getAlpha(), 0.6f);
    for (auto* c : grid)
        EXPECT_FLOAT_EQ (c->getAlpha(), 1.0f) << c->getName();

    length.setValue (100.0, juce::sendNotificationSync);
    EXPECT_NEAR (getParam (processor, "length"), 100.0f, 0.5f);

    // A host's change of the trigger shows on the next tick.
    setParam (processor, "trigger", 0.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->envelopeModel().gridTrigger);
    EXPECT_FLOAT_EQ (length.getAlpha(), 1.0f);
}

TEST_F (EditorTest, PostButtonReadsPostWhenOnAndPreWhenOff)
{
    setParam (processor, "post", 1.0f);
    editor->timerCallback();
    EXPECT_EQ (button (*editor, "Post").getButtonText(), "POST");

    setParam (processor, "post", 0.0f);
    editor->timerCallback();
    EXPECT_EQ (button (*editor, "Post").getButtonText(), "PRE");
}

TEST_F (EditorTest, TypingACommaDecimalIntoDepthSetsThatValue)
{
    typeInto (slider (*editor, "Depth"), "1,5");
    EXPECT_FLOAT_EQ (getParam (processor, "depth"), 1.5f);
    EXPECT_EQ (valueBox (slider (*editor, "Depth"))->getText(), "1.5 dB");

    // The unit may be typed along; text that is no number leaves the knob alone.
    typeInto (slider (*editor, "Depth"), "2,5 dB");
    EXPECT_FLOAT_EQ (getParam (processor, "depth"), 2.5f);
    for (const char* junk : { "1e99999999999999999", "loud", "" })
    {
        typeInto (slider (*editor, "Depth"), junk);
        EXPECT_FLOAT_EQ (getParam (processor, "depth"), 2.5f) << junk;
    }
}

TEST_F (EditorTest, WhileFollowIsOnOffsetAndRotationShowTheCorrectionInForceAndCannotBeTurned)
{
    setParam (processor, "shift", -1.0f);
    setParam (processor, "rotation", 10.0f);
    setParam (processor, "follow", 1.0f);
    putCorrectionInForce (processor, { 2.5f, 35.0f });
    editor->timerCallback();

    auto& offset = slider (*editor, "Bass Offset");
    EXPECT_FALSE (offset.isEnabled());
    EXPECT_FALSE (slider (*editor, "Phase Rotation").isEnabled());
    EXPECT_EQ (valueBox (offset)->getText(), "2.50 ms");
    EXPECT_EQ (valueBox (slider (*editor, "Phase Rotation"))->getText(), juce::String::fromUTF8 ("35.0\xc2\xb0"));
    EXPECT_FLOAT_EQ (getParam (processor, "shift"), -1.0f) << "showing the correction must not move the parameter";
    EXPECT_FLOAT_EQ (getParam (processor, "rotation"), 10.0f);

    setParam (processor, "follow", 0.0f);
    editor->timerCallback();
    EXPECT_TRUE (offset.isEnabled());
    EXPECT_TRUE (slider (*editor, "Phase Rotation").isEnabled());
    EXPECT_EQ (valueBox (offset)->getText(), "-1.00 ms");
    EXPECT_EQ (valueBox (slider (*editor, "Phase Rotation"))->getText(), juce::String::fromUTF8 ("10.0\xc2\xb0"));
}

TEST_F (EditorTest, BassNoteListensAtTheBottomUntilAPitchIsKnownAndADoubleClickStartsOver)
{
    auto& note = slider (*editor, "Bass Note");
    EXPECT_EQ (note.getValue(), 24.0);
    EXPECT_EQ (valueBox (note)->getText(), "Listening");
    EXPECT_FALSE (note.isEnabled());

    processor.fundamentalTrack().restartFrom (processor.captureRing().writePos(), 55.0f);
    editor->timerCallback();
    EXPECT_EQ (note.getValue(), 55.0);
    EXPECT_EQ (valueBox (note)->getText(), juce::String::fromUTF8 ("55.0 Hz \xc2\xb7 A1"));

    // A double-click on the knob goes through to the editor (the knob takes no clicks).
    const auto centre = note.getBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, editor.get(), editor.get(), now, centre, now, 2, false);
    const auto generation = processor.fundamentalTrack().generation();
    editor->mouseDown (doubleClick);

    EXPECT_EQ (processor.fundamentalTrack().generation(), generation + 1);
    EXPECT_EQ (processor.bassFundamentalHz.load(), 0.0f);
    EXPECT_EQ (note.getValue(), 24.0);
    EXPECT_EQ (valueBox (note)->getText(), "Listening");
}

TEST_F (EditorTest, FitKickSpansTheKickPlus32MillisecondsInKickSync)
{
    const std::pair<float, float> cases[] = { { 40.0f, 8.0f }, { 568.0f, 1.0f } };

    for (auto [kickMs, zoom] : cases)
    {
        SCOPED_TRACE (kickMs);
        processor.setScopeSettings ({ 2.0f, 1.5f, 1.5f, false });
        editor->timerCallback();
        publishKickDuration (processor, kickMs);

        button (*editor, "Fit Kick").triggerClick();
        deliverMessages();

        const auto s = processor.getScopeSettings();
        EXPECT_FLOAT_EQ (s.timeZoom, zoom);
        EXPECT_TRUE (s.kickSync);
        EXPECT_FLOAT_EQ (s.heightZoom, 1.5f);
        EXPECT_NEAR (slider (*editor, "Time Zoom").getValue(), zoom, 1.0e-6);
        EXPECT_EQ (comboBox (*editor, "Scope Motion").getSelectedId(), 2);
        EXPECT_EQ (button (*editor, "Fit Kick").getButtonText(), "Fit Kick");
    }
}

TEST_F (EditorTest, FitKickWithoutAKickWaitsForTheFirstMeasuredOneUnlessScopeMotionIsChosen)
{
    processor.setScopeSettings ({ 2.0f, 1.0f, 1.0f, false });
    click (*editor, "Fit Kick");
    EXPECT_EQ (button (*editor, "Fit Kick").getButtonText(), "Waiting for Kick");

    editor->timerCallback();
    EXPECT_FLOAT_EQ (processor.getScopeSettings().timeZoom, 2.0f) << "nothing to fit yet";

    publishKickDuration (processor, 40.0f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (processor.getScopeSettings().timeZoom, 8.0f);
    EXPECT_EQ (button (*editor, "Fit Kick").getButtonText(), "Fit Kick");

    // Choosing a Scope Motion while waiting cancels the wait.
    publishKickDuration (processor, 0.0f);
    processor.setScopeSettings ({ 2.0f, 1.0f, 1.0f, true });
    click (*editor, "Fit Kick");
    comboBox (*editor, "Scope Motion").setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (button (*editor, "Fit Kick").getButtonText(), "Fit Kick");
    EXPECT_FALSE (processor.getScopeSettings().kickSync);

    publishKickDuration (processor, 40.0f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (processor.getScopeSettings().timeZoom, 2.0f);
    EXPECT_FALSE (processor.getScopeSettings().kickSync);
}

//==============================================================================
TEST_F (EditorTest, UndoBringsBackOnlyTheCurveBeforeTheLastActionAndIsThenDisabled)
{
    const auto drawn = activeCurve ({ { 0.0f, 1.0f }, { 0.4f, 0.6f }, { 1.0f, 0.0f } });
    processor.setCurve (drawn);
    editor->refreshCurveControls();
    EXPECT_FALSE (button (*editor, "Undo").isEnabled());
    EXPECT_TRUE (button (*editor, "Clear").isEnabled());

    button (*editor, "Clear").triggerClick();
    deliverMessages();
    EXPECT_FALSE (processor.getCurve().active);
    EXPECT_EQ (processor.getCurve().pointCount, 0);
    EXPECT_FALSE (button (*editor, "Clear").isEnabled());
    EXPECT_TRUE (button (*editor, "Undo").isEnabled());

    button (*editor, "Undo").triggerClick();
    deliverMessages();
    const auto back = processor.getCurve();
    EXPECT_TRUE (back.active);
    ASSERT_EQ (back.pointCount, 3);
    EXPECT_FLOAT_EQ (back.points[1].time, 0.4f);
    EXPECT_FALSE (button (*editor, "Undo").isEnabled());

    // Only one level: two changes, one undo, and the first change stays.
    comboBox (*editor, "Envelope Interpolation").setSelectedId (2, juce::sendNotificationSync); // Rounded
    comboBox (*editor, "Envelope Interpolation").setSelectedId (1, juce::sendNotificationSync); // Straight again
    click (*editor, "Undo");
    EXPECT_TRUE (processor.getCurve().rounded);
    click (*editor, "Undo");
    EXPECT_TRUE (processor.getCurve().rounded) << "a second undo has nothing to restore";
}

TEST_F (EditorTest, InterpolationStraightensEveryBendAndDoesNothingBelowTwoPoints)
{
    auto bent = activeCurve ({ { 0.0f, 1.0f }, { 0.5f, 0.5f }, { 1.0f, 0.0f } });
    bent.points[0].bend = 0.7f;
    bent.points[1].bend = -0.4f;
    bent.rebuildShape();
    processor.setCurve (bent);
    editor->refreshCurveControls();
    ASSERT_TRUE (comboBox (*editor, "Envelope Interpolation").isEnabled());

    comboBox (*editor, "Envelope Interpolation").setSelectedId (2, juce::sendNotificationSync);
    const auto rounded = processor.getCurve();
    EXPECT_TRUE (rounded.rounded);
    for (const auto& p : rounded.points)
        EXPECT_EQ (p.bend, 0.0f);

    click (*editor, "Undo");
    EXPECT_FLOAT_EQ (processor.getCurve().points[0].bend, 0.7f);

    processor.setCurve (EnvelopeCurve {});
    editor->refreshCurveControls();
    EXPECT_FALSE (comboBox (*editor, "Envelope Interpolation").isEnabled());
    comboBox (*editor, "Envelope Interpolation").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FALSE (processor.getCurve().rounded);
    EXPECT_FALSE (button (*editor, "Undo").isEnabled());
}

TEST_F (EditorTest, FromKickWithoutAKickWaitsAndUndoReturnsToTheCurveBefore)
{
    const auto drawn = activeCurve ({ { 0.0f, 0.8f }, { 1.0f, 0.0f } });
    processor.setCurve (drawn);

    button (*editor, "From Kick").triggerClick();
    deliverMessages();
    EXPECT_EQ (button (*editor, "From Kick").getButtonText(), "Waiting for Kick");
    EXPECT_TRUE (button (*editor, "From Kick").getToggleState());
    EXPECT_TRUE (button (*editor, "Undo").isEnabled());

    click (*editor, "Undo");
    EXPECT_EQ (button (*editor, "From Kick").getButtonText(), "From Kick");
    EXPECT_EQ (processor.getCurve().pointCount, 2);
    EXPECT_FLOAT_EQ (processor.getCurve().points[0].depth, 0.8f);
}

TEST_F (EditorTest, AnalyzeReportsItsOutcomeAndAutoPhaseClearsIt)
{
    button (*editor, "Analyze").triggerClick();
    deliverMessages();
    EXPECT_EQ (editor->statusInputs().analysisMessage, "Need overlapping signals") << "nothing captured yet";

    button (*editor, "Auto Phase").triggerClick();
    deliverMessages();
    EXPECT_TRUE (editor->statusInputs().analysisMessage.isEmpty());
    EXPECT_GE (getParam (processor, "follow"), 0.5f);
}

//==============================================================================
// Pixels at known places of the painted editor: a wrong colour or formula
// shows here.
namespace
{
juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

} // namespace

TEST_F (EditorTest, PaintedColoursAtKnownPoints)
{
    const auto image = render (*editor);
    writePicture (image, "editor-fresh");

    // The background shows between the header and the scope card.
    EXPECT_COLOUR_NEAR (pixel (image, 300, 73), Palette::background, 0);

    // A card body half-way down is the card gradient's middle stop.
    EXPECT_COLOUR_NEAR (pixel (image, 20, 555), Palette::panelFill, 1);

    // The knobs in their sockets on the card, as the window shows them: a
    // turned one, with its arc, and the Bass Offset dial at its centre, which
    // draws none. The crops leave the captions and value boxes out (their
    // face differs per platform).
    slider (*editor, "Depth").setValue (15.0, juce::sendNotificationSync);
    const auto knobs = render (*editor);
    for (const auto& [name, golden] : { std::pair<const char*, const char*> { "Depth", "depth-knob" }, { "Bass Offset", "bass-offset-knob" } })
    {
        const auto area = slider (*editor, name).getBoundsInParent().withHeight (78);
        const auto crop = knobs.getClippedImage (area).createCopy();
        writePicture (crop, golden);
        EXPECT_TRUE (matchesGolden (crop, golden, 16, 1.0)) << name;
    }

    // The envelope's two timing sliders, without their value boxes: Length
    // lit, as the kick triggers, and Fine Offset dimmed on its card.
    for (const auto& [name, golden] : { std::pair<const char*, const char*> { "Length", "length-slider" }, { "Fine Offset", "fine-offset-slider" } })
    {
        auto& s = slider (*editor, name);
        const auto area = s.getBoundsInParent().withTrimmedRight (s.getTextBoxWidth());
        const auto crop = knobs.getClippedImage (area).createCopy();
        writePicture (crop, golden);
        EXPECT_TRUE (matchesGolden (crop, golden, 16, 1.0)) << name;
    }

    // From Kick: dark green when off, lit green when the curve is active.
    const auto bounds = button (*editor, "From Kick").getBounds();
    const auto off = pixel (image, bounds.getX() + 4, bounds.getCentreY());
    processor.setCurve (activeCurve ({ { 0.0f, 1.0f }, { 1.0f, 0.0f } }));
    editor->refreshCurveControls();
    const auto lit = render (*editor);
    writePicture (lit, "editor-active-curve");
    const auto on = pixel (lit, bounds.getX() + 4, bounds.getCentreY());
    EXPECT_GT (on.getGreen(), off.getGreen() + 80);
    EXPECT_COLOUR_NEAR (on, Palette::good, 40); // the face itself is green
}

TEST_F (EditorTest, PicturesAfterARenderWithKicksAndFollowOn)
{
    const double rate = 48000.0;
    processor.prepareToPlay (rate, 480);
    setParam (processor, "follow", 1.0f);
    setParam (processor, "depth", 9.0f);
    click (*editor, "From Kick");

    BlockDriver driver (processor, rate);
    std::vector<int64_t> hits;
    for (int i = 0; i < 6; ++i)
        hits.push_back ((int64_t) (rate * (0.1 + 0.5 * i)));
    driver.kick = kickHits (hits, rate);
    playBassLateWithEditorTicking (driver, *editor);
    writePicture (render (*editor), "editor-after-render");
    EXPECT_GT (editor->statusInputs().gainReductionDisplay, 0.0f);
    processor.releaseResources();
}

//==============================================================================
// JUCE keeps the window and each control as an image from one paint to the
// next, and the tick repaints a band only where its model changed. After each
// change a user, the host or the audio makes, what the window shows must be
// what painting everything afresh gives, even when a paint of part of the
// window came in between (within roundingOfKeptImages).

// Painting only draws: the models, and so the status line and the readouts,
// are what the tick made of the audio, however often and at whatever scale
// the window is painted.
TEST (EditorPicture, PaintingChangesNoModel)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    rig.driver.kick = kickHits ({ 4800, 28800 }, rate48k);
    rig.driver.bass = [] (int64_t n) { return 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) n / rate48k); };
    rig.driver.run (48000);
    editor.timerCallback();

    const auto scope = editor.scopeModel().picture;
    const auto status = editor.statusInputs();
    const auto header = editor.headerReadout();
    const auto envelope = editor.envelopeModel();
    const auto marker = editor.envelopeMarker();
    ASSERT_TRUE (scope.plot.drawable);

    for (const float scale : { 1.0f, 2.0f })
    {
        paintKept (editor, scale);
        paintAfresh (editor, scale);
    }

    EXPECT_TRUE (editor.scopeModel().picture.plot == scope.plot);
    EXPECT_TRUE (editor.scopeModel().picture.frame == scope.frame);
    EXPECT_TRUE (editor.statusInputs() == status);
    EXPECT_TRUE (editor.headerReadout() == header);
    EXPECT_TRUE (editor.envelopeModel() == envelope);
    EXPECT_EQ (editor.envelopeMarker(), marker);
}

namespace
{
// A kick every half second under a steady bass, so each render brings new kicks.
void kickEveryHalfSecondUnderABass (BlockDriver& driver)
{
    driver.kick = [] (int64_t n) {
        const double t = (double) (n % (int64_t) (rate48k / 2)) / rate48k;
        return 0.9f * (float) (std::exp (-t * 40.0) * std::cos (2.0 * juce::MathConstants<double>::pi * 60.0 * t));
    };
    driver.bass = [] (int64_t n) { return 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) n / rate48k); };
}
} // namespace

TEST (EditorPicture, AfterEachChangeTheWindowIsWhatPaintingAfreshGives)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    setParam (rig.processor, "depth", 12.0f);
    click (editor, "From Kick");
    kickEveryHalfSecondUnderABass (rig.driver);
    const auto play = [&] (double seconds) {
        for (int64_t done = 0; done < (int64_t) (seconds * rate48k); done += 1600)
        {
            rig.driver.run (1600);
            editor.timerCallback();
        }
    };
    play (2.5);

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "time zoom", [&] { slider (editor, "Time Zoom").setValue (2.0, juce::sendNotificationSync); } },
        { "height zoom", [&] { slider (editor, "Height Zoom").setValue (1.6, juce::sendNotificationSync); } },
        { "bass zoom", [&] { slider (editor, "Bass Zoom").setValue (0.7, juce::sendNotificationSync); } },
        { "separate view", [&] { comboBox (editor, "Waveform View").setSelectedId (2, juce::sendNotificationSync); } },
        { "phase delta view", [&] { comboBox (editor, "Waveform View").setSelectedId (3, juce::sendNotificationSync); } },
        { "combined view", [&] { comboBox (editor, "Waveform View").setSelectedId (1, juce::sendNotificationSync); } },
        { "post duck", [&] { setParam (rig.processor, "post", 1.0f); } },
        { "pre duck, polarity inverted", [&] {
              setParam (rig.processor, "post", 0.0f);
              setParam (rig.processor, "invert", 1.0f);
          } },
        { "depth", [&] { slider (editor, "Depth").setValue (18.0, juce::sendNotificationSync); } },
        { "scroll", [&] { comboBox (editor, "Scope Motion").setSelectedId (1, juce::sendNotificationSync); } },
        { "snap", [&] { button (editor, "Snap").setToggleState (true, juce::sendNotificationSync); } },
        { "kick lane off", [&] { button (editor, "Kick").setToggleState (false, juce::sendNotificationSync); } },
        { "curve cleared", [&] { click (editor, "Clear"); } },
        { "audio played on", [&] { play (0.5); } },
    };

    paintKept (editor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = paintKept (editor);
        c.change();
        deliverMessages();
        // What the host changed shows from the next tick on.
        editor.timerCallback();

        // A paint that shows only part of the window must leave nothing behind.
        paintKept (editor, 1.0f, pitchReadoutArea);
        const auto kept = paintKept (editor);
        const auto afresh = paintAfresh (editor);

        EXPECT_GT (differingPixels (before, afresh, roundingOfKeptImages), 0) << "the change shows";
        EXPECT_EQ (differingPixels (kept, afresh, roundingOfKeptImages), 0);
    }

    // At twice the scale JUCE keeps the pictures at that scale.
    paintKept (editor, 2.0f);
    slider (editor, "Attack").setValue (40.0, juce::sendNotificationSync);
    EXPECT_EQ (differingPixels (paintKept (editor, 2.0f), paintAfresh (editor, 2.0f), roundingOfKeptImages), 0);
}

// A host's window paints only what the editor asked to be repainted. Tick
// after tick of playback, with the scope scrolling, the meter moving and the
// envelope's marker running, it must show what painting the whole window
// afresh gives: whatever moved asked for the place it left and the place it
// took.
TEST (EditorPicture, AWindowPaintingOnlyWhatWasAskedShowsWhatPaintingAfreshGives)
{
    EditorRig rig (false);
    setParam (rig.processor, "depth", 12.0f);
    kickEveryHalfSecondUnderABass (rig.driver);

    WindowedEditor editor (rig.processor);
    editor.setVisible (true);
    editor.addToDesktop (0);
    click (editor, "From Kick");

    for (const double scale : { 1.0, 2.0 })
    {
        SCOPED_TRACE (scale);
        editor.setWindowScale (scale);
        juce::Image window (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (window);
            editor.paintEntireComponent (g, false);
        }
        gatheringWindow (editor).toRepaint.clear();

        int meterMoves = 0, markerMoves = 0;
        for (int tick = 1; tick <= 45; ++tick)
        {
            const auto meterBefore = editor.statusInputs().gainReductionDisplay;
            const auto markerBefore = editor.envelopeMarker();
            rig.driver.run (1600);
            editor.timerCallback();
            meterMoves += editor.statusInputs().gainReductionDisplay != meterBefore ? 1 : 0;
            markerMoves += editor.envelopeMarker() != markerBefore ? 1 : 0;
            paintWhatWasAsked (editor, window);

            if (tick % 5 == 0)
            {
                SCOPED_TRACE (tick);
                EXPECT_EQ (differingPixels (window, paintAfresh (editor), roundingOfKeptImages), 0);
            }
        }
        EXPECT_GT (meterMoves, 10);
        EXPECT_GT (markerMoves, 10);
    }
}

// Each control keeps its last picture between repaints of the bands around it;
// whatever the host changes while the editor is open, the controls must look
// as they do in an editor opened afresh on the same state.
TEST (EditorControls, ShowWhatTheHostSetWhileTheEditorIsOpen)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    const auto before = render (editor);

    setParam (rig.processor, "depth", 21.0f);
    setParam (rig.processor, "attack", 40.0f);
    setParam (rig.processor, "invert", 1.0f);
    setParam (rig.processor, "post", 1.0f);
    setParam (rig.processor, "followMode", 2.0f);
    setParam (rig.processor, "mix", 35.0f);
    deliverMessages();
    editor.timerCallback(); // the PRE/POST word follows on the next tick
    const auto after = render (editor);

    std::unique_ptr<Editor> fresh (dynamic_cast<Editor*> (rig.processor.createEditor()));
    const auto afresh = render (*fresh);

    const auto depthArea = slider (editor, "Depth").getBoundsInParent();
    EXPECT_GT (differingPixels (before, after, depthArea), 0) << "the depth knob moved";

    // A control that changed is drawn again over its band, which is painted
    // again through a clip of the control's size; JUCE blends the pictures in
    // the clip's last column a level apart from a paint of the whole window.
    // A control left stale differs by far more.
    constexpr int clipEdgeRounding = 1;
    for (auto* child : windowParts (editor))
    {
        SCOPED_TRACE (child->getName().toStdString());
        EXPECT_EQ (differingPixels (after, afresh, child->getBoundsInParent(), clipEdgeRounding), 0);
    }
}

