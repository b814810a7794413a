#pragma once

// Draws the oscilloscope band, (0, 77, 1148, 363) in editor coordinates, from
// its model and nothing else.

#include "ScopeModel.h"

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
void paintScope (juce::Graphics& g, const ScopeModel& model);
} // namespace Quillon
