#include "ScopePainter.h"

#include "Style.h"
#include "TraceGlow.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillon
{
namespace
{
const juce::Colour kickTrace { 0xffffb536 };
const juce::Colour bassTrace { 0xff54d3ff };

const juce::Rectangle<float> panelArea { 0.0f, 77.0f, 1148.0f, 363.0f };
const juce::Rectangle<float> plotArea { ScopePlot::plotX, ScopePlot::plotY, ScopePlot::plotWidth,
                                        ScopePlot::plotHeight };

juce::String degreeSign()
{
    return juce::String::charToString ((juce::juce_wchar) 0x00b0);
}

juce::String noValue()
{
    return juce::String::charToString ((juce::juce_wchar) 0x2014);
}

int roundAway (double v) noexcept
{
    // lround takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. A value such as -0.4
    // becomes the integer 0 and prints without a minus sign.
    return (int) std::lround (v);
}

//==============================================================================
// Cubic Hermite through the frames with Catmull-Rom tangents: smooth at any
// zoom without overshooting into spikes the audio does not have.
template <typename ValueAt>
juce::Path buildTracePath (const ScopePlot& p, ValueAt valueAt, float scale, float centre)
{
    juce::Path path;
    const int n = p.frameCount;
    const double span = p.endIndex - p.startIndex;
    // About 1.65 points per horizontal pixel at every zoom: a span equal to windowFrames gives
    // 1062 * 1.65, so 1752 points. A shorter span gets proportionally fewer, but at least one
    // segment.
    const int points = std::max (1, (int) (span * ScopePlot::plotWidth * 1.65 / p.windowFrames));

    // There must be at least one frame, because the index is clamped to 0..n - 1 and then read.
    // The clamp lets the spline ask for neighbours beyond either end, where the end frame is
    // repeated.
    auto sample = [&] (int index) { return valueAt (juce::jlimit (0, n - 1, index)) * scale; };

    for (int i = 0; i <= points; ++i)
    {
        const double f = p.startIndex + span * i / points;
        // The cast truncates towards zero, so f must not be negative for u to be the 0..1 position
        // between frames h and h + 1.
        const int h = (int) f;
        const float u = (float) (f - h);
        const float p0 = sample (h - 1), p1 = sample (h), p2 = sample (h + 1), p3 = sample (h + 2);
        const float m1 = (p2 - p0) * 0.5f, m2 = (p3 - p1) * 0.5f;
        // The Hermite cubic in nested form: u = 0 gives p1 and u = 1 would give p2, so
        // neighbouring pieces meet at the frames. With p0..p3 = 0, 0, 1, 1 both tangents are 0.5
        // and u = 0.5 gives 0.5.
        const float value = ((((p1 - p2) * 2.0f + m1 + m2) * u + ((p2 - p1) * 3.0f - 2.0f * m1 - m2)) * u + m1) * u + p1;

        // Screen y grows downwards, so a positive value is subtracted to rise above the centre.
        const juce::Point<float> point { p.xOfIndex (f), centre - value };
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    return path;
}

void fillUnderPath (juce::Graphics& g, const juce::Path& trace, float firstX, float centre, float halfHeight,
                    juce::Colour colour, float alpha)
{
    // Works on a copy, so the caller can still stroke the open trace. The copy drops from its last
    // point to the centre line, runs back to firstX and closes; firstX therefore has to be the x
    // of the trace's first point.
    auto area = trace;
    area.lineTo (area.getCurrentPosition().x, centre);
    area.lineTo (firstX, centre);
    area.closeSubPath();

    // Nearly clear on the centre line, strongest towards the lane edges.
    juce::ColourGradient gradient (colour.withAlpha (alpha), 0.0f, centre - halfHeight,
                                   colour.withAlpha (alpha), 0.0f, centre + halfHeight, false);
    // The gradient spans centre - halfHeight to centre + halfHeight, which puts the 0.5 stop on
    // the centre line. An alpha of 0.63 falls to about 0.025 there.
    gradient.addColour (0.5, colour.withAlpha (alpha * 0.04f));
    g.setGradientFill (gradient);
    g.fillPath (area);
}

// Two soft layers, C at alpha 0.075 width w + 10 and C at alpha 0.13 width
// w + 3, under the sharp stroke of C at width w.
void strokeWithGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    // Keeps the first coordinate pair of each element, which is the end point for moves and lines.
    // A curve would contribute a control point instead, so the path has to be a polyline, as
    // buildTracePath makes it.
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
        points.push_back ({ it.x1, it.y1 });

    drawGlowUnderTrace (g, points, colour, width);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void drawTraces (juce::Graphics& g, const ScopePlot& p)
{
    const auto& frames = p.frames;
    const float H = ScopePlot::plotHeight;
    const float y0 = ScopePlot::centreY;
    const bool separate = p.view == WaveformView::separate;
    // Share of the plot height a signal at its peak reaches on one side at zoom 1: 0.42 of 220 is
    // 92.4 px around the shared centre, 0.2 is 44 px in a lane with a half height of 55 px.
    const float k = separate ? 0.2f : 0.42f;
    // The lower limits keep a near-silent peak from producing a huge scale or a division by zero.
    // They equal the floors updateScope passes to followPeak.
    const float kickScale = H * k * p.heightZoom / std::max (p.kickPeak, 0.015f);
    const float bassScale = H * k * p.heightZoom * p.bassZoom / std::max (p.bassPeak, 0.004f);
    const float firstX = p.xOfIndex (p.startIndex);

    const auto kick = [&] (int i) { return frames[(size_t) i].kickAligned; };
    const auto bass = [&] (int i) { return frames[(size_t) i].bassAligned; };
    const auto dry = [&] (int i) { return frames[(size_t) i].bassDry; };

    if (! separate)
    {
        // Where kick and bass push the same way, in pixels already.
        const auto overlap = [&] (int i) {
            // Frames where the signals oppose, or one is zero, contribute nothing. Otherwise the
            // smaller height wins with the shared sign: 30 px of kick and 12 px of bass give 12,
            // and -30 with -12 gives -12. The heights are compared after scaling, hence the scale
            // of 1.0 for this path.
            const float kv = frames[(size_t) i].kickAligned, bv = frames[(size_t) i].bassAligned;
            if (kv * bv <= 0.0f)
                return 0.0f;
            return std::copysign (std::min (std::abs (bv * bassScale), std::abs (kv * kickScale)), kv);
        };

        const auto bassPath = buildTracePath (p, bass, bassScale, y0);
        const auto kickPath = buildTracePath (p, kick, kickScale, y0);
        const auto overlapPath = buildTracePath (p, overlap, 1.0f, y0);

        // Later calls cover earlier ones: the fills go first so that none of them dulls a stroke,
        // and the bass stroke ends up over the kick's where they cross.
        fillUnderPath (g, bassPath, firstX, y0, H * 0.5f, bassTrace, 0.27f);
        fillUnderPath (g, kickPath, firstX, y0, H * 0.5f, kickTrace, 0.63f);
        fillUnderPath (g, overlapPath, firstX, y0, H * 0.5f, kickTrace, 0.16f);
        strokeWithGlow (g, kickPath, kickTrace, 2.2f);
        strokeWithGlow (g, bassPath, bassTrace, 2.0f);
        return;
    }

    // Each lane is half the plot, centred a quarter of the height from the middle: 55 px above and
    // below y0.
    const float kickCentre = y0 - H / 4.0f, bassCentre = y0 + H / 4.0f;
    const auto& plotX = ScopePlot::plotX;
    const auto& plotY = ScopePlot::plotY;
    const auto& plotW = ScopePlot::plotWidth;

    {
        // The clip keeps a zoomed-in kick out of the bass lane. The saved state has to end before
        // the next lane begins, because reducing a clip only shrinks it and the two lanes do not
        // overlap.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::Rectangle<float> (plotX, plotY, plotW, y0 - plotY).toNearestInt());
        const auto kickPath = buildTracePath (p, kick, kickScale, kickCentre);
        fillUnderPath (g, kickPath, firstX, kickCentre, H * 0.25f, kickTrace, 0.54f);
        strokeWithGlow (g, kickPath, kickTrace, 2.2f);
    }
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::Rectangle<float> (plotX, y0, plotW, plotY + H - y0).toNearestInt());
        const auto bassPath = buildTracePath (p, bass, bassScale, bassCentre);
        fillUnderPath (g, bassPath, firstX, bassCentre, H * 0.25f, bassTrace, 0.33f);
        // The dry bass shares scale and centre with the aligned bass drawn over it, so a gap
        // between the two comes from the signals and not from the gain.
        strokeWithGlow (g, buildTracePath (p, dry, bassScale, bassCentre), Palette::textMuted.withAlpha (0.65f), 1.0f);
        strokeWithGlow (g, bassPath, bassTrace, 2.0f);
    }
}

//==============================================================================
void drawErrorBox (juce::Graphics& g, float x, const juce::String& label)
{
    g.setColour (Palette::insetFill);
    g.fillRoundedRectangle ({ x, 90.0f, 120.0f, 47.0f }, 8.0f);
    drawUiText (g, label, { x + 10.0f, 92.0f, 100.0f, 17.0f }, 11.0f, Palette::textSecondary,
                juce::Justification::centredLeft);
}

void drawErrorValue (juce::Graphics& g, float x, bool hasValue, float value, juce::Colour colour)
{
    // Without a value the number is ignored and a dash is shown, so a missing reading cannot pass
    // for 0 degrees.
    const auto text = hasValue ? juce::String (roundAway (value)) + degreeSign() : noValue();
    drawTextStyled (g, text, juce::Rectangle<float> { x + 10.0f, 107.0f, 100.0f, 26.0f }, 22.0f, colour,
                    juce::Justification::centredLeft, true);
}

void drawLegendChip (juce::Graphics& g, const juce::String& text, float x, float y, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle ({ x, y + 10.0f, 12.0f, 3.0f }, 1.5f);
    drawUiText (g, text, { x + 20.0f, y, 128.0f, 22.0f }, 13.0f, Palette::textSecondary,
                juce::Justification::centredLeft);
}

juce::Colour cellColour (const ScopeCell& cell)
{
    // The sign is dropped, so -30 and 30 degrees share a colour.
    return cell.measured ? phaseErrorColour (std::abs (cell.errorDeg)) : Palette::gridLine;
}

void drawLane (juce::Graphics& g, const ScopePlot& p)
{
    const int count = (int) p.cells.size();
    if (count == 0)
        return;

    const float w = ScopePlot::plotWidth / (float) count;
    const float H = ScopePlot::plotHeight;
    juce::Path errorPath;
    bool previousMeasured = false;

    for (int j = 0; j < count; ++j)
    {
        const auto& cell = p.cells[(size_t) j];
        const float cellX = ScopePlot::plotX + (float) j * w;
        const auto colour = cellColour (cell);

        if (cell.measured && p.view == WaveformView::phaseDelta)
        {
            const juce::Point<float> point { cellX + w / 2.0f, ScopePlot::centreY - cell.errorDeg / 180.0f * H * 0.44f };
            if (previousMeasured)
                errorPath.lineTo (point);
            else
                errorPath.startNewSubPath (point);
        }
        previousMeasured = cell.measured;

        g.setColour (colour);
        g.fillRoundedRectangle ({ cellX + 0.6f, ScopePlot::plotY + H - 6.0f, w - 1.2f, 5.0f }, 1.2f);
    }

    if (p.view == WaveformView::phaseDelta && ! errorPath.isEmpty())
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::Rectangle<int> (43, 148, 1062, 213));
        g.setColour (Palette::accent);
        g.strokePath (errorPath, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

juce::Colour verdictColour (ScopeVerdict v)
{
    // There is no default label, so a compiler that checks switches can report a verdict added
    // later. lowOverlap leaves the switch and takes the muted colour.
    switch (v)
    {
        case ScopeVerdict::strongCancellation: return Palette::bad;
        case ScopeVerdict::partialCancellation: return Palette::warning;
        case ScopeVerdict::reinforcing: return Palette::good;
        case ScopeVerdict::neutral: return Palette::textSecondary;
        case ScopeVerdict::lowOverlap: break;
    }
    return Palette::textMuted;
}

// A measured cell lights the floor above the lane in its colour, faintly; a
// run of neighbouring cells of one colour lights it as one.
constexpr float tintTop = ScopePlot::plotY + 1.0f, tintBottom = ScopePlot::plotY + ScopePlot::plotHeight - 6.0f;

struct TintRun
{
    float left = 0.0f, right = 0.0f;
    juce::Colour light; // the cells' colour at the light's strength

    juce::Rectangle<float> area() const noexcept { return juce::Rectangle<float>::leftTopRightBottom (left, tintTop, right, tintBottom); }
};

std::vector<TintRun> tintRuns (const ScopePlot& p)
{
    std::vector<TintRun> runs;
    const int count = (int) p.cells.size();
    if (! p.drawable || count == 0)
        return runs;

    const float w = ScopePlot::plotWidth / (float) count;
    for (int j = 0; j < count;)
    {
        if (! p.cells[(size_t) j].measured)
        {
            ++j;
            continue;
        }
        const auto colour = cellColour (p.cells[(size_t) j]);
        int end = j + 1;
        while (end < count && p.cells[(size_t) end].measured && cellColour (p.cells[(size_t) end]) == colour)
            ++end;
        runs.push_back ({ ScopePlot::plotX + (float) j * w, ScopePlot::plotX + (float) (end - 1) * w + w,
                          colour.withAlpha (0.042f) });
        j = end;
    }
    return runs;
}

// A line drawn over the lit floor is lit as well, over its own pixels, where
// it crosses the light: as when the light was laid over everything.
void lightOver (juce::Graphics& g, juce::Rectangle<float> line, const std::vector<TintRun>& runs)
{
    for (const auto& run : runs)
    {
        const auto lit = line.getIntersection (run.area());
        if (! lit.isEmpty())
        {
            g.setColour (run.light);
            g.fillRect (lit);
        }
    }
}

void drawLitVerticalLine (juce::Graphics& g, int x, float top, float bottom, juce::Colour colour,
                          const std::vector<TintRun>& runs)
{
    g.setColour (colour);
    g.drawVerticalLine (x, top, bottom);
    lightOver (g, { (float) x, top, 1.0f, bottom - top }, runs);
}

// The floor and the light over it. The software renderer blends a faint
// colour over a pixel at several times the cost of laying an opaque one, and
// the floor under the light is one colour: so most of the light is laid as
// the floor's colour lit, with no floor under it. Only where the floor meets
// the well (its rounded top corners and its sides) is the light blended over
// it, as the well shows through there. The laid and the blended parts share
// their edges, so a pixel on one gets its share of the light from each.
void layFloorAndLight (juce::Graphics& g, juce::Rectangle<int> inner, const std::vector<TintRun>& runs)
{
    const juce::Rectangle<float> laid { ScopePlot::plotX + 1.0f, tintTop + 6.0f, ScopePlot::plotWidth - 2.0f,
                                        tintBottom - (tintTop + 6.0f) };
    auto laidPart = [&] (const TintRun& run) { return run.area().getIntersection (laid); };

    {
        // Pixels wholly under laid light need no floor: what is left out is
        // only ever whole pixels inside the area left out.
        juce::Graphics::ScopedSaveState saved (g);
        for (const auto& run : runs)
        {
            const auto part = laidPart (run);
            const int left = (int) std::ceil (part.getX()), top = (int) std::ceil (part.getY());
            const int right = (int) std::floor (part.getRight()), bottom = (int) std::floor (part.getBottom());
            if (left < right && top < bottom)
                g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom));
        }
        g.setColour (Palette::background);
        fillRoundedArea (g, inner, 6.0f);
    }

    for (const auto& run : runs)
    {
        const auto part = laidPart (run);
        g.setColour (Palette::background.overlaidWith (run.light));
        g.fillRect (part);

        juce::RectangleList<float> blended (run.area());
        blended.subtract (part);
        g.setColour (run.light);
        for (const auto& r : blended)
            g.fillRect (r);
    }
}

