#pragma once

// Draws the envelope band, (0, 671, 1148, 294) in editor coordinates, from its
// model and nothing else: the card, the curve over its backdrop, and the
// captions of the envelope's timing controls (Length, the trigger, the grid).

#include "EnvelopeModel.h"

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
// The band, without the envelope's position marker.
void paintEnvelope (juce::Graphics& g, const EnvelopeModel& model);

// The position marker at `marker` (0..1; none outside that range, nor while
// the band shows no backdrop), drawn over the band.
void paintEnvelopeMarker (juce::Graphics& g, const EnvelopeModel& model, float marker);

// How strongly a control that is not in force shows, and its caption with it.
constexpr float notInForceAlpha = 0.45f;

// Where the grid's status text stands, right of the grid's controls.
inline const juce::Rectangle<float> gridMessageArea { 790.0f, 925.0f, 314.0f, 25.0f };

// Where the marker at `marker` draws (empty when it draws nothing).
juce::Rectangle<int> envelopeMarkerBounds (float marker);
} // namespace Quillon
