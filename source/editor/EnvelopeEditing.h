#pragma once

// Editing the ducking envelope, on the message thread: the mouse edits in the
// well, undo, From Kick's wait for a kick, Clear, the interpolation, the
// presets and the curve files. Every edit goes to the processor at once (the
// engine picks the curve up at its next block); the editor then refreshes its
// controls and models from what the processor holds.

#include "EnvelopeModel.h"
#include "engine/EnvelopeCurve.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quillon
{
class Processor;

// How close a new or dragged point may come to a neighbour: a quarter of the
// gap, at most 0.004 of the envelope (under 2 ms), so that times never collide.
float insertionMargin (float lo, float hi) noexcept;

// The first point (in index order) whose marker lies within the hit radius of
// the editor position, or -1.
int hitTestEnvelope (const EnvelopeCurve& curve, juce::Point<float> position) noexcept;

// The index s of the segment (points s - 1, s) that holds time t: t lies in
// (points[s - 1].time, points[s].time], or in the first segment at t = 0.
int segmentAt (const EnvelopeCurve& curve, float t) noexcept;
// Where a curve chosen under `chosen` is written: the file itself when it
// already carries the ".lvcurve" extension (in any case), else a sibling named
// after the whole chosen name with ".lvcurve" added ("pump.txt" becomes
// "pump.txt.lvcurve"), so a saved curve can always be found by Load.
juce::File curveSaveTarget (const juce::File& chosen);

class EnvelopeEditing
{
public:
    explicit EnvelopeEditing (Processor& p) : processor (p) {}

    // A press, drag and release in editor coordinates. `snap` is the Snap button.
    void mouseDown (juce::Point<float> position, const juce::ModifierKeys& mods, bool snap);
    void mouseDrag (juce::Point<float> position, bool snap);
    void mouseUp();

    void fromKick();                     // takes the shape of the next kick, or of the one just heard
    void clear();
    void undo();                         // the curve before the last edit, once
    void setInterpolation (bool rounded); // also straightens every bent segment
    void applyPreset (int index);        // index into curvePresets()
    juce::String fileChosen (bool save, const juce::File& chosen); // what the band then reports

    // The tick: From Kick's wait ends once a kick's shape was taken.
    void pollKickShape();

    bool waitingForKick() const noexcept { return waiting; }
    bool canUndo() const noexcept { return undoAvailable; }
    int draggedPoint() const noexcept { return dragPoint; }
    int draggedSegment() const noexcept { return dragSegment; }

private:
    void saveUndo (const EnvelopeCurve& c);
    void commit (EnvelopeCurve c);

    Processor& processor;
    EnvelopeCurve undoCurve;
    bool undoAvailable = false;
    bool waiting = false;

    int dragPoint = -1;
    int dragSegment = -1;
    bool bendDrag = false;
    float dragStartDepth = 0.0f, dragStartBend = 0.0f, dragStartLeft = 0.0f, dragStartRight = 0.0f;
};
} // namespace Quillon