// The well, the plot floor, the light of the measured cells, the grid and the
// centre line.
template <typename Line, typename IsBright>
void drawPlotFloor (juce::Graphics& g, const std::vector<Line>& lines, IsBright isBright,
                    const std::vector<TintRun>& runs = {})
{
    // The floor covers all of the well inside the plot but its rounded
    // corners. The well is drawn round the plot and through each corner on
    // its own, so that the plot, painted on every tick and clipped to itself,
    // has the renderer trace the well only over its corners' few rows.
    const auto inner = plotArea.toNearestInt();
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (inner);
        if (! g.isClipEmpty())
            drawWell (g, plotArea);
    }
    for (const auto& corner : cornerPieces (inner, 6, 6))
    {
        juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (corner))
            drawWell (g, plotArea);
    }
    layFloorAndLight (g, inner, runs);

    for (const auto& line : lines)
        drawLitVerticalLine (g, juce::roundToInt (line.x), ScopePlot::plotY, ScopePlot::plotY + ScopePlot::plotHeight,
                             isBright (line) ? Palette::textMuted : Palette::gridLine, runs);

    const int centre = juce::roundToInt (ScopePlot::centreY);
    g.setColour (Palette::gridLine);
    g.drawHorizontalLine (centre, ScopePlot::plotX, ScopePlot::plotX + ScopePlot::plotWidth);
    lightOver (g, { ScopePlot::plotX, (float) centre, ScopePlot::plotWidth, 1.0f }, runs);
}

