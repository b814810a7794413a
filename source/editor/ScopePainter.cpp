#include "ScopePainter.h"

#include "Editor.h"
#include "TraceGlow.h"
#include "Style.h"
#include "analysis/PhaseMeasurement.h"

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
const juce::Rectangle<float> plotArea { ScopePicture::plotX, ScopePicture::plotY, ScopePicture::plotWidth,
                                        ScopePicture::plotHeight };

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
    return (int) std::lround (v);
}

bool parameterOn (const Processor& processor, const char* id)
{
    const auto* value = processor.parameters.getRawParameterValue (id);
    return value != nullptr && value->load() >= 0.5f;
}

//==============================================================================
juce::String modeWordFor (const ScopePicture& p)
{
    if (p.post)
        return "Post Duck";
    if (! p.follow)
        return "Manual";
    if (p.shown.preview)
        return "Auto Preview";
    if (p.shown.automatic)
        return "Auto Phase";
    return "Auto Waiting";
}

void planGrid (ScopePicture& p)
{
    p.gridStepMs = scopeGridStepMs (p.axis.spanMs);
    const int step = p.gridStepMs;
    const double last = p.axis.axisStart + p.axis.spanMs;

    for (int t = step * (int) std::ceil (p.axis.axisStart / step); (double) t <= last; t += step)
    {
        const float x = ScopePicture::plotX
                      + (float) (((double) t - p.axis.axisStart) * ScopePicture::plotWidth / p.axis.spanMs);
        p.grid.push_back ({ t, x, juce::String (t) + " ms" });
    }
}

void planKickWindow (ScopePicture& p, const Editor& state)
{
    const auto& frames = state.scopeFrames;
    const int n = (int) frames.size();

    if (! p.settings.kickSync || state.scopeKickAnchor < 0)
        return;

    const int64_t kickIndex = state.scopeKickAnchor - state.scopeFirstFrame;
    if (kickIndex < 0 || kickIndex >= n)
        return;

    p.kickIndex = (int) kickIndex;
    const int count = std::min ((int) (p.rate * 0.152), n - p.kickIndex);

    double skb = 0.0, skk = 0.0, sbb = 0.0;
    for (int i = p.kickIndex; i < p.kickIndex + count; ++i)
    {
        const double k = frames[(size_t) i].kickAligned, b = frames[(size_t) i].bassAligned;
        skb += k * b;
        skk += k * k;
        sbb += b * b;
    }

    if (std::min (skk, sbb) > count * 1.0e-6 && skk + sbb > 0.0)
    {
        p.hasCoefficient = true;
        p.coefficient = 2.0 * skb / (skk + sbb);
    }

    // The live bass readout follows the note being played now; the displayed
    // focus is the fallback while it has nothing.
    const float bassPitch = state.bassPitchHz;
    const float hz = bassPitch > 0.0f ? juce::jlimit (30.0f, 180.0f, bassPitch) : p.shown.focusHz;
    p.readouts = readoutsFor (kickWindowErrors (count, (float) p.rate, hz, frames, p.kickIndex));
}

void planLane (ScopePicture& p, const Editor& state)
{
    const auto& frames = state.scopeFrames;
    const int n = (int) frames.size();
    const double W = p.axis.windowFrames;
    const int cellCount = scopeCellCount (p.axis.spanMs);
    const float focus = p.shown.focusHz;

    const int halfWindow = focus > 0.0f ? (int) (p.rate / focus * 0.85) : 0;
    const int energyHalf = std::max (1, (int) (p.rate * 0.004));
    // In Kick Sync a cell never reaches back before the kick: what came before
    // it says nothing about how the bass sits under this kick.
    const int floorIndex = p.settings.kickSync ? std::max (p.kickIndex, 0) : 0;

    p.cells.assign ((size_t) cellCount, {});
    for (int j = 0; j < cellCount; ++j)
    {
        const double c = (j + 0.5) * W / cellCount - p.d;
        const int ci = roundAway (c);
        const int lo = std::max (ci - halfWindow, floorIndex);
        const int hi = std::min (ci + halfWindow, n);

        const int from = std::max (ci - energyHalf, 0);
        const int to = std::min (ci + energyHalf + 1, n);
        float kickEnergy = 0.0f, bassEnergy = 0.0f;
        for (int i = from; i < to; ++i)
        {
            kickEnergy += frames[(size_t) i].kickAligned * frames[(size_t) i].kickAligned;
            bassEnergy += frames[(size_t) i].bassAligned * frames[(size_t) i].bassAligned;
        }

        if (c < p.startIndex || c > p.endIndex || to <= from
            || ! (std::min (kickEnergy, bassEnergy) > (float) (to - from) * 1.0e-6f) || hi - lo < 3)
            continue;

        const auto phase = localPhaseError (hi - lo, (float) p.rate, focus, frames, lo);
        if (phase.weight > 0.0f)
            p.cells[(size_t) j] = { true, phase.angleDeg };
    }
}

