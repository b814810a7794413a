#pragma once

// What the envelope band shows, worked out from the capture and the curve
// before anything is drawn: the audio backdrop under the curve (which frames
// are shown and the level lanes drawn from them), the curve with its points,
// the point or segment being dragged, Snap's lines and the outcome of the
// last curve file; and, apart, where the envelope's position marker stands.
// EnvelopePainter only draws these.

#include "core/CaptureTypes.h"
#include "engine/BlockMeters.h"
#include "engine/EnvelopeCurve.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace Quillon
{
class Processor;

namespace EnvelopeGeometry
{
// The card, the recessed well (presses outside it are ignored) and the plot
// inside the well that the curve maps into. The card reaches down to the
// trigger row under the lane buttons.
inline const juce::Rectangle<float> panel { 0.0f, 671.0f, 1148.0f, 288.0f };
inline const juce::Rectangle<float> area { 44.0f, 726.0f, 1060.0f, 156.0f };
inline const juce::Rectangle<float> plot { 47.0f, 733.0f, 1054.0f, 142.0f };

constexpr float hitRadius = 8.0f;   // px, inclusive
constexpr float markerSize = 9.0f;  // px
constexpr int snapDivisions = 16;   // snap step: a sixteenth of the envelope

// The point of the plot for a time and depth (depth 0 at the top).
inline juce::Point<float> toScreen (float time, float depth) noexcept
{
    return { plot.getX() + plot.getWidth() * time, plot.getY() + plot.getHeight() * depth };
}

inline float timeAt (float x) noexcept { return (x - plot.getX()) / plot.getWidth(); }
inline float depthAt (float y) noexcept { return (y - plot.getY()) / plot.getHeight(); }

inline bool insideWell (juce::Point<float> p) noexcept
{
    return p.x >= area.getX() && p.y >= area.getY() && p.x < area.getRight() && p.y < area.getBottom();
}
} // namespace EnvelopeGeometry

// The stretch of frames [first, last] the backdrop shows. With an active
// envelope it is one run of the envelope (frames whose curvePhase climbs from
// 0 towards 1); found = false when there is none to show.
struct EnvelopeRun
{
    bool found = false;
    int first = 0;
    int last = 0;
};

// The latest envelope run among frames[0..count). While that run is still
// under way (below 0.98), the complete run before it is shown instead, when
// there is one (ended above 0.97, started below 0.01 and lasted within 5 % of
// envelopeFrames), so the user sees the whole envelope rather than its head.
EnvelopeRun findEnvelopeRun (const std::vector<ScopeSample>& frames, int envelopeFrames);

// Lane levels over frames [first, last] of one signal: |x| capped at 1, a
// peak follower with a 30 ms release, then a centred moving average over
// +-9 ms (at least one frame each side), cut at both ends.
std::vector<float> backdropLane (const std::vector<ScopeSample>& frames, float ScopeSample::*signal,
                                 int first, int last, float captureRate);

// The level lanes under the curve: the frames of the run shown, where each
// sits and each lane's level there.
struct EnvelopeBackdrop
{
    bool shown = false;       // false: no backdrop at all
    std::vector<float> xs;    // editor x of each frame shown
    bool kickOn = false, bassInOn = false, bassOutOn = false;
    std::vector<float> kick, bassIn, bassOut; // levels scaled to 0..1, for the lanes that are on

    bool operator== (const EnvelopeBackdrop& other) const;
};

// Which lanes are on (the Kick, Bass In and Bass Out buttons).
struct BackdropLanes
{
    bool kick = false, bassIn = false, bassOut = false;
};

// The backdrop from the capture as it stands, and where the envelope's
// position stands over it (drawn within 0..1, -1 without a backdrop).
// `curveActive` is whether the shown curve is active: the backdrop then
// follows one run of the envelope. `spanMs` is the time the envelope spans
// in force (the length after a kick, one step of the grid), which the
// plot's width stands for.
struct BackdropPlan
{
    EnvelopeBackdrop backdrop;
    float marker = -1.0f;
};

BackdropPlan planEnvelopeBackdrop (const Processor& processor, bool curveActive, BackdropLanes lanes, float spanMs);

// The envelope's span in capture frames: what the plot's width holds.
int envelopeSpanFrames (float captureRate, float spanMs) noexcept;

// Why the grid starts no envelope, said under the envelope while the trigger
// is the grid: empty while it runs, and while the kick is the trigger.
juce::String gridStatusText (bool gridTrigger, GridStatus status);

// The envelope band as it is drawn, but for the position marker, which moves
// on every tick while the envelope plays and is drawn by a component of its own.
struct EnvelopeModel
{
    EnvelopeBackdrop backdrop;
    EnvelopeCurve curve;           // the processor's curve, as shown
    int highlightedPoint = -1;     // the point being dragged
    int highlightedSegment = -1;   // the segment being moved or bent (its two ends light up)
    bool snapLines = false;        // Snap is on: the sixteenth lines are drawn
    juce::String fileMessage;      // outcome of the last curve save or load
    bool gridTrigger = false;      // the grid starts the envelope, not the kick: the grid's captions are lit, Length's dimmed
    juce::String gridMessage;      // why the grid starts nothing (gridStatusText)

    bool operator== (const EnvelopeModel& other) const;
    bool operator!= (const EnvelopeModel& other) const { return ! operator== (other); }
};

bool sameCurve (const EnvelopeCurve& a, const EnvelopeCurve& b) noexcept;
} // namespace Quillon
