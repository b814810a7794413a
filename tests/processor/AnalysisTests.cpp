/*
 * Feeds synthetic kicks and basses through a real processor and checks what its analysis makes of
 * them: the bass fundamental, the shift and rotation that align bass to kick, the envelope taken
 * from a kick, and whether a correction is shown as a preview. The signals are pure functions of
 * the frame number, which a block driver evaluates as it pushes audio through. Most tests use an
 * offline run that prepares the processor and releases it at the end; the last two build processor
 * and driver themselves. Audio has to run before a result can be read, and position carries on
 * from one run to the next.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double beatSeconds = 0.5;

// A tonal kick on every beat and a bass note of the same shape that lags it by
// `bassLagMs`: the kind of pair the correction exists for.
struct KickAndBass
{
    double pitchHz = 50.0;
    double bassLagMs = 2.0;
    float bassLevel = 0.35f;

    // One decaying sine per beat, restarted at phase zero. By the next beat the decay is down to
    // exp(-0.5 / 0.09), about 0.004, so hits hardly overlap.
    float hit (double seconds, float level) const
    {
        // The lagged bass asks for negative times at the start. fmod would keep the sign and the
        // decay would turn into growth, so it is silent until its first hit.
        if (seconds < 0.0)
            return 0.0f;
        const double sinceBeat = std::fmod (seconds, beatSeconds);
        return level * (float) (std::exp (-sinceBeat / 0.09) * std::sin (twoPi * pitchHz * sinceBeat));
    }

    float kick (int64_t n) const { return hit ((double) n / rate, 0.8f); }
    // The default 2 ms is 96 frames at 48 kHz, so bass(96) is the start of a hit just as kick(0)
    // is.
    float bass (int64_t n) const { return hit ((double) n / rate - bassLagMs * 0.001, bassLevel); }
};

struct OfflineRun
{
    // Declared before the driver, which is built on it and so is destroyed first.
    Processor processor;
    BlockDriver driver { processor, rate };

    explicit OfflineRun (const KickAndBass& signals)
    {
        processor.setNonRealtime (true);
        processor.prepareToPlay (rate, 512);
        // Captured by value, because `signals` is a reference to the caller's object and the
        // driver keeps these functions.
        driver.kick = [signals] (int64_t n) { return signals.kick (n); };
        driver.bass = [signals] (int64_t n) { return signals.bass (n); };
    }
    ~OfflineRun() { processor.releaseResources(); }

    Processor::Correction applied()
    {
        const auto inForce = appliedOf (processor);
        return { inForce.shiftMs, inForce.rotationDeg };
    }
};
} // namespace

TEST (Analysis, FindsTheBassFundamental)
{
    KickAndBass signals;
    signals.pitchHz = 55.0;
    OfflineRun run (signals);
    // Silences the kick, so the 55 Hz can only come from the bass.
    run.driver.kick = [] (int64_t) { return 0.0f; };
    run.driver.run ((int64_t) (rate * 1.0), 512);

    EXPECT_NEAR (run.processor.bassFundamentalHz.load(), 55.0f, 0.5f);
    EXPECT_NEAR (run.processor.makeEngineSettings().focusHz, 55.0f, 0.5f);

    // A re-detect forgets it and finds it again from the newer audio.
    run.processor.requestPitchRedetect();
    // Zero means that no fundamental is known; it has to read so at once, before more audio runs.
    EXPECT_EQ (run.processor.bassFundamentalHz.load(), 0.0f);
    run.driver.run ((int64_t) (rate * 1.0), 512);
    EXPECT_NEAR (run.processor.bassFundamentalHz.load(), 55.0f, 0.5f);
}

TEST (Analysis, AutoCorrectionAlignsALateBassInEveryFollowMode)
{
    for (int mode : { 0, 1, 2 })
    {
        KickAndBass signals;
        OfflineRun run (signals);
        setParam (run.processor, "followMode", (float) mode);
        setParam (run.processor, "follow", 1.0f); // brings lookahead with it

        run.driver.run ((int64_t) (rate * 4.0), 512);

        EXPECT_TRUE (run.processor.correctionExchange().isAutomatic()) << "mode " << mode;
        EXPECT_TRUE (run.processor.measurementValid.load()) << "mode " << mode;
        const auto c = run.applied();
        // The bass is 2 ms late: it has to be played 2 ms earlier, without rotation.
        EXPECT_NEAR (c.shiftMs, -2.0f, 0.1f) << "mode " << mode;
        EXPECT_NEAR (c.rotationDeg, 0.0f, 5.0f) << "mode " << mode;
        // What the display side reports as applied must also be what the engine is given.
        EXPECT_NEAR (run.processor.makeEngineSettings().shiftMs, c.shiftMs, 1e-6f);
        // Automatic correction never writes the parameters.
        EXPECT_EQ (getParam (run.processor, "shift"), 0.0f);
    }
}

TEST (Analysis, OfflineRendersAreReproducible)
{
    auto render = [] {
        KickAndBass signals;
        signals.bassLagMs = 3.0;
        OfflineRun run (signals);
        setParam (run.processor, "followMode", 2.0f);
        setParam (run.processor, "follow", 1.0f);
        setParam (run.processor, "depth", 6.0f);
        run.driver.run ((int64_t) (rate * 2.5), 256);
        return run.driver.outputLeft;
    };
    const auto first = render();
    const auto second = render();
    ASSERT_EQ (first.size(), second.size());
    // Compares sample for sample without tolerance. The sizes are asserted first because this form
    // of std::equal reads as many samples from the second run as the first one has.
    EXPECT_TRUE (std::equal (first.begin(), first.end(), second.begin()));
}

TEST (Analysis, AnalyzeSetsTheParametersWithFollowOffAndPostsWithFollowOn)
{
    KickAndBass signals;
    signals.bassLagMs = 1.5;
    OfflineRun run (signals);

    // Nothing to analyse before a kick window is complete.
    run.processor.analysisWorker().setMeasurementValid (true);
    // The valid flag was raised just before, so the next check can tell that a refused analysis
    // leaves it alone.
    EXPECT_FALSE (run.processor.analyzeNow());
    EXPECT_TRUE (run.processor.measurementValid.load());

    // 1.2 s holds the hits at 0, 0.5 and 1.0 s, enough for a complete kick window.
    run.driver.run ((int64_t) (rate * 1.2), 512);
    ASSERT_TRUE (run.processor.analyzeNow());
    EXPECT_NEAR (getParam (run.processor, "shift"), -1.5f, 0.1f);
    EXPECT_NEAR (getParam (run.processor, "rotation"), 0.0f, 5.0f);
    EXPECT_TRUE (run.processor.measurementValid.load());
    auto shown = run.processor.getDisplayedCorrection (-1);
    EXPECT_FALSE (shown.automatic);
    EXPECT_FLOAT_EQ (shown.shiftMs, getParam (run.processor, "shift"));

    // With follow on the result waits as a manual pending correction and is previewed.
    setParam (run.processor, "shift", 0.0f);
    setParam (run.processor, "follow", 1.0f);
    // The worker is stopped before the pending slot is emptied, so that the correction shown next
    // comes from analyzeNow.
    stopAnalysis (run.processor);
    takePending (run.processor);
    ASSERT_TRUE (run.processor.analyzeNow());
    shown = run.processor.getDisplayedCorrection (-1);
    EXPECT_TRUE (shown.preview);
    EXPECT_TRUE (shown.automatic);
    EXPECT_NEAR (shown.shiftMs, -1.5f, 0.1f);
    // Shift was put back to 0 after the first Analyze had left it near -1.5, so a write to the
    // parameter would show here.
    EXPECT_EQ (getParam (run.processor, "shift"), 0.0f);
}

TEST (Analysis, FromKickFollowsTheLastKickInterval)
{
    struct Case
    {
        float peak;
        bool captured;
    };
    // The same two kicks at two levels: a peak of 0.007, about -43 dB, is too quiet to take a
    // shape from, while 0.3 is enough.
    for (auto c : { Case { 0.007f, false }, Case { 0.3f, true } })
    {
        Processor p;
        p.prepareToPlay (rate, 512);
        BlockDriver driver (p, rate);
        // Two kicks 200 ms apart close one interval.
        driver.kick = kickHits ({ 2400, 2400 + 9600 }, rate, c.peak, 20.0);
        EXPECT_FALSE (p.captureKickShape()) << "no interval yet";
        // 24000 frames reach well past the second kick at frame 12000, which closes the interval.
        driver.run (24000, 480);

        EXPECT_EQ (p.captureKickShape(), c.captured) << c.peak;
        const auto curve = p.getCurve();
        EXPECT_EQ (curve.active, c.captured);
        if (c.captured)
        {
            EXPECT_GE (curve.pointCount, 2);
            // The kick peaks at 0.3 but the shape starts at 1, so it is relative to the kick's own
            // level. The loop below starts at 122 because 200 / 420 of a 256-entry table is 121.9
            // entries.
            EXPECT_FLOAT_EQ (curve.shape[0], 1.0f);
            // 200 ms of the 0.42 s table is written; the rest stays at rest.
            for (int j = 122; j < EnvelopeCurve::shapeSize; ++j)
                EXPECT_EQ (curve.shape[(size_t) j], 0.0f) << j;
            EXPECT_FLOAT_EQ (getParam (p, "depth"), 9.0f);
        }
        p.releaseResources();
    }
}

// The scope and the readouts show a kick with the correction it played with:
// a kick that began before the automatic correction came into force did not
// play with it, so for that kick the correction is only a preview.
TEST (Analysis, AnAutomaticCorrectionIsAPreviewOnlyForKicksThatBeganBeforeIt)
{
    Processor p;
    p.prepareToPlay (rate, 480);
    // Without the worker, no measured correction can replace the one this test puts in force by
    // hand.
    stopAnalysis (p);
    setParam (p, "follow", 1.0f);
    BlockDriver driver (p, rate);
    driver.kick = kickHits ({ (int64_t) (0.3 * rate), (int64_t) (1.3 * rate) }, rate);
    driver.bass = [] (int64_t n) { return 0.4f * (float) std::sin (twoPi * 55.0 * (double) n / rate); };

    driver.run ((int64_t) (0.8 * rate));
    const int64_t firstKick = p.kickMailbox().lastKickWindow().start;
    ASSERT_GE (firstKick, 0);

    // Returns the frame from which the correction plays; the checks around it make sure that this
    // lies between the two kicks.
    const auto inForceFrom = (int64_t) adoptAutomaticCorrection (driver, -3.0f, 40.0f, 55.0f);
    ASSERT_TRUE (p.correctionExchange().isAutomatic());
    ASSERT_GT (inForceFrom, firstKick);

    // Runs up to 1.8 s in absolute time, whatever the driver's position is after the adoption,
    // which takes it past the kick at 1.3 s.
    driver.run ((int64_t) (1.8 * rate) - driver.samplePosition);
    const int64_t secondKick = p.kickMailbox().lastKickWindow().start;
    ASSERT_GT (secondKick, inForceFrom);

    struct Case
    {
        const char* what;
        int64_t kickStart;
        bool preview;
    };
    // The rule is that a kick is a preview exactly when it starts before `inForceFrom`; the second
    // and third rows sit on either side of that limit. The -1 is not compared as a frame but
    // stands for the last kick window, here the second kick.
    const Case cases[] = {
        { "the kick before", firstKick, true },
        { "a window starting one frame before", inForceFrom - 1, true },
        { "a window starting with the first block it played in", inForceFrom, false },
        { "the kick after", secondKick, false },
        { "the last kick window (the default)", -1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shown = p.getDisplayedCorrection (c.kickStart);
        EXPECT_TRUE (shown.automatic);
        EXPECT_EQ (shown.preview, c.preview);
        EXPECT_FLOAT_EQ (shown.shiftMs, -3.0f);
        EXPECT_FLOAT_EQ (shown.rotationDeg, 40.0f);
    }
    p.releaseResources();
}