//==============================================================================
// Cubic Hermite through the frames with Catmull-Rom tangents: smooth at any
// zoom without overshooting into spikes the audio does not have.
template <typename ValueAt>
juce::Path buildTracePath (const ScopePicture& p, ValueAt valueAt, float scale, float centre)
{
    juce::Path path;
    const int n = p.frameCount;
    const double span = p.endIndex - p.startIndex;
    const int points = std::max (1, (int) (span * ScopePicture::plotWidth * 1.65 / p.axis.windowFrames));

    auto sample = [&] (int index) { return valueAt (juce::jlimit (0, n - 1, index)) * scale; };

    for (int i = 0; i <= points; ++i)
    {
        const double f = p.startIndex + span * i / points;
        const int h = (int) f;
        const float u = (float) (f - h);
        const float p0 = sample (h - 1), p1 = sample (h), p2 = sample (h + 1), p3 = sample (h + 2);
        const float m1 = (p2 - p0) * 0.5f, m2 = (p3 - p1) * 0.5f;
        const float value = ((((p1 - p2) * 2.0f + m1 + m2) * u + ((p2 - p1) * 3.0f - 2.0f * m1 - m2)) * u + m1) * u + p1;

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
    auto area = trace;
    area.lineTo (area.getCurrentPosition().x, centre);
    area.lineTo (firstX, centre);
    area.closeSubPath();

    // Nearly clear on the centre line, strongest towards the lane edges.
    juce::ColourGradient gradient (colour.withAlpha (alpha), 0.0f, centre - halfHeight,
                                   colour.withAlpha (alpha), 0.0f, centre + halfHeight, false);
    gradient.addColour (0.5, colour.withAlpha (alpha * 0.04f));
    g.setGradientFill (gradient);
    g.fillPath (area);
}

// Two soft layers, C at alpha 0.075 width w + 10 and C at alpha 0.13 width
// w + 3, under the sharp stroke of C at width w.
void strokeWithGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width, const juce::Image* canvas)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
        points.push_back ({ it.x1, it.y1 });

    drawGlowUnderTrace (g, points, colour, width, canvas);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void drawTraces (juce::Graphics& g, const ScopePicture& p, const Editor& state)
{
    const auto& frames = state.scopeFrames;
    const float H = ScopePicture::plotHeight;
    const float y0 = ScopePicture::centreY;
    const bool separate = p.view == WaveformView::separate;
    const float k = separate ? 0.2f : 0.42f;
    const float kickScale = H * k * p.settings.heightZoom / std::max (state.scopeKickPeak, 0.015f);
    const float bassScale = H * k * p.settings.heightZoom * p.settings.bassZoom / std::max (state.scopeBassPeak, 0.004f);
    const float firstX = p.xOfIndex (p.startIndex);
    const juce::Image* const canvas = state.plotCanvas;

    const auto kick = [&] (int i) { return frames[(size_t) i].kickAligned; };
    const auto bass = [&] (int i) { return frames[(size_t) i].bassAligned; };
    const auto dry = [&] (int i) { return frames[(size_t) i].bassDry; };

    if (! separate)
    {
        // Where kick and bass push the same way, in pixels already.
        const auto overlap = [&] (int i) {
            const float kv = frames[(size_t) i].kickAligned, bv = frames[(size_t) i].bassAligned;
            if (kv * bv <= 0.0f)
                return 0.0f;
            return std::copysign (std::min (std::abs (bv * bassScale), std::abs (kv * kickScale)), kv);
        };

        const auto bassPath = buildTracePath (p, bass, bassScale, y0);
        const auto kickPath = buildTracePath (p, kick, kickScale, y0);
        const auto overlapPath = buildTracePath (p, overlap, 1.0f, y0);

        fillUnderPath (g, bassPath, firstX, y0, H * 0.5f, bassTrace, 0.27f);
        fillUnderPath (g, kickPath, firstX, y0, H * 0.5f, kickTrace, 0.63f);
        fillUnderPath (g, overlapPath, firstX, y0, H * 0.5f, kickTrace, 0.16f);
        strokeWithGlow (g, kickPath, kickTrace, 2.2f, canvas);
        strokeWithGlow (g, bassPath, bassTrace, 2.0f, canvas);
        return;
    }

    const float kickCentre = y0 - H / 4.0f, bassCentre = y0 + H / 4.0f;
    const auto& plotX = ScopePicture::plotX;
    const auto& plotY = ScopePicture::plotY;
    const auto& plotW = ScopePicture::plotWidth;

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::Rectangle<float> (plotX, plotY, plotW, y0 - plotY).toNearestInt());
        const auto kickPath = buildTracePath (p, kick, kickScale, kickCentre);
        fillUnderPath (g, kickPath, firstX, kickCentre, H * 0.25f, kickTrace, 0.54f);
        strokeWithGlow (g, kickPath, kickTrace, 2.2f, canvas);
    }
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::Rectangle<float> (plotX, y0, plotW, plotY + H - y0).toNearestInt());
        const auto bassPath = buildTracePath (p, bass, bassScale, bassCentre);
        fillUnderPath (g, bassPath, firstX, bassCentre, H * 0.25f, bassTrace, 0.33f);
        strokeWithGlow (g, buildTracePath (p, dry, bassScale, bassCentre), Palette::textMuted.withAlpha (0.65f), 1.0f, canvas);
        strokeWithGlow (g, bassPath, bassTrace, 2.0f, canvas);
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

