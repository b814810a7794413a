#pragma once

// Everything the oscilloscope shows, worked out before a pixel is touched: the
// shown bass, the grid, the phase cells, the verdict, the readouts and the two
// flags the status line reads. ScopeFeed is the tick's part (what the capture
// holds for the view, where the Scroll edge is, the auto gain);
// makeScopeModel works the picture out from what the feed read and the
// settings in force. ScopePainter only draws a ScopeModel.

#include "analysis/PhaseErrors.h"
#include "core/CaptureTypes.h"
#include "shell/Processor.h"

#include <juce_core/juce_core.h>

#include <cstdint>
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

WaveformView waveformViewFromId (int id) noexcept;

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

// The frequency, " Hz · " and the note name (55 Hz reads "55.0 Hz · A1" with
// oneDecimal). The Bass Note knob and the scope's readouts share it.
juce::String formatFrequencyNote (float hz, bool oneDecimal);

//==============================================================================
// The time axis of the scope for the current zoom.
struct ScopeAxis
{
    double spanMs = 600.0;     // visible time span
    double windowFrames = 0.0; // the span in capture frames
    double axisStart = 0.0;    // ms at the left edge: 0 in Kick Sync, -span in Scroll
};

ScopeAxis scopeAxis (const ScopeSettings& settings, float captureRate) noexcept;

// One step of the Scroll view's right edge. The edge glides at the capture
// rate and leans gently towards the newest audio, so host blocks arriving in
// bursts do not make the picture jitter; it never runs backwards, and it
// snaps when the capture jumped or restarted.
double advanceScrollEdge (double edge, uint64_t writePos, uint64_t previousWritePos,
                          double captureRate, double dtSeconds) noexcept;

// An auto-gain peak follower: jumps up quickly, sinks slowly, and holds its
// gain over silence instead of blowing the noise floor up to full height.
void followPeak (float& follower, float floor, float measuredPeak, double dtSeconds) noexcept;

//==============================================================================
// The tick's part of the scope: each tick it reads the stretch of the capture
// the view needs and moves the Scroll edge and the auto gain on.
class ScopeFeed
{
public:
    // `status` is the capture status read this tick, `previousWritePos` the
    // write position of the tick before, `now` the editor's clock in seconds.
    void advance (const Processor& processor, const CaptureStatus& status, uint64_t previousWritePos, double now);

    const std::vector<ScopeSample>& frames() const noexcept { return captured; }
    int64_t firstFrame() const noexcept { return first; }
    double viewStart() const noexcept { return start; }
    int64_t kickAnchor() const noexcept { return anchor; } // -1 outside Kick Sync or without a kick
    float kickPeak() const noexcept { return kickGain; }
    float bassPeak() const noexcept { return bassGain; }

private:
    std::vector<ScopeSample> captured;
    int64_t first = 0;
    double start = 0.0;
    int64_t anchor = -1;
    double scrollEdge = -1.0;
    double lastTick = 0.0;
    float kickGain = 0.0f, bassGain = 0.0f;
};

// Everything the scope's picture is worked out from: what the feed read, the
// settings and the correction in force, and the editor's choices.
struct ScopeInputs
{
    WaveformView view = WaveformView::combined;
    ScopeSettings settings;
    float captureRate = 4000.0f;
    int64_t lastOnset = -1;
    Processor::DisplayedCorrection shown;
    bool follow = false, post = false, invert = false;
    bool bassFundamentalKnown = false; // the processor's fundamental is found
    float bassPitchHz = 0.0f;          // the live bass readout, 0 = none known

    std::vector<ScopeSample> frames;   // as captured
    int64_t firstFrame = 0;
    double viewStart = 0.0;
    int64_t kickAnchor = -1;
    float kickPeak = 0.0f, bassPeak = 0.0f;
};

// The inputs as they stand: the feed's frames and the processor's settings now.
ScopeInputs gatherScopeInputs (const Processor& processor, const ScopeFeed& feed, const CaptureStatus& status,
                               WaveformView view, float bassPitchHz);

// The phase cell of one stretch of the plot.
struct ScopeCell
{
    bool measured = false;
    float errorDeg = 0.0f;

    bool operator== (const ScopeCell& o) const noexcept { return measured == o.measured && errorDeg == o.errorDeg; }
};

// What the plot draws: the kick marker, the phase lane and the traces.
struct ScopePlot
{
    static constexpr float plotX = 43.0f, plotY = 148.0f, plotWidth = 1062.0f, plotHeight = 220.0f;
    static constexpr float centreY = plotY + plotHeight / 2.0f;

    WaveformView view = WaveformView::combined;
    float heightZoom = 1.0f, bassZoom = 1.0f;
    float kickPeak = 0.0f, bassPeak = 0.0f;  // the auto gain
    std::vector<ScopeSample> frames;         // the captured frames with bassAligned the bass as shown

    // Frame indices of the frames that may be drawn; d is firstFrame - viewStart.
    int frameCount = 0;
    double windowFrames = 0.0;
    double d = 0.0;
    double startIndex = 0.0, endIndex = 0.0;
    bool drawable = false;

    bool kickMarker = false;
    float kickMarkerX = 0.0f;

    std::vector<ScopeCell> cells;

    // The grid lines drawn through the plot: "now" in Scroll, the kick in Kick
    // Sync (the 0 ms line) is the bright one.
    struct Line
    {
        float x = 0.0f;
        bool bright = false;
        bool operator== (const Line& o) const noexcept { return x == o.x && bright == o.bright; }
    };
    std::vector<Line> lines;
    juce::String message; // set when nothing can be drawn

    // Pixel x of a frame index (fractional indices allowed).
    float xOfIndex (double index) const noexcept
    {
        return plotX + (float) ((index + d) * plotWidth / windowFrames);
    }

    bool operator== (const ScopePlot& other) const;
    bool operator!= (const ScopePlot& other) const { return ! operator== (other); }
};

// What the band draws around the plot: the card, titles, the correction in
// force, the error readouts, grid, legend and verdict.
struct ScopeFrame
{
    WaveformView view = WaveformView::combined;
    bool follow = false;
    juce::String modeWord, correctionText, infoLine;

    struct GridLine
    {
        int timeMs = 0;
        float x = 0.0f;
        juce::String label;
    };
    std::vector<GridLine> grid;
    juce::StringArray legend; // chip texts, left to right

    KickWindowReadouts readouts;
    ScopeVerdict verdict = ScopeVerdict::lowOverlap;

    bool operator== (const ScopeFrame& other) const;
    bool operator!= (const ScopeFrame& other) const { return ! operator== (other); }
};

// Everything the oscilloscope shows, and the numbers it came from.
struct ScopePicture
{
    ScopeAxis axis;
    double rate = 4000.0;
    int gridStepMs = 10;
    double offsetFrames = 0.0;
    int kickIndex = -1; // the anchored kick in the frames, -1 outside Kick Sync
    bool hasCoefficient = false;
    double coefficient = 0.0;

    ScopeFrame frame;
    ScopePlot plot;
};

// The scope as it is drawn, with what it was worked out from.
struct ScopeModel
{
    ScopeInputs in;
    ScopePicture picture;
};

// Works the model out. The shown bass is the ducked output with Post on, the
// bass as the shown correction will make it while that correction is not yet
// in the capture (manual, or an automatic one still in preview), else the
// aligned bass exactly as the engine produced it.
ScopeModel makeScopeModel (ScopeInputs inputs);
} // namespace Quillon
