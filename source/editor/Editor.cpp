#include "Editor.h"

#include "EnvelopePainter.h"
#include "HeaderPainter.h"
#include "ScopePainter.h"
#include "StatusPainter.h"
#include "Style.h"
#include "shell/Processor.h"
#include "engine/SafeXml.h"
#include "shell/WindowScale.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace Quillon
{
namespace
{
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

// The bands' strips, each holding its band with the band's shadow and the
// background around it, and together the whole editor.
const juce::Rectangle<int> headerStrip { 0, 0, 1148, 73 };
// Each strip begins where the one above ends: 73 + 371 = 444, 444 + 224 = 668, and the last ends
// at 965. Changing one height means moving all the strips below it, or a gap or overlap appears.
const juce::Rectangle<int> scopeStrip { 0, 73, 1148, 371 };
const juce::Rectangle<int> statusStrip { 0, 444, 1148, 224 };
const juce::Rectangle<int> envelopeStrip { 0, 668, 1148, 297 };

// The choices of the size menu, in per cent of the design size.
constexpr int windowSizeChoices[] = { 75, 100, 125, 150, 200 };

int widthAt (double scale) { return juce::roundToInt (Editor::editorWidth * scale); }
int heightAt (double scale) { return juce::roundToInt (Editor::editorHeight * scale); }

// The largest scale at which the whole design fits a window of this size.
double scaleFitting (int width, int height)
{
    const double fit = std::min ((double) width / Editor::editorWidth, (double) height / Editor::editorHeight);
    return juce::jlimit (WindowScale::smallest, WindowScale::largest, fit);
}

juce::String percentText (double scale)
{
    return juce::String (juce::roundToInt (scale * 100.0)) + " %";
}

juce::String fixed (double value, int decimals)
{
    // Zero decimals goes through an integer so that no decimal point is printed: 54.6 becomes
    // "55".
    return decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
}

void styleValueBox (juce::Slider& s)
{
    s.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    s.setColour (juce::Slider::textBoxTextColourId, Palette::textPrimary);
    s.setColour (juce::Slider::textBoxBackgroundColourId, Palette::insetFill);
}

void styleLinear (juce::Slider& s)
{
    s.setColour (juce::Slider::backgroundColourId, Palette::gridLine);
    s.setColour (juce::Slider::trackColourId, Palette::accent.withAlpha (0.65f));
    s.setColour (juce::Slider::thumbColourId, Palette::accent);
}
} // namespace

//==============================================================================
Editor::Band::Band (Ground g, std::function<void (juce::Graphics&)> p) : ground (g), painter (std::move (p))
{
    setOpaque (ground != Ground::clear);
    setInterceptsMouseClicks (false, false);
}

void Editor::Band::paint (juce::Graphics& g)
{
    if (ground == Ground::background)
        g.fillAll (Palette::background);
    // The painters draw in editor coordinates.
    g.setOrigin (-getPosition());
    painter (g);
}

//==============================================================================
Editor::Editor (Processor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      scale (p.getWindowScale()),
      headerBand (Band::Ground::background, [this] (juce::Graphics& g) { paintHeader (g, header); }),
      scopeBand (Band::Ground::background, [this] (juce::Graphics& g) { paintScopeFrame (g, scope.picture.frame); }),
      statusBand (Band::Ground::background, [this] (juce::Graphics& g) { paintStatusPanel (g, statusLine); }),
      envelopeBand (Band::Ground::background, [this] (juce::Graphics& g) { paintEnvelope (g, envelope); }),
      scopePlot (Band::Ground::coveredByPainter, [this] (juce::Graphics& g) { paintScopePlot (g, scope.picture.plot); }),
      markerStrip (Band::Ground::clear, [this] (juce::Graphics& g) { paintEnvelopeMarker (g, envelope, marker); }),
      meterReading (Band::Ground::clear, [this] (juce::Graphics& g) { paintGainReductionMeter (g, statusLine.gainReductionDisplay); })
{
    setClock ({});
    setLookAndFeel (&dialLook);
    setOpaque (true);

    // The window's bands and controls all stand on one surface, which JUCE
    // keeps as one opaque picture of the whole window: painted again only
    // where something was repainted, so a host's repaint of the window costs
    // a copy, and a tick of playback paints the plot and the readouts alone,
    // straight into it (the marker and the meter stand over it, below). Each
    // control keeps its own picture as well, so a band painted again under one
    // copies it back and does not draw it afresh. The surface takes no clicks of its own:
    // what no control takes goes to the editor, as it did without it.
    addAndMakeVisible (surface);
    surface.setOpaque (true);
    surface.setInterceptsMouseClicks (false, true);
    surface.setBufferedToImage (true);

    // The bands go in first, under the controls.
    for (auto* band : { &headerBand, &scopeBand, &scopePlot, &statusBand, &envelopeBand })
        surface.addAndMakeVisible (*band);

    // What changes on every tick while audio plays, besides the plot, stands
    // over the surface, not on it, on a see-through layer of the same size and
    // scale: the envelope's position marker and the gain-reduction meter's
    // reading. A change to either leaves the surface's picture whole: the
    // window copies what lies under it from that picture and draws the
    // marker's line or the lit bar over it, so the bands under them are not
    // drawn again at all. Drawn last, the marker also stands over the curve,
    // as a playhead does.
    addAndMakeVisible (overlay);
    overlay.setInterceptsMouseClicks (false, false);
    overlay.addAndMakeVisible (markerStrip);
    overlay.addAndMakeVisible (meterReading);

    static const char* const knobIds[6] = { "shift", "frequency", "depth", "threshold", "attack", "release" };
    static const char* const knobNames[6] = { "Bass Offset", "Bass Note", "Depth", "Threshold", "Attack", "Release" };
    static const char* const knobSuffixes[6] = { " ms", " Hz", " dB", " dB", " ms", " ms" };
    static const int knobDecimals[6] = { 2, 0, 1, 1, 1, 0 };

    for (int i = 0; i < 6; ++i)
        setUp (knobs[i], knobIds[i], knobNames[i], knobSuffixes[i], knobDecimals[i]);

    // The Bass Note knob only shows what the pitch tracking hears; it is not the
    // "frequency" parameter. Double-clicking it (caught by mouseDown) starts the
    // detection afresh.
    auto& note = knobs[bassNoteKnob];
    note.attachment.reset();
    note.setRange (24.0, 180.0, 0.0);
    note.setInterceptsMouseClicks (false, false);
    note.setEnabled (false);
    note.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 106, 22);
    note.textFromValueFunction = [this] (double value) {
        if (bassTracker.bassPitchHz > 0.0f || processorRef.bassFundamentalHz.load() > 0.0f)
            return formatFrequencyNote ((float) value, true);
        return juce::String ("Listening");
    };
    note.updateText();

    setUp (rotationKnob, "rotation", "Phase Rotation", "\xc2\xb0", 1);
    setUpLinear (mixSlider, "mix", "Mix", " %", 0, 51);

    // The envelope's timing: how long it spans after a kick, and when the
    // grid, not the kick, starts it, where on the grid. The grid's controls
    // are dimmed while the kick is the trigger, and Length while the grid is
    // (a grid envelope spans one step), but they stay in reach: a user sets
    // the grid up before switching to it, and sees what the host automates.
    setUpLinear (lengthSlider, "length", "Length", " ms", 0, 58);
    setUpLinear (fineOffsetSlider, "timing", "Fine Offset", " ms", 1, 66);
    lowBandButton.setButtonText ("Low Band");

    invertButton.setName ("Invert Polarity");
    invertButton.setButtonText ("Invert Polarity");
    surface.addAndMakeVisible (invertButton);
    invertAttachment = std::make_unique<ButtonAttachment> (processorRef.parameters, "invert", invertButton);

    autoPhaseButton.setName ("Auto Phase");
    autoPhaseButton.setButtonText ("Auto Phase");
    surface.addAndMakeVisible (autoPhaseButton);
    followAttachment = std::make_unique<ButtonAttachment> (processorRef.parameters, "follow", autoPhaseButton);
    autoPhaseButton.onClick = [this] { autoPhaseClicked(); };

    const auto zooms = processorRef.getScopeSettings();
    setUpZoomSlider (timeZoomSlider, "Time Zoom", 0.25, 8.0, 0.01, 1.7, zooms.timeZoom);
    setUpZoomSlider (heightZoomSlider, "Height Zoom", 0.5, 4.0, 0.1, 1.3, zooms.heightZoom);
    setUpZoomSlider (bassZoomSlider, "Bass Zoom", 0.5, 4.0, 0.1, 1.3, zooms.bassZoom);

    const std::pair<juce::TextButton*, const char*> plainButtons[] = {
        { &clearButton, "Clear" }, { &analyzeButton, "Analyze" }, { &undoButton, "Undo" }, { &fitKickButton, "Fit Kick" }
    };
    for (auto [button, text] : plainButtons)
    {
        button->setName (text);
        button->setButtonText (text);
        button->setColour (juce::TextButton::textColourOffId, Palette::textSecondary);
        button->setColour (juce::TextButton::textColourOnId, Palette::textPrimary);
        surface.addAndMakeVisible (*button);
    }

    fromKickButton.setName ("From Kick");
    fromKickButton.setButtonText ("From Kick");
    fromKickButton.setColour (juce::TextButton::textColourOffId, Palette::good);
    fromKickButton.setColour (juce::TextButton::textColourOnId, Palette::background);
    fromKickButton.setComponentID (DialLook::fromKickId);
    surface.addAndMakeVisible (fromKickButton);

    fromKickButton.onClick = [this] { edit ([this] { editing.fromKick(); }); };
    clearButton.onClick = [this] { edit ([this] { editing.clear(); }); };
    analyzeButton.onClick = [this] { analyzeClicked(); };
    undoButton.onClick = [this] { edit ([this] { editing.undo(); }); };

    postButton.setButtonText ("PRE");
    lookaheadButton.setButtonText ("Lookahead");
    snapButton.setButtonText ("Snap");
    showKickButton.setButtonText ("Kick");
    showInButton.setButtonText ("Bass In");
    showOutButton.setButtonText ("Bass Out");
    setUpTogglingButton (postButton, "Post", "post");
    setUpTogglingButton (lookaheadButton, "Lookahead", "lookahead");
    setUpTogglingButton (snapButton, "Snap", "snap");
    setUpTogglingButton (showKickButton, "Kick", "showKick");
    setUpTogglingButton (showInButton, "Bass In", "showIn");
    setUpTogglingButton (showOutButton, "Bass Out", "showOut");
    setUpTogglingButton (lowBandButton, "Low Band", "lowBand");

    saveButton.setName ("Save");
    saveButton.setButtonText ("Save");
    loadButton.setName ("Load");
    loadButton.setButtonText ("Load");
    surface.addAndMakeVisible (saveButton);
    surface.addAndMakeVisible (loadButton);
    saveButton.onClick = [this] { choosePresetFile (true); };
    loadButton.onClick = [this] { choosePresetFile (false); };

    windowSizeButton.setName ("Window Size");
    windowSizeButton.setTooltip ("Window Size");
    windowSizeButton.setColour (juce::TextButton::textColourOffId, Palette::textSecondary);
    windowSizeButton.setColour (juce::TextButton::textColourOnId, Palette::textPrimary);
    surface.addAndMakeVisible (windowSizeButton);
    windowSizeButton.onClick = [this] { showWindowSizeMenu(); };

    followModeBox.setName ("Follow Mode");
    followModeBox.addItemList ({ "Hold", "Beat", "Note" }, 1);
    followModeAttachment = std::make_unique<ComboBoxAttachment> (processorRef.parameters, "followMode", followModeBox);

    setUpChoiceBox (triggerBox, "Trigger", "trigger", triggerAttachment);
    setUpChoiceBox (rateBox, "Rate", "rate", rateAttachment);
    setUpChoiceBox (gridOffsetBox, "Note Offset", "gridOffset", gridOffsetAttachment);
    // The dimming and the grid's status follow the trigger at once.
    triggerBox.onChange = [this] {
        refreshCurveControls();
        refreshModels();
    };

    for (auto* box : { &followModeBox, &scopeMotionBox, &waveformViewBox, &curvePresetsBox, &interpolationBox,
                       &triggerBox, &rateBox, &gridOffsetBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, Palette::insetFill);
        box->setColour (juce::ComboBox::textColourId, Palette::textPrimary);
        box->setColour (juce::ComboBox::outlineColourId, Palette::gridLine);
        surface.addAndMakeVisible (*box);
    }

    scopeMotionBox.setName ("Scope Motion");
    scopeMotionBox.addItemList ({ "Scroll", "Kick Sync" }, 1);
    scopeMotionBox.setSelectedId (zooms.kickSync ? 2 : 1, juce::dontSendNotification);
    scopeMotionBox.onChange = [this] { scopeMotionChanged(); };
    fitKickButton.onClick = [this] { fitKickClicked(); };

    waveformViewBox.setName ("Waveform View");
    waveformViewBox.addItemList ({ "Combined", "Separate", "Phase Delta" }, 1);
    waveformViewBox.setSelectedId (1, juce::dontSendNotification);
    waveformViewBox.onChange = [this] { refreshModels(); };

    curvePresetsBox.setName ("Curve Presets");
    curvePresetsBox.setTooltip ("Curve Presets");
    curvePresetsBox.setTextWhenNothingSelected ("Presets");
    curvePresetsBox.addItemList ({ "Flat", "Tight", "Late Return", "Rounded Dip", "Rounded Pump", "Rounded Release",
                                   "Offbeat", "Gallop", "Rolling", "Double Dip" },
                                 1);
    curvePresetsBox.onChange = [this] {
        const int index = curvePresetsBox.getSelectedId() - 1;
        edit ([this, index] { editing.applyPreset (index); });
        // Back to "Presets", so the same preset can be chosen again right away.
        curvePresetsBox.setSelectedId (0, juce::dontSendNotification);
    };

    interpolationBox.setName ("Envelope Interpolation");
    interpolationBox.setTooltip ("Envelope Interpolation");
    interpolationBox.addItemList ({ "Straight", "Rounded" }, 1);
    interpolationBox.onChange = [this] { edit ([this] { editing.setInterpolation (interpolationBox.getSelectedId() == 2); }); };

    refreshCurveControls();

    for (auto* part : surface.getChildren())
        if (dynamic_cast<Band*> (part) == nullptr)
            part->setBufferedToImage (true);

    // The window opens at the project's size. The host may then size it
    // itself, within the range, in the design's shape.
    setSize (widthAt (scale), heightAt (scale));
    setResizable (true, false);
    setResizeLimits (widthAt (WindowScale::smallest), heightAt (WindowScale::smallest), widthAt (WindowScale::largest),
                     heightAt (WindowScale::largest));
    getConstrainer()->setFixedAspectRatio ((double) editorWidth / (double) editorHeight);
    timerCallback();
    startTimerHz (30);
}

Editor::~Editor()
{
    // The timer stops first so that no tick can reach a half-destroyed editor. The look-and-feel
    // is detached because it belongs to the editor, and components must not keep pointing to it
    // once it is gone.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void Editor::setUp (Control& c, const char* parameterId, const char* name, const char* suffix, int decimals)
{
    c.setName (name);
    c.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    c.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 82, 22);

    styleValueBox (c);
    c.setColour (juce::Slider::rotarySliderFillColourId, c.getName() == "Bass Offset" ? Palette::good : Palette::accent);

    c.attachment = std::make_unique<SliderAttachment> (processorRef.parameters, parameterId, c);

    // After the attachment, so these replace its text conversion; the rest of
    // the binding (double-click to default) stays. A comma is read as the
    // decimal point: half our users type 1,5.
    const auto unit = juce::String::fromUTF8 (suffix);
    c.textFromValueFunction = [decimals, unit] (double value) { return fixed (value, decimals) + unit; };
    // Only a plain number reaches the framework's reader, which overflows on a
    // run of exponent digits; anything else leaves the knob where it is.
    c.valueFromTextFunction = [&slider = static_cast<juce::Slider&> (c)] (const juce::String& text) {
        const auto number = text.replaceCharacter (',', '.').trim().initialSectionContainingOnly ("+-.0123456789eE");
        return isPlainNumber (number) ? number.getDoubleValue() : slider.getValue();
    };

    c.updateText();
    surface.addAndMakeVisible (c);
}

void Editor::setUpLinear (Control& c, const char* parameterId, const char* name, const char* suffix, int decimals,
                          int textBoxWidth)
{
    setUp (c, parameterId, name, suffix, decimals);
    c.setSliderStyle (juce::Slider::LinearHorizontal);
    c.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, 22);
    styleLinear (c);
}

