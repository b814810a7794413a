#include "TraceGlow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillon
{
namespace
{
// The glow's soft layers, colour C at a given width, drawn a pixel column at
// a time. A trace is a function of x, so what lies within half the width of it
// is one run of rows in each column: from the top of the highest to the bottom
// of the lowest of the discs round the trace's points that reach the column's
// centre. Columns beyond the trace's ends are left out, as a butt end leaves
// them. The software renderer's stroke of a long wiggly path costs several
// milliseconds; at 30 ticks a second the four soft strokes were most of the
// editor's paint, and the runs give the same band of light for a fraction.
void fillGlowLayer (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour c, float width)
{
    if (points.size() < 2)
        return;

    const float r = width * 0.5f;
    const float first = points.front().x, last = points.back().x;
    g.setColour (c);

    // One run per device pixel column, so a scaled window's glow is as fine.
    const float column = 1.0f / std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());

    size_t from = 0;
    for (int k = (int) std::floor (first / column);; ++k)
    {
        const float x = ((float) k + 0.5f) * column;
        if (x > last)
            break;
        if (x < first)
            continue;

        while (from < points.size() && points[from].x < x - r)
            ++from;

        float top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
        for (size_t i = from; i < points.size() && points[i].x <= x + r; ++i)
        {
            const float dx = x - points[i].x;
            const float h = std::sqrt (std::max (0.0f, r * r - dx * dx));
            top = std::min (top, points[i].y - h);
            bottom = std::max (bottom, points[i].y + h);
        }

        if (top < bottom)
            g.fillRect (juce::Rectangle<float> ((float) k * column, top, column, bottom - top));
    }
}
} // namespace

void drawGlowUnderTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour colour,
                         float traceWidth)
{
    fillGlowLayer (g, points, colour.withAlpha (0.075f), traceWidth + 10.0f);
    fillGlowLayer (g, points, colour.withAlpha (0.13f), traceWidth + 3.0f);
}
} // namespace Quillon
