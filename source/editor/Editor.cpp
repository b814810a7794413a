#include "Editor.h"

#include "EnvelopePainter.h"
#include "HeaderPainter.h"
#include "ScopePainter.h"
#include "StatusPainter.h"
#include "Style.h"
#include "shell/Processor.h"
#include "engine/SafeXml.h"

#include <cmath>
#include <optional>

namespace Quillon
{
namespace
{
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

const juce::Rectangle<int> scopeBand { 0, 77, 1148, 363 };
const juce::Rectangle<int> envelopeBand { 0, 671, 1148, 262 };

// The strips of the base layer, one per band, each holding its band with the
// band's shadow and the background around it, and together the whole editor.
const juce::Rectangle<int> headerStrip { 0, 0, 1148, 73 };
const juce::Rectangle<int> scopeStrip { 0, 73, 1148, 371 };
const juce::Rectangle<int> statusStrip { 0, 444, 1148, 224 };
const juce::Rectangle<int> envelopeStrip { 0, 668, 1148, 297 };

// Where the scope's plot and the envelope's lanes draw: the plot floor and
// the well.
const juce::Rectangle<int> plotRegion { 43, 148, 1062, 220 };
const juce::Rectangle<int> lanesRegion { 44, 726, 1060, 156 };

juce::String fixed (double value, int decimals)
{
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
// One image that paint() copies whole: each band's base, painted into its
// strip when what it shows has changed (and the first time), and in it the
// scope's plot and the envelope's lanes, the two dense pictures, painted again
// only when what they are drawn from changes. A copy of the base under each of
// the two keeps what they are painted over.
struct Editor::PaintLayers
{
    juce::Image image;                 // RGB, the whole editor
    juce::Image controls;              // RGB, each control's picture at its place (ControlPicture)
    bool header = false, status = false;
    std::optional<ScopeBase> scope;
    std::optional<bool> envelopeSnap;

    juce::Image plotBase, lanesBase;   // the base under plotRegion and lanesRegion
    bool plotShown = false, lanesShown = false;
    std::vector<float> plotInputs;
    EnvelopeBackdrop lanes;

    template <typename Painter>
    void paintStrip (juce::Rectangle<int> strip, Painter&& painter)
    {
        {
            juce::Graphics g (image);
            g.reduceClipRegion (strip);
            g.fillAll (Palette::background);
            painter (g);
        }
        keepBase (plotBase, plotRegion, strip, plotShown);
        keepBase (lanesBase, lanesRegion, strip, lanesShown);
    }

    // After a strip is painted: the base under a region it holds, and the
    // region's picture gone with it.
    void keepBase (juce::Image& copy, juce::Rectangle<int> region, juce::Rectangle<int> strip, bool& shown)
    {
        if (! strip.intersects (region))
            return;
        copy = image.getClippedImage (region).createCopy();
        shown = false;
    }

    // Paints the picture over `region`: the base back first, then `painter`.
    template <typename Painter>
    void paintOver (juce::Rectangle<int> region, const juce::Image& baseCopy, Painter&& painter)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        g.drawImageAt (baseCopy, region.getX(), region.getY());
        painter (g);
    }

    // The region back to its base, where no picture is to be shown.
    void clear (juce::Rectangle<int> region, const juce::Image& baseCopy, bool& shown)
    {
        if (! shown)
            return;
        juce::Graphics g (image);
        g.drawImageAt (baseCopy, region.getX(), region.getY());
        shown = false;
    }
};

//==============================================================================
// A control's last picture, drawn again until the control repaints itself.
// At one pixel per pixel it is kept in the layers' own image of the controls,
// at the control's place and made over what the layers hold under it, so it
// is exactly what painting the control there gives and each paint copies it
// instead of blending it in. Anywhere else (another scale, a control faded
// out, no layers yet) it is kept apart with its transparency, as JUCE keeps
// one, and blended in.
class Editor::ControlPicture : public juce::CachedComponentImage
{
public:
    ControlPicture (Editor& e, juce::Component& c) : editor (e), control (c) {}

