#include "TraceGlow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Quillon
{
namespace
{
// The glow's two soft layers, colour C at alpha 0.075 and width + 10 and at
// alpha 0.13 and width + 3. A trace is a function of x, so what lies within
// half a width of it is one run of rows in each pixel column: from the top of
// the highest to the bottom of the lowest of the discs round the trace's
// points that reach the column's centre. Columns beyond the trace's ends are
// left out, as a butt end leaves them. The narrow run lies inside the wide
// one; where both cover a pixel it gets the two layers' light in one blend
// (1 - (1 - 0.075)(1 - 0.13)), so every pixel is blended once. The software
// renderer's stroke of a long wiggly path this wide costs several
// milliseconds, and so does a fill of one shape round it (its edges cross
// each row many times); at 30 ticks a second that was most of the editor's
// paint, and a fill per run gives the same band of light for a fraction.
constexpr float wideAlpha = 0.075f, narrowAlpha = 0.13f;
constexpr float bothAlpha = 1.0f - (1.0f - wideAlpha) * (1.0f - narrowAlpha);

struct Run
{
    float top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();

    void cover (float y, float h) noexcept
    {
        top = std::min (top, y - h);
        bottom = std::max (bottom, y + h);
    }

    bool empty() const noexcept { return ! (top < bottom); }
};
} // namespace

void drawGlowUnderTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour colour,
                         float traceWidth)
{
    if (points.size() < 2)
        return;

    const float wideR = (traceWidth + 10.0f) * 0.5f, narrowR = (traceWidth + 3.0f) * 0.5f;
    const float first = points.front().x, last = points.back().x;

    // One run per device pixel column, so a scaled window's glow is as fine.
    const float column = 1.0f / std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());

    const juce::Colour wide = colour.withAlpha (wideAlpha), both = colour.withAlpha (bothAlpha);
    auto fill = [&] (bool inBoth, int k, float top, float bottom) {
        if (! (top < bottom))
            return;
        g.setColour (inBoth ? both : wide);
        g.fillRect (juce::Rectangle<float> ((float) k * column, top, column, bottom - top));
    };

    size_t from = 0;
    for (int k = (int) std::floor (first / column);; ++k)
    {
        const float x = ((float) k + 0.5f) * column;
        if (x > last)
            break;
        if (x < first)
            continue;

        while (from < points.size() && points[from].x < x - wideR)
            ++from;

        Run outer, inner;
        for (size_t i = from; i < points.size() && points[i].x <= x + wideR; ++i)
        {
            const float dx = x - points[i].x;
            outer.cover (points[i].y, std::sqrt (std::max (0.0f, wideR * wideR - dx * dx)));
            if (std::abs (dx) <= narrowR)
                inner.cover (points[i].y, std::sqrt (std::max (0.0f, narrowR * narrowR - dx * dx)));
        }

        if (inner.empty())
        {
            fill (false, k, outer.top, outer.bottom);
            continue;
        }

        fill (false, k, outer.top, inner.top);
        fill (true, k, inner.top, inner.bottom);
        fill (false, k, inner.bottom, outer.bottom);
    }
}
} // namespace Quillon
