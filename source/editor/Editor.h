#pragma once

// The plug-in window.
//
// Who fills in what
// -----------------
// Editor.cpp is the shell: construction, layout, bindings, the button and menu
// actions, refreshCurveControls, fitTimeZoom, the 30 Hz tick and paint(). The
// header (HeaderPainter), the status panel (StatusPainter) and the look
// (Style, DialLook, Fonts) are painted from here too.
//
// The oscilloscope, the envelope editor and the curve files are separate
// pieces that define Editor member functions in their own files (listed in the
// plug-in's sources) and keep their state in the Editor members marked for
// them below.
//
//   ScopeView.h    (ScopeView.cpp / ScopePainter.cpp) defines
//       void Editor::updateScope();                    every tick and after a scope setting changes
//       void Editor::paintScope (juce::Graphics&);     band (0, 77, 1148, 363)
//       void Editor::paintScopePlot / paintScopeReadouts (juce::Graphics&, const ScopePicture&);
//                                                      its live parts, over the base (paintScopeBase)
//       juce::String formatFrequencyNote (float hz, bool oneDecimal);   declared below
//     state: status, scopeFrames ... residualErrorHigh (the "scope" group below).
//     updateScope reads `status` itself and calls runPitchProbes() for the
//     kick and bass pitch estimates.
//
//   EnvelopeView.h (EnvelopeView.cpp / EnvelopePainter.cpp) defines
//       void Editor::paintEnvelopePanel (juce::Graphics&);   band (0, 671, 1148, 262)
//       void Editor::paintEnvelopeLive (juce::Graphics&);    its live part, over the base (paintEnvelopeBase)
//       void Editor::envelopeMouseDown / envelopeMouseDrag / envelopeMouseUp (const juce::MouseEvent&);
//       void Editor::commitCurve (EnvelopeCurve c);
//       void Editor::saveUndo (const EnvelopeCurve& c);
//       float Editor::snapTime (float t) const;
//     state: displayCurve, undoCurve, undoAvailable, waitingForKick and the drag
//     group. The shell's mouseDown handles the Bass Note double-click first and
//     passes every other press on; mouseDrag and mouseUp are passed on as they come.
//     The Clear, Undo, Interpolation and From Kick buttons are the shell's; they
//     call saveUndo and commitCurve.
//
//   CurvePresetFiles.h (CurvePresetFiles.cpp) defines
//       void Editor::choosePresetFile (bool save);     the Save and Load buttons
//       void Editor::curveFileChosen (bool save, const juce::File& chosen);   the chooser's completion
//       void Editor::curvePresetChosen();              the Presets box's change
//     state: curveFileChooser, curveFileMessage.
//
// Painting. Every band is a base that changes only with a few settings (the
// card, titles, grids, legends) under a live part. At one device pixel per
// editor pixel paint() copies one image holding every band's base, painted
// again band by band only when what a base shows changes, and in it the two
// dense pictures, the scope's plot and the envelope's lanes, painted again only
// when what they are drawn from changes; the rest of the live parts are
// painted over it. At any other scale paintDirectly() paints everything, in
// the same order.
//
// Everything here runs on the message thread.

