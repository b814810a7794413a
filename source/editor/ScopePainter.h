#pragma once

// Draws the oscilloscope from its model and nothing else, in editor
// coordinates: the band (0, 77, 1148, 363) around the plot, and the plot
// (43, 148, 1062, 220) over it, floor and grid included, so that it can be
// drawn on its own.

#include "ScopeModel.h"

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
void paintScopeFrame (juce::Graphics& g, const ScopeFrame& frame);
void paintScopePlot (juce::Graphics& g, const ScopePlot& plot);
} // namespace Quillon
