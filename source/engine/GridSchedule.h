#pragma once

#include "BlockMeters.h"

#include <array>
#include <cstdint>

namespace Quillon
{
// The host's transport at the first sample of a block, as plain values: the
// plug-in shell reads them from the host's play head.
struct HostTransport
{
    bool hasTempo = false;    // the host gave both a tempo and a position in quarter notes
    bool playing = false;
    double bpm = 0.0;
    double ppqPosition = 0.0; // quarter notes from the song's start, at the block's first input sample
};

// Where the grid's steps fall: "rate" and "gridOffset" as their choice
// indices, "timing" in milliseconds.
struct GridPlacement
{
    int rate = 1;
    int noteOffset = 0;
    float fineOffsetMs = 0.0f;
};

// When the host's tempo grid starts the ducking envelope. A step is a time on
// the song's timeline; the host plays our output a latency earlier than we
// make it, so a step heard at a beat must start the envelope `latency` samples
// after the input sample at that beat. The schedule keeps the starts that fall
// into a later block until then.
//
// Audio thread only, after prepare(); it never allocates.
class GridSchedule
{
public:
    // Quarter notes per step for "rate" 1/2, 1/4, 1/8, 1/16, and per "gridOffset" 0, 1/8, 1/4, 1/2.
    static double stepQuarters (int rate) noexcept;
    static double offsetQuarters (int noteOffset) noexcept;

    // The tempo is usable: finite and within what any host plays.
    static bool usableTempo (const HostTransport& t) noexcept;

    static GridStatus statusOf (const HostTransport& t) noexcept;

    // Milliseconds per step at the transport's tempo (0 without a usable tempo).
    static double stepMs (const HostTransport& t, int rate) noexcept;

    void prepare (double sampleRate, int latencySamples) noexcept;

    // The samples of the next `numSamples` (the transport at the first of
    // them) on which the envelope starts, in increasing order, into `starts`
    // (room for numSamples); returns how many.
    int plan (const HostTransport& t, const GridPlacement& place, int numSamples, int* starts) noexcept;

private:
    static constexpr int maxPending = 64;

    double sampleRate = 48000.0;
    int latency = 0;
    uint64_t now = 0;                       // samples planned since prepare
    std::array<uint64_t, maxPending> pending {}; // starts still ahead, in increasing order
    int pendingCount = 0;
    bool stepFired = false;                 // `lastStep` has started the envelope
    int64_t lastStep = 0;
};
} // namespace Quillon
