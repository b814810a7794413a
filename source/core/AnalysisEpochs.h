#pragma once

#include <atomic>
#include <cstdint>

namespace Quillon
{
// How the analysis thread tells stale work from current work. The epoch moves
// on whenever what a measurement depends on changes (follow switched, a note
// found or searched again, a kick window too short to check, a new state); the
// state generation moves on only with a restored state. The analysis reads
// both before a measurement and publishes nothing if either has moved since.
class AnalysisEpochs
{
public:
    int32_t epoch() const noexcept { return epochCount.load(); }
    int32_t stateGeneration() const noexcept { return generationCount.load(); }

    // Any thread.
    void moveOn() noexcept { ++epochCount; }
    // The message thread, restoring a state.
    void newState() noexcept { ++generationCount; }

private:
    std::atomic<int32_t> epochCount { 0 };
    std::atomic<int32_t> generationCount { 0 };
};
} // namespace Quillon
