#pragma once

#include <atomic>
#include <cstdint>

namespace Quillon
{
// A float the audio thread writes while other threads may read it, with no
// ordering of its own: the ring's write position (released after a frame is
// complete, acquired by readers) orders the frames; this only makes each value
// a whole, defined read. Plain loads and stores on the machines we ship on.
class RelaxedFloat
{
public:
    constexpr RelaxedFloat (float initial = 0.0f) noexcept : value (initial) {}
    RelaxedFloat (const RelaxedFloat& other) noexcept : value ((float) other) {}
    RelaxedFloat& operator= (const RelaxedFloat& other) noexcept { return *this = (float) other; }
    RelaxedFloat& operator= (float v) noexcept
    {
        value.store (v, std::memory_order_relaxed);
        return *this;
    }
    operator float() const noexcept { return value.load (std::memory_order_relaxed); }

private:
    std::atomic<float> value;
};

static_assert (sizeof (RelaxedFloat) == sizeof (float), "a capture value is one float");

// One capture frame, written by the audio thread every `decimation` samples.
// A reader that falls more than the ring behind sees newer values in old
// frames, which every reader accepts; it never sees a torn value.
struct alignas (32) CaptureSlot
{
    RelaxedFloat kickAligned = 0.0f;
    RelaxedFloat bassDry = 0.0f;
    RelaxedFloat bassAligned = 0.0f;
    RelaxedFloat kickPeak = 0.0f;
    RelaxedFloat bassOut = 0.0f;
    RelaxedFloat curvePhase = -1.0f;
    RelaxedFloat kickIn = 0.0f;
    RelaxedFloat bassIn = 0.0f;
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
