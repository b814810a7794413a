// Counts heap allocations made on the thread that runs processBlock. Replacing
// the global allocation functions in the test binary is what lets us prove the
// audio path allocates nothing once prepared.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace juce
{
// JUCE's own step of its message loop (the tests run no loop of their own).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingThisThread)
        ++allocationsOnCountedThread;
    const auto a = (std::size_t) alignment;
    if (void* p = std::aligned_alloc (a, ((size + a - 1) / a) * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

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
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

using namespace Quillon;
using namespace Quillon::test;

TEST (AudioThread, AllocatesNothingAfterPrepare)
{
    Processor p;
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    const char* automated[] = { "shift", "depth", "threshold", "attack", "release", "invert", "rotation", "mix",
                                "follow", "followMode", "lookahead", "frequency" };

    bool sawAllocation = false;
    std::atomic<bool> audioDone { false };
    auto audioSide = std::thread ([&] {
        int64_t n = 0;
        for (int block = 0; block < 10000; ++block)
        {
            // Parameter moves from the host arrive on the audio thread too.
            auto* param = p.parameters.getParameter (automated[block % 12]);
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
            p.processBlock (buffer, midi);
            if ((block % 97) == 0)
                p.processBlockBypassed (buffer, midi);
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
            for (int m = 0; m < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++m)
            {
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
    audioSide.join();

    EXPECT_EQ (allocationsOnCountedThread.load(), 0);
    p.releaseResources();

    // The hook itself works: an allocation on a counted thread is seen.
    countingThisThread = true;
    auto* probe = new int (3);
    countingThisThread = false;
    delete probe;
    EXPECT_EQ (allocationsOnCountedThread.load(), 1);
}