void Editor::setUpChoiceBox (juce::ComboBox& box, const char* name, const char* parameterId,
                             std::unique_ptr<ComboBoxAttachment>& attachment)
{
    // The items are the parameter's own choices, in its order, as the host lists them.
    box.setName (name);
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processorRef.parameters.getParameter (parameterId)))
        box.addItemList (choice->choices, 1);
    attachment = std::make_unique<ComboBoxAttachment> (processorRef.parameters, parameterId, box);
}

void Editor::setUpZoomSlider (juce::Slider& s, const char* name, double minimum, double maximum, double step,
                              double midPoint, double value)
{
    s.setName (name);
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 43, 21);
    s.setRange (minimum, maximum, step);
    s.setSkewFactorFromMidPoint (midPoint);
    s.setTextValueSuffix (juce::String::fromUTF8 ("\xc3\x97"));
    s.setDoubleClickReturnValue (true, 1.0);
    styleLinear (s);
    styleValueBox (s);
    s.setValue (value, juce::dontSendNotification);
    s.onValueChange = [this] { zoomChanged(); };
    surface.addAndMakeVisible (s);
}

void Editor::setUpTogglingButton (juce::TextButton& b, const char* name, const char* parameterId)
{
    b.setName (name);
    b.setClickingTogglesState (true);
    surface.addAndMakeVisible (b);
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (processorRef.parameters, parameterId, b));
}

