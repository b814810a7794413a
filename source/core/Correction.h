#pragma once

#include <cstdint>

namespace Quillon
{
// The "follow mode" parameter's choices, in its order.
enum FollowMode : int { holdMode = 0, beatMode = 1, noteMode = 2 };

// A (shift, rotation) pair as the correction logic passes it around.
struct Correction
{
    float shiftMs = 0.0f;
    float rotationDeg = 0.0f;
    bool operator== (const Correction& o) const noexcept { return shiftMs == o.shiftMs && rotationDeg == o.rotationDeg; }
};

// A correction on its way to the audio thread.
struct PendingCorrection
{
    float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 55.0f;
    bool valid = false, afterKick = false, manual = false;
};

// The automatic correction the audio thread plays, and the capture position
// from which it first played.
struct AppliedCorrection
{
    float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 55.0f;
    uint64_t appliedAt = 0;
};

// What the editor shows as the correction: the one in force, or one waiting
// to be (a preview).
struct DisplayedCorrection
{
    float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 55.0f;
    bool preview = false, automatic = false;
};
} // namespace Quillon
