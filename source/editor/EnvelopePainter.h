#pragma once

// The audio backdrop of the envelope editor: which captured frames are shown
// under the curve, and the level lanes drawn from them.

#include "core/CaptureTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace Quillon
{
// The stretch of frames [first, last] the backdrop shows. With an active
// envelope it is one run of the envelope (frames whose curvePhase climbs from
// 0 towards 1); found = false when there is none to show.
struct EnvelopeRun
{
    bool found = false;
    int first = 0;
    int last = 0;
};

// The latest envelope run among frames[0..count). While that run is still
// under way (below 0.98), the complete run before it is shown instead, when
// there is one (ended above 0.97, started below 0.01 and lasted within 5 % of
// envelopeFrames), so the user sees the whole envelope rather than its head.
EnvelopeRun findEnvelopeRun (const std::vector<ScopeSample>& frames, int envelopeFrames);

// Lane levels over frames [first, last] of one signal: |x| capped at 1, a
// peak follower with a 30 ms release, then a centred moving average over
// +-9 ms (at least one frame each side), cut at both ends.
std::vector<float> backdropLane (const std::vector<ScopeSample>& frames, float ScopeSample::*signal,
                                 int first, int last, float captureRate);

class Editor;

// The level lanes under the curve, worked out from the capture before
// anything is drawn: the frames of the run shown, where each sits and each
// lane's level there.
struct EnvelopeBackdrop
{
    bool shown = false;       // false: no backdrop at all
    std::vector<float> xs;    // editor x of each frame shown
    bool kickOn = false, bassInOn = false, bassOutOn = false;
    std::vector<float> kick, bassIn, bassOut; // levels scaled to 0..1, for the lanes that are on
    float marker = -1.0f;     // the envelope position, drawn within 0..1

    // True when the lanes would come out the same (the marker is not part of them).
    bool sameLanes (const EnvelopeBackdrop& other) const;
};

EnvelopeBackdrop planEnvelopeBackdrop (const Editor& editor);

// The lanes (fills, edges and the overlap bands), all inside the well, then
// what is drawn over them: the centre line, the lane labels and the marker.
void paintBackdropLanes (juce::Graphics& g, const EnvelopeBackdrop& backdrop);
void paintBackdropOverlay (juce::Graphics& g, const EnvelopeBackdrop& backdrop);

// The band's base, which changes only with Snap: the card, title, hints,
// well and grid. Editor::paintEnvelopePanel paints it under the live part
// (Editor::paintEnvelopeLive); the editor keeps it in a layer.
void paintEnvelopeBase (juce::Graphics& g, bool snapLines);
} // namespace Quillon