    void paint (juce::Graphics& g) override
    {
        auto* const kept = editor.layers.get();
        if (kept != nullptr && drawsPixelForPixel (g) && control.getAlpha() == 1.0f)
            paintFromLayers (g, *kept);
        else
            paintKeptApart (g);
    }

    bool invalidateAll() override
    {
        validInLayers.clear();
        validApart.clear();
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        validInLayers.subtract (area);
        validApart.subtract (area);
        return true;
    }

    void releaseResources() override
    {
        apart = {};
        validApart.clear();
        validInLayers.clear();
    }

private:
    void paintFromLayers (juce::Graphics& g, PaintLayers& l)
    {
        const auto bounds = control.getLocalBounds();
        const auto place = control.getBoundsInParent();

        if (! validInLayers.containsRectangle (bounds))
        {
            // With the origin where painting the editor puts it, every edge
            // falls on the same fraction of a pixel as there.
            juce::Graphics cg (l.controls);
            cg.setOrigin (place.getPosition());
            cg.reduceClipRegion (bounds);
            for (const auto& r : validInLayers)
                cg.excludeClipRegion (r);
            cg.drawImageAt (l.image, -place.getX(), -place.getY());
            control.paintEntireComponent (cg, true);
            validInLayers = bounds;
        }

        g.drawImageAt (l.controls.getClippedImage (place), 0, 0);
    }

    // As JUCE's own kept picture: transparent, at the scale it is shown at.
    void paintKeptApart (juce::Graphics& g)
    {
        const auto bounds = control.getLocalBounds();
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto imageBounds = bounds * scale;

        if (apart.isNull() || apart.getBounds() != imageBounds)
        {
            apart = juce::Image (juce::Image::ARGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()),
                                 true, juce::SoftwareImageType());
            validApart.clear();
        }

        if (! validApart.containsRectangle (bounds))
        {
            juce::Graphics ig (apart);
            auto& context = ig.getInternalContext();
            context.addTransform (juce::AffineTransform::scale (scale));
            for (const auto& r : validApart)
                context.excludeClipRectangle (r);
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (bounds, true);
            context.setFill (juce::Colours::black);
            control.paintEntireComponent (ig, true);
            validApart = bounds;
        }

        g.setColour (juce::Colours::black.withAlpha (control.getAlpha()));
        g.drawImageTransformed (apart,
                                juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(),
                                                              (float) bounds.getHeight() / (float) imageBounds.getHeight()),
                                false);
    }

    Editor& editor;
    juce::Component& control;
    juce::RectangleList<int> validInLayers, validApart;
    juce::Image apart;
};

// A strip painted again (new layers paint every strip) has changed what the
// controls on it are made over.
void Editor::forgetControlPicturesOver (juce::Rectangle<int> strip)
{
    for (auto* child : getChildren())
        if (child->getBoundsInParent().intersects (strip))
            if (auto* picture = child->getCachedComponentImage())
                picture->invalidateAll();
}

