#include "EnvelopePainter.h"

#include "Editor.h"
#include "EnvelopeView.h"
#include "Style.h"
#include "shell/Processor.h"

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

juce::PathStrokeType softStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

float largest (const std::vector<float>& v)
{
    return v.empty() ? 0.0f : *std::max_element (v.begin(), v.end());
}

void scaleLane (std::vector<float>& lane, float scale)
{
    for (auto& v : lane)
        v = std::min (v * scale, 1.0f);
}

// The lane's edge (open) and the closed shape between it and the centre line.
void lanePaths (const std::vector<float>& lane, const std::vector<float>& xs, float centreY, float direction,
                float laneHeight, juce::Path& edge, juce::Path& shape)
{
    for (size_t i = 0; i < lane.size(); ++i)
    {
        const juce::Point<float> p { xs[i], centreY + direction * laneHeight * lane[i] };
        if (i == 0)
            edge.startNewSubPath (p);
        else
            edge.lineTo (p);
    }

    shape.startNewSubPath (xs.front(), centreY);
    for (size_t i = 0; i < lane.size(); ++i)
        shape.lineTo (xs[i], centreY + direction * laneHeight * lane[i]);
    shape.lineTo (xs.back(), centreY);
    shape.closeSubPath();
}

const float centreY = plot.getY() + plot.getHeight() * 0.5f;
const float laneHeight = plot.getHeight() * 0.46f;
} // namespace

//==============================================================================
bool EnvelopeBackdrop::sameLanes (const EnvelopeBackdrop& o) const
{
    return shown == o.shown && kickOn == o.kickOn && bassInOn == o.bassInOn && bassOutOn == o.bassOutOn
        && xs == o.xs && kick == o.kick && bassIn == o.bassIn && bassOut == o.bassOut;
}

EnvelopeBackdrop planEnvelopeBackdrop (const Editor& editor)
{
    EnvelopeBackdrop b;
    const auto& processor = editor.processorRef;
    const auto status = processor.getCaptureStatus();
    if (status.writePos == 0)
        return b;

    const float R = status.captureRate;
    const int m = (int) (R * 0.42f);
    const bool active = editor.displayCurve.active;
    const int span = active ? std::min (std::max (2 * m + 8, (int) (R * 1.2f)), (int) (R * 3.3f)) : 2 * m;

    std::vector<ScopeSample> frames;
    const uint64_t first = processor.copyCapture (status, status.writePos > (uint64_t) span ? status.writePos - (uint64_t) span : 0,
                                                  status.writePos, frames);
    const int n = (int) frames.size();
    if (n == 0)
        return b;

    int a = 0, o = n - 1;
    float marker = processor.envelopePosition.load();
    const float steps = (float) std::max (m, 1);

    if (active)
    {
        const auto run = findEnvelopeRun (frames, m);
        if (! run.found)
            return b;
        a = run.first;
        o = run.last;
    }
    else if (status.lastOnset >= (int64_t) first && status.lastOnset < (int64_t) first + n)
    {
        // Without an envelope the backdrop starts at the last kick and the
        // marker shows how far the envelope would have played since.
        a = (int) (status.lastOnset - (int64_t) first);
        marker = (float) (o - a) / steps;
        o = std::min (a + m, o);
    }
    else
    {
        a = std::max (o - m, 0);
    }

    if (o - a + 1 < 2)
        return b;

    b.shown = true;
    b.marker = marker;
    b.xs.resize ((size_t) (o - a + 1));
    for (int i = a; i <= o; ++i)
        b.xs[(size_t) (i - a)] = active ? plot.getX() + plot.getWidth() * frames[(size_t) i].curvePhase
                                        : plot.getX() + plot.getWidth() * (float) (i - a) / steps;

    b.kickOn = editor.showKickButton.getToggleState();
    b.bassInOn = editor.showInButton.getToggleState();
    b.bassOutOn = editor.showOutButton.getToggleState();
    if (b.kickOn)
        b.kick = backdropLane (frames, &ScopeSample::kickAligned, a, o, R);
    if (b.bassInOn)
        b.bassIn = backdropLane (frames, &ScopeSample::bassAligned, a, o, R);
    if (b.bassOutOn)
        b.bassOut = backdropLane (frames, &ScopeSample::bassOut, a, o, R);

    // The two bass lanes share a scale, so the duck shows as the gap between them.
    scaleLane (b.kick, 0.95f / std::max (largest (b.kick), 0.02f));
    const float bassScale = 0.95f / std::max (std::max (largest (b.bassIn), largest (b.bassOut)), 0.02f);
    scaleLane (b.bassIn, bassScale);
    scaleLane (b.bassOut, bassScale);
    return b;
}

