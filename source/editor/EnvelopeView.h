#pragma once

// The envelope editor: where the ducking envelope is drawn with the mouse.
// The Editor member functions it defines (envelopeMouseDown / Drag / Up,
// commitCurve, saveUndo, snapTime) live in EnvelopeView.cpp, the band's
// painting (paintEnvelopePanel) in EnvelopePainter.cpp. The geometry and the
// small rules of the editing are here so that both halves, and the tests,
// share one definition.

#include "engine/EnvelopeCurve.h"

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
namespace EnvelopeGeometry
{
// The card, the recessed well (presses outside it are ignored) and the plot
// inside the well that the curve maps into.
inline const juce::Rectangle<float> panel { 0.0f, 671.0f, 1148.0f, 256.0f };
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

// How close a new or dragged point may come to a neighbour: a quarter of the
// gap, at most 0.004 of the envelope (under 2 ms), so that times never collide.
float insertionMargin (float lo, float hi) noexcept;

// The first point (in index order) whose marker lies within the hit radius of
// the editor position, or -1.
int hitTestEnvelope (const EnvelopeCurve& curve, juce::Point<float> position) noexcept;

// The index s of the segment (points s - 1, s) that holds time t: t lies in
// (points[s - 1].time, points[s].time], or in the first segment at t = 0.
int segmentAt (const EnvelopeCurve& curve, float t) noexcept;
} // namespace Quillon