//==============================================================================
Editor::Editor (Processor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setClock ({});
    setLookAndFeel (&dialLook);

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
        if (bassPitchHz > 0.0f || processorRef.bassFundamentalHz.load() > 0.0f)
            return formatFrequencyNote ((float) value, true);
        return juce::String ("Listening");
    };
    note.updateText();

    setUp (rotationKnob, "rotation", "Phase Rotation", "\xc2\xb0", 1);
    setUp (mixSlider, "mix", "Mix", " %", 0);
    mixSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    mixSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 51, 22);
    styleLinear (mixSlider);

    invertButton.setName ("Invert Polarity");
    invertButton.setButtonText ("Invert Polarity");
    addAndMakeVisible (invertButton);
    invertAttachment = std::make_unique<ButtonAttachment> (processorRef.parameters, "invert", invertButton);

    autoPhaseButton.setName ("Auto Phase");
    autoPhaseButton.setButtonText ("Auto Phase");
    addAndMakeVisible (autoPhaseButton);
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
        addAndMakeVisible (*button);
    }

    fromKickButton.setName ("From Kick");
    fromKickButton.setButtonText ("From Kick");
    fromKickButton.setColour (juce::TextButton::textColourOffId, Palette::good);
    fromKickButton.setColour (juce::TextButton::textColourOnId, Palette::background);
    fromKickButton.setComponentID (DialLook::fromKickId);
    addAndMakeVisible (fromKickButton);

    fromKickButton.onClick = [this] { fromKickClicked(); };
    clearButton.onClick = [this] { clearClicked(); };
    analyzeButton.onClick = [this] { analyzeClicked(); };
    undoButton.onClick = [this] { undoClicked(); };

    postButton.setButtonText ("PRE");
    lookaheadButton.setButtonText ("Lookahead");
    snapButton.setButtonText ("Snap");
    showKickButton.setButtonText ("Kick");
    showInButton.setButtonText ("Bass In");
    showOutButton.setButtonText ("Bass Out");
    setUpTogglingButton (postButton, "post");
    setUpTogglingButton (lookaheadButton, "lookahead");
    setUpTogglingButton (snapButton, "snap");
    setUpTogglingButton (showKickButton, "showKick");
    setUpTogglingButton (showInButton, "showIn");
    setUpTogglingButton (showOutButton, "showOut");

    saveButton.setName ("Save");
    saveButton.setButtonText ("Save");
    loadButton.setName ("Load");
    loadButton.setButtonText ("Load");
    addAndMakeVisible (saveButton);
    addAndMakeVisible (loadButton);
    saveButton.onClick = [this] { choosePresetFile (true); };
    loadButton.onClick = [this] { choosePresetFile (false); };

    followModeBox.setName ("Follow Mode");
    followModeBox.addItemList ({ "Hold", "Beat", "Note" }, 1);
    followModeAttachment = std::make_unique<ComboBoxAttachment> (processorRef.parameters, "followMode", followModeBox);

    for (auto* box : { &followModeBox, &scopeMotionBox, &waveformViewBox, &curvePresetsBox, &interpolationBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, Palette::insetFill);
        box->setColour (juce::ComboBox::textColourId, Palette::textPrimary);
        box->setColour (juce::ComboBox::outlineColourId, Palette::gridLine);
        addAndMakeVisible (*box);
    }

    scopeMotionBox.setName ("Scope Motion");
    scopeMotionBox.addItemList ({ "Scroll", "Kick Sync" }, 1);
    scopeMotionBox.setSelectedId (zooms.kickSync ? 2 : 1, juce::dontSendNotification);
    scopeMotionBox.onChange = [this] { scopeMotionChanged(); };
    fitKickButton.onClick = [this] { fitKickClicked(); };

    waveformViewBox.setName ("Waveform View");
    waveformViewBox.addItemList ({ "Combined", "Separate", "Phase Delta" }, 1);
    waveformViewBox.setSelectedId (1, juce::dontSendNotification);
    waveformViewBox.onChange = [this] { repaint(); };

    curvePresetsBox.setName ("Curve Presets");
    curvePresetsBox.setTooltip ("Curve Presets");
    curvePresetsBox.setTextWhenNothingSelected ("Presets");
    curvePresetsBox.addItemList ({ "Flat", "Tight", "Late Return", "Rounded Dip", "Rounded Pump", "Rounded Release",
                                   "Offbeat", "Gallop", "Rolling", "Double Dip" },
                                 1);
    curvePresetsBox.onChange = [this] { curvePresetChosen(); };

    interpolationBox.setName ("Envelope Interpolation");
    interpolationBox.setTooltip ("Envelope Interpolation");
    interpolationBox.addItemList ({ "Straight", "Rounded" }, 1);
    interpolationBox.onChange = [this] { interpolationChanged(); };

    refreshCurveControls();

    // The knobs, buttons and menus sit inside the bands the tick repaints 30
    // times a second but change only when they are used; each keeps its last
    // picture and is drawn again only when it repaints itself.
    for (auto* child : getChildren())
        child->setCachedComponentImage (new ControlPicture (*this, *child));

    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    timerCallback();
    startTimerHz (30);
}

Editor::~Editor()
{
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
    addAndMakeVisible (c);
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
    addAndMakeVisible (s);
}

void Editor::setUpTogglingButton (juce::TextButton& b, const char* parameterId)
{
    b.setName (b.getButtonText());
    b.setClickingTogglesState (true);
    addAndMakeVisible (b);
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (processorRef.parameters, parameterId, b));
}