juce::Colour cellColour (const ScopePicture::Cell& cell)
{
    return cell.measured ? phaseErrorColour (std::abs (cell.errorDeg)) : Palette::gridLine;
}

void drawLane (juce::Graphics& g, const ScopePicture& p)
{
    const int count = (int) p.cells.size();
    if (count == 0)
        return;

    const float w = ScopePicture::plotWidth / (float) count;
    const float H = ScopePicture::plotHeight;
    juce::Path errorPath;
    bool previousMeasured = false;

    for (int j = 0; j < count; ++j)
    {
        const auto& cell = p.cells[(size_t) j];
        const float cellX = ScopePicture::plotX + (float) j * w;
        const auto colour = cellColour (cell);

        if (cell.measured)
        {
            if (p.view == WaveformView::phaseDelta)
            {
                const juce::Point<float> point { cellX + w / 2.0f, ScopePicture::centreY - cell.errorDeg / 180.0f * H * 0.44f };
                if (previousMeasured)
                    errorPath.lineTo (point);
                else
                    errorPath.startNewSubPath (point);
            }

            g.setColour (colour.withAlpha (0.042f));
            g.fillRect (juce::Rectangle<float> { cellX, ScopePicture::plotY + 1.0f, w, H - 7.0f });
        }
        previousMeasured = cell.measured;

        g.setColour (colour);
        g.fillRoundedRectangle ({ cellX + 0.6f, ScopePicture::plotY + H - 6.0f, w - 1.2f, 5.0f }, 1.2f);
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
} // namespace

//==============================================================================
ScopeVerdict verdictFor (bool hasCoefficient, double c) noexcept
{
    if (! hasCoefficient)
        return ScopeVerdict::lowOverlap;
    if (c < -0.5)
        return ScopeVerdict::strongCancellation;
    if (c < -0.05)
        return ScopeVerdict::partialCancellation;
    if (c > 0.15)
        return ScopeVerdict::reinforcing;
    return ScopeVerdict::neutral;
}

juce::String verdictText (ScopeVerdict v)
{
    switch (v)
    {
        case ScopeVerdict::strongCancellation: return "Strong cancellation";
        case ScopeVerdict::partialCancellation: return "Partial cancellation";
        case ScopeVerdict::reinforcing: return "Reinforcing";
        case ScopeVerdict::neutral: return "Neutral";
        case ScopeVerdict::lowOverlap: break;
    }
    return "Low overlap";
}

KickWindowReadouts readoutsFor (const KickWindowErrors& e) noexcept
{
    KickWindowReadouts r;
    r.hasBefore = e.beforeWeight > 0.0f;
    r.before = e.beforeRms;
    r.hasResidual = e.residualWeight > 0.0f && e.residualWeight >= 0.8f * e.beforeWeight;
    r.residual = e.residualRms;
    if (r.hasResidual)
    {
        r.phaseDriftWarning = e.drifting;
        r.residualErrorHigh = e.residualRms > 20.0f;
    }
    return r;
}

void previewCorrection (std::vector<ScopeSample>& frames, double offsetFrames, float a, float rotationDeg,
                        float polarity) noexcept
{
    const int n = (int) frames.size();
    if (n < 2)
        return;

    // Below half a degree the all-pass is faded in, so a rotation dialled up
    // from zero does not jump to a full filter at once.
    const float blend = juce::jlimit (0.0f, 1.0f, 2.0f * rotationDeg);
    float xp = 0.0f, yp = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const double p = juce::jlimit (0.0, (double) (n - 2), i - offsetFrames);
        const int k = (int) std::floor (p);
        const float u = (float) (p - k);
        const float x = frames[(size_t) k].bassDry + (frames[(size_t) k + 1].bassDry - frames[(size_t) k].bassDry) * u;

        const float y = (x - yp) * a + xp;
        yp = y;
        xp = x;

        frames[(size_t) i].bassAligned = (x + (y - x) * blend) * polarity;
    }
}