// The card, titles, zoom captions, error boxes, plot floor, grid, legend and
// captions under the plot.
void paintFrameBase (juce::Graphics& g, const ScopeFrame& p)
{
    drawPanel (g, panelArea);

    // Header.
    g.setColour (Palette::textPrimary);
    g.setFont (logoFont (21.0f));
    g.drawText ("Kick & Bass", juce::Rectangle<float> { 43.0f, 91.0f, 145.0f, 23.0f }, juce::Justification::centredLeft, false);
    drawUiText (g, "Time Zoom", { 289.0f, 91.0f, 146.0f, 19.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, "Height Zoom", { 468.0f, 91.0f, 146.0f, 19.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, "Bass Zoom", { 647.0f, 91.0f, 146.0f, 19.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);

    // The boxes go down empty. paintScopeFrame adds the numbers at the same x values, 857 and 985,
    // so a box and its value have to move together.
    drawErrorBox (g, 857.0f, "Before Error");
    drawErrorBox (g, 985.0f, "Residual Error");

    // The plot floor, as the plot draws it over most of it: the band holds
    // the well's lip and the line "now" stands on at the right edge.
    drawPlotFloor (g, p.grid, [] (const ScopeFrame::GridLine& line) { return line.timeMs == 0; });

    for (const auto& line : p.grid)
        drawUiText (g, line.label, { line.x - 30.0f, 373.0f, 60.0f, 18.0f }, 11.0f, Palette::textSecondary,
                    juce::Justification::centred);

    // Legend and the line under the plot.
    if (p.view == WaveformView::phaseDelta)
        drawLegendChip (g, p.legend[0], 44.0f, 397.0f, Palette::accent);
    else
    {
        const bool separate = p.view == WaveformView::separate;
        drawLegendChip (g, "Kick", 44.0f, 397.0f, kickTrace);
        if (separate)
            drawLegendChip (g, "Original Bass", 113.0f, 397.0f, Palette::textMuted);
        // The bass text is the last legend entry, so the list must not be empty. Its chip moves
        // from 113 to 226 when Original Bass takes the second place.
        drawLegendChip (g, p.legend[p.legend.size() - 1], separate ? 226.0f : 113.0f, 397.0f, bassTrace);
    }

    drawUiText (g, "Follow", { 351.0f, 399.0f, 47.0f, 22.0f }, 13.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, "Local Phase Error", { 766.0f, 397.0f, 119.0f, 22.0f }, 13.0f, Palette::textSecondary, juce::Justification::centredLeft);
    const auto lessOrEqual = juce::String::charToString ((juce::juce_wchar) 0x2264);
    // The limits in these chips are fixed text, while the cells take their colours from
    // phaseErrorColour, so the two have to be kept in step by hand.
    drawLegendChip (g, lessOrEqual + "20" + degreeSign(), 890.0f, 397.0f, Palette::good);
    drawLegendChip (g, lessOrEqual + "55" + degreeSign(), 969.0f, 397.0f, Palette::warning);
    drawLegendChip (g, ">55" + degreeSign(), 1048.0f, 397.0f, Palette::bad);
}

} // namespace

void paintScopePlot (juce::Graphics& g, const ScopePlot& p)
{
    const float H = ScopePlot::plotHeight;
    const auto runs = tintRuns (p);
    drawPlotFloor (g, p.lines, [] (const ScopePlot::Line& line) { return line.bright; }, runs);

    if (p.kickMarker)
        drawLitVerticalLine (g, juce::roundToInt (p.kickMarkerX), ScopePlot::plotY, ScopePlot::plotY + H - 6.0f,
                             Palette::warning.withAlpha (0.55f), runs);

    if (p.drawable)
    {
        drawLane (g, p);

        if (p.view != WaveformView::phaseDelta)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (juce::Rectangle<int> (43, 148, 1062, 213));
            drawTraces (g, p);
        }
    }

    if (p.message.isNotEmpty())
        drawUiText (g, p.message, plotArea, 15.0f, Palette::textSecondary, juce::Justification::centred);
}

void paintScopeFrame (juce::Graphics& g, const ScopeFrame& p)
{
    paintFrameBase (g, p);

    // The correction in force, the error values and the verdict.
    drawUiText (g, p.modeWord, { 177.0f, 91.0f, 104.0f, 23.0f }, 14.0f, p.follow ? Palette::accent : Palette::textSecondary,
                juce::Justification::centredLeft, juce::Font::bold);
    drawUiText (g, p.correctionText, { 177.0f, 115.0f, 104.0f, 21.0f }, 13.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, p.infoLine, { 44.0f, 115.0f, 130.0f, 21.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);

    const auto& r = p.readouts;
    drawErrorValue (g, 857.0f, r.hasBefore, r.before, Palette::textPrimary);
    // The number keeps its sign while the colour depends on the magnitude. The value before it
    // stays in the plain text colour whatever its size.
    drawErrorValue (g, 985.0f, r.hasResidual, r.residual,
                    phaseErrorColour (std::abs (r.residual), Palette::textSecondary, r.hasResidual));

    drawUiText (g, verdictText (p.verdict), { 594.0f, 398.0f, 163.0f, 25.0f }, 14.0f, verdictColour (p.verdict),
                juce::Justification::centred, juce::Font::bold);
}
} // namespace Quillon