bool Editor::followIsOn() const
{
    return processorRef.followParam->load() >= 0.5f;
}

//==============================================================================
void Editor::resized()
{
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
}

void Editor::paint (juce::Graphics& g)
{
    if (! drawsPixelForPixel (g) || getWidth() <= 0 || getHeight() <= 0)
    {
        paintDirectly (g);
        return;
    }

    if (layers == nullptr || layers->image.getWidth() != getWidth() || layers->image.getHeight() != getHeight())
    {
        layers = std::make_unique<PaintLayers>();
        layers->image = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
        layers->controls = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
    }
    auto& l = *layers;

    // The scope's plan comes first, as in a direct paint: it also sets the
    // status flags the status line reads.
    std::optional<ScopePicture> picture;
    if (g.clipRegionIntersects (scopeStrip))
        picture = planScope (*this);

    // Bring the strips this paint shows up to date with what their bases show,
    // and the pictures of the controls on them with the strips.
    const auto paintStrip = [this, &l] (juce::Rectangle<int> strip, auto&& painter) {
        l.paintStrip (strip, painter);
        forgetControlPicturesOver (strip);
    };
    if (! l.header && g.clipRegionIntersects (headerStrip))
    {
        paintStrip (headerStrip, [] (juce::Graphics& lg) { paintHeaderBase (lg); });
        l.header = true;
    }
    if (picture && l.scope != scopeBaseOf (*picture))
    {
        l.scope = scopeBaseOf (*picture);
        paintStrip (scopeStrip, [&] (juce::Graphics& lg) { paintScopeBase (lg, *l.scope); });
    }
    if (! l.status && g.clipRegionIntersects (statusStrip))
    {
        paintStrip (statusStrip, [] (juce::Graphics& lg) { paintStatusBase (lg); });
        l.status = true;
    }
    const bool snap = snapButton.getToggleState();
    if (l.envelopeSnap != snap && g.clipRegionIntersects (envelopeStrip))
    {
        l.envelopeSnap = snap;
        paintStrip (envelopeStrip, [snap] (juce::Graphics& lg) { paintEnvelopeBase (lg, snap); });
    }

    // The dense pictures, painted again only when what they show changed.
    const bool scope = picture && g.clipRegionIntersects (scopeBand);
    if (scope)
    {
        auto inputs = scopePlotInputs (*picture, *this);
        if (! l.plotShown || inputs != l.plotInputs)
        {
            const juce::ScopedValueSetter<const juce::Image*> canvas (plotCanvas, &l.image);
            l.paintOver (plotRegion, l.plotBase, [&] (juce::Graphics& lg) { paintScopePlot (lg, *picture); });
            l.plotInputs = std::move (inputs);
            l.plotShown = true;
        }
    }

    const bool envelope = g.clipRegionIntersects (envelopeBand);
    EnvelopeBackdrop backdrop;
    if (envelope)
    {
        backdrop = planEnvelopeBackdrop (*this);
        if (! backdrop.shown)
            l.clear (lanesRegion, l.lanesBase, l.lanesShown);
        else if (! l.lanesShown || ! backdrop.sameLanes (l.lanes))
        {
            l.paintOver (lanesRegion, l.lanesBase, [&] (juce::Graphics& lg) { paintBackdropLanes (lg, backdrop); });
            l.lanes = backdrop;
            l.lanesShown = true;
        }
    }

    g.drawImageAt (l.image, 0, 0);

    if (g.clipRegionIntersects (headerBand))
        paintHeaderLive (g, headerReadout());

    if (scope)
        paintScopeReadouts (g, *picture);

    if (g.clipRegionIntersects (statusBand))
        paintStatusLive (g, statusInputs());

    if (envelope)
    {
        paintCurveFileMessage (g);
        paintBackdropOverlay (g, backdrop);
        paintEnvelopeCurve (g);
    }
}

void Editor::paintDirectly (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    if (g.clipRegionIntersects (headerBand))
        paintHeader (g, headerReadout());

    if (g.clipRegionIntersects (scopeBand))
        paintScope (g);

    if (g.clipRegionIntersects (statusBand))
        paintStatusPanel (g, statusInputs());

    if (g.clipRegionIntersects (envelopeBand))
        paintEnvelopePanel (g);
}

