#pragma once

// The plug-in window: model, then paint.
//
// The editor is four bands, top to bottom the header, the oscilloscope, the
// status panel with the knobs and the envelope editor, with the controls on
// top of them. Each band is an opaque child component that JUCE keeps as an
// image and that draws one model with its painter:
//
//   header    HeaderReadout   paintHeader       (HeaderPainter)
//   scope     ScopeFrame      paintScopeFrame   (ScopeModel, ScopePainter)
//   status    StatusInputs    paintStatusPanel  (StatusPainter)
//   envelope  EnvelopeModel   paintEnvelope     (EnvelopeModel, EnvelopePainter)
//
// Three smaller components draw what moves on every tick of playback, so the
// bands under them stay kept: the scope's plot (ScopePlot, paintScopePlot),
// opaque, over the scope band; and, see-through and over the whole surface,
// the envelope's position marker (paintEnvelopeMarker), a strip that follows
// it, and the gain-reduction meter's reading (paintGainReductionMeter).
//
// The 30 Hz tick reads the capture (ScopeFeed, the pitch probes, the meter),
// works every model out again and repaints a component only where its model
// changed: the header's pitch readout, the scope band, the plot, the status
// line, the meter, the envelope band, the marker. A button, menu or mouse
// edit does the same at once. Painting reads nothing but the models, so what
// the status line says never waits for the scope to be drawn.
//
// The window scales as one picture: everything stands on one surface laid
// out at the design size, 1148 x 965, and the surface is drawn through one
// scale, from 60 % to 200 %, that keeps its shape. JUCE draws the kept
// pictures, the text, the traces and their glow at that scale, so a larger
// window is sharper, not stretched. The host's resize corner, a host that
// sizes the window itself and the size menu in the header all set the same
// scale; the host's display scale (the editor's own scale factor) multiplies
// it. The project keeps it.
//
// Envelope edits, undo, presets and curve files are EnvelopeEditing's.
// Everything here runs on the message thread.

