/*
 * Paints the envelope band in layers from back to front, keeping no state between paints.
 * paintEnvelope lays down the card, captions, well and grid, then the level lanes, then the centre
 * line and lane labels, and last the curve with its points, or a hint while the curve is not
 * active. The lanes are first cut to the clip region, so a small repaint stays cheap. The position
 * marker is painted by a separate call, with envelopeMarkerBounds giving the area it touches.
 */
#include "EnvelopePainter.h"

#include "Style.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
using namespace EnvelopeGeometry;

const juce::Colour bassOutEdge { 0xffbfeaff };
const juce::Colour overlapTint { 0xffb4ffdc };
const juce::Colour bassLabel { 0xff96dcff };

// Curved joints and rounded ends keep the wide, faint strokes from growing spikes where the line
// bends sharply.
juce::PathStrokeType softStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// The lane's edge (open) and the closed shape between it and the centre line.
void lanePaths (const std::vector<float>& lane, const std::vector<float>& xs, float centreY, float direction,
                float laneHeight, juce::Path& edge, juce::Path& shape)
{
    // A direction of 1 draws downwards and -1 upwards: with the centre at 804 and a lane height of
    // 65.32, a level of 0.95 lands near y 866 or y 742.
    for (size_t i = 0; i < lane.size(); ++i)
    {
        const juce::Point<float> p { xs[i], centreY + direction * laneHeight * lane[i] };
        if (i == 0)
            edge.startNewSubPath (p);
        else
            edge.lineTo (p);
    }

    // Reading front and back needs at least one frame, and xs must be as long as the lane.
    // visiblePart sees to the first by hiding a backdrop of fewer than two frames.
    shape.startNewSubPath (xs.front(), centreY);
    for (size_t i = 0; i < lane.size(); ++i)
        shape.lineTo (xs[i], centreY + direction * laneHeight * lane[i]);
    shape.lineTo (xs.back(), centreY);
    shape.closeSubPath();
}

const float centreY = plot.getY() + plot.getHeight() * 0.5f;
// Just under half the plot, so a full lane stops about 5.7 px short of the plot's edge.
const float laneHeight = plot.getHeight() * 0.46f;

// The lanes (fills, edges and the overlap bands), all inside the well.
// The frames of the backdrop that draw inside `clip` (with a margin wider
// than any stroke), so a paint of a narrow strip, as the envelope marker's,
// does not trace the whole run. What lies inside comes out the same.
EnvelopeBackdrop visiblePart (const EnvelopeBackdrop& b, juce::Rectangle<int> clip)
{
    const float margin = 8.0f;
    const auto& xs = b.xs;
    // Both searches need xs in ascending order, as planEnvelopeBackdrop produces it.
    const auto from = (size_t) (std::lower_bound (xs.begin(), xs.end(), (float) clip.getX() - margin) - xs.begin());
    const auto to = (size_t) (std::upper_bound (xs.begin(), xs.end(), (float) clip.getRight() + margin) - xs.begin());
    // One more frame is kept on each side, so the lines that cross the clip's edge keep their
    // slope. With frames every 10 px from 0 and a clip from 100 to 120, the part runs from x = 90
    // to x = 130.
    const auto first = from > 0 ? from - 1 : from;
    const auto last = std::min (to + 1, xs.size());
    if (first == 0 && last == xs.size())
        return b;

    // A lane that is off is empty and must stay so, since the offsets would point past its end.
    const auto slice = [first, last] (const std::vector<float>& v) {
        return v.empty() ? v : std::vector<float> (v.begin() + (std::ptrdiff_t) first, v.begin() + (std::ptrdiff_t) last);
    };
    auto part = b;
    part.xs = slice (b.xs);
    part.kick = slice (b.kick);
    part.bassIn = slice (b.bassIn);
    part.bassOut = slice (b.bassOut);
    // A clip wholly left or right of the run leaves a single frame, which has no line to draw.
    part.shown = part.xs.size() >= 2;
    return part;
}

