/*
 * Draws the two cards in two passes: one paints the panels, knob sockets, captions, empty meter
 * trough and status line, the other adds the meter's changing reading on top. The meter pass
 * clears nothing itself, so the panel must be painted under it first. The wording, the bar width
 * and the meter's fall are worked out by small functions that depend on their arguments alone,
 * apart from the drawing. The knob socket is computed pixel by pixel on first use and kept, both
 * at full size and as a half-size copy, so later paints only copy or scale an image.
 */
#include "StatusPainter.h"

#include "Style.h"

#include <cmath>

namespace Quillon
{
namespace
{
const auto left = juce::Justification::centredLeft;
const auto right = juce::Justification::centredRight;
const auto centred = juce::Justification::centred;

void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height, juce::Colour colour)
{
    drawUiText (g, text, area, height, colour, centred);
}

// Shared by both passes: the caption is set at its left end and the reading at its right, on one
// row with the same left edge and width as meterBar.
const juce::Rectangle<float> meterLabel { 808.0f, 622.0f, 296.0f, 18.0f };
} // namespace

// The order of the tests is the priority of the messages, since the first match returns and hides
// the rest.
juce::String statusLineText (const StatusInputs& in)
{
    // With follow off the other flags are ignored, and an empty analysisMessage leaves the line
    // blank.
    if (! in.followOn)
        return in.analysisMessage;

    if (in.measurementValid)
    {
        if (! in.autoCorrectionActive)
            return "Applying after kick";

        // Drift is the stronger warning: it says the correction cannot hold
        // across the kick, not just that it is imperfect.
        if (in.phaseDriftWarning)
            return "Phase drift remains";

        return in.residualErrorHigh ? "Residual phase error" : "Tracking";
    }

    // Without a valid measurement the drift and residual flags are not looked at. What counts is
    // whether a correction is still in force.
    return in.autoCorrectionActive ? "Holding last correction" : "Waiting for stable overlap";
}

juce::String gainReductionText (float displayDb)
{
    // The limit matches the single decimal below: 0.04 would otherwise be rounded and shown as a
    // negative zero. Negative input ends up here too.
    if (displayDb < 0.05f)
        return "0.0 dB";

    return juce::String (-displayDb, 1) + " dB";
}

float gainReductionBarWidth (float displayDb)
{
    // Clamped at both ends so the bar stays inside its trough: 6 dB gives 0.2 * 296 = 59.2 px, 45
    // dB gives the full 296 px.
    return std::max (std::min (displayDb / 30.0f, 1.0f), 0.0f) * meterBar.getWidth();
}

float nextGainReductionDisplay (float displayDb, float blockReductionDb)
{
    // From 10 dB with no further reduction the calls give 9, 8.1, 7.29 and so on; a block at 9.5
    // dB stops the first fall at 9.5. The fall is per call, so its speed follows the rate of the
    // ticks.
    return std::max (displayDb * 0.9f, blockReductionDb);
}

const juce::Image& knobSocketImage()
{
    // A soft ring lit from the upper right, a dark groove just inside it and a
    // shadow thrown down and to the left: the knob looks set into the panel.
    static const juce::Image socket = [] {
        constexpr int size = 256;
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        const auto lit = juce::Colour (0xff8894ac);
        const auto shade = juce::Colour (0xff01030a);

        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                // Halving puts the distances in on-screen pixels, as the 256 image is shown 128
                // wide. Y grows downwards, so a negative Y is above the centre.
                const double X = (x - 127.5) / 2.0, Y = (y - 127.5) / 2.0;
                // The lower limit of 1 keeps the division by r below tame around the centre.
                const double r = std::max (std::sqrt (X * X + Y * Y), 1.0);
                // Distance from a point 5 left of and 8 below the centre, which is what throws the
                // shadow that way.
                const double r2 = std::sqrt ((X + 5.0) * (X + 5.0) + (Y - 8.0) * (Y - 8.0));
                const auto bump = [] (double v, double centre, double width) {
                    const double u = (v - centre) / width;
                    return std::exp (-u * u);
                };
                // The sign of s chooses light or shade and its size the strength. The ring term is
                // scaled by direction, brightest towards the upper right; the groove and the
                // shadow only subtract.
                const double s = bump (r, 35.0, 13.5) * (0.92 * (0.52 * X - 0.85 * Y) / r + 0.07)
                               - 0.44 * bump (r, 29.0, 7.0) - 0.22 * bump (r2, 29.0, 12.0);
                // Light is kept much fainter than shade. At radius 35, the brightest direction has
                // s near 0.73 and alpha near 0.19, while the opposite side has s near -1.26, whose
                // 1.12 is cut to 0.94.
                const double alpha = std::min (std::abs (s) * (s > 0.0 ? 0.26 : 0.89), 0.94);
                pixels.setPixelColour (x, y, (s > 0.0 ? lit : shade).withAlpha ((float) alpha));
            }
        }

        return image;
    }();

    return socket;
}