#include "DialLook.h"
#include "EnvelopeEditing.h"
#include "EnvelopeModel.h"
#include "HeaderPainter.h"
#include "ScopeModel.h"
#include "StatusPainter.h"
#include "analysis/PitchProbes.h"
#include "core/CaptureTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace Quillon
{
class Processor;

class Editor : public juce::AudioProcessorEditor,
               public juce::Timer
{
public:
    explicit Editor (Processor& processor);
    ~Editor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The clock the editor paces its scrolling and its bass readout by, in
    // seconds: the wall clock while a host plays; an offline render gives it
    // the audio's own time, so that its picture follows from the audio alone.
    void setClock (std::function<double()> secondsNow);

    // The design size: the window's size at 100 %, and the size everything
    // is laid out and painted in, whatever the window's size.
    static constexpr int editorWidth = 1148;
    static constexpr int editorHeight = 965;

    // The window's size as a share of the design size. Setting it is what the
    // size menu does: the window takes that size (within 60 .. 200 %) and the
    // project keeps it.
    double windowScale() const noexcept { return scale; }
    void setWindowScale (double newScale);

    // The size menu the header's button opens: each size in per cent (the
    // item's id), the one in force ticked.
    juce::PopupMenu windowSizeMenu() const;

    // What each band shows now.
    const HeaderReadout& headerReadout() const noexcept { return header; }
    const ScopeModel& scopeModel() const noexcept { return scope; }
    const StatusInputs& statusInputs() const noexcept { return statusLine; }
    const EnvelopeModel& envelopeModel() const noexcept { return envelope; }
    float envelopeMarker() const noexcept { return marker; } // 0..1 over the plot, -1 for none

    // The controls and bands follow the processor's curve and correction now,
    // without waiting for the tick (after a curve was set from outside).
    void refreshCurveControls();

    // What the Save and Load choosers do with the file picked.
    void curveFileChosen (bool save, const juce::File& chosen);

private:
    // A knob or linear slider with its parameter binding (which may be empty).
    struct Control : public juce::Slider
    {
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    // A band, or what moves over one: an opaque part of the window that one
    // painter draws in editor coordinates. Most painters leave the window's
    // background showing round their panels, so the band fills it first; a
    // painter that covers every pixel of its band (the plot's) is spared
    // that fill. Presses go through to the editor.
    class Band : public juce::Component
    {
    public:
        enum class Ground
        {
            background,       // opaque, laid on the window's background colour
            coveredByPainter, // opaque, its painter covers it all
            clear             // see-through: draws over what lies under it
        };

        Band (Ground ground, std::function<void (juce::Graphics&)> painter);
        void paint (juce::Graphics& g) override;

    private:
        Ground ground;
        std::function<void (juce::Graphics&)> painter;
    };

    enum KnobIndex
    {
        bassOffsetKnob = 0,
        bassNoteKnob,
        depthKnob,
        thresholdKnob,
        attackKnob,
        releaseKnob
    };

    void setUp (Control& c, const char* parameterId, const char* name, const char* suffix, int decimals);
    void setUpLinear (Control& c, const char* parameterId, const char* name, const char* suffix, int decimals,
                      int textBoxWidth);
    void setUpChoiceBox (juce::ComboBox& box, const char* name, const char* parameterId,
                         std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment);
    void setUpZoomSlider (juce::Slider& s, const char* name, double minimum, double maximum, double step,
                          double midPoint, double value);
    void setUpTogglingButton (juce::TextButton& b, const char* name, const char* parameterId);
    bool followIsOn() const;
    bool gridTriggers() const; // the trigger is the host's grid, not the kick

    // The capture read again: status, pitch probes and the scope's feed.
    void readCapture();
    void runPitchProbes();

    // Every model worked out again from what is held; a band repaints where
    // its model changed.
    void refreshModels();
    void fitTimeZoom (float kickDurationMs);

    // Runs an envelope edit, then lets the controls and bands follow it.
    template <typename Edit>
    void edit (Edit&& change);

    void autoPhaseClicked();
    void analyzeClicked();
    void zoomChanged();
    void scopeMotionChanged();
    void fitKickClicked();
    void bassNoteDoubleClicked();
    void choosePresetFile (bool save);
    void showWindowSizeMenu();

    //==========================================================================
    // Members, in the order they are built (and torn down in reverse, so the
    // attachments go before the controls they are bound to).
    Processor& processorRef;
    DialLook dialLook;
    std::function<double()> clock; // set by setClock

    // The models, and what they are read from between ticks.
    CaptureStatus status;
    ScopeFeed scopeFeed;
    KickPitchProbe kickProbe;
    BassPitchTracker bassTracker;
    std::vector<ScopeSample> pitchFrames; // scratch for the pitch estimates
    bool kickPresent = false;
    float gainReductionDisplay = 0.0f;
    juce::String analysisMessage;
    juce::String curveFileMessage;
    bool fitKickPending = false;
    EnvelopeEditing editing { processorRef };
    double scale; // the window's size over the design size; the project's own

    HeaderReadout header;
    ScopeModel scope;
    StatusInputs statusLine;
    EnvelopeModel envelope;
    float marker = -1.0f;

    // What the window shows, kept by JUCE as one picture (see the constructor).
    juce::Component surface;
    Band headerBand, scopeBand, statusBand, envelopeBand, scopePlot;
    juce::Component overlay; // over the surface, through the same scale
    Band markerStrip, meterReading;

    Control knobs[6]; // Bass Offset, Bass Note (display only), Depth, Threshold, Attack, Release
    Control rotationKnob, mixSlider;
    Control lengthSlider, fineOffsetSlider; // "length" beside the envelope's title; "timing" in the trigger row
    juce::Slider timeZoomSlider, heightZoomSlider, bassZoomSlider;
    juce::ToggleButton invertButton, autoPhaseButton;
    juce::TextButton fromKickButton, clearButton, analyzeButton, undoButton, fitKickButton;
    juce::ComboBox followModeBox;
    juce::ComboBox triggerBox, rateBox, gridOffsetBox; // the envelope's trigger and the grid it follows
    juce::TextButton postButton, lookaheadButton, snapButton, showKickButton, showInButton, showOutButton,
        saveButton, loadButton, windowSizeButton, lowBandButton;

    std::unique_ptr<juce::FileChooser> curveFileChooser;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> followModeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> triggerAttachment, rateAttachment,
        gridOffsetAttachment;

    juce::ComboBox scopeMotionBox, waveformViewBox, curvePresetsBox, interpolationBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> invertAttachment, followAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace Quillon
