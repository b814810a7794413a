/*
 * Works in two stages. Each tick, ScopeFeed::advance moves the Scroll edge on, finds the kick
 * anchor in Kick Sync, copies the needed stretch of capture and updates the two gains.
 * gatherScopeInputs then joins that with the processor's settings, and makeScopeModel derives the
 * picture from the result without touching the processor again. Inside it the order matters: the
 * shown bass is written into bassAligned first, then planKickWindow, planGrid and planLane fill in
 * their parts of one shared ScopePicture.
 */
#include "ScopeModel.h"

#include "analysis/KickBassSums.h"
#include "analysis/PhaseMeasurement.h"
#include "engine/DspMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
juce::String degreeSign()
{
    return juce::String::charToString ((juce::juce_wchar) 0x00b0);
}

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, where a plain cast would cut both
// towards zero.
int roundAway (double v) noexcept
{
    return (int) std::lround (v);
}

// Capture positions are unsigned; the view may start before the first frame.
uint64_t toPosition (double p) noexcept
{
    // Converting a negative double to an unsigned type is undefined, so anything not above zero
    // becomes position 0.
    return p > 0.0 ? (uint64_t) p : 0;
}

// An id without a parameter reads as off instead of dereferencing null.
bool parameterOn (const Processor& processor, const char* id)
{
    const auto* value = processor.parameters.getRawParameterValue (id);
    return value != nullptr && value->load() >= 0.5f;
}

bool sameFrames (const std::vector<ScopeSample>& a, const std::vector<ScopeSample>& b)
{
    // The four-iterator form also compares lengths, so vectors of different sizes are unequal and
    // neither is read past its end.
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const ScopeSample& x, const ScopeSample& y) {
        return x.kickAligned == y.kickAligned && x.bassDry == y.bassDry && x.bassAligned == y.bassAligned
            && x.bassOut == y.bassOut && x.curvePhase == y.curvePhase;
    });
}

//==============================================================================
juce::String modeWordFor (const ScopeInputs& in)
{
    // The order is the priority: Post wins over every correction mode, and the preview and
    // automatic states are looked at only while follow is on.
    if (in.post)
        return "Post Duck";
    if (! in.follow)
        return "Manual";
    if (in.shown.preview)
        return "Auto Preview";
    if (in.shown.automatic)
        return "Auto Phase";
    return "Auto Waiting";
}

void planGrid (ScopePicture& p)
{
    p.gridStepMs = scopeGridStepMs (p.axis.spanMs);
    const int step = p.gridStepMs;
    const double last = p.axis.axisStart + p.axis.spanMs;

    // Starts at the first multiple of the step inside the axis. A 600 ms Scroll view has a step of
    // 100, so ceil(-600 / 100) = -6 and the lines run from -600 to 0, seven in all; the one at 0
    // is bright.
    for (int t = step * (int) std::ceil (p.axis.axisStart / step); (double) t <= last; t += step)
    {
        const float x = ScopePlot::plotX + (float) (((double) t - p.axis.axisStart) * ScopePlot::plotWidth / p.axis.spanMs);
        p.frame.grid.push_back ({ t, x, juce::String (t) + " ms" });
        p.plot.lines.push_back ({ x, t == 0 });
    }
}

// Must run after the shown bass is in bassAligned, because the coefficient and the errors are
// measured on it. Every early return leaves kickIndex at -1, no coefficient and empty readouts,
// which later reads as low overlap.
void planKickWindow (ScopePicture& p, const ScopeInputs& in, const std::vector<ScopeSample>& frames)
{
    const int n = (int) frames.size();

    if (! in.settings.kickSync || in.kickAnchor < 0)
        return;

    const int64_t kickIndex = in.kickAnchor - in.firstFrame;
    if (kickIndex < 0 || kickIndex >= n)
        return;

    p.kickIndex = (int) kickIndex;
    // The measured window is 152 ms, 608 frames at a rate of 4000, or shorter when the captured
    // frames end sooner.
    const int count = std::min ((int) (p.rate * 0.152), n - p.kickIndex);

    KickBassSums sums;
    for (int i = p.kickIndex; i < p.kickIndex + count; ++i)
        sums.add (frames[(size_t) i].kickAligned, frames[(size_t) i].bassAligned);

    // The smaller sum decides, so both signals must be present. The limit grows with the window:
    // 608 frames need a sum above 0.000608.
    if (std::min (sums.kk, sums.bb) > count * 1.0e-6)
    {
        p.hasCoefficient = true;
        p.coefficient = sums.agreement();
    }

    // The live bass readout follows the note being played now; the displayed
    // focus is the fallback while it has nothing.
    const float hz = in.bassPitchHz > 0.0f ? juce::jlimit (30.0f, 180.0f, in.bassPitchHz) : in.shown.focusHz;
    p.frame.readouts = readoutsFor (kickWindowErrors (count, (float) p.rate, hz, frames, p.kickIndex));
}

