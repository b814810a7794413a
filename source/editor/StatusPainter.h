#pragma once

// The middle band under the knobs: the Phase Alignment and Sidechain Ducking
// cards, the knob sockets, titles and captions, the one-line correction
// status, and the gain-reduction meter.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quillon
{
// Everything the panel shows besides its fixed captions: the status band's model.
struct StatusInputs
{
    bool followOn = false;              // "follow" at 0.5 or above
    bool measurementValid = false;      // the latest phase measurement succeeded
    bool autoCorrectionActive = false;  // follow is on and an automatic correction is in force
    bool phaseDriftWarning = false;     // from the kick-window errors the scope measured
    bool residualErrorHigh = false;
    juce::String analysisMessage;       // outcome of the last Analyze press
    float gainReductionDisplay = 0.0f;  // dB, >= 0

    bool operator== (const StatusInputs& o) const noexcept
    {
        return followOn == o.followOn && measurementValid == o.measurementValid
            && autoCorrectionActive == o.autoCorrectionActive && phaseDriftWarning == o.phaseDriftWarning
            && residualErrorHigh == o.residualErrorHigh && analysisMessage == o.analysisMessage
            && gainReductionDisplay == o.gainReductionDisplay;
    }
    bool operator!= (const StatusInputs& o) const noexcept { return ! operator== (o); }
};

juce::String statusLineText (const StatusInputs& in);

// "0.0 dB" below 0.05 dB, else the reduction as a negative level: "-6.3 dB".
juce::String gainReductionText (float displayDb);

// The meter's lit width in pixels: 30 dB fills the 296 px bar.
float gainReductionBarWidth (float displayDb);

// One tick of the meter: up at once, down by a tenth of its value.
float nextGainReductionDisplay (float displayDb, float blockReductionDb);

// The soft ring each knob sits in, 256 x 256, made once per process.
const juce::Image& knobSocketImage();

constexpr int knobCentres[7] = { 95, 205, 315, 488, 667, 846, 1025 };
inline const juce::Rectangle<int> statusBand { 0, 447, 1148, 217 };
inline const juce::Rectangle<int> statusLineArea { 200, 455, 180, 32 };
inline const juce::Rectangle<int> meterArea { 800, 619, 310, 34 };
inline const juce::Rectangle<float> meterBar { 808.0f, 643.0f, 296.0f, 6.0f };

// The whole panel but the meter's reading: its card, captions, the empty
// meter and the status line. When only the status line changed the editor
// repaints statusLineArea alone.
void paintStatusPanel (juce::Graphics& g, const StatusInputs& in);

// The meter's reading, its lit bar and its figure, drawn over the panel
// inside meterArea.
void paintGainReductionMeter (juce::Graphics& g, float displayDb);
} // namespace Quillon
