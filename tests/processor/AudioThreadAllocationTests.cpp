// Counts heap allocations made on the thread that runs processBlock, and the
// calls there that can block: taking a mutex, waiting on a condition or a
// semaphore, sleeping, reading, writing, polling. Replacing the global
// allocation functions and those library calls in the test binary is what lets
// us prove the audio path allocates nothing and never waits once prepared.

#include "ProcessorFixture.h"
#include "SteadyPlayHead.h"
#include "shell/JuceCompat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__) && ! defined(__SANITIZE_THREAD__)
 // ThreadSanitizer watches these calls itself; replacing them would blind it.
 #define LUMO_COUNT_BLOCKING_CALLS 1
 #include <dlfcn.h>
 #include <poll.h>
 #include <pthread.h>
 #include <semaphore.h>
 #include <time.h>
 #include <unistd.h>
#endif


namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocationsOnCountedThread { 0 };

void* allocate (std::size_t size)
{
    if (countingThisThread)
        ++allocationsOnCountedThread;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Over-aligned blocks come from plain malloc, with the block's own start kept
// just below the aligned address (std::aligned_alloc is not there on Windows,
// and _aligned_malloc is not there elsewhere).
void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingThisThread)
        ++allocationsOnCountedThread;
    const auto a = std::max ((std::size_t) alignment, alignof (void*));
    if (void* raw = std::malloc (size + a + sizeof (void*)))
    {
        const auto start = reinterpret_cast<std::uintptr_t> (raw) + sizeof (void*);
        auto* aligned = reinterpret_cast<void**> ((start + a - 1) & ~(std::uintptr_t) (a - 1));
        aligned[-1] = raw;
        return aligned;
    }
    throw std::bad_alloc();
}

void freeAligned (void* p) noexcept
{
    if (p != nullptr)
        std::free (static_cast<void**> (p)[-1]);
}
} // namespace

