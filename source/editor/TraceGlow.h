#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quillon
{
// The two soft layers under a scope trace of the given width through `points`
// (left to right, as the scope's traces run): colour at alpha 0.075 within
// (width + 10) / 2 of it, and over that alpha 0.13 within (width + 3) / 2,
// filled a pixel column at a time. `canvas`, where given, is the RGB image g paints
// into, at one pixel per pixel with no origin moved and clipped to a single
// rectangle (as the editor's kept layers are painted); its pixels are then
// blended directly, to the same result.
void drawGlowUnderTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour colour,
                         float traceWidth, const juce::Image* canvas = nullptr);
} // namespace Quillon
