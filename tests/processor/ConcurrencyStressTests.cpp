// Every thread the plug-in has, busy at once: an audio thread playing kicks and
// bass with automation, the analysis thread measuring them, and the message
// thread saving and restoring state, publishing curves, pressing Analyze,
// asking for a new pitch search and ticking an open editor. Run in the
// ThreadSanitizer build this is the check that the exchanges between them are
// race-free; in any build it checks that nothing breaks while they overlap.
// LUMO_STRESS_SECONDS sets how long it runs (3 s unless told).

#include "ProcessorFixture.h"
#include "shell/JuceCompat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>


using namespace Quillon;
using namespace Quillon::test;

TEST (ConcurrencyStress, AudioAnalysisAndMessageThreadsTogether)
{
    const double seconds = std::getenv ("LUMO_STRESS_SECONDS") != nullptr ? std::atof (std::getenv ("LUMO_STRESS_SECONDS")) : 3.0;
    const double rate = 48000.0;
    const int blockSize = 256;

    Processor p;
    p.prepareToPlay (rate, blockSize);
    const int latency = p.getLatencySamples();
    setParam (p, "follow", 1.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 }, latencyChanges { 0 };

    auto audioSide = std::thread ([&] {
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);
        const char* automated[] = { "shift", "depth", "threshold", "attack", "release", "invert", "rotation",
                                    "mix", "followMode", "lookahead", "frequency" };
        int64_t n = 0;

        for (int block = 0; ! stop; ++block)
        {
            if (block % 8 == 0)
                p.parameters.getParameter (automated[(block / 8) % 11])->setValueNotifyingHost (random.nextFloat());

            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const auto t = (int) (n % 24000);
                const float kick = t < 4000 ? 0.8f * std::exp (-(float) t / 1500.0f) * std::sin ((float) t * 0.0079f) : 0.0f;
                const float bass = 0.3f * std::sin ((float) n * 0.0072f);
                buffer.setSample (0, i, bass);
                buffer.setSample (1, i, bass);
                buffer.setSample (2, i, kick);
                buffer.setSample (3, i, kick);
            }

            if (block % 50 == 0)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                    {
                        ++nonFiniteBlocks;
                        c = 2;
                        break;
                    }

            if (p.getLatencySamples() != latency)
                ++latencyChanges;
            ++blocks;
        }
    });

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        EXPECT_NE (editor, nullptr);
        auto* ticking = dynamic_cast<juce::Timer*> (editor.get());

        juce::MemoryBlock state;
        p.getStateInformation (state);
        juce::Random random (5);

        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
        {
            auto c = p.getCurve();
            c.active = (i % 3) != 0;
            c.pointCount = 3;
            c.points[0] = { 0.0f, 1.0f, random.nextFloat() * 2.0f - 1.0f };
            c.points[1] = { 0.2f + 0.6f * random.nextFloat(), random.nextFloat(), 0.0f };
            c.points[2] = { 1.0f, 0.0f, 0.0f };
            c.rebuildShape();
            p.setCurve (c);

            if (i % 3 == 0)
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                p.setStateInformation (state.getData(), (int) state.getSize());
                state = saved;
            }
            if (i % 4 == 0)
                p.analyzeNow();
            if (i % 9 == 0)
                p.requestPitchRedetect();
            if (i % 2 == 0)
                setParam (p, "follow", (i / 2) % 5 == 0 ? 0.0f : 1.0f);
            if (ticking != nullptr)
                ticking->timerCallback();
            if (editor != nullptr && i % 11 == 0)
                editor->createComponentSnapshot (editor->getLocalBounds());
            for (int m = 0; m < 100 && dispatchNextPendingMessage(); ++m)
            {
            }
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        stop = true;
        audioSide.join();
    }

    EXPECT_GT (blocks.load(), 20);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_EQ (latencyChanges.load(), 0);

    // After the storm the state still round-trips: what was saved restores to itself.
    stopAnalysis (p);
    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    p.setStateInformation (first.getData(), (int) first.getSize());
    p.getStateInformation (second);
    EXPECT_TRUE (first == second);
    p.releaseResources();
}
