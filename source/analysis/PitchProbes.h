#pragma once

#include "core/CaptureTypes.h"

#include <cstdint>

namespace Quillon
{
// The editor's two pitch readouts, worked out on every scope tick from the
// capture: the pitch of the latest kick and the note the bass is playing now.
// Each is a plan step (which frames to copy, if any) and an analysis step over
// the frames copyCapture handed back, so the editor stays a thin caller and
// the behaviour can be exercised without a processor.

// A stretch of capture positions [start, end) to copy; wanted = false means
// nothing is to be done this tick.
struct CaptureSpan
{
    bool wanted = false;
    uint64_t start = 0;
    uint64_t end = 0;
};

//==============================================================================
// The kick probe follows one kick at a time and re-reads its body as more of
// it arrives, until the next kick closes it.
struct KickPitchProbe
{
    int64_t onset = -1;          // the kick being read; -1 while none is held in the capture
    int64_t analysedLength = 0;  // frames of that kick analysed so far
    uint64_t lastWritePos = 0;   // write position seen at the previous tick
    float kickPitchHz = 0.0f;    // 0 = no pitch found (or no kick)
};

// The youngest onset the probe may look at: a kick needs about 95 ms of body
// before there is anything to read.
uint64_t kickProbeMinAge (float captureRate) noexcept;

// onset: findOnsetBefore (status, kickProbeMinAge (rate), ...), -1 for none.
// nextOnset: the onset after it if one has arrived since (status.lastOnset
// serves: onsets are further apart than the minimum age), else anything <= onset.
CaptureSpan planKickPitchProbe (KickPitchProbe& probe, int64_t onset, int64_t nextOnset,
                                uint64_t writePos, float captureRate) noexcept;

// After copyCapture (status, span.start, span.end, frames) returned copiedStart.
// A copy that no longer reaches back to the onset is ignored.
void probeKickPitch (KickPitchProbe& probe, const CaptureSpan& span, uint64_t copiedStart,
                     const ScopeSample* frames, int count, float captureRate) noexcept;

//==============================================================================
// The live bass readout: glides within a note, but only moves to another note
// once two estimates in a row name it, and lets go after 1.5 s without a pitch.
struct BassPitchTracker
{
    float bassPitchHz = 0.0f;                // 0 = none known
    float candidateHz = 0.0f;                // the previous estimate, 0 = none
    double lastRunSeconds = -1.0e9;          // clock of the last run (never)
    double lastSuccessSeconds = -1.0e9;      // clock of the last estimate with a pitch (never)
};

// nowSeconds is any monotonic clock in seconds. Takes the run time when it runs.
CaptureSpan planBassPitchTrack (BassPitchTracker& tracker, double nowSeconds, uint64_t writePos,
                                float captureRate) noexcept;

// After copyCapture (status, span.start, span.end, frames) for a wanted span.
void trackBassPitch (BassPitchTracker& tracker, double nowSeconds, const ScopeSample* frames,
                     int count, float captureRate) noexcept;
} // namespace Quillon