int scopeGridStepMs (double spanMs) noexcept
{
    if (spanMs > 1400.0) return 300;
    if (spanMs > 800.0) return 200;
    if (spanMs > 400.0) return 100;
    if (spanMs > 180.0) return 50;
    if (spanMs > 95.0) return 20;
    return 10;
}

int scopeCellCount (double spanMs) noexcept
{
    return juce::jlimit (36, 78, (int) (spanMs / 5.0));
}

//==============================================================================
ScopePicture planScope (Editor& state)
{
    const Processor& processor = state.processorRef;
    const int viewId = state.waveformViewBox.getSelectedId();
    const auto view = viewId == 2 ? WaveformView::separate : viewId == 3 ? WaveformView::phaseDelta : WaveformView::combined;

    ScopePicture p;
    p.view = view;
    p.settings = processor.getScopeSettings();
    p.rate = (double) state.status.captureRate;
    p.axis = scopeAxis (p.settings, state.status.captureRate);
    p.shown = processor.getDisplayedCorrection (state.scopeKickAnchor);
    p.follow = processor.followParam->load() >= 0.5f;
    p.post = parameterOn (processor, "post");
    const float polarity = processor.invertParam->load() >= 0.5f ? -1.0f : 1.0f;

    auto& frames = state.scopeFrames;
    p.frameCount = (int) frames.size();
    p.offsetFrames = (double) p.shown.shiftMs * p.rate / 1000.0;
    p.d = (double) state.scopeFirstFrame - state.scopeViewStart;

    // The shown bass: the ducked output after the duck, the bass as the
    // current settings will make it while they are not yet in the capture,
    // else the aligned bass exactly as the engine produced it.
    if (p.post)
    {
        for (auto& f : frames)
            f.bassAligned = f.bassOut;
    }
    else if (! p.follow || p.shown.preview)
    {
        const float a = allpassCoefficient (p.shown.rotationDeg, p.shown.focusHz, (float) p.rate);
        previewCorrection (frames, p.offsetFrames, a, p.shown.rotationDeg, polarity);
    }

    state.phaseDriftWarning = false;
    state.residualErrorHigh = false;
    planKickWindow (p, state);
    state.phaseDriftWarning = p.readouts.phaseDriftWarning;
    state.residualErrorHigh = p.readouts.residualErrorHigh;
    p.verdict = verdictFor (p.hasCoefficient, p.coefficient);

    p.modeWord = modeWordFor (p);
    p.correctionText = (! p.follow || p.shown.automatic)
                           ? juce::String (p.shown.shiftMs, 2) + " ms  /  " + juce::String (roundAway (p.shown.rotationDeg)) + degreeSign()
                           : juce::String ("Need overlap");
    p.infoLine = (processor.bassFundamentalHz.load() > 0.0f ? formatFrequencyNote (p.shown.focusHz, true) : juce::String ("Listening"))
               + "  /  " + juce::String (roundAway (p.axis.spanMs)) + " ms";

    planGrid (p);

    const auto lastOnset = state.status.lastOnset;
    if (! p.settings.kickSync && lastOnset >= 0)
    {
        const double t = ((double) lastOnset - state.scopeViewStart) * 1000.0 / p.rate + p.axis.axisStart;
        if (t > p.axis.axisStart && t < p.axis.axisStart + p.axis.spanMs)
        {
            p.kickMarker = true;
            p.kickMarkerX = ScopePicture::plotX + (float) ((t - p.axis.axisStart) * ScopePicture::plotWidth / p.axis.spanMs);
        }
    }

    const int n = p.frameCount;
    p.startIndex = std::max (-p.d, 0.0);
    p.endIndex = std::min ((double) n - 2.0 - std::max (-p.offsetFrames, 0.0), p.axis.windowFrames - p.d);
    p.drawable = n >= 2 && p.startIndex < p.endIndex;

    if (p.drawable)
        planLane (p, state);
    else
        p.plotMessage = (p.settings.kickSync && lastOnset >= 0) ? "Waiting for a complete kick window"
                                                                : "Select a kick track as the sidechain source in Live";

    if (view == WaveformView::phaseDelta)
        p.legend.add ("Corrected Phase Delta");
    else
    {
        p.legend.add ("Kick");
        if (view == WaveformView::separate)
            p.legend.add ("Original Bass");
        p.legend.add (p.post ? "Bass Out" : "Corrected Bass");
    }
    return p;
}

