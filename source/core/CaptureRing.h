#pragma once

#include "CaptureTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quillon
{
class CaptureWriter;

// The capture: one frame every `decimation` samples of what the engine heard
// and played, the position the next frame goes to, and where the last kicks
// began. Only a CaptureWriter changes it, and only the block routine holds
// one; the analysis thread and the editor read it lock-free through the
// functions here, staying at most captureReadSpan frames behind the writer.
class CaptureRing
{
public:
    static constexpr int onsetHistorySize = 64;

    CaptureRing();

    CaptureRing (const CaptureRing&) = delete;
    CaptureRing& operator= (const CaptureRing&) = delete;

    uint64_t writePos() const noexcept { return captureWritePos.load(); }
    float rate() const noexcept { return captureRate.load(); }
    int32_t getDecimation() const noexcept { return decimation; }

    const CaptureSlot& at (uint64_t position) const noexcept { return slots[(size_t) (position % captureRingSize)]; }
    // The whole ring, for the routines that read it by position modulo captureRingSize.
    const CaptureSlot* data() const noexcept { return slots.get(); }

    // Frames [start, end) as seen at `writePos`, clamped to what is still there;
    // returns the position of the first frame copied.
    uint64_t copyCapture (uint64_t writePos, uint64_t start, uint64_t end, std::vector<ScopeSample>& frames) const;

    // A kick window with 32 ms of the capture before it (zeros before position
    // 0). Returns the length of that pre-roll, or -1, leaving `frames` alone,
    // when the window is not complete yet or no longer all there.
    int copyWithPreRoll (int64_t start, int32_t length, std::vector<ScopeSample>& frames) const;

    // The newest recorded onset at least `minAge` frames old and still in the
    // capture; its position to a 65536th of a frame goes to `precise`. -1 and
    // -1.0 when there is none.
    int64_t findOnsetBefore (uint64_t writePos, uint64_t minAge, double& precise) const noexcept;

    // The onset history itself: 16.16 fixed-point frame positions, ~0 for an
    // empty entry, and the entry the next onset goes to.
    uint64_t onsetEntry (int index) const noexcept { return kickOnsetHistory[index].load(); }
    int nextOnsetEntry() const noexcept { return kickOnsetHistoryNext.load(); }

    static constexpr uint64_t noOnset = ~uint64_t (0);

private:
    friend class CaptureWriter;

    std::unique_ptr<CaptureSlot[]> slots;
    std::atomic<uint64_t> captureWritePos { 0 };
    std::atomic<float> captureRate { 4000.0f };
    int32_t decimation = 1; // set while nothing else runs
    std::atomic<uint64_t> kickOnsetHistory[onsetHistorySize];
    std::atomic<int32_t> kickOnsetHistoryNext { 0 };
};

// The one side that writes the capture: the audio thread's, held by the block
// routine.
class CaptureWriter
{
public:
    explicit CaptureWriter (CaptureRing& written) noexcept : target (written) {}

    const CaptureRing& ring() const noexcept { return target; }

    // While the audio and analysis threads are stopped.
    void setFormat (int32_t samplesPerFrame, float rate) noexcept;
    void reset() noexcept;

    CaptureSlot& slot (uint64_t position) noexcept { return target.slots[(size_t) (position % captureRingSize)]; }
    // An onset at `entry` (16.16 fixed point), over the oldest one.
    void recordOnset (uint64_t entry) noexcept;
    // Every frame below `writePos` is complete.
    void publish (uint64_t writePos) noexcept { target.captureWritePos = writePos; }

private:
    CaptureRing& target;
};
} // namespace Quillon