#include "DialLook.h"
#include "HeaderPainter.h"
#include "StatusPainter.h"
#include "analysis/PitchProbes.h"
#include "engine/EnvelopeCurve.h"
#include "core/CaptureTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace Quillon
{
class Processor;
struct ScopePicture;

// The frequency, " Hz · " and the note name (55 Hz reads "55.0 Hz · A1" with
// oneDecimal). The Bass Note knob and the scope's readouts share it.
juce::String formatFrequencyNote (float hz, bool oneDecimal);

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

    static constexpr int editorWidth = 1148;
    static constexpr int editorHeight = 965;

    using DialLook = Quillon::DialLook;

    // A knob or linear slider with its parameter binding (which may be empty).
    struct Control : public juce::Slider
    {
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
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

    //==========================================================================
    // Shell operations.
    void setUp (Control& c, const char* parameterId, const char* name, const char* suffix, int decimals);
    void refreshCurveControls();
    void fitTimeZoom (float kickDurationMs);

    // The button and menu actions (also what the tests and the snapshot tool call).
    void autoPhaseClicked();
    void analyzeClicked();
    void fromKickClicked();
    void clearClicked();
    void undoClicked();
    void interpolationChanged();
    void zoomChanged();
    void scopeMotionChanged();
    void fitKickClicked();
    void bassNoteDoubleClicked();

    // Runs the kick and bass pitch estimates on the capture, reading `status`,
    // and publishes kickPitchHz, kickProbeOnset and bassPitchHz.
    void runPitchProbes();

    // What the header and the status panel show right now.
    HeaderReadout headerReadout() const;
    StatusInputs statusInputs() const;

    // The five areas the tick repaints: scope, envelope, pitch readout, status
    // line and meter.
    void repaintLiveAreas();

    // paint() without its layers, as at scales other than one: what the
    // layers must reproduce pixel for pixel. paintsFromLayers() is true once a
    // paint at one pixel per pixel has built them.
    void paintDirectly (juce::Graphics& g);
    bool paintsFromLayers() const noexcept { return layers != nullptr; }

    //==========================================================================
    // Oscilloscope piece (ScopeView.h).
    void updateScope();
    void paintScope (juce::Graphics& g);
    void paintScopePlot (juce::Graphics& g, const ScopePicture& picture);     // marker, lane, traces
    void paintScopeReadouts (juce::Graphics& g, const ScopePicture& picture); // texts, error values, verdict

    // Envelope piece (EnvelopeView.h).
    void paintEnvelopePanel (juce::Graphics& g);
    void paintEnvelopeLive (juce::Graphics& g);
    void paintEnvelopeCurve (juce::Graphics& g); // the curve and its points, or the hint without one
    void paintCurveFileMessage (juce::Graphics& g);
    void envelopeMouseDown (const juce::MouseEvent& e);
    void envelopeMouseDrag (const juce::MouseEvent& e);
    void envelopeMouseUp (const juce::MouseEvent& e);
    void commitCurve (EnvelopeCurve c);
    void saveUndo (const EnvelopeCurve& c);
    float snapTime (float t) const;

    // Curve files piece (CurvePresetFiles.h).
    void choosePresetFile (bool save);
    void curveFileChosen (bool save, const juce::File& chosen);
    void curvePresetChosen();

    //==========================================================================
    // Members, in the order they are built (and torn down in reverse, so the
    // attachments go before the controls they are bound to). Public so that the
    // bands' own files, the tests and the snapshot tool can read them; only the
    // message thread touches them.
    Processor& processorRef;
    DialLook dialLook;

    Control knobs[6]; // Bass Offset, Bass Note (display only), Depth, Threshold, Attack, Release
    Control rotationKnob, mixSlider;
    juce::Slider timeZoomSlider, heightZoomSlider, bassZoomSlider;
    juce::ToggleButton invertButton, autoPhaseButton;
    juce::TextButton fromKickButton, clearButton, analyzeButton, undoButton, fitKickButton;
    juce::ComboBox followModeBox;
    juce::TextButton postButton, lookaheadButton, snapButton, showKickButton, showInButton, showOutButton,
        saveButton, loadButton;

    std::unique_ptr<juce::FileChooser> curveFileChooser;                                         // curve files
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> followModeAttachment;

    juce::ComboBox scopeMotionBox, waveformViewBox, curvePresetsBox, interpolationBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> invertAttachment, followAttachment;

    std::vector<ScopeSample> kickWindowSamples;
    CaptureStatus status;

    // Scope group (written by updateScope / paintScope).
    std::vector<ScopeSample> scopeFrames;
    int64_t scopeFirstFrame = 0;
    double scopeViewStart = 0.0;
    int64_t scopeKickAnchor = -1;
    double scopeScrollEdge = -1.0;
    double scopeLastTick = 0.0;
    float scopeKickPeak = 0.0f, scopeBassPeak = 0.0f;
    const juce::Image* plotCanvas = nullptr;  // the kept layers' image while the plot is painted into it
    KickPitchProbe kickProbe;
    BassPitchTracker bassTracker;
    std::vector<ScopeSample> pitchFrames;     // scratch for the pitch estimates
    float kickPitchHz = 0.0f;                 // 0 = none found
    int64_t kickProbeOnset = -1;              // -1 while no kick is held
    float bassPitchHz = 0.0f;                 // 0 = none known
    bool phaseDriftWarning = false, residualErrorHigh = false;

    int kickWindowPreroll = -1;
    float gainReductionDisplay = 0.0f;

    // Curve group (the envelope piece and the shell's curve buttons).
    EnvelopeCurve displayCurve, undoCurve;
    bool undoAvailable = false;

    juce::String analysisMessage;
    juce::String curveFileMessage;            // curve files: outcome of the last save or load

    // Drag group (envelope piece).
    int dragPoint = -1;
    int dragSegment = -1;
    bool bendDrag = false;
    float dragStartDepth = 0.0f, dragStartBend = 0.0f, dragStartLeft = 0.0f, dragStartRight = 0.0f;

    bool kickPresent = false;
    bool waitingForKick = false;
    bool fitKickPending = false;

private:
    std::function<double()> clock; // set by setClock

    // The layers paint() is made of (Editor.cpp).
    struct PaintLayers;
    std::unique_ptr<PaintLayers> layers;

    // How each control keeps its last picture (Editor.cpp).
    class ControlPicture;
    void forgetControlPicturesOver (juce::Rectangle<int> strip);

    void setUpZoomSlider (juce::Slider& s, const char* name, double minimum, double maximum, double step,
                          double midPoint, double value);
    void setUpTogglingButton (juce::TextButton& b, const char* parameterId);
    bool followIsOn() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace Quillon
