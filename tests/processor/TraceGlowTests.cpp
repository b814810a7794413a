// The soft glow under a scope trace, drawn as column runs, against what it
// stands for: two strokes, alpha 0.075 at the trace's width + 10 and alpha
// 0.13 at width + 3.

#include "editor/TraceGlow.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillon;

namespace
{
// White on black, so a pixel's red channel is how much light it got.
juce::Image blackImage (int w, int h)
{
    return juce::Image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
}

int light (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getRed();
}

juce::Image glowOf (const std::vector<juce::Point<float>>& points, float traceWidth, int w, int h)
{
    auto image = blackImage (w, h);
    juce::Graphics g (image);
    drawGlowUnderTrace (g, points, juce::Colours::white, traceWidth);
    return image;
}
} // namespace

TEST (TraceGlow, AFlatTraceGlowsHalfEachWidthEitherSideAndStopsAtItsEnds)
{
    std::vector<juce::Point<float>> points;
    for (float x = 10.3f; x < 50.7f; x += 0.6f)
        points.push_back ({ x, 30.25f });
    points.push_back ({ 50.7f, 30.25f });

    // Trace width 2: the outer layer spans rows 24.25..36.25, the inner 27.75..32.75.
    const auto image = glowOf (points, 2.0f, 64, 60);
    const int outer = juce::roundToInt (255 * 0.075f);
    const int both = light (image, 30, 30);

    EXPECT_NEAR (both, juce::roundToInt (255 * (0.075f + 0.13f * (1 - 0.075f))), 2);
    EXPECT_NEAR (light (image, 30, 25), outer, 1);
    EXPECT_NEAR (light (image, 30, 35), outer, 1);
    EXPECT_NEAR (light (image, 30, 24), juce::roundToInt (255 * 0.075f * 0.75f), 1);
    EXPECT_EQ (light (image, 30, 23), 0);
    EXPECT_EQ (light (image, 30, 37), 0);
    EXPECT_EQ (light (image, 30, 28), both);
    EXPECT_EQ (light (image, 30, 31), both);
    EXPECT_NEAR (light (image, 30, 27), light (image, 30, 26) + (both - outer) / 4, 2);
    EXPECT_NEAR (light (image, 30, 32), light (image, 30, 33) + (both - outer) * 3 / 4, 2);

    // Only the columns whose centres the trace reaches.
    EXPECT_EQ (light (image, 9, 30), 0);
    EXPECT_EQ (light (image, 10, 30), both);
    EXPECT_EQ (light (image, 50, 30), both);
    EXPECT_EQ (light (image, 51, 30), 0);

    // In a window scaled by 2 the runs follow the device's pixel columns.
    auto scaled = blackImage (128, 120);
    {
        juce::Graphics g (scaled);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        drawGlowUnderTrace (g, points, juce::Colours::white, 2.0f);
    }
    EXPECT_EQ (light (scaled, 20, 60), 0);
    EXPECT_EQ (light (scaled, 21, 60), both);
    EXPECT_EQ (light (scaled, 100, 60), both);
    EXPECT_EQ (light (scaled, 101, 60), 0);
}

TEST (TraceGlow, GivesTheLightOfTheTwoStrokesOnADenseTrace)
{
    // A bass as the scope shows it zoomed out: a cycle every 19 pixels, 90
    // pixels either side, 1.65 points to the pixel.
    const int w = 400, h = 220;
    std::vector<juce::Point<float>> points;
    juce::Path path;
    for (int i = 0; i <= (int) (380 * 1.65); ++i)
    {
        const float x = 10.0f + (float) i / 1.65f;
        const juce::Point<float> p { x, 110.0f - 90.0f * std::sin (x * 6.2831853f / 19.0f) };
        points.push_back (p);
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    for (const float traceWidth : { 1.0f, 2.2f })
    {
        SCOPED_TRACE (traceWidth);
        const auto glow = glowOf (points, traceWidth, w, h);

        auto strokes = blackImage (w, h);
        {
            juce::Graphics g (strokes);
            for (const auto [alpha, extra] : { std::pair { 0.075f, 10.0f }, std::pair { 0.13f, 3.0f } })
            {
                g.setColour (juce::Colours::white.withAlpha (alpha));
                g.strokePath (path, juce::PathStrokeType (traceWidth + extra, juce::PathStrokeType::mitered,
                                                          juce::PathStrokeType::butt));
            }
        }

        double glowLight = 0, strokeLight = 0, difference = 0;
        int lit = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const int a = light (glow, x, y), b = light (strokes, x, y);
                glowLight += a;
                strokeLight += b;
                difference += std::abs (a - b);
                lit += (a > 0 || b > 0) ? 1 : 0;
            }

        // About as much light in all (the strokes' mitred joins add spikes at
        // the sharp turns that the runs round off), in the same places.
        EXPECT_GT (strokeLight, 0.0);
        EXPECT_NEAR (glowLight / strokeLight, 1.0, 0.1);
        EXPECT_LT (difference / lit, 5.0);
    }
}
