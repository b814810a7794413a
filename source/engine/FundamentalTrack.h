#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace Quillon
{
// The bass fundamental the analysis found (0 Hz while none is), and where its
// search starts. Re-detect and a restored state start the search again under
// the lock; the analysis publishes what it found only if no restart raced it.
class FundamentalTrack
{
public:
    // Any thread.
    float hz() const noexcept { return bassFundamentalHz.load(); }
    const std::atomic<float>& published() const noexcept { return bassFundamentalHz; }
    uint64_t searchStart() const noexcept { return pitchSearchStart.load(); }
    int32_t generation() const noexcept { return pitchGeneration.load(); }

    // The message thread: the search starts again from capture position
    // `writePos`, with `storedHz` (0 for none) as the fundamental until then.
    void restartFrom (uint64_t writePos, float storedHz) noexcept
    {
        const juce::SpinLock::ScopedLockType hold (pitchLock);
        pitchSearchStart = writePos;
        ++pitchGeneration;
        bassFundamentalHz = storedHz;
    }

    // The analysis thread: `found` becomes the fundamental if the search that
    // found it is still the current one and none was found meanwhile.
    bool adoptFound (int32_t searchGeneration, float found) noexcept
    {
        const juce::SpinLock::ScopedLockType hold (pitchLock);
        if (pitchGeneration.load() != searchGeneration || bassFundamentalHz.load() != 0.0f)
            return false;
        bassFundamentalHz = found;
        return true;
    }

    // While the audio and analysis threads are stopped: the capture starts
    // again from position 0.
    void rewind() noexcept { pitchSearchStart = 0; }

private:
    std::atomic<float> bassFundamentalHz { 0.0f };
    std::atomic<uint64_t> pitchSearchStart { 0 };
    std::atomic<int32_t> pitchGeneration { 0 };
    juce::SpinLock pitchLock;
};
} // namespace Quillon
