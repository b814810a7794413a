/*
 * Turns presses, drags, presets and curve files into changes of the processor's one curve. An edit
 * takes a copy of that curve, alters it and sets it back, so nothing here holds a second live
 * curve. A press picks a point or a segment and notes where it started; the drags that follow work
 * from those notes until the release clears them. The undo slot is filled before an edit and not
 * by drags, so one undo takes back a whole gesture. A pending From Kick is dropped by any later
 * edit that sets `waiting` to false, which keeps a late kick from replacing newer work.
 */
#include "EnvelopeEditing.h"

#include "shell/Processor.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
// A flat line at no ducking: what a first click into an empty envelope draws on.
void makeFlat (EnvelopeCurve& c) noexcept
{
    // Slots past pointCount are reset too, because sameCurve compares the whole array and
    // leftovers there would count as a difference.
    c.points = {};
    c.points[0] = { 0.0f, 0.0f, 0.0f };
    c.points[1] = { 1.0f, 0.0f, 0.0f };
    c.pointCount = 2;
}

// Closes the gap by moving later points down one slot. Removing index 1 of 4 moves points 2 and 3
// to 1 and 2 and resets slot 3.
void removePoint (EnvelopeCurve& c, int index) noexcept
{
    for (int i = index; i + 1 < c.pointCount; ++i)
        c.points[(size_t) i] = c.points[(size_t) i + 1];
    --c.pointCount;
    c.points[(size_t) c.pointCount] = {};
}

// Needs a free slot, so callers check pointCount against maxPoints first. The copy runs from the
// end down, since going upwards would overwrite points not yet moved.
void insertPoint (EnvelopeCurve& c, int index, CurvePoint p) noexcept
{
    for (int i = c.pointCount; i > index; --i)
        c.points[(size_t) i] = c.points[(size_t) i - 1];
    c.points[(size_t) index] = p;
    ++c.pointCount;
}
} // namespace

//==============================================================================
float insertionMargin (float lo, float hi) noexcept
{
    // A gap of 0.008 gives 0.002, and from 0.016 on the cap of 0.004 holds. Two margins never take
    // more than half the gap, so room is left between them.
    return std::min ((hi - lo) * 0.25f, 0.004f);
}

int hitTestEnvelope (const EnvelopeCurve& curve, juce::Point<float> position) noexcept
{
    for (int i = 0; i < curve.pointCount; ++i)
    {
        const auto& p = curve.points[(size_t) i];
        if (EnvelopeGeometry::toScreen (p.time, p.depth).getDistanceFrom (position) <= EnvelopeGeometry::hitRadius)
            return i;
    }
    return -1;
}

int segmentAt (const EnvelopeCurve& curve, float t) noexcept
{
    // Starts at 1 so that s - 1 is a valid left end. With points at 0, 0.3 and 1, t = 0.3 gives 1
    // and t = 0.31 gives 2; a time past the last point stays in the last segment.
    int s = 1;
    while (s + 1 < curve.pointCount && t > curve.points[(size_t) s].time)
        ++s;
    return s;
}

juce::File curveSaveTarget (const juce::File& chosen)
{
    if (chosen.hasFileExtension ("lvcurve"))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + ".lvcurve");
}

//==============================================================================
namespace
{
float snapTime (float t, bool snap) noexcept
{
    if (! snap)
        return t;
    return std::round (t * (float) EnvelopeGeometry::snapDivisions) / (float) EnvelopeGeometry::snapDivisions;
}
} // namespace

void EnvelopeEditing::saveUndo (const EnvelopeCurve& c)
{
    undoCurve = c;
    undoAvailable = true;
}

void EnvelopeEditing::commit (EnvelopeCurve c)
{
    // Every edit is heard at once: the engine picks the curve up at its next block.
    c.rebuildShape();
    processor.setCurve (c);
}