// Splits the view into equal cells and measures the phase error around each centre. It reads
// kickIndex, plot.d and the drawable range, so those must be set beforehand. A cell that fails a
// test stays unmeasured.
void planLane (ScopePicture& p, const ScopeInputs& in, const std::vector<ScopeSample>& frames)
{
    const int n = (int) frames.size();
    const double W = p.axis.windowFrames;
    const int cellCount = scopeCellCount (p.axis.spanMs);
    auto& plot = p.plot;
    const float focus = in.shown.focusHz;

    // The phase window reaches 0.85 of a focus period to each side: 68 frames for 50 Hz at a rate
    // of 4000. Without a focus it is empty, and the minimum length test below then rejects every
    // cell.
    const int halfWindow = focus > 0.0f ? (int) (p.rate / focus * 0.85) : 0;
    const int energyHalf = std::max (1, (int) (p.rate * 0.004));
    // In Kick Sync a cell never reaches back before the kick: what came before
    // it says nothing about how the bass sits under this kick.
    const int floorIndex = in.settings.kickSync ? std::max (p.kickIndex, 0) : 0;

    plot.cells.assign ((size_t) cellCount, {});
    for (int j = 0; j < cellCount; ++j)
    {
        // The cell centre is first a distance from the view's left edge; subtracting d turns it
        // into an index into frames. For 2400 frames and 78 cells, the first centre lies about
        // 15.4 frames into the view.
        const double c = (j + 0.5) * W / cellCount - plot.d;
        const int ci = roundAway (c);
        const int lo = std::max (ci - halfWindow, floorIndex);
        const int hi = std::min (ci + halfWindow, n);

        const int from = std::max (ci - energyHalf, 0);
        const int to = std::min (ci + energyHalf + 1, n);
        float kickEnergy = 0.0f, bassEnergy = 0.0f;
        for (int i = from; i < to; ++i)
        {
            kickEnergy += frames[(size_t) i].kickAligned * frames[(size_t) i].kickAligned;
            bassEnergy += frames[(size_t) i].bassAligned * frames[(size_t) i].bassAligned;
        }

        // Both signals need a mean square above 1.0e-6, an RMS of 0.001, in the few milliseconds
        // around the centre. The phase window must also keep at least three frames after being
        // clipped to the kick and to the end of the capture.
        if (c < plot.startIndex || c > plot.endIndex || to <= from
            || ! (std::min (kickEnergy, bassEnergy) > (float) (to - from) * 1.0e-6f) || hi - lo < 3)
            continue;

        const auto phase = localPhaseError (hi - lo, (float) p.rate, focus, frames, lo);
        if (phase.weight > 0.0f)
            plot.cells[(size_t) j] = { true, phase.angleDeg };
    }
}
} // namespace

//==============================================================================
WaveformView waveformViewFromId (int id) noexcept
{
    // Any id other than 2 or 3, unknown ones included, falls back to the combined view.
    return id == 2 ? WaveformView::separate : id == 3 ? WaveformView::phaseDelta : WaveformView::combined;
}