bool Editor::followIsOn() const
{
    // The switch is stored as a float, 0 for off and 1 for on, so halfway is the dividing line.
    return processorRef.followParam->load() >= 0.5f;
}

bool Editor::gridTriggers() const
{
    return (int) processorRef.parameters.getRawParameterValue ("trigger")->load() == 1;
}

//==============================================================================
void Editor::setWindowScale (double newScale)
{
    scale = juce::jlimit (WindowScale::smallest, WindowScale::largest, newScale);
    setSize (widthAt (scale), heightAt (scale));
    resized(); // the same size at a scale that rounds to it
}

void Editor::resized()
{
    // A size the host chose shows the whole design at the largest scale that
    // fits; the size of the scale in force keeps that scale exactly. A host
    // that empties the window while it hides it has chosen no size.
    const bool chosen = getWidth() != widthAt (scale) || getHeight() != heightAt (scale);
    if (chosen && ! getLocalBounds().isEmpty())
        scale = scaleFitting (getWidth(), getHeight());
    processorRef.setWindowScale (scale);
    windowSizeButton.setButtonText (percentText (scale));

    // One scale for the whole surface: the bands and controls keep their
    // design positions below, at every size.
    surface.setBounds (0, 0, editorWidth, editorHeight);
    surface.setTransform (juce::AffineTransform::scale ((float) scale));
    overlay.setBounds (surface.getBounds());
    overlay.setTransform (surface.getTransform());
    meterReading.setBounds (meterArea);
    headerBand.setBounds (headerStrip);
    scopeBand.setBounds (scopeStrip);
    scopePlot.setBounds (juce::Rectangle<float> (ScopePlot::plotX, ScopePlot::plotY, ScopePlot::plotWidth, ScopePlot::plotHeight)
                             .getSmallestIntegerContainer());
    statusBand.setBounds (statusStrip);
    envelopeBand.setBounds (envelopeStrip);

    const int knobX[6] = { 41, 151, 441, 620, 799, 978 };
    const int knobW[6] = { 108, 108, 94, 94, 94, 94 };
    for (int i = 0; i < 6; ++i)
        knobs[i].setBounds (knobX[i], 510, knobW[i], 102);

    rotationKnob.setBounds (269, 510, 92, 102);
    mixSlider.setBounds (467, 624, 245, 24);
    invertButton.setBounds (239, 624, 140, 27);
    autoPhaseButton.setBounds (137, 624, 99, 27);
    analyzeButton.setBounds (44, 624, 84, 27);
    followModeBox.setBounds (399, 398, 89, 25);
    lookaheadButton.setBounds (495, 398, 91, 25);
    timeZoomSlider.setBounds (284, 111, 153, 24);
    heightZoomSlider.setBounds (463, 111, 153, 24);
    bassZoomSlider.setBounds (642, 111, 153, 24);
    fitKickButton.setBounds (404, 25, 111, 29);
    scopeMotionBox.setBounds (524, 25, 119, 29);
    waveformViewBox.setBounds (652, 25, 137, 29);
    postButton.setBounds (798, 25, 59, 29);
    windowSizeButton.setBounds (345, 25, 50, 29);
    fromKickButton.setBounds (207, 682, 115, 28);
    curvePresetsBox.setBounds (331, 682, 195, 28);
    interpolationBox.setBounds (534, 682, 135, 28);
    undoButton.setBounds (942, 682, 77, 28);
    clearButton.setBounds (1027, 682, 77, 28);
    showKickButton.setBounds (44, 891, 52, 23);
    showInButton.setBounds (102, 891, 69, 23);
    showOutButton.setBounds (177, 891, 76, 23);
    snapButton.setBounds (875, 891, 63, 23);
    loadButton.setBounds (946, 891, 74, 23);
    saveButton.setBounds (1028, 891, 76, 23);

    // Low Band in the ducking card's title row; Length beside the envelope's
    // title, over the time it spans; the trigger and the grid in a row of
    // their own under the lane buttons, captioned by the envelope band.
    lowBandButton.setBounds (1013, 459, 91, 25);
    lengthSlider.setBounds (736, 684, 196, 24);
    triggerBox.setBounds (98, 925, 82, 25);
    rateBox.setBounds (232, 925, 76, 25);
    gridOffsetBox.setBounds (400, 925, 76, 25);
    fineOffsetSlider.setBounds (564, 926, 210, 24);
}

