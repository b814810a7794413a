#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quillon
{
// The two soft layers under a scope trace of the given width through `points`
// (left to right, as the scope's traces run): colour at alpha 0.075 within
// (width + 10) / 2 of it, and over that alpha 0.13 within (width + 3) / 2,
// filled a pixel column at a time.
void drawGlowUnderTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour colour,
                         float traceWidth);
} // namespace Quillon