// The limits are strict and tested from the most negative up: -0.5 is still partial cancellation,
// while -0.05 and 0.15 are both neutral.
ScopeVerdict verdictFor (bool hasCoefficient, double c) noexcept
{
    if (! hasCoefficient)
        return ScopeVerdict::lowOverlap;
    if (c < -0.5)
        return ScopeVerdict::strongCancellation;
    if (c < -0.05)
        return ScopeVerdict::partialCancellation;
    if (c > 0.15)
        return ScopeVerdict::reinforcing;
    return ScopeVerdict::neutral;
}

juce::String verdictText (ScopeVerdict v)
{
    // There is no default label, so a compiler can warn when a new verdict has no case here.
    switch (v)
    {
        case ScopeVerdict::strongCancellation: return "Strong cancellation";
        case ScopeVerdict::partialCancellation: return "Partial cancellation";
        case ScopeVerdict::reinforcing: return "Reinforcing";
        case ScopeVerdict::neutral: return "Neutral";
        case ScopeVerdict::lowOverlap: break;
    }
    return "Low overlap";
}

KickWindowReadouts readoutsFor (const KickWindowErrors& e) noexcept
{
    KickWindowReadouts r;
    r.hasBefore = e.beforeWeight > 0.0f;
    r.before = e.beforeRms;
    // With a before weight of 10, the residual needs a weight of at least 8. Its value is copied
    // either way, so readers must check hasResidual first; both warnings stay off without it.
    r.hasResidual = e.residualWeight > 0.0f && e.residualWeight >= 0.8f * e.beforeWeight;
    r.residual = e.residualRms;
    if (r.hasResidual)
    {
        r.phaseDriftWarning = e.drifting;
        r.residualErrorHigh = e.residualRms > 20.0f;
    }
    return r;
}

void previewCorrection (std::vector<ScopeSample>& frames, double offsetFrames, float a, float rotationDeg,
                        float polarity) noexcept
{
    // Interpolation reads a frame and its right neighbour, so two frames are the minimum.
    const int n = (int) frames.size();
    if (n < 2)
        return;

    // The engine's own rotation: its all-pass step and its blend, which fades
    // the all-pass in below half a degree so a rotation dialled up from zero
    // does not jump to a full filter at once.
    const float blend = rotationMix (rotationDeg);
    RotationAllpass<float> allpass { a };

    for (int i = 0; i < n; ++i)
    {
        // A positive offset reads earlier frames and so delays the bass: with 2.5, frame 10 takes
        // the midpoint of frames 7 and 8. The clamp keeps k + 1 inside the vector, so positions
        // past either end repeat a border value.
        const double p = juce::jlimit (0.0, (double) (n - 2), i - offsetFrames);
        const int k = (int) std::floor (p);
        const float x = lerp (frames[(size_t) k].bassDry, frames[(size_t) k + 1].bassDry, (float) (p - k));
        // Only bassDry is read and only bassAligned is written, so working in place cannot feed a
        // result back into the input. Frames must be visited in order because the all-pass is a
        // running filter.
        frames[(size_t) i].bassAligned = lerp (x, allpass (x), blend) * polarity;
    }
}

int scopeGridStepMs (double spanMs) noexcept
{
    // The limits are strict: a span of exactly 400 ms still gets 50 ms steps, and anything longer
    // gets 100.
    if (spanMs > 1400.0) return 300;
    if (spanMs > 800.0) return 200;
    if (spanMs > 400.0) return 100;
    if (spanMs > 180.0) return 50;
    if (spanMs > 95.0) return 20;
    return 10;
}

int scopeCellCount (double spanMs) noexcept
{
    // One cell per 5 ms, within limits: 300 ms gives 60 cells, spans under 180 ms stay at 36 and
    // spans from 390 ms up stay at 78.
    return juce::jlimit (36, 78, (int) (spanMs / 5.0));
}

juce::String formatFrequencyNote (float hz, bool oneDecimal)
{
    // The usual MIDI scale with A4 = 440 Hz = 69: 55 Hz is three octaves down, 69 - 36 = 33, which
    // is A1 when middle C is C4. The lower bound of 1 Hz keeps the logarithm finite at zero.
    const double note = 12.0 * std::log2 (std::max ((double) hz, 1.0) / 440.0) + 69.0;
    const int noteNumber = (int) std::round (note);

    const juce::String frequency = oneDecimal ? juce::String (hz, 1) : juce::String ((int) std::lround (hz));
    return frequency + " Hz " + juce::String::charToString ((juce::juce_wchar) 0x00b7) + " "
         + juce::MidiMessage::getMidiNoteName (noteNumber, true, true, 4);
}