void Editor::paint (juce::Graphics& g)
{
    // The surface covers the window but for what its scale leaves over at the
    // right and bottom edges (under a pixel, unless the host chose a size of
    // another shape). JUCE keeps only an untransformed opaque child out of
    // the clip of what lies under it, so this paint leaves the surface out.
    g.excludeClipRegion ({ (int) std::floor (editorWidth * scale), (int) std::floor (editorHeight * scale) });
    g.fillAll (Palette::background);
}

//==============================================================================
void Editor::timerCallback()
{
    // The settings are read back each tick so that a change made other than through these controls
    // shows too. Setting them silently keeps zoomChanged from running 30 times a second.
    const auto s = processorRef.getScopeSettings();
    timeZoomSlider.setValue (s.timeZoom, juce::dontSendNotification);
    heightZoomSlider.setValue (s.heightZoom, juce::dontSendNotification);
    bassZoomSlider.setValue (s.bassZoom, juce::dontSendNotification);
    scopeMotionBox.setSelectedId (s.kickSync ? 2 : 1, juce::dontSendNotification);

    // The capture is read before anything else that depends on it: the fit below needs the new
    // kick duration, and the models need the new pitches and scope position.
    readCapture();

    if (fitKickPending && status.kickDurationMs > 0.0f)
        fitTimeZoom (status.kickDurationMs);

    kickPresent = processorRef.meterKickLevel.load() > 0.003f;
    // Each call moves the display on from its previous value, so it belongs in the tick alone. In
    // refreshModels, which also runs on edits and clicks, the meter would move faster while the
    // user drags.
    gainReductionDisplay = nextGainReductionDisplay (gainReductionDisplay, processorRef.meterGainReductionDb.load());

    // Polling comes before the two refreshes, so that whatever it changes is shown in this same
    // tick.
    editing.pollKickShape();

    refreshCurveControls();
    refreshModels();
}

