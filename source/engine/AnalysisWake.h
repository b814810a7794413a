#pragma once

#include <atomic>
#include <memory>

namespace Quillon
{
// Wakes the analysis thread from the audio thread without a lock: `signal`
// is one atomic exchange and, only when the sleeper has not been woken yet,
// one semaphore post, which never blocks. (A juce::WaitableEvent takes a mutex
// to signal, and the audio thread must never wait on one.)
class AnalysisWake
{
public:
    AnalysisWake();
    ~AnalysisWake();

    AnalysisWake (const AnalysisWake&) = delete;
    AnalysisWake& operator= (const AnalysisWake&) = delete;

    // Any thread, real-time safe.
    void signal() noexcept;

    // The analysis thread: sleeps until the next signal, or returns at once
    // if one arrived since the last wait.
    void wait() noexcept;

private:
    struct Semaphore;
    std::unique_ptr<Semaphore> semaphore;
    std::atomic<bool> pending { false };
};
} // namespace Quillon