//==============================================================================
ScopeAxis scopeAxis (const ScopeSettings& settings, float captureRate) noexcept
{
    ScopeAxis axis;
    // The zoom divides, so it must be above zero. A zoom of 2 shows 300 ms, or 1200 frames at a
    // rate of 4000.
    axis.spanMs = 600.0 / (double) settings.timeZoom;
    axis.windowFrames = axis.spanMs * (double) captureRate / 1000.0;
    axis.axisStart = settings.kickSync ? 0.0 : -axis.spanMs;
    return axis;
}

double advanceScrollEdge (double edge, uint64_t writePos, uint64_t previousWritePos,
                          double r, double dt) noexcept
{
    const double newest = (double) writePos;
    const double target = std::max (newest - 0.055 * r, 0.0);

    // The negated test catches the initial -1 as well as NaN. A gap of more than 240 ms is jumped,
    // not glided over.
    if (! (edge >= 0.0) || writePos < previousWritePos || std::abs (target - edge) > 0.24 * r)
        return target;

    const double advance = r * dt;
    const double predicted = edge + advance;
    // The correction is a fifth of the error and at most 55% of the advance, so the edge keeps
    // moving at 0.45 to 1.55 times normal speed. At a rate of 4000 and 16 ms, an edge of 1000 with
    // target 1100 is predicted at 1064, corrected by 7.2 and lands on 1071.2.
    const double correction = juce::jlimit (-0.55 * advance, 0.55 * advance, (target - predicted) * 0.2);
    const double candidate = predicted + correction;
    // The edge may lead its target by 16 ms at most. The 15 ms distance to the newest frame is the
    // tighter limit only near the start of the capture, while the target is held at 0. Taking the
    // maximum with edge makes it wait instead of stepping back.
    const double upper = std::max (std::min (newest - 0.015 * r, target + 0.016 * r), edge);

    return candidate > upper ? upper : std::max (candidate, edge);
}

void followPeak (float& follower, float floor, float measured, double dt) noexcept
{
    if (measured < floor)
    {
        follower = std::max (follower, floor);
        return;
    }

    // A follower still at its floor takes the first real peak at once, so a signal after silence
    // does not fade in.
    if (follower <= floor)
    {
        follower = std::max (measured, floor);
        return;
    }

    const double tau = measured > follower ? 0.12 : 0.4;
    // Deriving the step from dt makes the speed independent of the tick rate: sinking for 40 ms at
    // a tau of 0.4 covers about 9.5% of the gap.
    const double k = 1.0 - std::exp (-dt / tau);
    follower = std::max ((float) (follower + (measured - follower) * k), floor);
}