HeaderReadout Editor::headerReadout() const
{
    return { kickPitchHz, kickProbeOnset, kickPresent, bassPitchHz };
}

StatusInputs Editor::statusInputs() const
{
    StatusInputs in;
    in.followOn = followIsOn();
    in.measurementValid = processorRef.measurementValid.load();
    in.autoCorrectionActive = processorRef.isAutoCorrectionActive();
    in.phaseDriftWarning = phaseDriftWarning;
    in.residualErrorHigh = residualErrorHigh;
    in.analysisMessage = analysisMessage;
    in.gainReductionDisplay = gainReductionDisplay;
    return in;
}

void Editor::repaintLiveAreas()
{
    repaint (scopeBand);
    repaint (envelopeBand);
    repaint (pitchReadoutArea);
    repaint (statusLineArea);
    repaint (meterArea);
}

//==============================================================================
void Editor::timerCallback()
{
    const auto s = processorRef.getScopeSettings();
    timeZoomSlider.setValue (s.timeZoom, juce::dontSendNotification);
    heightZoomSlider.setValue (s.heightZoom, juce::dontSendNotification);
    bassZoomSlider.setValue (s.bassZoom, juce::dontSendNotification);
    scopeMotionBox.setSelectedId (s.kickSync ? 2 : 1, juce::dontSendNotification);

    updateScope();

    if (fitKickPending && status.kickDurationMs > 0.0f)
        fitTimeZoom (status.kickDurationMs);

    if (const int preroll = processorRef.copyLastKickWindow (kickWindowSamples); preroll >= 0)
        kickWindowPreroll = preroll;

    kickPresent = processorRef.meterKickLevel.load() > 0.003f;
    gainReductionDisplay = nextGainReductionDisplay (gainReductionDisplay, processorRef.meterGainReductionDb.load());

    if (waitingForKick && processorRef.captureKickShape())
        waitingForKick = false;

    refreshCurveControls();
    repaintLiveAreas();
}

void Editor::runPitchProbes()
{
    const float rate = status.captureRate;

    double precise = -1.0;
    const int64_t onset = processorRef.findOnsetBefore (status, kickProbeMinAge (rate), precise);
    const auto kickSpan = planKickPitchProbe (kickProbe, onset, status.lastOnset, status.writePos, rate);

    if (kickSpan.wanted)
    {
        const auto copied = processorRef.copyCapture (status, kickSpan.start, kickSpan.end, pitchFrames);
        probeKickPitch (kickProbe, kickSpan, copied, pitchFrames.data(), (int) pitchFrames.size(), rate);
    }

    const double now = clock();
    const auto bassSpan = planBassPitchTrack (bassTracker, now, status.writePos, rate);

    if (bassSpan.wanted)
    {
        processorRef.copyCapture (status, bassSpan.start, bassSpan.end, pitchFrames);
        trackBassPitch (bassTracker, now, pitchFrames.data(), (int) pitchFrames.size(), rate);
    }

    kickPitchHz = kickProbe.kickPitchHz;
    kickProbeOnset = kickProbe.onset;
    bassPitchHz = bassTracker.bassPitchHz;
}