namespace
{
// The socket at its on-screen size, 128 x 128: each pixel the average of the
// 2 x 2 image pixels it covers, which is what drawing the 256 image at half
// size produces, without resampling it on every paint.
const juce::Image& knobSocketOnScreen()
{
    static const juce::Image halfSize = [] {
        const auto& full = knobSocketImage();
        juce::Image half (juce::Image::ARGB, full.getWidth() / 2, full.getHeight() / 2, true, juce::SoftwareImageType());
        const juce::Image::BitmapData src (full, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dst (half, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < half.getHeight(); ++y)
        {
            for (int x = 0; x < half.getWidth(); ++x)
            {
                // JUCE keeps ARGB pixels premultiplied by alpha, so the four bytes can be averaged
                // one by one without transparent pixels tinting the edge.
                auto* out = dst.getPixelPointer (x, y);
                for (int channel = 0; channel < 4; ++channel)
                {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += src.getPixelPointer (2 * x + dx, 2 * y + dy)[channel];
                    // Adding 2 rounds to the nearest value instead of down: a sum of 6 gives 2, a
                    // sum of 5 gives 1.
                    out[channel] = (juce::uint8) ((sum + 2) / 4);
                }
            }
        }

        return half;
    }();

    return halfSize;
}

void paintStatusBase (juce::Graphics& g)
{
    drawPanel (g, { 0.0f, 447.0f, 398.0f, 217.0f });
    drawPanel (g, { 405.0f, 447.0f, 743.0f, 217.0f });

    // The half-size copy is right only when one unit is one device pixel. At other scales the full
    // image is scaled, so a 2x display gets its finer detail.
    const bool onePixelPerPixel = drawsPixelForPixel (g);
    for (int cx : knobCentres)
    {
        if (onePixelPerPixel)
            g.drawImageAt (knobSocketOnScreen(), cx - 64, 486);
        else
            g.drawImage (knobSocketImage(), juce::Rectangle<float> ((float) cx - 64.0f, 486.0f, 128.0f, 128.0f),
                         juce::RectanglePlacement::stretchToFit);
    }

    drawTextStyled (g, "Phase Alignment", juce::Rectangle<float> (44.0f, 457.0f, 200.0f, 29.0f), 19.0f,
                    Palette::textPrimary, left, false);
    drawTextStyled (g, "Sidechain Ducking", juce::Rectangle<float> (428.0f, 457.0f, 240.0f, 29.0f), 19.0f,
                    Palette::textPrimary, left, false);

    // These areas overlap the top of the 128 px socket squares, so the captions are drawn after
    // the sockets. The centres repeat the values in knobCentres and have to move with them.
    const auto captionArea = [] (int cx) { return juce::Rectangle<float> ((float) cx - 56.0f, 486.0f, 112.0f, 20.0f); };
    caption (g, "Bass Offset", captionArea (95), 14.0f, Palette::textSecondary);
    caption (g, "Bass Note", captionArea (205), 13.0f, Palette::accent);
    caption (g, "Depth", captionArea (488), 14.0f, Palette::textSecondary);
    caption (g, "Threshold", captionArea (667), 14.0f, Palette::textSecondary);
    caption (g, "Attack", captionArea (846), 14.0f, Palette::textSecondary);
    caption (g, "Release", captionArea (1025), 14.0f, Palette::textSecondary);
    // Centred on 315 like its knob but narrower: at 112 px it would start at 259 and run into the
    // Bass Note area, which ends at 261.
    caption (g, "Rotation", { 269.0f, 486.0f, 92.0f, 20.0f }, 14.0f, Palette::textSecondary);

    drawUiText (g, "Mix", { 428.0f, 624.0f, 36.0f, 22.0f }, 13.0f, Palette::textSecondary, left);

    g.setColour (Palette::gridLine);
    g.drawHorizontalLine (617, 44.0f, 375.0f);
    g.drawHorizontalLine (617, 428.0f, 1104.0f);

    g.setColour (Palette::insetFill);
    g.fillRoundedRectangle (meterBar, 3.5f);

    drawUiText (g, "Gain Reduction", meterLabel, 12.0f, Palette::textSecondary, left);
}

} // namespace

void paintStatusPanel (juce::Graphics& g, const StatusInputs& in)
{
    paintStatusBase (g);
    // The text rectangle lies wholly inside statusLineArea, so repainting that area alone replaces
    // the old line completely. Move one and the other must still enclose it.
    drawUiText (g, statusLineText (in), { 217.0f, 459.0f, 158.0f, 24.0f }, 11.0f, Palette::textSecondary, right);
}

void paintGainReductionMeter (juce::Graphics& g, float displayDb)
{
    // The figure and the bar come from the same displayDb, so they agree, though above 30 dB the
    // figure goes on rising while the bar stays full.
    g.setColour (Palette::good);
    g.fillRoundedRectangle (meterBar.withWidth (gainReductionBarWidth (displayDb)), 3.5f);
    drawTextStyled (g, gainReductionText (displayDb), meterLabel, 13.0f, Palette::textPrimary, right, false);
}
} // namespace Quillon
