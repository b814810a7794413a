#pragma once

#include <cstdint>

namespace Quillon
{
// One capture frame, written by the audio thread every `decimation` samples.
struct alignas (32) CaptureSlot
{
    float kickAligned = 0.0f;
    float bassDry = 0.0f;
    float bassAligned = 0.0f;
    float kickPeak = 0.0f;
    float bassOut = 0.0f;
    float curvePhase = -1.0f;
    float kickIn = 0.0f;
    float bassIn = 0.0f;
};

static_assert (sizeof (CaptureSlot) == 32, "a capture frame is eight floats");

// The part of a capture frame the scope and the measurements work on.
struct ScopeSample
{
    float kickAligned = 0.0f;
    float bassDry = 0.0f;
    float bassAligned = 0.0f;
    float bassOut = 0.0f;
    float curvePhase = -1.0f;
};

// Write position, latest onset, rate and kick duration, read together.
struct CaptureStatus
{
    uint64_t writePos = 0;
    int64_t lastOnset = -1;
    float captureRate = 4000.0f;
    float kickDurationMs = 0.0f;
};

struct ScopeSettings
{
    float timeZoom = 1.0f;
    float heightZoom = 1.0f;
    float bassZoom = 1.0f;
    bool kickSync = true;
};

constexpr int captureRingSize = 16384;
constexpr int captureReadSpan = 15360; // readers stay this far behind the writer at most
} // namespace Quillon
