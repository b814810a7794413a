#pragma once

#include "core/CaptureTypes.h"

#include <cstdint>

namespace Quillon
{
// The two bass pitch estimators and the long-term fundamental search.
//
// Everything here works on capture-rate signals (about 4 kHz), never throws,
// never allocates and never logs: "no pitch" is a frequency of 0.

// Callers of estimateWindowPitch always ask for this range.
constexpr float windowPitchMinHz = 30.0f;
constexpr float windowPitchMaxHz = 180.0f;

// detectFundamental only ever reports a frequency in this range; it is also the
// range a saved fundamental must lie in to be trusted on load.
constexpr float fundamentalMinHz = 24.0f;
constexpr float fundamentalMaxHz = 180.0f;

//==============================================================================
// YIN over one short window, for the questions "does the bass have a pitch
// here, and which note is it": the phase measurement's gate, the Follow Modes'
// note of a kick, the editor's live bass readout.
// Returns the frequency in Hz, or 0 when the window has no clear period.
float estimateWindowPitch (const float* x, int n, float rate, float fminHz, float fmaxHz) noexcept;

// The same over one channel of a capture read-out (e.g. &ScopeSample::bassDry).
float estimateWindowPitch (const ScopeSample* frames, int n, float ScopeSample::*channel,
                           float rate, float fminHz, float fmaxHz) noexcept;

// The pitch of a note over a window that may hold its attack: YIN over the
// whole window, or else over its second half. A slapped or picked note is
// noise for its first tens of milliseconds, and a synth note may still be
// sweeping; a window that starts on one has the note's pitch once the attack
// is over. A chord or noise has none in either. The half sees periods up to a
// third of the window only, so on a short window a low note can be named by
// its octave, or not at all.
float estimateSettledPitch (const float* x, int n, float rate, float fminHz, float fmaxHz) noexcept;

// The careful detector: autocorrelation with octave protection, periodicity and
// stability checks, a fine fractional period and a spectral test of the
// fundamental. It looks at the end of the signal (after skipping the first
// 18 ms and trimming a quiet tail), so a kick's click does not count.
// Returns a frequency in [24, 180] Hz, or 0.
float detectFundamental (const float* x, int n, float rate) noexcept;

// The same over one channel of a capture read-out (e.g. &ScopeSample::kickAligned).
float detectFundamental (const ScopeSample* frames, int n, float ScopeSample::*channel, float rate) noexcept;

// MIDI note number of a frequency: round (12 log2 (hz / 440) + 69), halves away
// from zero (middle C = 60 = C4). Returns -1 when hz is not a positive number.
int midiNoteNumber (float hz) noexcept;

//==============================================================================
// The long-term fundamental search of the analysis thread.
//
// It slides a 132 ms window over bassDry in 20 ms hops and stops as soon as two
// neighbouring windows agree within 12 cents. Only the analysis thread owns
// this state; a fresh one starts with every run of the thread.
struct FundamentalSearch
{
    uint64_t anchor = 0;            // capture position just past the next window; 0 = not started
    float previousEstimate = 0.0f;  // estimate of the window one hop back, 0 = none
    int32_t searchGeneration = 0;   // pitchGeneration this search was started for
};

// What the search needs to know about the shared state at this wake-up.
struct FundamentalSearchInput
{
    uint64_t writePos = 0;      // captureWritePos read at this wake-up
    uint64_t searchStart = 0;   // pitchSearchStart: older audio is never searched
    int32_t generation = 0;     // pitchGeneration: a change restarts the search
    float captureRate = 4000.0f;
};

// One step of the search: runs every window whose data is complete below
// writePos. Reads bassDry of ring entries p mod captureRingSize, and never more
// than 15360 frames (plus one window) behind writePos.
// Returns the agreed fundamental in Hz, which the caller publishes if no
// restart raced it (search.searchGeneration still equals pitchGeneration), or 0
// when there is nothing to publish yet.
float stepFundamentalSearch (FundamentalSearch& search, const FundamentalSearchInput& input,
                             const CaptureSlot* ring) noexcept;
} // namespace Quillon
