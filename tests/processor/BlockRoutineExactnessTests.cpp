// The block routine against the plain engine of tests/dsp/ReferenceEngine.h run
// one sample at a time with the same settings: the output, the meters, the
// envelope position, every capture frame and every onset the routine records
// must carry the same bits, whatever the block sizes, buses and bypass.

#include "ProcessorFixture.h"
#include "Signals.h"

#include "../dsp/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
// Stricter than ==, which calls 0.0f and -0.0f equal and a NaN unequal to itself. Comparing bytes
// tells the two zeros apart and accepts a NaN that has the same payload on both sides.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

using Set = juce::AudioChannelSet;

// One scenario. The test calls setup after the buses are set and before prepareToPlay, then
// perBlock ahead of each block. A case that leaves out the last two members runs with steady
// settings and never bypassed.
struct RoutineCase
{
    const char* name;
    double rate;
    Set main, kick;
    std::vector<int> blockSizes; // taken in turn
    int blocks;
    std::function<void (Processor&)> setup;
    std::function<void (Processor&, int block)> perBlock = [] (Processor&, int) {};
    std::function<bool (int block)> bypassedAt = [] (int) { return false; };
};

EnvelopeCurve defaultCurve()
{
    EnvelopeCurve c;
    c.setDefaultPoints();
    c.active = true;
    return c;
}

// The cases differ in sample rate, bus layout, block size and what changes while audio runs.
// Changes depend on the block index alone, so a failure named by its block can be repeated
// exactly.
std::vector<RoutineCase> routineCases()
{
    std::vector<RoutineCase> all;
    // The shift moves every block through three values, so that fades also follow
    // one another straight away.
    all.push_back ({ "stereo, 512-sample blocks, shift moving every block", 48000.0, Set::stereo(), Set::stereo(), { 512 }, 190,
                     [] (Processor& p) {
                         // The shift set before each block runs -1.2, 0, 1.2 and then jumps back
                         // to -1.2. At 48 kHz, 1.2 ms is 57.6 samples, so the delay is not a whole
                         // number of samples.
                         setParam (p, "lookahead", 1.0f);
                         setParam (p, "rotation", 75.0f);
                         setParam (p, "depth", 12.0f);
                         p.setCurve (defaultCurve());
                     },
                     [] (Processor& p, int b) { setParam (p, "shift", (float) (b % 3) * 1.2f - 1.2f); } });
    // The sizes include an empty block and one of 1000 samples, above the 512 given to
    // prepareToPlay. Bypass holds for 9 blocks out of 27, starting at block 9. As there are nine
    // sizes, each bypassed stretch goes through all of them once.
    all.push_back ({ "stereo, odd block sizes, bypass, mix and invert moving", 48000.0, Set::stereo(), Set::stereo(),
                     { 1, 7, 333, 64, 0, 1000, 128, 2, 511 }, 260,
                     [] (Processor& p) {
                         setParam (p, "depth", 10.0f);
                         setParam (p, "rotation", 45.0f);
                         setParam (p, "threshold", -40.0f);
                     },
                     [] (Processor& p, int b) {
                         // Swings between 0 and 100, so both ends of the mix are approached as
                         // well as the middle.
                         setParam (p, "mix", 50.0f + 50.0f * (float) std::sin (b * 0.1));
                         if (b % 40 == 10)
                             setParam (p, "invert", (b / 40) % 2 == 0 ? 1.0f : 0.0f);
                         // Installs a preset at blocks 5, 65, 125, 185 and 245. The one at block
                         // 125 is inactive, since 125 / 60 is 2, so the run also covers turning
                         // the curve off and on again.
                         if (b % 60 == 5)
                         {
                             auto c = makePresetCurve ((b / 60) % 10);
                             c.active = (b / 60) % 3 != 2;
                             p.setCurve (c);
                         }
                     },
                     [] (int b) { return (b / 9) % 3 == 1; } });
    all.push_back ({ "mono bass and kick at 44.1 kHz", 44100.0, Set::mono(), Set::mono(), { 256 }, 300,
                     [] (Processor& p) {
                         setParam (p, "depth", 18.0f);
                         setParam (p, "rotation", 30.0f);
                         setParam (p, "shift", 3.3f);
                         setParam (p, "attack", 0.3f);
                     },
                     [] (Processor& p, int b) {
                         // Block 120 starts at sample 30720, about 0.70 s in, between the kicks at
                         // 0.45 s and 0.90 s. The shift jumps by 10.3 ms there in one step.
                         if (b == 120)
                             setParam (p, "shift", -7.0f);
                     } });
    // With the kick bus disabled the kick channel count is 0, so the reference is fed silence and
    // no onset may be recorded.
    all.push_back ({ "stereo bass without a kick at 96 kHz", 96000.0, Set::stereo(), Set::disabled(), { 480 }, 200,
                     [] (Processor& p) {
                         setParam (p, "rotation", 100.0f);
                         setParam (p, "frequency", 80.0f);
                         setParam (p, "depth", 6.0f);
                     } });
    // Lookahead is on for blocks 0 to 24, off for 25 to 49, and so on. With two sizes taken in
    // turn, an odd run of 25 makes the switches fall on 37-sample and 100-sample blocks
    // alternately.
    all.push_back ({ "mono bass, stereo kick, lookahead switching", 22050.0, Set::mono(), Set::stereo(), { 100, 37 }, 400,
                     [] (Processor& p) {
                         setParam (p, "depth", 24.0f);
                         setParam (p, "release", 300.0f);
                         p.setCurve (defaultCurve());
                     },
                     [] (Processor& p, int b) { setParam (p, "lookahead", (b / 25) % 2 == 0 ? 1.0f : 0.0f); } });
    return all;
}