void paintBackdropLanes (juce::Graphics& g, const EnvelopeBackdrop& b)
{
    if (! b.shown)
        return;

    const auto& xs = b.xs;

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
        g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha (0.08f), 0.0f, centreY,
                                                 Palette::accent.withAlpha (0.72f), 0.0f, centreY + laneHeight, false));
        g.fillPath (shape);
        g.setColour (bassOutEdge.withAlpha (0.1f));
        g.strokePath (edge, softStroke (5.0f));
        g.setColour (bassOutEdge);
        g.strokePath (edge, juce::PathStrokeType (1.2f));
    }

    if (b.kickOn)
    {
        juce::Path edge, shape;
        lanePaths (b.kick, xs, centreY, -1.0f, laneHeight, edge, shape);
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
                const float h = 0.35f * scale * laneHeight * std::min (b.kick[i], b.bassOut[i]);
                if (i == 0)
                    band.startNewSubPath (xs[i], centreY - h);
                else
                    band.lineTo (xs[i], centreY - h);
            }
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

    g.setColour (Palette::textPrimary.withAlpha (0.18f));
    g.drawHorizontalLine (juce::roundToInt (centreY), plot.getX(), plot.getRight());

    const int right = juce::roundToInt (plot.getRight());
    if (b.kickOn)
        drawTextStyled (g, "KICK", juce::Rectangle<int> (right - 68, juce::roundToInt (plot.getY()) + 14, 60, 14), 10.0f,
                        Palette::warning.withAlpha (0.9f), juce::Justification::centredRight, false);
    if (b.bassInOn || b.bassOutOn)
        drawTextStyled (g, "BASS", juce::Rectangle<int> (right - 68, juce::roundToInt (plot.getBottom()) - 18, 60, 14), 10.0f,
                        bassLabel, juce::Justification::centredRight, false);

    if (b.marker >= 0.0f && b.marker <= 1.0f)
    {
        const float x = plot.getX() + plot.getWidth() * b.marker;
        g.setColour (Palette::good);
        g.drawLine (x, plot.getY(), x, plot.getBottom(), 1.5f);
        g.fillEllipse (x - 3.0f, plot.getY() - 3.0f, 6.0f, 6.0f);
    }
}