bool ScopeBase::operator== (const ScopeBase& other) const
{
    const auto sameLine = [] (const ScopePicture::GridLine& a, const ScopePicture::GridLine& b) {
        return a.timeMs == b.timeMs && a.x == b.x && a.label == b.label;
    };
    return view == other.view && legend == other.legend
        && std::equal (grid.begin(), grid.end(), other.grid.begin(), other.grid.end(), sameLine);
}

ScopeBase scopeBaseOf (const ScopePicture& p)
{
    return { p.view, p.grid, p.legend };
}

void paintScopeBase (juce::Graphics& g, const ScopeBase& base)
{
    drawPanel (g, panelArea);
    const float H = ScopePicture::plotHeight;

    // Header.
    g.setColour (Palette::textPrimary);
    g.setFont (logoFont (21.0f));
    g.drawText ("Kick & Bass", juce::Rectangle<float> { 43.0f, 91.0f, 145.0f, 23.0f }, juce::Justification::centredLeft, false);
    drawUiText (g, "Time Zoom", { 289.0f, 91.0f, 146.0f, 19.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, "Height Zoom", { 468.0f, 91.0f, 146.0f, 19.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, "Bass Zoom", { 647.0f, 91.0f, 146.0f, 19.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);

    drawErrorBox (g, 857.0f, "Before Error");
    drawErrorBox (g, 985.0f, "Residual Error");

    // Plot floor, grid, centre line.
    drawWell (g, plotArea);
    g.setColour (Palette::background);
    g.fillRoundedRectangle (plotArea, 6.0f);

    for (const auto& line : base.grid)
    {
        g.setColour (line.timeMs == 0 ? Palette::textMuted : Palette::gridLine);
        g.drawVerticalLine (juce::roundToInt (line.x), ScopePicture::plotY, ScopePicture::plotY + H);
        drawUiText (g, line.label, { line.x - 30.0f, 373.0f, 60.0f, 18.0f }, 11.0f, Palette::textSecondary,
                    juce::Justification::centred);
    }

    g.setColour (Palette::gridLine);
    g.drawHorizontalLine (juce::roundToInt (ScopePicture::centreY), ScopePicture::plotX, ScopePicture::plotX + ScopePicture::plotWidth);

    // Legend and the line under the plot.
    if (base.view == WaveformView::phaseDelta)
        drawLegendChip (g, base.legend[0], 44.0f, 397.0f, Palette::accent);
    else
    {
        const bool separate = base.view == WaveformView::separate;
        drawLegendChip (g, "Kick", 44.0f, 397.0f, kickTrace);
        if (separate)
            drawLegendChip (g, "Original Bass", 113.0f, 397.0f, Palette::textMuted);
        drawLegendChip (g, base.legend[base.legend.size() - 1], separate ? 226.0f : 113.0f, 397.0f, bassTrace);
    }

    drawUiText (g, "Follow", { 351.0f, 399.0f, 47.0f, 22.0f }, 13.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, "Local Phase Error", { 766.0f, 397.0f, 119.0f, 22.0f }, 13.0f, Palette::textSecondary, juce::Justification::centredLeft);
    const auto lessOrEqual = juce::String::charToString ((juce::juce_wchar) 0x2264);
    drawLegendChip (g, lessOrEqual + "20" + degreeSign(), 890.0f, 397.0f, Palette::good);
    drawLegendChip (g, lessOrEqual + "55" + degreeSign(), 969.0f, 397.0f, Palette::warning);
    drawLegendChip (g, ">55" + degreeSign(), 1048.0f, 397.0f, Palette::bad);
}

std::vector<float> scopePlotInputs (const ScopePicture& p, const Editor& editor)
{
    std::vector<float> in;
    const auto& frames = editor.scopeFrames;
    in.reserve (frames.size() * 3 + p.cells.size() * 2 + 16);

    // What paintScopePlot, drawLane and drawTraces read, and nothing else.
    in.insert (in.end(), { (float) p.kickMarker, p.kickMarkerX, (float) p.drawable, (float) (int) p.view,
                           p.settings.heightZoom, p.settings.bassZoom, editor.scopeKickPeak, editor.scopeBassPeak,
                           (float) p.frameCount, (float) p.cells.size() });
    // The index mapping in double precision, split so no bit is lost.
    for (const double v : { p.startIndex, p.endIndex, p.d, p.axis.windowFrames })
    {
        const auto high = (float) v;
        in.push_back (high);
        in.push_back ((float) (v - (double) high));
    }

    for (const auto& cell : p.cells)
    {
        in.push_back ((float) cell.measured);
        in.push_back (cell.errorDeg);
    }

    for (const auto& f : frames)
    {
        in.push_back (f.kickAligned);
        in.push_back (f.bassAligned);
        in.push_back (f.bassDry);
    }
    return in;
}

void Editor::paintScope (juce::Graphics& g)
{
    const auto p = planScope (*this);
    paintScopeBase (g, scopeBaseOf (p));
    paintScopePlot (g, p);
    paintScopeReadouts (g, p);
}

void Editor::paintScopePlot (juce::Graphics& g, const ScopePicture& p)
{
    const float H = ScopePicture::plotHeight;

    if (p.kickMarker)
    {
        g.setColour (Palette::warning.withAlpha (0.55f));
        g.drawVerticalLine (juce::roundToInt (p.kickMarkerX), ScopePicture::plotY, ScopePicture::plotY + H - 6.0f);
    }

    if (p.drawable)
    {
        drawLane (g, p);

        if (p.view != WaveformView::phaseDelta)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (juce::Rectangle<int> (43, 148, 1062, 213));
            drawTraces (g, p, *this);
        }
    }
}

void Editor::paintScopeReadouts (juce::Graphics& g, const ScopePicture& p)
{
    drawUiText (g, p.modeWord, { 177.0f, 91.0f, 104.0f, 23.0f }, 14.0f, p.follow ? Palette::accent : Palette::textSecondary,
                juce::Justification::centredLeft, juce::Font::bold);
    drawUiText (g, p.correctionText, { 177.0f, 115.0f, 104.0f, 21.0f }, 13.0f, Palette::textSecondary, juce::Justification::centredLeft);
    drawUiText (g, p.infoLine, { 44.0f, 115.0f, 130.0f, 21.0f }, 12.0f, Palette::textSecondary, juce::Justification::centredLeft);

    const auto& r = p.readouts;
    drawErrorValue (g, 857.0f, r.hasBefore, r.before, Palette::textPrimary);
    drawErrorValue (g, 985.0f, r.hasResidual, r.residual,
                    phaseErrorColour (std::abs (r.residual), Palette::textSecondary, r.hasResidual));

    if (! p.drawable)
        drawUiText (g, p.plotMessage, plotArea, 15.0f, Palette::textSecondary, juce::Justification::centred);

    drawUiText (g, verdictText (p.verdict), { 594.0f, 398.0f, 163.0f, 25.0f }, 14.0f, verdictColour (p.verdict),
                juce::Justification::centred, juce::Font::bold);
}
} // namespace Quillon