void Editor::readCapture()
{
    // The old position is kept before status is overwritten, because the scope feed is given both
    // ends of what was captured since the last read. Handlers call this between ticks too, so that
    // span is not a fixed length.
    const uint64_t previousWritePos = status.writePos;
    status = processorRef.getCaptureStatus();
    runPitchProbes();
    scopeFeed.advance (processorRef, status, previousWritePos, clock());
}

void Editor::refreshModels()
{
    HeaderReadout h { kickProbe.kickPitchHz, kickProbe.onset, kickPresent, bassTracker.bassPitchHz };
    if (h != header)
    {
        header = h;
        headerBand.repaint (pitchReadoutArea - headerStrip.getPosition());
    }

    auto s = makeScopeModel (gatherScopeInputs (processorRef, scopeFeed, status, waveformViewFromId (waveformViewBox.getSelectedId()),
                                                bassTracker.bassPitchHz));
    if (s.picture.frame != scope.picture.frame)
        scopeBand.repaint();
    if (s.picture.plot != scope.picture.plot)
        scopePlot.repaint();
    scope = std::move (s);

    // The status line reads the flags the scope's model worked out.
    StatusInputs line;
    line.followOn = followIsOn();
    line.measurementValid = processorRef.measurementValid.load();
    line.autoCorrectionActive = processorRef.isAutoCorrectionActive();
    line.phaseDriftWarning = scope.picture.frame.readouts.phaseDriftWarning;
    line.residualErrorHigh = scope.picture.frame.readouts.residualErrorHigh;
    line.analysisMessage = analysisMessage;
    line.gainReductionDisplay = gainReductionDisplay;
    if (line != statusLine)
    {
        if (statusLineText (line) != statusLineText (statusLine))
            statusBand.repaint (statusLineArea - statusStrip.getPosition());
        const bool meterMoved = line.gainReductionDisplay != statusLine.gainReductionDisplay;
        statusLine = line;
        if (meterMoved)
            meterReading.repaint();
    }

    EnvelopeModel e;
    e.curve = processorRef.getCurve();
    auto backdrop = planEnvelopeBackdrop (processorRef, e.curve.active,
                                          { showKickButton.getToggleState(), showInButton.getToggleState(),
                                            showOutButton.getToggleState() },
                                          processorRef.getEnvelopeSpanMs());
    e.backdrop = std::move (backdrop.backdrop);
    e.highlightedPoint = editing.draggedPoint();
    e.highlightedSegment = editing.draggedSegment();
    e.snapLines = snapButton.getToggleState();
    e.fileMessage = curveFileMessage;
    e.gridTrigger = gridTriggers();
    e.gridMessage = gridStatusText (e.gridTrigger, processorRef.getGridStatus());
    const bool bandChanged = e != envelope;
    if (bandChanged)
    {
        // All but the texts and captions round it draws in the well (the
        // points' halos just over its edge), and the well is what changes
        // while audio plays.
        const auto well = EnvelopeGeometry::area.getSmallestIntegerContainer().expanded (10);
        const bool aroundWell = e.fileMessage != envelope.fileMessage || e.gridTrigger != envelope.gridTrigger
                             || e.gridMessage != envelope.gridMessage;
        envelopeBand.repaint ((aroundWell ? envelopeStrip : well) - envelopeStrip.getPosition());
        envelope = std::move (e);
    }

    // The marker's strip moves with it; the surface under the place it left is kept.
    if (backdrop.marker != marker || bandChanged)
    {
        marker = backdrop.marker;
        markerStrip.setBounds (envelopeMarkerBounds (marker));
        markerStrip.repaint();
    }
}

