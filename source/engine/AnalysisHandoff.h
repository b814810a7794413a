#pragma once

#include "AnalysisWake.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace Quillon
{
// Work handed from the audio thread to the analysis thread: a wake-up that
// never blocks the poster, and tickets, so that an offline render can wait
// for the analysis of what its block just posted.
class AnalysisHandoff
{
public:
    // The audio thread: posts work and wakes the analysis; returns its ticket.
    uint64_t postWork() noexcept
    {
        const auto ticket = ++analysisWorkPosted;
        analysisWake.signal();
        return ticket;
    }

    // Any thread, real-time safe: wakes the analysis without posting work.
    void signal() noexcept { analysisWake.signal(); }

    // Rendering offline, the host pushes blocks as fast as it can; the
    // corrections a render ends up with must not depend on that speed, so the
    // block waits (briefly) for the analysis of what it just posted.
    void waitForPass (uint64_t ticket) noexcept
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 100;
        while (analysisWorkDone.load() < ticket)
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                return;
            analysisPassFinished.wait ((int) (deadline - now));
        }
    }

    // Any thread: waits up to `milliseconds` for the analysis to finish a pass.
    bool waitForPassFinished (int milliseconds) { return analysisPassFinished.wait (milliseconds); }

    // The analysis thread: sleeps until woken, reads the work posted so far,
    // and says when a pass over it is done.
    void waitForWork() noexcept { analysisWake.wait(); }
    uint64_t postedSoFar() const noexcept { return analysisWorkPosted.load(); }
    void finishPass (uint64_t seen) noexcept
    {
        analysisWorkDone = seen;
        analysisPassFinished.signal();
    }

private:
    AnalysisWake analysisWake;
    std::atomic<uint64_t> analysisWorkPosted { 0 };
    std::atomic<uint64_t> analysisWorkDone { 0 };
    juce::WaitableEvent analysisPassFinished;
};
} // namespace Quillon