void paintBackdropLanes (juce::Graphics& g, const EnvelopeBackdrop& whole)
{
    if (! whole.shown)
        return;

    const auto b = visiblePart (whole, g.getClipBounds());
    if (! b.shown)
        return;
    const auto& xs = b.xs;

    // Bass In goes first and faint, so that Bass Out covers it and the ducked part remains visible
    // as the pale rim between the two.
    if (b.bassInOn)
    {
        juce::Path edge, shape;
        lanePaths (b.bassIn, xs, centreY, 1.0f, laneHeight, edge, shape);
        g.setColour (Palette::accent.withAlpha (0.1f));
        g.fillPath (shape);
        g.setColour (Palette::accent.withAlpha (0.35f));
        g.strokePath (edge, juce::PathStrokeType (1.0f));
    }

    if (b.bassOutOn)
    {
        juce::Path edge, shape;
        lanePaths (b.bassOut, xs, centreY, 1.0f, laneHeight, edge, shape);
        // The gradient spans the full lane height rather than the current level, so louder frames
        // reach stronger colour: at half height the alpha is about 0.4. Both ends share x = 0,
        // which makes it vertical.
        g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha (0.08f), 0.0f, centreY,
                                                 Palette::accent.withAlpha (0.72f), 0.0f, centreY + laneHeight, false));
        g.fillPath (shape);
        // A wide, faint stroke under the thin one gives the edge its glow, so it has to be drawn
        // first.
        g.setColour (bassOutEdge.withAlpha (0.1f));
        g.strokePath (edge, softStroke (5.0f));
        g.setColour (bassOutEdge);
        g.strokePath (edge, juce::PathStrokeType (1.2f));
    }

    if (b.kickOn)
    {
        juce::Path edge, shape;
        lanePaths (b.kick, xs, centreY, -1.0f, laneHeight, edge, shape);
        // The same idea mirrored: the kick rises from the centre line, and its colour is strongest
        // at the top.
        g.setGradientFill (juce::ColourGradient (Palette::warning.withAlpha (0.85f), 0.0f, centreY - laneHeight,
                                                 Palette::warning.withAlpha (0.08f), 0.0f, centreY, false));
        g.fillPath (shape);
        g.setColour (Palette::warning.withAlpha (0.9f));
        g.strokePath (edge, juce::PathStrokeType (1.0f));
    }

    if (b.kickOn && b.bassOutOn)
    {
        // Where the kick and the ducked bass still sound together.
        for (const auto& [scale, alpha] : { std::pair<float, float> { 1.0f, 0.16f }, { 0.45f, 0.42f } })
        {
            juce::Path band;
            const size_t count = xs.size();
            for (size_t i = 0; i < count; ++i)
            {
                // The smaller level decides, so the band closes wherever either lane is silent.
                // Levels of 0.8 and 0.4 give about 9.1 px each side of the centre in the first
                // pass and 4.1 px in the brighter second one. These are the scaled levels, so the
                // band compares drawn heights and not loudness.
                const float h = 0.35f * scale * laneHeight * std::min (b.kick[i], b.bassOut[i]);
                if (i == 0)
                    band.startNewSubPath (xs[i], centreY - h);
                else
                    band.lineTo (xs[i], centreY - h);
            }
            // Returns along the lower edge from right to left to close the outline. Testing before
            // the decrement lets the unsigned index reach 0 and stop there.
            for (size_t i = count; i-- > 0;)
                band.lineTo (xs[i], centreY + 0.35f * scale * laneHeight * std::min (b.kick[i], b.bassOut[i]));
            band.closeSubPath();
            g.setColour (overlapTint.withAlpha (alpha));
            g.fillPath (band);
        }
    }
}