//==============================================================================
void EnvelopeEditing::mouseDown (juce::Point<float> position, const juce::ModifierKeys& mods, bool snap)
{
    using namespace EnvelopeGeometry;
    // Only the press is tested against the well; a drag begun inside may leave it, and its values
    // are limited instead.
    if (! EnvelopeGeometry::insideWell (position))
        return;

    auto c = processor.getCurve();
    const int hit = hitTestEnvelope (c, position);

    if (mods.isRightButtonDown())
    {
        // The end points hold the envelope's start and end in place.
        if (c.active && hit > 0 && hit < c.pointCount - 1)
        {
            // Saved only when a point really goes, so a right click elsewhere leaves the undo slot
            // alone.
            saveUndo (c);
            removePoint (c, hit);
            commit (c);
        }
        return;
    }

    if (! mods.isLeftButtonDown())
        return;

    // Taken before the curve is activated or filled in, so undo also brings back an inactive
    // envelope.
    saveUndo (c);
    waiting = false;

    const bool wasInactive = ! c.active;
    if (wasInactive)
    {
        // The copy in c predates this call, so its flag is set by hand; otherwise the commit below
        // would write the curve back as inactive.
        processor.activateCurve();
        c.active = true;
    }
    if (c.pointCount < 2)
        makeFlat (c);

    float t = juce::jlimit (0.0f, 1.0f, timeAt (position.x));
    const float d = juce::jlimit (0.0f, 1.0f, depthAt (position.y));
    const bool alt = mods.isAltDown(), shift = mods.isShiftDown();

    if (hit < 0 && ! alt && ! shift)
        t = snapTime (t, snap);

    // Looked up after snapping, so that the index suits the time the new point will really have.
    const int s = segmentAt (c, t);
    bendDrag = alt;

    if (alt || shift)
    {
        dragSegment = s - 1;
        // The values at the press are kept so that each drag is measured from them and rounding or
        // limiting doesn't add up over many moves.
        dragStartDepth = d;
        dragStartBend = c.points[(size_t) s - 1].bend;
        dragStartLeft = c.points[(size_t) s - 1].depth;
        dragStartRight = c.points[(size_t) s].depth;
        if (wasInactive)
            processor.setCurve (c);
    }
    else if (hit >= 0)
    {
        dragPoint = hit;
        if (wasInactive)
            processor.setCurve (c);
    }
    else if (c.pointCount < EnvelopeCurve::maxPoints)
    {
        // A click right next to an existing point reshapes that point instead
        // of crowding a new one beside it.
        const float lo = c.points[(size_t) s - 1].time, hi = c.points[(size_t) s].time;
        // Between 0.2 and 0.7 the margin is 0.004, so a click at 0.203 only changes the depth of
        // the point at 0.2.
        const float margin = insertionMargin (lo, hi);

        if (t <= lo + margin)
        {
            c.points[(size_t) s - 1].depth = d;
            dragPoint = s - 1;
        }
        else if (t >= hi - margin)
        {
            c.points[(size_t) s].depth = d;
            dragPoint = s;
        }
        else
        {
            // s is the segment's right end, so the new point lands between its ends: 0.7 put into
            // 0, 0.5, 1 gets index 2.
            insertPoint (c, s, { t, d, 0.0f });
            dragPoint = s;
        }
        commit (c);
    }
}

void EnvelopeEditing::mouseDrag (juce::Point<float> position, bool snap)
{
    using namespace EnvelopeGeometry;
    if (dragPoint < 0 && dragSegment < 0)
        return;

    // Read afresh on each move, so the dragged index is checked against the present point count
    // before use.
    auto c = processor.getCurve();
    float t = timeAt (position.x);
    const float d = juce::jlimit (0.0f, 1.0f, depthAt (position.y));

    if (dragPoint >= 0 && dragPoint < c.pointCount)
    {
        auto& point = c.points[(size_t) dragPoint];
        // The two end points change only in depth; their times stay fixed.
        if (dragPoint > 0 && dragPoint < c.pointCount - 1)
        {
            // An inner point stays between its neighbours, never on top of one.
            const float lo = c.points[(size_t) dragPoint - 1].time, hi = c.points[(size_t) dragPoint + 1].time;
            const float margin = insertionMargin (lo, hi);
            t = snapTime (juce::jlimit (0.0f, 1.0f, t), snap);
            // The margins come after the snap, or the grid could put the point on a neighbour.
            // With neighbours at 0.25 and 0.5, a time snapped to 0.5 ends at 0.496.
            t = std::min (t, hi - margin);
            t = std::max (t, lo + margin);
            point.time = t;
        }
        point.depth = d;
    }
    else if (dragSegment >= 0 && dragSegment + 1 < c.pointCount)
    {
        float delta = d - dragStartDepth;
        if (bendDrag)
        {
            // A third of the plot height takes a straight segment to the full bend.
            c.points[(size_t) dragSegment].bend = juce::jlimit (-1.0f, 1.0f, dragStartBend + 3.0f * delta);
        }
        else
        {
            // The segment moves as one and stops when either end reaches 0 or 1.
            delta = std::min (delta, 1.0f - std::max (dragStartLeft, dragStartRight));
            // Ends at 0.2 and 0.7 allow a delta from -0.2 to 0.3, so both shift equally and the
            // slope is kept.
            delta = std::max (delta, -std::min (dragStartLeft, dragStartRight));
            c.points[(size_t) dragSegment].depth = dragStartLeft + delta;
            c.points[(size_t) dragSegment + 1].depth = dragStartRight + delta;
        }
    }
    else
    {
        return;
    }

    commit (c);
}