// Wraps a change to the curve so that both refreshes follow it. The change runs at once, which is
// why callers may capture locals by reference. Controls come before models, because the models
// read toggle states and the curve as the change left them.
template <typename Edit>
void Editor::edit (Edit&& change)
{
    change();
    refreshCurveControls();
    refreshModels();
}

void Editor::runPitchProbes()
{
    const float rate = status.captureRate;

    double precise = -1.0;
    // The search looks for an onset of at least a minimum age, so that enough of the kick has been
    // captured after it. The newest onset is handed to the plan separately, through
    // status.lastOnset.
    const int64_t onset = processorRef.findOnsetBefore (status, kickProbeMinAge (rate), precise);
    const auto kickSpan = planKickPitchProbe (kickProbe, onset, status.lastOnset, status.writePos, rate);

    // The plan decides whether a probe is due, so most of the cost, copying and analysing frames,
    // is skipped when it is not. The copy's result goes along to the probe, which can then judge
    // what it was given.
    if (kickSpan.wanted)
    {
        const auto copied = processorRef.copyCapture (status, kickSpan.start, kickSpan.end, pitchFrames);
        probeKickPitch (kickProbe, kickSpan, copied, pitchFrames.data(), (int) pitchFrames.size(), rate);
    }

    // The time is read once, so that the plan and the tracking work from the same moment.
    const double now = clock();
    const auto bassSpan = planBassPitchTrack (bassTracker, now, status.writePos, rate);

    if (bassSpan.wanted)
    {
        // Both probes share pitchFrames as scratch space. The kick's analysis has finished by now,
        // so its frames may be overwritten, but the two blocks cannot be interleaved.
        processorRef.copyCapture (status, bassSpan.start, bassSpan.end, pitchFrames);
        trackBassPitch (bassTracker, now, pitchFrames.data(), (int) pitchFrames.size(), rate);
    }

    }