//==============================================================================
void ScopeFeed::advance (const Processor& processor, const CaptureStatus& status, uint64_t previousWritePos, double now)
{
    const auto settings = processor.getScopeSettings();

    // The cap stops a long pause between ticks from becoming one huge step, and a clock that went
    // back counts as no time.
    const double dt = juce::jlimit (0.0, 0.1, now - lastTick);
    lastTick = now;
    const double r = (double) status.captureRate;

    // Runs in Kick Sync too, so the edge is current when the view returns to Scroll.
    scrollEdge = advanceScrollEdge (scrollEdge, status.writePos, previousWritePos, r, dt);

    const auto axis = scopeAxis (settings, status.captureRate);
    const double W = axis.windowFrames;
    // Kick Sync always holds the whole measured kick window, even zoomed in.
    const double L = settings.kickSync ? std::max (0.152 * r, W) : W;
    const double pad = 0.018 * r;

    double precise = -1.0;
    anchor = settings.kickSync ? processor.findOnsetBefore (status, (uint64_t) std::ceil (L + pad), precise) : -1;

    if (settings.kickSync && anchor < 0)
    {
        // Old frames must not stay on show without an anchor. The gains keep their values for the
        // next kick.
        captured.clear();
        return;
    }

    start = settings.kickSync ? precise : scrollEdge - W;

    // 60 ms before the view feed the preview's all-pass and delay; 18 ms after
    // it let a late-shifted bass still reach the right edge.
    first = (int64_t) processor.copyCapture (status, toPosition (std::floor (start - 0.06 * r)),
                                             toPosition (std::ceil (start + L + pad)), captured);

    // Auto gain over the frames actually in view.
    const int64_t count = (int64_t) captured.size();
    const int64_t from = std::max (first, (int64_t) std::floor (start));
    const int64_t to = std::min ((int64_t) std::ceil (start + W), first + count);

    float kickPeak = 0.0f, bassPeak = 0.0f;
    for (int64_t p = from; p < to; ++p)
    {
        const auto& f = captured[(size_t) (p - first)];
        kickPeak = std::max (kickPeak, std::abs (f.kickAligned));
        // The gain follows the dry bass, so changing the correction or the ducking does not
        // rescale the trace.
        bassPeak = std::max (bassPeak, std::abs (f.bassDry));
    }

    followPeak (kickGain, 0.015f, kickPeak, dt);
    followPeak (bassGain, 0.004f, bassPeak, dt);
}

//==============================================================================
ScopeInputs gatherScopeInputs (const Processor& processor, const ScopeFeed& feed, const CaptureStatus& status,
                               WaveformView view, float bassPitchHz)
{
    ScopeInputs in;
    in.view = view;
    in.settings = processor.getScopeSettings();
    in.captureRate = status.captureRate;
    in.lastOnset = status.lastOnset;
    // Asks for the correction that belongs to the feed's anchor, so the feed must have advanced
    // for this tick first.
    in.shown = processor.getDisplayedCorrection (feed.kickAnchor());
    in.follow = processor.followParam->load() >= 0.5f;
    in.post = parameterOn (processor, "post");
    in.invert = processor.invertParam->load() >= 0.5f;
    in.bassFundamentalKnown = processor.bassFundamentalHz.load() > 0.0f;
    in.bassPitchHz = bassPitchHz;

    in.frames = feed.frames();
    in.firstFrame = feed.firstFrame();
    in.viewStart = feed.viewStart();
    in.kickAnchor = feed.kickAnchor();
    in.kickPeak = feed.kickPeak();
    in.bassPeak = feed.bassPeak();
    return in;
}