void EnvelopeEditing::mouseUp()
{
    dragPoint = -1;
    dragSegment = -1;
    bendDrag = false;
}

//==============================================================================
void EnvelopeEditing::fromKick()
{
    saveUndo (processor.getCurve());
    // A false result means no shape was taken yet; pollKickShape then asks again on each tick. The
    // undo slot keeps the curve from before the click.
    waiting = ! processor.captureKickShape();
}

void EnvelopeEditing::clear()
{
    saveUndo (processor.getCurve());
    waiting = false;
    processor.setCurve (EnvelopeCurve {});
}

void EnvelopeEditing::undo()
{
    if (! undoAvailable)
        return;

    // Set without a rebuild, as undoCurve was copied whole from the processor, shape included. The
    // slot is then spent, so a second undo does nothing.
    processor.setCurve (undoCurve);
    undoAvailable = false;
    waiting = false;
}

void EnvelopeEditing::setInterpolation (bool rounded)
{
    auto c = processor.getCurve();

    // Without two points there is no segment to reshape, and returning here keeps the undo slot.
    if (c.pointCount < 2)
        return;

    saveUndo (c);

    for (auto& point : c.points)
        point.bend = 0.0f;

    c.rounded = rounded;
    commit (c);
}

void EnvelopeEditing::pollKickShape()
{
    if (waiting && processor.captureKickShape())
        waiting = false;
}

juce::String EnvelopeEditing::fileChosen (bool save, const juce::File& chosen)
{
    // A cancelled chooser gives an empty File, which yields an empty message and changes nothing.
    if (chosen == juce::File())
        return {};

    if (save)
    {
        const auto target = curveSaveTarget (chosen);

        // The dialog only warned about the name as typed, not about the one
        // with the extension added, so an existing file is never overwritten here.
        if (target != chosen && target.exists())
            return "Name already in use";
        return processor.saveCurveFile (target) ? "Saved" : "Save failed";
    }

    // Copied before loading, because a successful load replaces the curve, and handed to the undo
    // slot only then.
    const auto before = processor.getCurve();
    if (processor.loadCurveFile (chosen))
    {
        saveUndo (before);
        waiting = false;
        return "Loaded";
    }

    // The curve and the undo slot stay exactly as they were.
    return "Invalid curve";
}

void EnvelopeEditing::applyPreset (int index)
{
    const auto& presets = curvePresets();
    if (index < 0 || index >= (int) presets.size())
        return;

    saveUndo (processor.getCurve());
    if (! processor.getCurve().active)
        processor.activateCurve();

    // Read again after the activation above, so that the copy carries the active state into the
    // commit.
    auto c = processor.getCurve();
    const auto& preset = presets[(size_t) index];
    c.points = {};
    for (int i = 0; i < preset.pointCount; ++i)
        c.points[(size_t) i] = { preset.times[i], preset.depths[i], 0.0f };
    c.pointCount = preset.pointCount;
    c.rounded = index >= 3; // the presets from "Rounded Dip" on
    waiting = false;

    commit (c);
}
} // namespace Quillon