// Depends only on the absolute sample position, so the test can compute the input again after
// processBlock has overwritten the buffer. The channels differ in pitch, level and phase, so
// swapped channels would not match.
float bassAt (int64_t n, int channel, double rate)
{
    const double t = (double) n / rate;
    return channel == 0 ? (float) (0.3 * std::sin (2.0 * 3.14159265358979 * 55.0 * t))
                        : (float) (0.25 * std::sin (2.0 * 3.14159265358979 * 57.0 * t + 0.4));
}

float kickAt (int64_t n, int channel, double rate)
{
    const double t = std::fmod ((double) n / rate, 0.45);
    const double level = channel == 0 ? 0.8 : 0.6;
    return (float) (level * std::exp (-t / 0.06) * std::sin (2.0 * 3.14159265358979 * 52.0 * t));
}
} // namespace

// Runs processor and reference in step, comparing after each block. An ASSERT ends the whole test,
// since one differing sample would leave later comparisons meaningless.
TEST (BlockRoutineExactness, MatchesTheReferenceEngineSampleBySample)
{
    for (const auto& c : routineCases())
    {
        SCOPED_TRACE (c.name);
        Processor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.main);
        layout.inputBuses.add (c.kick);
        layout.outputBuses.add (c.main);
        ASSERT_TRUE (p.setBusesLayout (layout));
        c.setup (p);
        p.prepareToPlay (c.rate, 512);
        stopAnalysis (p);

        ReferenceEngine ref;
        ref.prepare (c.rate, p.makeEngineSettings());
        EnvelopeCurve installed = p.getCurve();
        ref.installCurve (installed);

        const int mainChannels = c.main.size(), kickChannels = c.kick.size();
        const int decimation = p.captureRing().getDecimation();
        // These running values live outside the block loop because a capture frame may begin in
        // one block and end in another, and the meter decays across blocks.
        float meter = 0.0f, slotPeak = 0.0f;
        int phase = 0;
        uint64_t frame = 0;
        std::vector<uint64_t> onsets;
        juce::MidiBuffer midi;
        int64_t position = 0;

        for (int b = 0; b < c.blocks; ++b)
        {
            // Must come before the settings and the curve are read for the reference, or it would
            // lag the processor by a block.
            c.perBlock (p, b);
            ref.setSettings (p.makeEngineSettings());
            // The routine starts its first block on that block's own settings.
            if (position == 0 && c.blockSizes[(size_t) b % c.blockSizes.size()] > 0)
                ref.startOnSettings();
            // The reference gets a curve again only when its active flag or shape has changed, not
            // on each block.
            const EnvelopeCurve now = p.getCurve();
            if (now.active != installed.active || now.shape != installed.shape)
            {
                installed = now;
                ref.installCurve (installed);
            }

            const int n = c.blockSizes[(size_t) b % c.blockSizes.size()];
            // Main channels come first and kick channels after them, in one buffer that is also
            // the output.
            juce::AudioBuffer<float> buffer (mainChannels + kickChannels, n);
            for (int i = 0; i < n; ++i)
            {
                for (int ch = 0; ch < mainChannels; ++ch)
                    buffer.setSample (ch, i, bassAt (position + i, ch, c.rate));
                for (int ch = 0; ch < kickChannels; ++ch)
                    buffer.setSample (mainChannels + ch, i, kickAt (position + i, ch, c.rate));
            }

            const bool bypassed = c.bypassedAt (b);
            if (bypassed)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            // Start values for this block alone. An empty block leaves them as they are, so the
            // processor must then publish a reduction of 0 and an envelope position of -1.
            float maxReduction = 0.0f, curvePhase = -1.0f;
            for (int i = 0; i < n; ++i)
            {
                const float bassLeft = bassAt (position + i, 0, c.rate);
                const float bassRight = mainChannels == 2 ? bassAt (position + i, 1, c.rate) : bassLeft;
                const float kickLeft = kickChannels > 0 ? kickAt (position + i, 0, c.rate) : 0.0f;
                // A mono kick stands for both sides, which makes its mean equal to the sample
                // itself.
                const float kickRight = kickChannels == 2 ? kickAt (position + i, 1, c.rate) : kickLeft;
                const auto f = ref.processSample (bassLeft, bassRight, (kickLeft + kickRight) * 0.5f,
                                                  std::max (std::abs (kickLeft), std::abs (kickRight)), bypassed);

                const std::string where = "block " + std::to_string (b) + ", sample " + std::to_string (i);
                ASSERT_TRUE (sameBits (buffer.getSample (0, i), f.outLeft)) << where;
                if (mainChannels == 2)
                {
                    ASSERT_TRUE (sameBits (buffer.getSample (1, i), f.outRight)) << where;
                }

                // The old level decays before the new peak is compared, so a peak enters the meter
                // undiminished. The decay factor is taken from the routine, so its value is not
                // checked here.
                meter = std::max (meter * p.blockRoutine().getKickMeterDecay(), f.kickPeakAligned);
                slotPeak = std::max (slotPeak, f.kickPeakAligned);
                // Reduction is counted as positive decibels: a gain of -6 dB gives 6, and a gain
                // above 0 dB leaves the value at 0.
                maxReduction = std::max (maxReduction, -f.gainDb);
                curvePhase = f.curvePhase;

                if (f.kickOnset)
                    onsets.push_back (frame * 65536u + ((uint64_t) (decimation - 1 - phase) * 65536u) / (uint64_t) decimation);

                // A frame is complete after as many samples as the decimation factor. Its slot
                // must hold the values of its last sample, except kickPeak, which is the largest
                // peak over the whole frame.
                if (++phase == decimation)
                {
                    const auto& slot = p.captureRing().at (frame);
                    ASSERT_TRUE (sameBits (slot.kickAligned, f.kickAligned)) << where;
                    ASSERT_TRUE (sameBits (slot.bassDry, f.bassDry)) << where;
                    ASSERT_TRUE (sameBits (slot.bassAligned, f.bassAligned)) << where;
                    ASSERT_TRUE (sameBits (slot.bassOut, f.bassOut)) << where;
                    ASSERT_TRUE (sameBits (slot.kickIn, f.kickIn)) << where;
                    ASSERT_TRUE (sameBits (slot.bassIn, f.bassIn)) << where;
                    ASSERT_TRUE (sameBits (slot.curvePhase, f.curvePhase)) << where;
                    ASSERT_TRUE (sameBits (slot.kickPeak, slotPeak)) << where;
                    slotPeak = 0.0f;
                    phase = 0;
                    ++frame;
                }
            }

            ASSERT_TRUE (sameBits (p.meterKickLevel.load(), meter)) << "block " << b;
            ASSERT_TRUE (sameBits (p.meterGainReductionDb.load(), maxReduction)) << "block " << b;
            ASSERT_TRUE (sameBits (p.envelopePosition.load(), curvePhase)) << "block " << b;
            // Counts finished frames only; samples of a frame still being filled do not move the
            // write position.
            ASSERT_EQ (p.captureRing().writePos(), frame) << "block " << b;
            position += n;
        }

        // The kicks the routine saw, on the capture time base to a 65536th of a frame.
        ASSERT_EQ ((size_t) p.captureRing().nextOnsetEntry(), onsets.size() % 64);
        // The ring keeps the last 64 onsets. After 70, for example, entries 6 to 69 are compared,
        // and onset 64 is found in place 0.
        for (size_t k = onsets.size() > 64 ? onsets.size() - 64 : 0; k < onsets.size(); ++k)
            EXPECT_EQ (p.captureRing().onsetEntry (k % 64), onsets[k]) << "onset " << k;
        // Also demands at least one onset wherever there is a kick, so the loop above cannot pass
        // by having nothing to compare.
        EXPECT_EQ (onsets.empty(), kickChannels == 0);

        p.releaseResources();
    }
}
