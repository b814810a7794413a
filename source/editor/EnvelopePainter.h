#pragma once

// Draws the envelope band, (0, 671, 1148, 262) in editor coordinates, from its
// model and nothing else.

#include "EnvelopeModel.h"

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
// The band with the envelope's position marker at `marker` (0..1; none
// outside that range).
void paintEnvelope (juce::Graphics& g, const EnvelopeModel& model, float marker);

// Where the marker at `marker` draws (empty when it draws nothing).
juce::Rectangle<int> envelopeMarkerBounds (float marker);
} // namespace Quillon
