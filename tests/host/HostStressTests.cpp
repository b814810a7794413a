// The bundle as hosts really drive it: every sample rate we ship for, block
// sizes from one sample to 4096 and ragged ones (zero-sample blocks included),
// mono and stereo bass, the kick bus absent, disabled, mono or stereo, prepare
// and release again and again, every parameter automated at random and bypass
// switched on and off. In every run the output stays finite, the latency stays
// what we report, and bypass is the input delayed by exactly that latency.
//
// The table pairs each rate, block size and layout with a few others rather
// than all with all, so the whole suite stays a matter of seconds.

#include "HostSupport.h"

#include <cmath>
#include <vector>

using namespace HostTest;

namespace
{
enum class Kick { absent, disabled, mono, stereo };
constexpr int raggedBlocks = -1; // a random size per block, 0 included

struct StressRun
{
    double rate;
    int blockSize;
    int bassChannels;
    Kick kick;
};

const char* kickName (Kick k)
{
    switch (k)
    {
        case Kick::absent: return "absent";
        case Kick::disabled: return "disabled";
        case Kick::mono: return "mono";
        case Kick::stereo: return "stereo";
    }
    return "";
}

// Bass: a low sine with a little noise; kick: a falling thump four times a second.
float bassAt (int64_t n, double rate, int channel)
{
    const double t = (double) n / rate;
    const auto noise = (float) ((((uint32_t) n * 2654435761u + (uint32_t) channel * 40503u) >> 9) & 1023) / 1023.0f - 0.5f;
    return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t)) + 0.05f * noise;
}

float kickAt (int64_t n, double rate)
{
    const double t = std::fmod ((double) n / rate, 0.25);
    return (float) (0.9 * std::exp (-t / 0.03) * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 * t + 2.0 * (1.0 - std::exp (-t / 0.02)))));
}
} // namespace

TEST (HostStress, RatesBlockSizesLayoutsAutomationAndBypass)
{
    const StressRun table[] = {
        { 22050.0, 1, 1, Kick::stereo },       { 22050.0, 4096, 2, Kick::disabled },
        { 44100.0, 7, 2, Kick::absent },       { 44100.0, raggedBlocks, 1, Kick::mono },
        { 48000.0, 64, 2, Kick::stereo },      { 48000.0, 512, 1, Kick::disabled },
        { 88200.0, raggedBlocks, 2, Kick::mono }, { 88200.0, 7, 1, Kick::stereo },
        { 96000.0, 4096, 1, Kick::absent },    { 96000.0, 64, 2, Kick::mono },
        { 192000.0, 512, 2, Kick::absent },    { 192000.0, raggedBlocks, 2, Kick::stereo },
        { 22050.0, raggedBlocks, 2, Kick::disabled }, { 192000.0, 1, 1, Kick::mono },
    };

    juce::Random random (20261221);

    for (const auto& run : table)
    {
        SCOPED_TRACE (juce::String (run.rate) + " Hz, blocks of " + juce::String (run.blockSize) + ", "
                      + juce::String (run.bassChannels) + " bass channels, kick " + kickName (run.kick));

        // "Absent" is a host that never touches the kick bus: the plug-in as loaded.
        auto host = loadLumo (run.rate, 512);
        ASSERT_NE (host, nullptr);
        if (run.kick != Kick::absent)
        {
            const int kickChannels = run.kick == Kick::disabled ? 0 : (run.kick == Kick::mono ? 1 : 2);
            ASSERT_TRUE (host->setLayout (run.bassChannels, kickChannels));
        }
        else if (run.bassChannels != host->mainChannels())
        {
            auto layout = host->instance().getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (run.bassChannels);
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (run.bassChannels);
            ASSERT_TRUE (host->instance().setBusesLayout (layout));
        }

        const int mains = host->mainChannels();
        const int sides = host->sidechainChannels();
        ASSERT_EQ (mains, run.bassChannels);
        const int maxBlock = run.blockSize == raggedBlocks ? 700 : run.blockSize;
        const int expectedLatency = (int) std::ceil (run.rate * 0.012);
        const auto ids = host->parameterIds();
        ASSERT_EQ (ids.size(), 23);

        // Prepare, play, release; three times, each time from a fresh start.
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            host->setNonRealtime (cycle == 1);
            host->prepare (run.rate, maxBlock);
            ASSERT_EQ (host->latencySamples(), expectedLatency);

            const int64_t total = std::max<int64_t> ((int64_t) (run.rate * 0.12), 6 * (int64_t) maxBlock);
            std::vector<std::vector<float>> input ((size_t) mains);
            juce::AudioBuffer<float> buffer (mains + sides, maxBlock);
            int64_t nonFinite = 0, bypassMismatches = 0, bypassedSamples = 0, latencyChanges = 0;
            bool bypassed = false;

            for (int64_t done = 0; done < total;)
            {
                int n = run.blockSize;
                if (run.blockSize == raggedBlocks)
                    n = random.nextInt (8) == 0 ? 0 : random.nextInt (maxBlock + 1);
                n = (int) std::min<int64_t> (n, total - done);

                for (int k = 0; k < 3; ++k)
                    host->setParameterNormalised (ids[random.nextInt (ids.size())], random.nextFloat());
                if (random.nextInt (3) == 0)
                    bypassed = ! bypassed;

                buffer.setSize (mains + sides, n, false, false, true);
                for (int i = 0; i < n; ++i)
                {
                    for (int c = 0; c < mains; ++c)
                    {
                        const float x = bassAt (done + i, run.rate, c);
                        input[(size_t) c].push_back (x);
                        buffer.setSample (c, i, x);
                    }
                    for (int c = 0; c < sides; ++c)
                        buffer.setSample (mains + c, i, kickAt (done + i, run.rate));
                }

                host->processBlock (buffer, bypassed);

                for (int c = 0; c < mains; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const float y = buffer.getSample (c, i);
                        nonFinite += std::isfinite (y) ? 0 : 1;

                        if (bypassed)
                        {
                            const int64_t from = done + i - expectedLatency;
                            const float expected = from >= 0 ? input[(size_t) c][(size_t) from] : 0.0f;
                            bypassMismatches += y != expected ? 1 : 0;
                            ++bypassedSamples;
                        }
                    }

                latencyChanges += host->latencySamples() != expectedLatency ? 1 : 0;
                done += n;
            }

            EXPECT_EQ (nonFinite, 0) << "cycle " << cycle;
            EXPECT_EQ (latencyChanges, 0) << "cycle " << cycle;
            EXPECT_EQ (bypassMismatches, 0) << "cycle " << cycle << ", of " << bypassedSamples << " bypassed samples";
            host->release();
        }
    }
}