void Editor::setClock (std::function<double()> secondsNow)
{
    // Another source of seconds can be put in to control the time the scope feed and the bass
    // tracker see. An empty function falls back to JUCE's millisecond counter, so 1500 ms reads as
    // 1.5.
    clock = secondsNow ? std::move (secondsNow) : [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
}

void Editor::refreshCurveControls()
{
    const auto displayCurve = processorRef.getCurve();
    const bool waitingForKick = editing.waitingForKick();

    postButton.setButtonText (postButton.getToggleState() ? "POST" : "PRE");
    saveButton.setEnabled (displayCurve.pointCount > 1);

    fromKickButton.setToggleState (displayCurve.active || waitingForKick, juce::dontSendNotification);
    fromKickButton.setButtonText (waitingForKick ? "Waiting for Kick" : "From Kick");

    // While automatic correction runs, the two manual knobs show the
    // correction in force and cannot be turned.
    const auto shown = processorRef.getDisplayedCorrection (scopeFeed.kickAnchor());
    const bool manual = ! followIsOn();

    knobs[bassOffsetKnob].setEnabled (manual);
    knobs[bassOffsetKnob].setValue (shown.shiftMs, juce::dontSendNotification);

    // The knob reads the pitch to the tenth of a hertz it writes, so it moves,
    // and repaints, when what it shows changes, not with the tracker's every
    // last digit.
    const float fundamental = processorRef.bassFundamentalHz.load();
    const float heard = bassTracker.bassPitchHz > 0.0f ? bassTracker.bassPitchHz : fundamental > 0.0f ? fundamental : 24.0f;
    knobs[bassNoteKnob].setValue (std::round (heard * 10.0) / 10.0, juce::dontSendNotification);
    knobs[bassNoteKnob].updateText();

    rotationKnob.setEnabled (manual);
    rotationKnob.setValue (shown.rotationDeg, juce::dontSendNotification);

    clearButton.setEnabled (displayCurve.active || waitingForKick);
    undoButton.setEnabled (editing.canUndo());

    interpolationBox.setSelectedId (displayCurve.rounded ? 2 : 1, juce::dontSendNotification);
    interpolationBox.setEnabled (displayCurve.pointCount > 1);

    const bool grid = gridTriggers();
    for (auto* gridControl : std::initializer_list<juce::Component*> { &rateBox, &gridOffsetBox, &fineOffsetSlider })
        gridControl->setAlpha (grid ? 1.0f : notInForceAlpha);
    lengthSlider.setAlpha (grid ? notInForceAlpha : 1.0f);
}

void Editor::fitTimeZoom (float kickDurationMs)
{
    // The scope then spans the kick and 32 ms after it, within 75 ms .. 2.4 s.
    const float zoom = 600.0f / juce::jlimit (75.0f, 2400.0f, kickDurationMs + 32.0f);

    // Starting from the current settings leaves the height and bass zooms alone.
    auto s = processorRef.getScopeSettings();
    s.timeZoom = zoom;
    s.kickSync = true;
    processorRef.setScopeSettings (s);

    timeZoomSlider.setValue (zoom, juce::dontSendNotification);
    scopeMotionBox.setSelectedId (2, juce::dontSendNotification);
    // The request is cleared here for both ways in, the click and the tick that was waiting, so a
    // later kick does not change the zoom again.
    fitKickPending = false;
    fitKickButton.setButtonText ("Fit Kick");
    readCapture();
    refreshModels();
}

//==============================================================================
void Editor::autoPhaseClicked()
{
    // A message from an earlier analysis no longer describes the state once the mode is switched.
    analysisMessage.clear();

    // Turning the mode on starts an analysis right away, and turning it off starts none. The
    // result is not reported here, whereas the Analyze button puts it in the status line.
    if (autoPhaseButton.getToggleState())
        processorRef.analyzeNow();

    refreshModels();
}

void Editor::analyzeClicked()
{
    analysisMessage = processorRef.analyzeNow() ? "Aligned" : "Need overlapping signals";
    refreshModels();
}

void Editor::zoomChanged()
{
    // All four settings are taken from the controls, so moving one zoom sends the others along
    // unchanged. This relies on each tick having kept the controls equal to the processor's
    // settings.
    ScopeSettings s;
    s.timeZoom = (float) timeZoomSlider.getValue();
    s.heightZoom = (float) heightZoomSlider.getValue();
    s.bassZoom = (float) bassZoomSlider.getValue();
    s.kickSync = scopeMotionBox.getSelectedId() == 2;
    processorRef.setScopeSettings (s);
    // The capture is read again with the new settings in force, so the scope follows the slider
    // instead of waiting for the next tick.
    readCapture();
    refreshModels();
}

void Editor::scopeMotionChanged()
{
    auto s = processorRef.getScopeSettings();
    s.kickSync = scopeMotionBox.getSelectedId() == 2;
    processorRef.setScopeSettings (s);

    // Choosing a motion by hand withdraws a waiting fit. Left pending, the next measured kick
    // would switch the scope back to Kick Sync.
    fitKickPending = false;
    fitKickButton.setButtonText ("Fit Kick");
    readCapture();
    refreshModels();
}

void Editor::fitKickClicked()
{
    // The duration is asked for afresh, so a kick measured since the last tick is fitted at once.
    // Zero means none has been measured.
    const float duration = processorRef.getCaptureStatus().kickDurationMs;

    if (duration > 0.0f)
    {
        fitTimeZoom (duration);
        return;
    }

    // No kick measured yet: fit on the first tick that has one.
    fitKickPending = true;
    fitKickButton.setButtonText ("Waiting for Kick");
}

void Editor::bassNoteDoubleClicked()
{
    processorRef.requestPitchRedetect();
    refreshCurveControls();
    refreshModels();
}

//==============================================================================
void Editor::choosePresetFile (bool save)
{
    // One chooser at a time: a new one replaces (and closes) the previous.
    curveFileChooser = std::make_unique<juce::FileChooser> (save ? "Save envelope" : "Load envelope",
                                                            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                            "*.lvcurve", true, false, nullptr);

    using Flags = juce::FileBrowserComponent::FileChooserFlags;
    const int chooserFlags = save ? (Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting)
                           : (Flags::openMode | Flags::canSelectFiles);

    // The host may close the window while the dialog is open.
    juce::Component::SafePointer<Editor> editor (this);
    // The call returns while the dialog is still open, so the chooser has to be a member. A local
    // one would be destroyed here and take the dialog with it.
    curveFileChooser->launchAsync (chooserFlags, [editor, save] (const juce::FileChooser& chooser) {
        if (editor == nullptr)
            return;
        const auto file = chooser.getResult();
        // A cancelled dialog answers with an empty file, and the last message is then left
        // standing.
        if (file != juce::File())
            editor->curveFileChosen (save, file);
    });
}

void Editor::curveFileChosen (bool save, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    // The message is assigned inside the edit, so the refresh that follows already shows it along
    // with any loaded curve.
    edit ([&] { curveFileMessage = editing.fileChosen (save, chosen); });
}

juce::PopupMenu Editor::windowSizeMenu() const
{
    juce::PopupMenu menu;
    for (const int percent : windowSizeChoices)
        menu.addItem (percent, juce::String (percent) + " %", true, juce::roundToInt (scale * 100.0) == percent);
    return menu;
}

void Editor::showWindowSizeMenu()
{
    // The host may close the window while the menu is open.
    juce::Component::SafePointer<Editor> editor (this);
    windowSizeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&windowSizeButton), [editor] (int chosen) {
        if (editor != nullptr && chosen > 0)
            editor->setWindowScale (chosen / 100.0);
    });
}

//==============================================================================
// Mouse positions are read on the surface, in design pixels, so an edit lands
// on the same point of the envelope at every size of the window.
void Editor::mouseDown (const juce::MouseEvent& e)
{
    const auto local = e.getEventRelativeTo (&surface);

    if (local.getNumberOfClicks() >= 2 && knobs[bassNoteKnob].getBounds().contains (local.getPosition()))
    {
        bassNoteDoubleClicked();
        return;
    }

    edit ([&] { editing.mouseDown (local.position, e.mods, snapButton.getToggleState()); });
}

void Editor::mouseDrag (const juce::MouseEvent& e)
{
    edit ([&] { editing.mouseDrag (e.getEventRelativeTo (&surface).position, snapButton.getToggleState()); });
}

void Editor::mouseUp (const juce::MouseEvent&)
{
    // Ending the drag goes through edit as well, because the highlighted point or segment and the
    // Undo button may change when the mouse is released.
    edit ([this] { editing.mouseUp(); });
}
} // namespace Quillon