void paintBackdropOverlay (juce::Graphics& g, const EnvelopeBackdrop& b)
{
    if (! b.shown)
        return;

    // Drawn after the lanes, so their fills do not cover the centre line or the labels.
    g.setColour (Palette::textPrimary.withAlpha (0.18f));
    g.drawHorizontalLine (juce::roundToInt (centreY), plot.getX(), plot.getRight());

    const int right = juce::roundToInt (plot.getRight());
    if (b.kickOn)
        drawTextStyled (g, "KICK", juce::Rectangle<int> (right - 68, juce::roundToInt (plot.getY()) + 14, 60, 14), 10.0f,
                        Palette::warning.withAlpha (0.9f), juce::Justification::centredRight, false);
    if (b.bassInOn || b.bassOutOn)
        drawTextStyled (g, "BASS", juce::Rectangle<int> (right - 68, juce::roundToInt (plot.getBottom()) - 18, 60, 14), 10.0f,
                        bassLabel, juce::Justification::centredRight, false);
}

void drawCurve (juce::Graphics& g, const EnvelopeModel& m)
{
    const auto& c = m.curve;

    juce::Path path;
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
    {
        // Dividing by shapeSize - 1 puts the first entry at time 0 and the last at exactly 1, so
        // the curve meets both sides of the plot.
        const auto p = toScreen ((float) j / (float) (EnvelopeCurve::shapeSize - 1), c.shape[(size_t) j]);
        if (j == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    // Depth 0 is at the top, so closing the path along the plot's upper edge shades the amount of
    // ducking.
    auto fill = path;
    fill.lineTo (plot.getRight(), plot.getY());
    fill.lineTo (plot.getX(), plot.getY());
    fill.closeSubPath();
    g.setColour (Palette::textPrimary.withAlpha (0.05f));
    g.fillPath (fill);

    // Three strokes from wide and faint to thin and solid make the glow; the solid line must come
    // last.
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.strokePath (path, softStroke (7.0f));
    g.setColour (juce::Colours::white.withAlpha (0.15f));
    g.strokePath (path, softStroke (4.0f));
    g.setColour (juce::Colours::white);
    g.strokePath (path, softStroke (1.8f));

    for (int j = 0; j < c.pointCount; ++j)
    {
        const auto& point = c.points[(size_t) j];
        const auto centre = toScreen (point.time, point.depth);
        // A highlighted segment s lights points s and s + 1. The check for s >= 0 matters because
        // -1, meaning none, would otherwise light point 0.
        const bool highlighted = j == m.highlightedPoint || j == m.highlightedSegment
                              || (m.highlightedSegment >= 0 && j == m.highlightedSegment + 1);

        // The halo's radius of 8.5 px is close to hitRadius, so it shows roughly where a press
        // catches the point.
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.fillEllipse (juce::Rectangle<float> (17.0f, 17.0f).withCentre (centre));

        const auto marker = juce::Rectangle<float> (markerSize, markerSize).withCentre (centre);
        g.setColour (highlighted ? Palette::good : Palette::insetFill);
        g.fillEllipse (marker);
        g.setColour (highlighted ? Palette::textPrimary : juce::Colours::white);
        g.drawEllipse (marker, 1.4f);
    }
}

// What a caption says of a control that is not in force: the grid's while
// the kick starts the envelope, Length's while the grid does. The editor
// dims those controls by as much.
juce::Colour captionColour (bool inForce)
{
    return inForce ? Palette::textSecondary : Palette::textSecondary.withAlpha (notInForceAlpha);
}

// The captions of the envelope's timing controls: Length beside the title,
// the trigger and the grid in the row under the lane buttons.
void paintTimingCaptions (juce::Graphics& g, bool gridTrigger)
{
    const auto left = juce::Justification::centredLeft;
    // Length and the grid's captions take opposite states, so one group is always dimmed. Trigger
    // stays at full strength in both modes.
    drawUiText (g, "Length", { 686.0f, 682.0f, 50.0f, 28.0f }, 13.0f, captionColour (! gridTrigger), left);
    drawUiText (g, "Trigger", { 44.0f, 925.0f, 54.0f, 25.0f }, 13.0f, Palette::textSecondary, left);
    drawUiText (g, "Rate", { 196.0f, 925.0f, 36.0f, 25.0f }, 13.0f, captionColour (gridTrigger), left);
    drawUiText (g, "Note Offset", { 324.0f, 925.0f, 76.0f, 25.0f }, 13.0f, captionColour (gridTrigger), left);
    drawUiText (g, "Fine Offset", { 492.0f, 925.0f, 72.0f, 25.0f }, 13.0f, captionColour (gridTrigger), left);
}

// The card, title, hints, well and grid.
void paintEnvelopeFrame (juce::Graphics& g, bool snapLines, bool gridTrigger)
{
    drawPanel (g, panel);
    paintTimingCaptions (g, gridTrigger);
    drawTextStyled (g, "Ducking Envelope", juce::Rectangle<float> { 44.0f, 680.0f, 161.0f, 30.0f }, 17.0f,
                    Palette::textPrimary, juce::Justification::centredLeft, false);
    drawUiText (g, "Click to add   /   Right-click to delete   /   Shift-drag to move   /   Alt-drag to bend",
                { 268.0f, 891.0f, 490.0f, 23.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);

    drawWell (g, area);
    g.setColour (Palette::insetFill);
    g.fillRoundedRectangle (area, 6.0f);

    g.setColour (Palette::gridLine);
    // The numbers repeat the position and size of area, so they must change along with it. The
    // middle lines fall at x 574 and y 804.
    for (int i = 1; i <= 3; ++i)
    {
        g.drawVerticalLine ((int) (44.0f + 1060.0f * (float) i / 4.0f), area.getY(), area.getBottom());
        g.drawHorizontalLine ((int) (726.0f + 156.0f * (float) i / 4.0f), area.getX(), area.getRight());
    }

    if (snapLines)
    {
        g.setColour (Palette::gridLine.withAlpha (0.55f));
        for (int i = 1; i < snapDivisions; ++i)
            g.drawVerticalLine (juce::roundToInt (plot.getX() + plot.getWidth() * (float) i / (float) snapDivisions),
                                area.getY(), area.getBottom());
    }
}

} // namespace

void paintEnvelopeMarker (juce::Graphics& g, const EnvelopeModel& m, float marker)
{
    // Written as a negated range test so that a NaN position is refused as well as -1 and values
    // above 1.
    if (! m.backdrop.shown || ! (marker >= 0.0f && marker <= 1.0f))
        return;
    const float x = plot.getX() + plot.getWidth() * marker;
    g.setColour (Palette::good);
    g.drawLine (x, plot.getY(), x, plot.getBottom(), 1.5f);
    g.fillEllipse (x - 3.0f, plot.getY() - 3.0f, 6.0f, 6.0f);
}

juce::Rectangle<int> envelopeMarkerBounds (float marker)
{
    if (! (marker >= 0.0f && marker <= 1.0f))
        return {};
    const float x = plot.getX() + plot.getWidth() * marker;
    // Covers the 6 px dot and the 1.5 px line with a little to spare, rounded outwards to whole
    // pixels. At 0.5 it spans x 570 to 578 and y 729 to 876. A larger marker needs larger bounds,
    // or repaints limited to them would leave traces.
    return juce::Rectangle<float> (x - 4.0f, plot.getY() - 4.0f, 8.0f, plot.getHeight() + 5.0f).getSmallestIntegerContainer();
}

void paintEnvelope (juce::Graphics& g, const EnvelopeModel& m)
{
    // Comes first because the card and the well are filled and would cover anything painted before
    // them.
    paintEnvelopeFrame (g, m.snapLines, m.gridTrigger);

    drawUiText (g, m.fileMessage, { 710.0f, 891.0f, 158.0f, 23.0f }, 12.0f, Palette::textSecondary,
                juce::Justification::centredRight);
    drawUiText (g, m.gridMessage, gridMessageArea, 12.0f, Palette::warning, juce::Justification::centredLeft);

    paintBackdropLanes (g, m.backdrop);
    paintBackdropOverlay (g, m.backdrop);

    // The backdrop above does not depend on this, so the lanes can show behind the hint before a
    // curve exists.
    if (m.curve.active)
        drawCurve (g, m);
    else
        drawUiText (g, "Click to draw an envelope or choose From Kick", { 44.0f, 726.0f, 1060.0f, 23.0f }, 14.0f,
                    Palette::textSecondary, juce::Justification::centred);
}
} // namespace Quillon
