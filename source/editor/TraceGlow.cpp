#include "TraceGlow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Quillon
{
namespace
{
// Each fill of the software renderer costs a thousand instructions or so of
// set-up before its pixels. Painting into an image of our own, the runs are
// blended into its pixels directly instead, the way the renderer fills a
// rectangle one pixel wide (to 1/256 of a pixel at either end, each pixel
// blended by JUCE's own pixel blend), so both ways give the same image.
class ColumnBlender
{
public:
    ColumnBlender (const juce::Image& canvas, juce::Rectangle<int> clipArea)
        : pixels (canvas, juce::Image::BitmapData::readWrite),
          clip (clipArea.getIntersection (canvas.getBounds()))
    {
    }

    bool blendsRgbPixels() const noexcept
    {
        return pixels.pixelFormat == juce::Image::RGB && pixels.pixelStride == (int) sizeof (juce::PixelRGB);
    }

    // What g.fillRect (Rectangle<float> (x, top, 1, height)) in `colour` does.
    void fill (juce::PixelARGB colour, int x, float top, float height) const noexcept
    {
        if (x < clip.getX() || x >= clip.getRight())
            return;

        const juce::Rectangle<float> area ((float) x, top, 1.0f, height);
        const int top256 = juce::roundToInt (256.0f * area.getY()), bottom256 = juce::roundToInt (256.0f * area.getBottom());
        const int topRow = top256 >> 8;
        int topAlpha, fullFrom, fullTo, bottomAlpha;

        if (topRow == (bottom256 >> 8))
        {
            topAlpha = bottom256 - top256;
            fullFrom = fullTo = topRow + 1;
            bottomAlpha = 0;
        }
        else
        {
            // A row covered from 255/256 of its height down is no row at all.
            topAlpha = (top256 & 255) == 0 ? 0 : 255 - (top256 & 255);
            fullFrom = (top256 & 255) == 0 ? topRow : topRow + 1;
            fullTo = bottom256 >> 8;
            bottomAlpha = bottom256 & 255;
        }

        const int lastRow = bottomAlpha != 0 ? fullTo + 1 : fullTo;
        if (! (lastRow > clip.getY() && topRow < clip.getBottom()))
            return;

        if (topAlpha != 0 && topRow >= clip.getY())
            pixelAt (x, topRow)->blend (colour, (juce::uint32) topAlpha);

        const int from = std::max (clip.getY(), fullFrom), to = std::min (fullTo, clip.getBottom());
        if (from < to)
        {
            auto* p = reinterpret_cast<juce::uint8*> (pixelAt (x, from));
            for (int y = from; y < to; ++y, p += pixels.lineStride)
                reinterpret_cast<juce::PixelRGB*> (p)->blend (colour);
        }

        if (bottomAlpha != 0 && fullTo < clip.getBottom())
            pixelAt (x, fullTo)->blend (colour, (juce::uint32) bottomAlpha);
    }

private:
    juce::PixelRGB* pixelAt (int x, int y) const noexcept
    {
        return reinterpret_cast<juce::PixelRGB*> (pixels.getPixelPointer (x, y));
    }

    juce::Image::BitmapData pixels;
    juce::Rectangle<int> clip;
};

// The glow's two soft layers, colour C at alpha 0.075 and width + 10 and at
// alpha 0.13 and width + 3, drawn a pixel column at a time. A trace is a
// function of x, so what lies within half a width of it is one run of rows in
// each column: from the top of the highest to the bottom of the lowest of the
// discs round the trace's points that reach the column's centre. Columns
// beyond the trace's ends are left out, as a butt end leaves them. The narrow
// run lies inside the wide one; where both cover a pixel it gets the two
// layers' light in one blend (1 - (1 - 0.075)(1 - 0.13)), so every pixel is
// blended once. The software renderer's stroke of a long wiggly path costs
// several milliseconds; at 30 ticks a second the soft strokes were most of the
// editor's paint, and the runs give the same band of light for a fraction.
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
                         float traceWidth, const juce::Image* canvas)
{
    if (points.size() < 2)
        return;

    std::optional<ColumnBlender> blender;
    if (canvas != nullptr)
    {
        blender.emplace (*canvas, g.getClipBounds());
        if (! blender->blendsRgbPixels())
            blender.reset();
    }

    const float wideR = (traceWidth + 10.0f) * 0.5f, narrowR = (traceWidth + 3.0f) * 0.5f;
    const float first = points.front().x, last = points.back().x;
    const juce::Colour wide = colour.withAlpha (wideAlpha), both = colour.withAlpha (bothAlpha);
    const juce::PixelARGB widePixel = wide.getPixelARGB(), bothPixel = both.getPixelARGB();

    // One run per device pixel column, so a scaled window's glow is as fine.
    const float column = blender ? 1.0f : 1.0f / std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());

    auto fill = [&] (bool inBoth, int k, float top, float bottom) {
        if (! (top < bottom))
            return;
        if (blender)
        {
            blender->fill (inBoth ? bothPixel : widePixel, k, top, bottom - top);
            return;
        }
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
