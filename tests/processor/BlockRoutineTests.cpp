/*
 * Places synthetic kicks on exact capture frames and checks what the audio routine publishes,
 * often one frame before a deadline and again on it. kickSampleFor turns a capture frame into an
 * input sample, bursts builds the signal, and runToFrame advances the processor until that many
 * frames are written. Results are read from the capture ring, the kick mailbox and the exchanges
 * for corrections and curves. Prepared stops the analysis by default, so the tests themselves post
 * corrections and take requests. Parameters must be set before the run reaches the kick they are
 * meant to affect.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double rate48k = 48000.0;
// 576 samples are 12 ms, or 48 capture frames.
constexpr int latency48k = 576;
// Gives 4000 capture frames per second, so a frame lasts 0.25 ms. The frame counts below convert
// with this.
constexpr int decimation48k = 12;

// A flat burst: its onset, loudness and end land on known capture frames.
std::function<float (int64_t)> bursts (std::vector<int64_t> starts, int64_t length, float level = 0.5f)
{
    // Captures by value because the function outlives this call. A burst covers s up to but not
    // including s + length, and overlapping bursts do not add up.
    return [starts, length, level] (int64_t n) {
        for (auto s : starts)
            if (n >= s && n < s + length)
                return level;
        return 0.0f;
    };
}

// The input sample whose onset the engine reports on capture frame `frame`,
// `phase` samples into that frame (the engine sees the kick `latency` later).
int64_t kickSampleFor (int64_t frame, int phase = 0)
{
    // Frame 150 with phase 0 gives 150 * 12 - 576 = 1224, which reaches the engine at sample 1800,
    // the first of that frame. Frames below 48 would give a negative sample, before the run
    // begins.
    return frame * decimation48k + phase - latency48k;
}

struct Prepared
{
    // Declared before the driver, which is built on it and must be destroyed first.
    Processor processor;
    BlockDriver driver { processor, rate48k };

    explicit Prepared (bool keepAnalysisRunning = false)
    {
        processor.prepareToPlay (rate48k, 480);
        if (! keepAnalysisRunning)
            stopAnalysis (processor);
    }
    ~Prepared() { processor.releaseResources(); }

    // Run until the given number of capture frames has been written.
    void runToFrame (uint64_t frame, int block = 48)
    {
        // The target is a total counted from the start, not a step. Once it is reached the newest
        // frame is frame - 1, so including the onset frame itself takes onset + 1.
        const int64_t target = (int64_t) frame * decimation48k;
        driver.run (target - driver.samplePosition, block);
    }
};
} // namespace

TEST (BlockRoutine, WritesOneSlotPerDecimationAcrossBlocks)
{
    Prepared t;
    t.driver.run (480, 480);
    EXPECT_EQ (t.processor.captureRing().writePos(), 40u);
    // 580 samples make 48 frames with 4 samples left over. The next 476 complete that frame and 39
    // more, 88 in all. Restarting the count in each block would give only 87.
    t.driver.run (100, 100);
    EXPECT_EQ (t.processor.captureRing().writePos(), 48u);
    t.driver.run (476, 476);
    EXPECT_EQ (t.processor.captureRing().writePos(), 88u);

    // A block without samples publishes an idle envelope and posts nothing.
    juce::AudioBuffer<float> empty (4, 0);
    juce::MidiBuffer midi;
    t.processor.processBlock (empty, midi);
    EXPECT_EQ (t.processor.captureRing().writePos(), 88u);
    EXPECT_EQ (t.processor.envelopePosition.load(), -1.0f);
    EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, -1);
}

TEST (BlockRoutine, OnsetHistoryHoldsTheSubFramePosition)
{
    struct Case
    {
        int phase;
        uint64_t fraction;
    };
    // First sample of a slot: the onset lies 11/12 of a frame before the slot completes.
    for (auto c : { Case { 0, 60074 }, Case { 6, 27306 }, Case { 11, 0 } })
    {
        // A fresh processor per case, so the onset lands in entry 0. For phase 6, five samples
        // remain in the frame: 5 * 65536 / 12 = 27306, rounded down.
        Prepared t;
        const int64_t frame = 150;
        t.driver.kick = bursts ({ kickSampleFor (frame, c.phase) }, 480);
        t.runToFrame (200);

        EXPECT_EQ (t.processor.kickMailbox().lastOnset(), frame) << c.phase;
        EXPECT_EQ (t.processor.captureRing().onsetEntry (0), (uint64_t) frame * 65536 + c.fraction) << c.phase;
        EXPECT_EQ (t.processor.captureRing().nextOnsetEntry(), 1);

        double precise = 0.0;
        // The whole frame is returned and the finer position comes back through the reference. The
        // fraction is subtracted: phase 0 on frame 150 reads as about 149.083.
        EXPECT_EQ (t.processor.findOnsetBefore (t.processor.getCaptureStatus(), 0, precise), frame);
        EXPECT_NEAR (precise, (double) frame - (double) c.fraction / 65536.0, 1e-9);
    }
}

TEST (BlockRoutine, ASingleKickPublishesWindowIntervalAndDurationOnSchedule)
{
    Prepared t;
    const int64_t onset = 100;
    // 40 loud frames: the kick's last loud frame is onset + 39.
    t.driver.kick = bursts ({ kickSampleFor (onset) }, 40 * decimation48k);

    // At this point 179 quiet frames have been written since the last loud one. The next makes
    // 180, which is 45 ms, and only then is the duration published.
    t.runToFrame (onset + 39 + 180, 12);
    EXPECT_EQ (t.processor.kickMailbox().kickDurationMs(), 0.0f) << "not quiet for 45 ms yet";
    t.runToFrame (onset + 39 + 181, 12);
    // The duration runs from the onset to the last loud frame, not past it: 39 frames, or 9.75 ms,
    // for a burst of 40.
    EXPECT_FLOAT_EQ (t.processor.kickMailbox().kickDurationMs(), 39.0f * 1000.0f / 4000.0f);

    // An undisturbed window spans 608 frames, 152 ms, and is published once 610 frames counted
    // from the onset are written. A start of -1 means no window has closed yet.
    t.runToFrame (onset + 609, 12);
    EXPECT_EQ (t.processor.kickMailbox().lastKickWindow().start, -1);
    t.runToFrame (onset + 610, 12);
    EXPECT_EQ (t.processor.kickMailbox().lastKickWindow().start, onset);
    EXPECT_EQ (t.processor.kickMailbox().lastKickWindow().length, 608);

    // The kick interval takes longer, 1680 frames or 420 ms. Its end is exclusive, and 0 stands
    // for none published.
    t.runToFrame (onset + 1679, 12);
    EXPECT_EQ (t.processor.kickMailbox().kickIntervalEnd(), 0u);
    t.runToFrame (onset + 1680, 12);
    EXPECT_EQ (t.processor.kickMailbox().kickIntervalStart(), (uint64_t) onset);
    EXPECT_EQ (t.processor.kickMailbox().kickIntervalEnd(), (uint64_t) onset + 1680);

    EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, -1) << "follow off: nothing to measure";
    EXPECT_EQ (t.processor.kickMailbox().beatCheckRequest(), -1);
}

TEST (BlockRoutine, FollowRequestsTheEarlyWindowAtTheModesDelay)
{
    struct Case
    {
        int mode;
        bool lookahead;
        // Counted so that the onset frame is the first. 240 frames are 60 ms, 320 are 80 ms and
        // 127 are just under 32 ms.
        int64_t requestAfter; // frames after the onset at which the request is posted
        int32_t length;
    };
    const Case cases[] = {
        { 0, false, 240, 240 },
        { 0, true, 127, 176 }, // (0.044 - 0.012) x 4000 truncates to 127 in single precision
        { 1, false, 320, 320 },
        { 2, false, 320, 320 },
        { 2, true, 127, 176 },
    };

    for (const auto& c : cases)
    {
        Prepared t;
        setParam (t.processor, "followMode", (float) c.mode);
        setParam (t.processor, "follow", 1.0f);
        setParam (t.processor, "lookahead", c.lookahead ? 1.0f : 0.0f);

        const int64_t onset = 400;
        // 4800 samples, or 400 frames, so the kick outlasts the latest request at 320.
        t.driver.kick = bursts ({ kickSampleFor (onset) }, 4000 * decimation48k / 10); // 100 ms, still sounding

        t.runToFrame (onset + c.requestAfter - 1, 12);
        EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, -1) << c.mode << c.lookahead;
        t.runToFrame (onset + c.requestAfter, 12);
        EXPECT_EQ (t.processor.kickMailbox().windowRequest().length, c.length) << c.mode << c.lookahead;
        // The window ends at the newest frame and reaches back by its length. Without lookahead it
        // starts on the onset; with lookahead it starts at 127 - 176 = -49, so 49 frames before
        // it.
        EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, onset + c.requestAfter - c.length) << c.mode << c.lookahead;
    }
}

TEST (BlockRoutine, NoteModeRepeatsTheRequestWhileTheKickSounds)
{
    Prepared t;
    setParam (t.processor, "followMode", 2.0f);
    setParam (t.processor, "follow", 1.0f);
    setParam (t.processor, "lookahead", 0.0f);

    const int64_t onset = 400;
    t.driver.kick = bursts ({ kickSampleFor (onset) }, 4000 * decimation48k / 10);
    t.runToFrame (onset + 320, 12);
    // Empties the mailbox. Otherwise the first request would still be there and hide whether a
    // second one was posted.
    t.processor.kickMailbox().takeWindowRequest();

    // Every 32 ms while the note lasts, each time over the latest 80 ms.
    t.runToFrame (onset + 320 + 127, 12);
    EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, -1);
    // The burst ended at onset + 400, so this repeat comes in the silence after it, still short of
    // the 180 quiet frames that complete a kick's duration.
    t.runToFrame (onset + 320 + 128, 12);
    EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, onset + 128);
}

TEST (BlockRoutine, ClosedWindowsFeedTheBeatCheckOrInvalidateTheAnalysis)
{
    struct Case
    {
        int64_t spacingFrames;
        int32_t windowLength;
        bool beatCheck;
    };
    // Kicks 520 frames apart cut the first window short at 520. At 800 apart it reaches its full
    // 608 before the second kick arrives.
    for (auto c : { Case { 520, 520, false }, Case { 800, 608, true } })
    {
        Prepared t;
        setParam (t.processor, "follow", 1.0f); // Hold mode
        const int64_t first = 200;
        t.driver.kick = bursts ({ kickSampleFor (first), kickSampleFor (first + c.spacingFrames) }, 480);

        t.runToFrame (first + 1, 12);
        // Read just after the first onset, so the difference below counts only what happened
        // between the two kicks.
        const int epoch = t.processor.analysisEpochs().epoch();
        t.runToFrame (first + c.spacingFrames + 1, 12);

        EXPECT_EQ (t.processor.kickMailbox().lastKickWindow().start, first);
        EXPECT_EQ (t.processor.kickMailbox().lastKickWindow().length, c.windowLength);
        // The two outcomes exclude each other: a full window asks for a beat check and leaves the
        // epoch alone, a cut one raises the epoch by one and asks for none.
        EXPECT_EQ (t.processor.kickMailbox().beatCheckRequest(), c.beatCheck ? first : -1);
        EXPECT_EQ (t.processor.analysisEpochs().epoch(), epoch + (c.beatCheck ? 0 : 1));
        // Hold mode measures the whole closed window.
        EXPECT_EQ (t.processor.kickMailbox().windowRequest().start, first);
        EXPECT_EQ (t.processor.kickMailbox().windowRequest().length, c.windowLength);
    }
}

TEST (BlockRoutine, PendingCorrectionWaitsForTheKickInHoldModeOnly)
{
    struct Case
    {
        int mode;
        bool applyNow;
        bool appliedWhileKickSounds;
    };
    for (auto c : { Case { 0, false, false }, Case { 0, true, true }, Case { 2, false, true } })
    {
        Prepared t;
        setParam (t.processor, "followMode", (float) c.mode);
        setParam (t.processor, "follow", 1.0f);
        const int64_t onset = 100;
        t.driver.kick = bursts ({ kickSampleFor (onset) }, 200 * decimation48k); // loud for 50 ms
        // Stops 20 frames into a burst of 200, so the correction is posted while the kick is loud.
        t.runToFrame (onset + 20, 12);

        {
            // The inner scope ends the posting before the next block runs.
            CorrectionExchange::Posting posting (t.processor.correctionExchange());
            posting.postPending ({ 2.5f, 30.0f }, 60.0f, false);
            if (c.applyNow)
                posting.applyNow();
        }
        // A single further frame decides the case: Hold keeps the correction back unless applyNow
        // was called, while Note takes it at once.
        t.runToFrame (onset + 21, 12);
        EXPECT_EQ (t.processor.correctionExchange().isAutomatic(), c.appliedWhileKickSounds) << c.mode << c.applyNow;

        // Quiet for 45 ms after the last loud frame: applied in every mode.
        t.runToFrame (onset + 199 + 181, 12);
        EXPECT_TRUE (t.processor.correctionExchange().isAutomatic());
        EXPECT_FLOAT_EQ (t.processor.makeEngineSettings().shiftMs, 2.5f);
        EXPECT_FLOAT_EQ (t.processor.makeEngineSettings().rotationDeg, 30.0f);
        EXPECT_FALSE (pendingOf (t.processor).valid);
    }
}

// Follow is not switched on here. One block is enough to discard the pending correction together
// with its manual mark, and the 2.5 ms shift does not reach the applied value.
TEST (BlockRoutine, WithoutFollowAPendingCorrectionIsDropped)
{
    Prepared t;
    putCorrectionInForce (t.processor, {});
    {
        CorrectionExchange::Posting posting (t.processor.correctionExchange());
        posting.postPending ({ 2.5f, 30.0f }, 60.0f, false);
        posting.markManual();
    }
    t.driver.run (48, 48);
    EXPECT_FALSE (t.processor.correctionExchange().isAutomatic());
    EXPECT_FALSE (pendingOf (t.processor).valid);
    EXPECT_FALSE (pendingOf (t.processor).manual);
    EXPECT_FLOAT_EQ (appliedOf (t.processor).shiftMs, 0.0f);
}

TEST (BlockRoutine, CurveReachesTheEngineOnlyWhenTheLockIsFree)
{
    Prepared t;
    auto c = t.processor.getCurve();
    c.active = true;
    c.pointCount = 2;
    c.points[0] = { 0.0f, 1.0f, 0.0f };
    c.points[1] = { 1.0f, 0.0f, 0.0f };
    c.rebuildShape();
    t.processor.setCurve (c);

    {
        // The edit is held across the run, and the block is processed on this same thread, so the
        // routine has to skip the curve instead of waiting for the lock. The dirty flag stays set,
        // and the next block picks the curve up.
        const CurveExchange::Edit busy (t.processor.curveExchange());
        t.driver.run (48, 48);
        EXPECT_TRUE (t.processor.curveExchange().isDirty()) << "busy lock: the curve waits";
    }

    t.driver.run (48, 48);
    EXPECT_FALSE (t.processor.curveExchange().isDirty());
}

TEST (BlockRoutine, DuckingShowsOnTheMeterAndTheKickLevel)
{
    Prepared t;
    setParam (t.processor, "depth", 12.0f);
    t.driver.bass = [] (int64_t n) { return 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) n / rate48k); };
    t.driver.kick = kickHits ({ 4800 }, rate48k);
    // The kick at sample 4800 reaches the engine at 5376, and the run stops 480 samples, 10 ms,
    // later. The reduction meter covers only the latest block, so the run must end while the bass
    // is still ducked.
    t.driver.run (4800 + latency48k + 480, 480);
    EXPECT_GT (t.processor.meterGainReductionDb.load(), 6.0f);
    EXPECT_GT (t.processor.meterKickLevel.load(), 0.3f);
}

TEST (BlockRoutine, MonoBusesAndMissingSidechain)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set main, kick;
        bool expectOnset;
    };
    for (const auto& c : { Case { Set::mono(), Set::mono(), true }, Case { Set::mono(), Set::stereo(), true },
                           Case { Set::stereo(), Set::disabled(), false } })
    {
        // Built by hand because the bus layout has to be set before prepareToPlay, which Prepared
        // calls in its constructor.
        Processor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.main);
        layout.inputBuses.add (c.kick);
        layout.outputBuses.add (c.main);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (rate48k, 512);

        const int mainCh = c.main.size(), kickCh = c.kick.size();
        juce::AudioBuffer<float> buffer (mainCh + kickCh, 512);
        juce::MidiBuffer midi;
        std::vector<float> input, output;
        for (int block = 0; block < 20; ++block)
        {
            buffer.clear();
            for (int i = 0; i < 512; ++i)
            {
                const int n = block * 512 + i;
                const float bass = 0.25f * (float) std::sin (0.01 * n);
                // Kept before processing, since the output replaces the bass in the same buffer.
                input.push_back (bass);
                for (int ch = 0; ch < mainCh; ++ch)
                    buffer.setSample (ch, i, bass);
                for (int ch = 0; ch < kickCh; ++ch)
                    buffer.setSample (mainCh + ch, i, (n >= 1000 && n < 1480) ? 0.5f : 0.0f);
            }
            p.processBlock (buffer, midi);
            for (int i = 0; i < 512; ++i)
                output.push_back (buffer.getSample (0, i));
        }
        p.releaseResources();

        // The last onset is negative while none has been seen, which must be the case exactly when
        // there is no sidechain.
        EXPECT_EQ (p.kickMailbox().lastOnset() >= 0, c.expectOnset) << c.main.getDescription() << c.kick.getDescription();
        // Depth 0 and no alignment: the bass comes out delayed by the latency, bit for bit.
        for (size_t i = latency48k; i < output.size(); ++i)
            ASSERT_EQ (output[i], input[i - latency48k]) << i;
    }
}
