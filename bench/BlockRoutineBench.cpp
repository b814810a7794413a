// The block routine, Processor::processBlock, under the heaviest ordinary load:
// stereo bass and kick at 48 kHz, a kick every half second, lookahead on, an
// active ducking curve, a rotation at the bass note and a crossfade running
// nearly all the time (the shift moves every block, so each fade is followed
// by the next). Target on the development machine: at least 500 times faster
// than real time on one core at 512-sample blocks, and so with the low band
// on and the host's grid starting the envelope at 120 BPM in sixteenths.
// "x_realtime" is seconds of audio processed per second of CPU time.

#include "ProcessorFixture.h"
#include "SteadyPlayHead.h"

#include <benchmark/benchmark.h>

#include <alloca.h>

using namespace Quillon;

namespace
{
constexpr double rate = 48000.0;

void runBlockRoutine (benchmark::State& state, int blockSize, bool bassMidSilent, bool lowBandOnTheGrid = false, int stackShift = -1)
{
    juce::ScopedJuceInitialiser_GUI juce;

    Processor p;
    // A host playing at 120 BPM.
    Host::SteadyPlayHead head (120.0, 0.0, rate);
    if (lowBandOnTheGrid)
    {
        p.setPlayHead (&head);
        test::setParam (p, "lowBand", 1.0f);
        test::setParam (p, "trigger", 1.0f);
        test::setParam (p, "rate", 3.0f);
    }
    p.prepareToPlay (rate, blockSize);
    test::setParam (p, "lookahead", 1.0f);
    test::setParam (p, "rotation", 75.0f);
    test::setParam (p, "depth", 12.0f);
    auto c = p.getCurve();
    c.setDefaultPoints();
    c.active = true;
    p.setCurve (c);

    // One second of input, played round and round.
    const int loop = (int) rate;
    juce::AudioBuffer<float> source (4, loop);
    for (int i = 0; i < loop; ++i)
    {
        const double t = std::fmod ((double) i / rate, 0.5);
        const auto kick = (float) (0.8 * std::exp (-t / 0.06) * std::sin (juce::MathConstants<double>::twoPi * 52.0 * t));
        const auto bass = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * (double) i / rate));
        // Left and right differ, as a real bass's do, and share their mid, so
        // the bass note is found. With the right channel the left one upside
        // down the mid is silent, no note is ever found and the audio thread
        // wakes the analysis thread to look again every 16 ms.
        source.setSample (0, i, bass);
        source.setSample (1, i, bassMidSilent ? -bass : 0.8f * bass);
        source.setSample (2, i, kick);
        source.setSample (3, i, kick);
    }

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    auto* shift = p.parameters.getParameter ("shift");
    int position = 0, block = 0;
    juce::int64 played = 0;

    auto play = [&]
    {
        for (auto _ : state)
        {
            for (int ch = 0; ch < 4; ++ch)
                buffer.copyFrom (ch, 0, source, ch, position, blockSize);
            position = (position + blockSize) % (loop - blockSize);

            shift->setValueNotifyingHost ((block++ & 1) != 0 ? 0.55f : 0.45f);
            p.processBlock (buffer, midi);
            head.moveTo (played += blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        }
    };

    if (stackShift < 0)
    {
        play();
    }
    else
    {
        // The routine's stack moved down by this much against the processor's
        // buffers, as a host's audio thread puts it anywhere.
        char* const below = (char*) alloca ((size_t) stackShift + 16);
        benchmark::DoNotOptimize (below);
        play();
    }

    const double audioSeconds = (double) state.iterations() * blockSize / rate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["target_x"] = blockSize == 512 && ! bassMidSilent ? 500 : 0;
    test::stopAnalysis (p);
    p.setPlayHead (nullptr);
}

void blockRoutine (benchmark::State& state)
{
    runBlockRoutine (state, (int) state.range (0), false);
}

// The same with the routine's stack moved against the processor's buffers.
// Where the two fall against each other decides whether stores and loads 4 KB
// apart wait on each other, and with it the figure above by up to 2 %; code
// that only moves the stack (a member added anywhere) moves it too. These
// four lie where most places do; compare builds on them.
void blockRoutineStackMoved (benchmark::State& state)
{
    runBlockRoutine (state, (int) state.range (0), false, false, (int) state.range (1));
}

// The same with the bass note still being looked for (no target: the figure
// shows what the wake-ups cost).
void blockRoutineWhileTheBassNoteIsSought (benchmark::State& state)
{
    runBlockRoutine (state, (int) state.range (0), true);
}
} // namespace

// The low band on and the grid running.
void blockRoutineLowBandOnTheGrid (benchmark::State& state)
{
    runBlockRoutine (state, (int) state.range (0), false, true);
}

BENCHMARK (blockRoutine)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (blockRoutineStackMoved)->ArgsProduct ({ { 512 }, { 0, 1024, 2048, 3072 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (blockRoutineLowBandOnTheGrid)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (blockRoutineWhileTheBassNoteIsSought)->Arg (512)->Unit (benchmark::kMicrosecond);