void Editor::setClock (std::function<double()> secondsNow)
{
    clock = secondsNow ? std::move (secondsNow) : [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
}

void Editor::refreshCurveControls()
{
    displayCurve = processorRef.getCurve();

    postButton.setButtonText (postButton.getToggleState() ? "POST" : "PRE");
    saveButton.setEnabled (displayCurve.pointCount > 1);

    fromKickButton.setToggleState (displayCurve.active || waitingForKick, juce::dontSendNotification);
    fromKickButton.setButtonText (waitingForKick ? "Waiting for Kick" : "From Kick");

    // While automatic correction runs, the two manual knobs show the
    // correction in force and cannot be turned.
    const auto shown = processorRef.getDisplayedCorrection (scopeKickAnchor);
    const bool manual = ! followIsOn();

    knobs[bassOffsetKnob].setEnabled (manual);
    knobs[bassOffsetKnob].setValue (shown.shiftMs, juce::dontSendNotification);

    const float fundamental = processorRef.bassFundamentalHz.load();
    knobs[bassNoteKnob].setValue (bassPitchHz > 0.0f ? bassPitchHz : fundamental > 0.0f ? fundamental : 24.0f,
                                  juce::dontSendNotification);
    knobs[bassNoteKnob].updateText();

    rotationKnob.setEnabled (manual);
    rotationKnob.setValue (shown.rotationDeg, juce::dontSendNotification);

    clearButton.setEnabled (displayCurve.active || waitingForKick);
    undoButton.setEnabled (undoAvailable);

    interpolationBox.setSelectedId (displayCurve.rounded ? 2 : 1, juce::dontSendNotification);
    interpolationBox.setEnabled (displayCurve.pointCount > 1);
}

void Editor::fitTimeZoom (float kickDurationMs)
{
    // The scope then spans the kick and 32 ms after it, within 75 ms .. 2.4 s.
    const float zoom = 600.0f / juce::jlimit (75.0f, 2400.0f, kickDurationMs + 32.0f);

    auto s = processorRef.getScopeSettings();
    s.timeZoom = zoom;
    s.kickSync = true;
    processorRef.setScopeSettings (s);

    timeZoomSlider.setValue (zoom, juce::dontSendNotification);
    scopeMotionBox.setSelectedId (2, juce::dontSendNotification);
    fitKickPending = false;
    fitKickButton.setButtonText ("Fit Kick");
    updateScope();
    repaint();
}

//==============================================================================
void Editor::autoPhaseClicked()
{
    analysisMessage.clear();

    if (autoPhaseButton.getToggleState())
        processorRef.analyzeNow();

    repaint();
}

void Editor::analyzeClicked()
{
    analysisMessage = processorRef.analyzeNow() ? "Aligned" : "Need overlapping signals";
    repaint();
}

void Editor::fromKickClicked()
{
    saveUndo (processorRef.getCurve());
    waitingForKick = ! processorRef.captureKickShape();
    refreshCurveControls();
}

void Editor::clearClicked()
{
    saveUndo (processorRef.getCurve());
    waitingForKick = false;
    processorRef.setCurve (EnvelopeCurve {});
    refreshCurveControls();
}

void Editor::undoClicked()
{
    if (! undoAvailable)
        return;

    processorRef.setCurve (undoCurve);
    undoAvailable = false;
    waitingForKick = false;
    refreshCurveControls();
}

void Editor::interpolationChanged()
{
    auto c = processorRef.getCurve();

    if (c.pointCount < 2)
        return;

    saveUndo (c);

    // Switching the interpolation also straightens every bent segment.
    for (auto& point : c.points)
        point.bend = 0.0f;

    c.rounded = interpolationBox.getSelectedId() == 2;
    commitCurve (c);
}

void Editor::zoomChanged()
{
    ScopeSettings s;
    s.timeZoom = (float) timeZoomSlider.getValue();
    s.heightZoom = (float) heightZoomSlider.getValue();
    s.bassZoom = (float) bassZoomSlider.getValue();
    s.kickSync = scopeMotionBox.getSelectedId() == 2;
    processorRef.setScopeSettings (s);
    updateScope();
    repaint();
}

void Editor::scopeMotionChanged()
{
    auto s = processorRef.getScopeSettings();
    s.kickSync = scopeMotionBox.getSelectedId() == 2;
    processorRef.setScopeSettings (s);

    fitKickPending = false;
    fitKickButton.setButtonText ("Fit Kick");
    updateScope();
    repaint();
}

void Editor::fitKickClicked()
{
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
}

//==============================================================================
void Editor::mouseDown (const juce::MouseEvent& e)
{
    const auto local = e.getEventRelativeTo (this);

    if (local.getNumberOfClicks() >= 2 && knobs[bassNoteKnob].getBounds().contains (local.getPosition()))
    {
        bassNoteDoubleClicked();
        return;
    }

    envelopeMouseDown (e);
}

void Editor::mouseDrag (const juce::MouseEvent& e)
{
    envelopeMouseDrag (e);
}

void Editor::mouseUp (const juce::MouseEvent& e)
{
    envelopeMouseUp (e);
}
} // namespace Quillon