ScopeModel makeScopeModel (ScopeInputs inputs)
{
    ScopeModel m;
    m.in = std::move (inputs);
    const auto& in = m.in;
    auto& p = m.picture;
    auto& plot = p.plot;
    auto& frame = p.frame;

    p.rate = (double) in.captureRate;
    p.axis = scopeAxis (in.settings, in.captureRate);
    p.offsetFrames = (double) in.shown.shiftMs * p.rate / 1000.0;

    plot.view = in.view;
    plot.heightZoom = in.settings.heightZoom;
    plot.bassZoom = in.settings.bassZoom;
    plot.kickPeak = in.kickPeak;
    plot.bassPeak = in.bassPeak;
    // A copy: the shown bass overwrites bassAligned here, while in.frames stays as captured.
    plot.frames = in.frames;
    auto& frames = plot.frames;
    plot.frameCount = (int) frames.size();
    plot.windowFrames = p.axis.windowFrames;
    plot.d = (double) in.firstFrame - in.viewStart;

    if (in.post)
    {
        for (auto& f : frames)
            f.bassAligned = f.bassOut;
    }
    else if (! in.follow || in.shown.preview)
    {
        // The coefficient depends on the sample rate, so it is worked out for the capture rate the
        // frames are stored at.
        const float a = allpassCoefficient (in.shown.rotationDeg, in.shown.focusHz, (float) p.rate);
        previewCorrection (frames, p.offsetFrames, a, in.shown.rotationDeg, in.invert ? -1.0f : 1.0f);
    }

    planKickWindow (p, in, frames);

    frame.view = in.view;
    frame.follow = in.follow;
    frame.verdict = verdictFor (p.hasCoefficient, p.coefficient);
    frame.modeWord = modeWordFor (in);
    frame.correctionText = (! in.follow || in.shown.automatic)
                               ? juce::String (in.shown.shiftMs, 2) + " ms  /  " + juce::String (roundAway (in.shown.rotationDeg)) + degreeSign()
                               : juce::String ("Need overlap");
    frame.infoLine = (in.bassFundamentalKnown ? formatFrequencyNote (in.shown.focusHz, true) : juce::String ("Listening"))
                   + "  /  " + juce::String (roundAway (p.axis.spanMs)) + " ms";

    planGrid (p);

    if (! in.settings.kickSync && in.lastOnset >= 0)
    {
        // An onset 1200 frames into a 600 ms Scroll view at a rate of 4000 gives 300 - 600 = -300
        // ms, the middle of the plot. Kick Sync needs no marker since its kick is the 0 ms line.
        const double t = ((double) in.lastOnset - in.viewStart) * 1000.0 / p.rate + p.axis.axisStart;
        if (t > p.axis.axisStart && t < p.axis.axisStart + p.axis.spanMs)
        {
            plot.kickMarker = true;
            plot.kickMarkerX = ScopePlot::plotX + (float) ((t - p.axis.axisStart) * ScopePlot::plotWidth / p.axis.spanMs);
        }
    }

    const int n = plot.frameCount;
    plot.startIndex = std::max (-plot.d, 0.0);
    // The last usable index leaves a right neighbour, and a negative offset takes off the frames
    // whose source lies past the capture: 1000 frames at -8 end at 990. The view's right edge can
    // end it sooner.
    plot.endIndex = std::min ((double) n - 2.0 - std::max (-p.offsetFrames, 0.0), p.axis.windowFrames - plot.d);
    plot.drawable = n >= 2 && plot.startIndex < plot.endIndex;

    if (plot.drawable)
        planLane (p, in, frames);
    else
        plot.message = (in.settings.kickSync && in.lastOnset >= 0) ? "Waiting for a complete kick window"
                                                                  : "Select a kick track as the sidechain source in Live";

    if (in.view == WaveformView::phaseDelta)
        frame.legend.add ("Corrected Phase Delta");
    else
    {
        frame.legend.add ("Kick");
        if (in.view == WaveformView::separate)
            frame.legend.add ("Original Bass");
        frame.legend.add (in.post ? "Bass Out" : "Corrected Bass");
    }
    return m;
}

bool ScopePlot::operator== (const ScopePlot& o) const
{
    // Values are compared exactly, and the cheap fields come before the frames. A new field has to
    // be added here, or a change in it alone compares as equal.
    return view == o.view && heightZoom == o.heightZoom && bassZoom == o.bassZoom && kickPeak == o.kickPeak
        && bassPeak == o.bassPeak && sameFrames (frames, o.frames) && frameCount == o.frameCount
        && windowFrames == o.windowFrames && d == o.d && startIndex == o.startIndex && endIndex == o.endIndex
        && drawable == o.drawable && kickMarker == o.kickMarker && kickMarkerX == o.kickMarkerX && cells == o.cells
        && lines == o.lines && message == o.message;
}

bool ScopeFrame::operator== (const ScopeFrame& o) const
{
    // GridLine and KickWindowReadouts have no equality operator of their own, so their fields are
    // compared here one by one.
    const auto sameLine = [] (const GridLine& a, const GridLine& b) {
        return a.timeMs == b.timeMs && a.x == b.x && a.label == b.label;
    };
    const auto& r = readouts;
    const auto& q = o.readouts;
    return view == o.view && follow == o.follow && modeWord == o.modeWord && correctionText == o.correctionText
        && infoLine == o.infoLine && std::equal (grid.begin(), grid.end(), o.grid.begin(), o.grid.end(), sameLine)
        && legend == o.legend && r.hasBefore == q.hasBefore && r.before == q.before && r.hasResidual == q.hasResidual
        && r.residual == q.residual && r.phaseDriftWarning == q.phaseDriftWarning
        && r.residualErrorHigh == q.residualErrorHigh && verdict == o.verdict;
}
} // namespace Quillon
