#pragma once

// Draws the envelope band, (0, 671, 1148, 262) in editor coordinates, from its
// model and nothing else.

#include "EnvelopeModel.h"

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
void paintEnvelope (juce::Graphics& g, const EnvelopeModel& model);
} // namespace Quillon
