#pragma once

#include "core/CaptureTypes.h"

#include <cstdint>
#include <vector>

namespace Quillon
{
// The phase of the bass against the kick at one frequency, from a
// Hann-windowed single-bin Fourier sum of each. Cheap enough for every scope
// cell and every kick, and narrow enough to ignore what the kick's click and
// the bass's harmonics do.
struct FocusPhase
{
    float angleDeg = 0.0f; // -180..180, bass phase minus kick phase; > 0 = the bass leads
    float weight = 0.0f;   // > 0 when both signals hold a fair share of their energy at the focus
};

// Weighted RMS phase error over a kick window, of the dry and of the aligned
// bass, and whether the aligned bass's phase wanders across the kick.
struct KickWindowErrors
{
    float beforeRms = 0.0f;      // degrees
    float residualRms = 0.0f;    // degrees
    float beforeWeight = 0.0f;
    float residualWeight = 0.0f;
    bool drifting = false;
};

// Which bass signal of a frame a phase is taken of.
enum class BassChannel : int
{
    dry = 1,    // bassDry
    aligned = 2 // bassAligned
};

//==============================================================================
// Plain arrays: count samples each.
FocusPhase focusPhase (const float* kick, const float* bass, int count, float rate, float focusHz) noexcept;
KickWindowErrors kickWindowErrors (const float* kick, const float* bassDry, const float* bassAligned,
                                   int count, float rate, float focusHz) noexcept;

//==============================================================================
// Editor scope buffers: frame i of the stretch is frames[firstIndex + i]. A
// stretch that runs past the end of the buffer is cut short there.
FocusPhase focusPhase (const std::vector<ScopeSample>& frames, int firstIndex, int count,
                       float rate, float focusHz, BassChannel channel) noexcept;
FocusPhase localPhaseError (int count, float rate, float focusHz,
                            const std::vector<ScopeSample>& frames, int firstIndex) noexcept;
KickWindowErrors kickWindowErrors (int count, float rate, float focusHz,
                                   const std::vector<ScopeSample>& frames, int firstIndex) noexcept;

//==============================================================================
// The capture ring (captureRingSize frames): frame i of the stretch is the
// frame of capture position firstPosition + i. The caller keeps the stretch
// complete and recent enough that it is not being overwritten.
FocusPhase focusPhase (const CaptureSlot* ring, uint64_t firstPosition, int count,
                       float rate, float focusHz, BassChannel channel) noexcept;
FocusPhase localPhaseError (int count, float rate, float focusHz,
                            const CaptureSlot* ring, uint64_t firstPosition) noexcept;
KickWindowErrors kickWindowErrors (int count, float rate, float focusHz,
                                   const CaptureSlot* ring, uint64_t firstPosition) noexcept;
} // namespace Quillon
