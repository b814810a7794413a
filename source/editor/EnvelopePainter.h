#pragma once

// The audio backdrop of the envelope editor: which captured frames are shown
// under the curve, and the level lanes drawn from them.

#include "shell/CaptureTypes.h"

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
} // namespace Quillon
