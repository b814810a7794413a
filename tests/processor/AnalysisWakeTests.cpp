// The audio thread's lock-free wake-up of the analysis thread, on the
// operating system's own semaphore (a different one on Linux, Windows and
// macOS, so each build runs its own branch here).

#include "engine/AnalysisWake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Quillon;
using namespace std::chrono_literals;

namespace
{
// Runs wait() on a thread of its own; `woken` says whether it has returned.
struct Sleeper
{
    explicit Sleeper (AnalysisWake& w) : wake (w), thread ([this] { wake.wait(); woken = true; }) {}
    ~Sleeper()
    {
        // A sleeper a failed check left asleep is let go, so the test ends.
        if (! woken)
            wake.signal();
        thread.join();
    }

    bool wokenWithin (std::chrono::milliseconds limit)
    {
        for (auto waited = 0ms; waited < limit && ! woken; waited += 1ms)
            std::this_thread::sleep_for (1ms);
        return woken;
    }

    AnalysisWake& wake;
    std::atomic<bool> woken { false };
    std::thread thread;
};
} // namespace

TEST (AnalysisWake, SleepsUntilSignalledAndSignalsBeforeTheSleepAreNotLost)
{
    AnalysisWake wake;

    // A signal sent while nobody sleeps is kept: the next wait returns at once.
    wake.signal();
    {
        Sleeper s (wake);
        EXPECT_TRUE (s.wokenWithin (2000ms));
    }

    // With nothing posted it sleeps, and one signal from another thread wakes it.
    {
        Sleeper s (wake);
        EXPECT_FALSE (s.wokenWithin (50ms)) << "returned with nothing signalled";
        wake.signal();
        EXPECT_TRUE (s.wokenWithin (2000ms));
    }

    // Many signals before a wait are one wake-up, not a backlog of them: the
    // wait after it sleeps again.
    for (int i = 0; i < 100; ++i)
        wake.signal();
    {
        Sleeper s (wake);
        EXPECT_TRUE (s.wokenWithin (2000ms));
    }
    {
        Sleeper s (wake);
        EXPECT_FALSE (s.wokenWithin (50ms)) << "a second wake-up was left over from the burst";
        wake.signal();
        EXPECT_TRUE (s.wokenWithin (2000ms));
    }
}

// The analysis loop's own pattern: work is published, then signalled; the
// sleeper wakes, takes everything published so far, and sleeps again. No
// publication may be slept through, however the two threads interleave.
TEST (AnalysisWake, NoWorkIsSleptThroughUnderAStorm)
{
    AnalysisWake wake;
    std::atomic<int> published { 0 };
    std::atomic<bool> stop { false };
    std::atomic<int> taken { 0 };
    constexpr int rounds = 20000;

    std::thread consumer ([&] {
        while (! stop.load())
        {
            wake.wait();
            taken = published.load();
        }
    });

    for (int i = 1; i <= rounds; ++i)
    {
        published.store (i);
        wake.signal();
        if (i % 64 == 0)
            std::this_thread::yield();
    }

    // The last publication must be seen without any further signal.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (1ms);
        if (taken == rounds)
            break;
    }
    stop = true;
    wake.signal();
    consumer.join();
    EXPECT_EQ (taken, rounds);
}