namespace
{
void drawCurve (juce::Graphics& g, const Editor& editor)
{
    const auto& c = editor.displayCurve;

    juce::Path path;
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
    {
        const auto p = toScreen ((float) j / (float) (EnvelopeCurve::shapeSize - 1), c.shape[(size_t) j]);
        if (j == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    auto fill = path;
    fill.lineTo (plot.getRight(), plot.getY());
    fill.lineTo (plot.getX(), plot.getY());
    fill.closeSubPath();
    g.setColour (Palette::textPrimary.withAlpha (0.05f));
    g.fillPath (fill);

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
        const bool highlighted = j == editor.dragPoint || j == editor.dragSegment
                              || (editor.dragSegment >= 0 && j == editor.dragSegment + 1);

        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.fillEllipse (juce::Rectangle<float> (17.0f, 17.0f).withCentre (centre));

        const auto marker = juce::Rectangle<float> (markerSize, markerSize).withCentre (centre);
        g.setColour (highlighted ? Palette::good : Palette::insetFill);
        g.fillEllipse (marker);
        g.setColour (highlighted ? Palette::textPrimary : juce::Colours::white);
        g.drawEllipse (marker, 1.4f);
    }
}
} // namespace

//==============================================================================
EnvelopeRun findEnvelopeRun (const std::vector<ScopeSample>& frames, int m)
{
    const auto phase = [&] (int i) { return frames[(size_t) i].curvePhase; };
    // Back over a run while the phase keeps falling towards its start.
    const auto runStart = [&] (int last) {
        int k = last;
        while (k > 0 && phase (k - 1) >= 0.0f && phase (k - 1) <= phase (k))
            --k;
        return k;
    };

    EnvelopeRun run;
    int o = (int) frames.size() - 1;
    while (o >= 0 && phase (o) < 0.0f)
        --o;
    if (o < 0)
        return run;

    int a = runStart (o);

    if (phase (o) < 0.98f)
    {
        int j = a - 1;
        while (j >= 0 && phase (j) < 0.0f)
            --j;

        if (j >= 0)
        {
            const int k = runStart (j);
            const int length = j - k + 1;
            if (phase (j) > 0.97f && phase (k) < 0.01f && std::abs (length - m) <= 0.05 * m)
            {
                a = k;
                o = j;
            }
        }
    }

    run.found = true;
    run.first = a;
    run.last = o;
    return run;
}

std::vector<float> backdropLane (const std::vector<ScopeSample>& frames, float ScopeSample::*signal, int first,
                                 int last, float captureRate)
{
    const int count = last - first + 1;
    if (count <= 0)
        return {};

    const float release = std::exp (-1.0f / (captureRate * 0.03f));
    std::vector<float> held ((size_t) count);
    float p = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float v = std::min (std::abs (frames[(size_t) (first + i)].*signal), 1.0f);
        p = std::max (p * release, v);
        held[(size_t) i] = p;
    }

    // Prefix sums keep the average linear in the frame count at any rate.
    std::vector<double> sums ((size_t) count + 1, 0.0);
    for (int i = 0; i < count; ++i)
        sums[(size_t) i + 1] = sums[(size_t) i] + held[(size_t) i];

    const int w = std::max (1, (int) (captureRate * 0.009f));
    std::vector<float> lane ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const int lo = std::max (i - w, 0), hi = std::min (i + w, count - 1);
        lane[(size_t) i] = (float) ((sums[(size_t) hi + 1] - sums[(size_t) lo]) / (hi - lo + 1));
    }
    return lane;
}

//==============================================================================
void Editor::paintEnvelopePanel (juce::Graphics& g)
{
    paintEnvelopeBase (g, snapButton.getToggleState());
    paintEnvelopeLive (g);
}

void paintEnvelopeBase (juce::Graphics& g, bool snapLines)
{
    drawPanel (g, panel);
    drawTextStyled (g, "Ducking Envelope", juce::Rectangle<float> { 44.0f, 680.0f, 161.0f, 30.0f }, 17.0f,
                    Palette::textPrimary, juce::Justification::centredLeft, false);
    drawUiText (g, "Click to add   /   Right-click to delete   /   Shift-drag to move   /   Alt-drag to bend",
                { 268.0f, 891.0f, 490.0f, 23.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);

    drawWell (g, area);
    g.setColour (Palette::insetFill);
    g.fillRoundedRectangle (area, 6.0f);

    g.setColour (Palette::gridLine);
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

void Editor::paintEnvelopeLive (juce::Graphics& g)
{
    paintCurveFileMessage (g);

    const auto backdrop = planEnvelopeBackdrop (*this);
    paintBackdropLanes (g, backdrop);
    paintBackdropOverlay (g, backdrop);
    paintEnvelopeCurve (g);
}

void Editor::paintCurveFileMessage (juce::Graphics& g)
{
    drawUiText (g, curveFileMessage, { 710.0f, 891.0f, 158.0f, 23.0f }, 12.0f, Palette::textSecondary,
                juce::Justification::centredRight);
}

void Editor::paintEnvelopeCurve (juce::Graphics& g)
{
    if (displayCurve.active)
        drawCurve (g, *this);
    else
        drawUiText (g, "Click to draw an envelope or choose From Kick", { 44.0f, 726.0f, 1060.0f, 23.0f }, 14.0f,
                    Palette::textSecondary, juce::Justification::centred);
}
} // namespace Quillon
