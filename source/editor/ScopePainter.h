#pragma once

#include "ScopeView.h"
#include "analysis/PhaseErrors.h"
#include "shell/Processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quillon
{
// The three ways of drawing the traces (the "Waveform View" ids).
enum class WaveformView : int
{
    combined = 1,
    separate = 2,
    phaseDelta = 3
};

// How the kick and the shown bass interact over the kick window.
enum class ScopeVerdict
{
    lowOverlap,          // no coefficient: nothing to judge
    strongCancellation,  // c < -0.5
    partialCancellation, // -0.5 <= c < -0.05
    neutral,
    reinforcing          // c > 0.15
};

ScopeVerdict verdictFor (bool hasCoefficient, double coefficient) noexcept;
juce::String verdictText (ScopeVerdict verdict);

// The two degree readouts of a kick window. The residual is only trusted when
// the aligned bass was measurable over most of the window the dry one was:
// a residual from a few lucky segments would flatter the correction.
struct KickWindowReadouts
{
    bool hasBefore = false;
    float before = 0.0f;
    bool hasResidual = false;
    float residual = 0.0f;
    bool phaseDriftWarning = false;
    bool residualErrorHigh = false;
};

KickWindowReadouts readoutsFor (const KickWindowErrors& errors) noexcept;

// The bass as it will sound with the shown offset, rotation and polarity,
// worked out from the captured dry bass into every frame's bassAligned.
// allpass is the rotation all-pass coefficient at the capture rate.
void previewCorrection (std::vector<ScopeSample>& frames, double offsetFrames, float allpass,
                        float rotationDeg, float polarity) noexcept;

// The grid step of a time span: about six to eight labelled lines at any zoom.
int scopeGridStepMs (double spanMs) noexcept;

// Number of local phase cells across the plot.
int scopeCellCount (double spanMs) noexcept;

//==============================================================================
// Everything the oscilloscope shows, worked out before a pixel is touched, so
// the numbers a user reads can be checked without looking at pixels.
struct ScopePicture
{
    static constexpr float plotX = 43.0f, plotY = 148.0f, plotWidth = 1062.0f, plotHeight = 220.0f;
    static constexpr float centreY = plotY + plotHeight / 2.0f;

    ScopeAxis axis;
    double rate = 4000.0;
    ScopeSettings settings;
    Processor::DisplayedCorrection shown;
    bool follow = false;
    bool post = false;
    WaveformView view = WaveformView::combined;

    juce::String modeWord, correctionText, infoLine;

    struct GridLine
    {
        int timeMs = 0;
        float x = 0.0f;
        juce::String label;
    };
    int gridStepMs = 10;
    std::vector<GridLine> grid;

    bool kickMarker = false;
    float kickMarkerX = 0.0f;

    // Frame indices of scopeFrames that may be drawn; d is scopeFirstFrame - scopeViewStart.
    int frameCount = 0;
    double d = 0.0;
    double offsetFrames = 0.0;
    double startIndex = 0.0, endIndex = 0.0;
    bool drawable = false;
    juce::String plotMessage; // set when nothing can be drawn

    int kickIndex = -1; // the anchored kick in scopeFrames, -1 outside Kick Sync

    struct Cell
    {
        bool measured = false;
        float errorDeg = 0.0f;
    };
    std::vector<Cell> cells;

    bool hasCoefficient = false;
    double coefficient = 0.0;
    ScopeVerdict verdict = ScopeVerdict::lowOverlap;
    KickWindowReadouts readouts;

    juce::StringArray legend; // chip texts, left to right

    // Pixel x of a frame index of scopeFrames (fractional indices allowed).
    float xOfIndex (double index) const noexcept
    {
        return plotX + (float) ((index + d) * plotWidth / axis.windowFrames);
    }
};

// What the scope band's base is painted from: the card, titles, zoom
// captions, error boxes, plot floor, grid, legend and captions under the plot,
// everything that stays while the zoom, the view and Post stay. The editor
// keeps the base in a layer and repaints it when this changes.
struct ScopeBase
{
    WaveformView view = WaveformView::combined;
    std::vector<ScopePicture::GridLine> grid;
    juce::StringArray legend;

    bool operator== (const ScopeBase& other) const;
    bool operator!= (const ScopeBase& other) const { return ! operator== (other); }
};

ScopeBase scopeBaseOf (const ScopePicture& picture);
void paintScopeBase (juce::Graphics& g, const ScopeBase& base);

class Editor;

// Every number the plot (kick marker, phase lane, traces) is drawn from, in a
// fixed order: two plots with equal inputs are the same pixels. The editor
// keeps its last picture of the plot while they stay equal.
std::vector<float> scopePlotInputs (const ScopePicture& picture, const Editor& editor);

// Works the picture out from the editor's scope members and the processor,
// for the view chosen in the "Waveform View" box. Like the paint it serves, it
// rewrites the frames' bassAligned with the shown bass and sets the editor's
// two status flags (Editor::paintScope draws the band from it).
ScopePicture planScope (Editor& editor);
} // namespace Quillon