#if LUMO_COUNT_BLOCKING_CALLS
namespace
{
thread_local bool countingBlockingCalls = false;
std::atomic<int> blockingCallsOnCountedThread { 0 };

// The library's own function, found once; our definitions below come first.
template <typename Fn>
Fn realFunction (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

void noteBlockingCall() noexcept
{
    if (countingBlockingCalls)
        ++blockingCallsOnCountedThread;
}
} // namespace

#define LUMO_FORWARD(ret, name, params, args)                                          \
    extern "C" ret name params                                                         \
    {                                                                                  \
        static const auto real = realFunction<ret (*) params> (#name);                 \
        noteBlockingCall();                                                            \
        return real args;                                                              \
    }

LUMO_FORWARD (int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
LUMO_FORWARD (int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
LUMO_FORWARD (int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
LUMO_FORWARD (int, sem_wait, (sem_t * s), (s))
LUMO_FORWARD (int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
LUMO_FORWARD (int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
LUMO_FORWARD (int, clock_nanosleep, (clockid_t c, int f, const struct timespec* t, struct timespec* r), (c, f, t, r))
LUMO_FORWARD (int, usleep, (useconds_t u), (u))
LUMO_FORWARD (ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
LUMO_FORWARD (ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
LUMO_FORWARD (int, poll, (struct pollfd * f, nfds_t n, int t), (f, n, t))
#undef LUMO_FORWARD
#endif

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }

using namespace Quillon;
using namespace Quillon::test;

TEST (AudioThread, AllocatesNothingAfterPrepare)
{
    Processor p;
    // A host playing at 120 BPM: the grid trigger runs on it.
    Host::SteadyPlayHead head (120.0, 0.0, 48000.0);
    p.setPlayHead (&head);
    setParam (p, "lowBand", 1.0f);
    setParam (p, "trigger", 1.0f);
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    // The low band and the grid trigger start on, with the host playing; they
    // are automated along with the rest.
    const char* automated[] = { "shift", "depth", "threshold", "attack", "release", "invert", "rotation", "mix",
                                "follow", "followMode", "lookahead", "frequency", "rate", "gridOffset", "timing",
                                "length", "lowBand", "trigger" };
    constexpr int automatedCount = (int) std::size (automated);

    bool sawAllocation = false;
    std::atomic<bool> audioDone { false };
    auto audioSide = std::thread ([&] {
        int64_t n = 0;
        for (int block = 0; block < 10000; ++block)
        {
            // Parameter moves from the host arrive on the audio thread too.
            auto* param = p.parameters.getParameter (automated[block % automatedCount]);
            const float normalised = random.nextFloat();

            countingThisThread = true;
            param->setValueNotifyingHost (normalised);
            for (int i = 0; i < 512; ++i, ++n)
            {
                const float kick = (n % 24000) < 600 ? 0.8f * std::sin ((float) n * 0.008f) : 0.0f;
                const float bass = 0.3f * std::sin ((float) n * 0.0072f);
                buffer.setSample (0, i, bass);
                buffer.setSample (1, i, bass);
                buffer.setSample (2, i, kick);
                buffer.setSample (3, i, kick);
            }
#if LUMO_COUNT_BLOCKING_CALLS
            // The host's own parameter hand-over above locks inside the
            // framework; from here on everything is ours.
            countingBlockingCalls = true;
#endif
            head.moveTo (n - 512);
            p.processBlock (buffer, midi);
            if ((block % 97) == 0)
                p.processBlockBypassed (buffer, midi);
#if LUMO_COUNT_BLOCKING_CALLS
            countingBlockingCalls = false;
#endif
            countingThisThread = false;

            if (allocationsOnCountedThread.load() > 0 && ! sawAllocation)
                sawAllocation = true;
        }
        audioDone = true;
    });

    // Meanwhile this (the message) thread does what a session does around a
    // playing plug-in: the editor is open and ticking, curves are published,
    // the project is saved and reloaded, Analyze is pressed, the bass pitch is
    // searched again.
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        EXPECT_NE (editor, nullptr);
        auto* ticking = dynamic_cast<juce::Timer*> (editor.get());
        EXPECT_NE (ticking, nullptr);

        juce::MemoryBlock state;
        p.getStateInformation (state);

        for (int i = 0; ! audioDone; ++i)
        {
            auto c = p.getCurve();
            c.active = (i % 2) == 0;
            c.pointCount = 2;
            c.points[0] = { 0.0f, 1.0f, (float) (i % 3) * 0.5f - 0.5f };
            c.points[1] = { 1.0f, 0.0f, 0.0f };
            c.rebuildShape();
            p.setCurve (c);

            if (i % 5 == 0)
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                p.setStateInformation (state.getData(), (int) state.getSize());
                state = saved;
            }
            if (i % 7 == 0)
                p.analyzeNow();
            if (i % 29 == 0)
                p.requestPitchRedetect();
            if (ticking != nullptr)
                ticking->timerCallback();
            if (i % 13 == 0 && editor != nullptr)
                editor->createComponentSnapshot (editor->getLocalBounds());
            for (int m = 0; m < 100 && dispatchNextPendingMessage(); ++m)
            {
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
    audioSide.join();

    EXPECT_EQ (allocationsOnCountedThread.load(), 0);
#if LUMO_COUNT_BLOCKING_CALLS
    EXPECT_EQ (blockingCallsOnCountedThread.load(), 0);
#endif
    p.releaseResources();
    p.setPlayHead (nullptr);

    // The hook itself works: an allocation on a counted thread is seen.
    countingThisThread = true;
    auto* probe = new int (3);
    countingThisThread = false;
    delete probe;
    EXPECT_EQ (allocationsOnCountedThread.load(), 1);

#if LUMO_COUNT_BLOCKING_CALLS
    // And so does the one for blocking calls: a mutex and a sleep are seen.
    {
        std::mutex m;
        countingBlockingCalls = true;
        m.lock();
        m.unlock();
        std::this_thread::sleep_for (std::chrono::microseconds (1));
        countingBlockingCalls = false;
        EXPECT_EQ (blockingCallsOnCountedThread.load(), 2);
    }
#endif
}

#if LUMO_COUNT_BLOCKING_CALLS
// Switching "follow" on from the audio thread (host automation arrives there)
// raises lookahead in the host's automation too. Handing that to the message
// thread must not lock or call the system on the audio thread.
TEST (AudioThread, FollowSwitchedOnThereHandsTheLookaheadRaiseOverWithoutBlocking)
{
    Processor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_LT (p.parameters.getRawParameterValue ("lookahead")->load(), 0.5f);

    int blockingCalls = -1;
    std::thread audioSide ([&] {
        const int before = blockingCallsOnCountedThread.load();
        countingBlockingCalls = true;
        p.parameterChanged ("follow", 1.0f);
        countingBlockingCalls = false;
        blockingCalls = blockingCallsOnCountedThread.load() - before;
    });
    audioSide.join();
    EXPECT_EQ (blockingCalls, 0);

    // The message thread raises it as soon as its queue runs.
    for (int i = 0; i < 200 && p.parameters.getRawParameterValue ("lookahead")->load() < 0.5f; ++i)
    {
        while (dispatchNextPendingMessage())
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_GE (p.parameters.getRawParameterValue ("lookahead")->load(), 0.5f);
    p.releaseResources();
}
#endif
