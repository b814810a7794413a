// What starts the ducking envelope and how long it lasts, and the low band:
// the controls "Audio Curve Length", "Ducking Trigger" (with the grid's
// "Grid Rate"), and "Low Band", as the processor plays them.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double rate = 48000.0;

// A host's play head: a tempo and a position, playing or not, or neither.
struct TestHead : juce::AudioPlayHead
{
    bool hasTempo = true, playing = true;
    double bpm = 120.0;
    int64_t sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (hasTempo)
        {
            info.setBpm (bpm);
            info.setPpqPosition ((double) sample * bpm / (60.0 * rate));
        }
        info.setIsPlaying (playing);
        return info;
    }
};

// The envelope's frames in the capture: the first and one past the last where
// it runs, in input samples.
struct Span
{
    int64_t first = -1, end = -1;
};

Span envelopeSpan (Processor& p)
{
    const auto& ring = p.captureRing();
    Span s;
    for (uint64_t f = 0; f < ring.writePos(); ++f)
    {
        if (ring.at (f).curvePhase >= 0.0f)
        {
            if (s.first < 0)
                s.first = (int64_t) f;
            s.end = (int64_t) f + 1;
        }
    }
    if (s.first < 0)
        return s;
    const auto d = ring.getDecimation();
    return { s.first * d, s.end * d };
}

double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        sum += (double) x[n] * x[n];
    return 10.0 * std::log10 (sum / (double) (x.size() - from));
}

// An envelope of full depth from start to end.
EnvelopeCurve fullDepthCurve()
{
    EnvelopeCurve c;
    c.points[0] = { 0.0f, 1.0f, 0.0f };
    c.points[1] = { 1.0f, 1.0f, 0.0f };
    c.pointCount = 2;
    c.active = true;
    c.rebuildShape();
    return c;
}
} // namespace

// After a kick the envelope runs for the length in force, and the editor is
// told that length.
TEST (EnvelopeLength, TheEnvelopeEndsAtTheLengthInForce)
{
    for (const float lengthMs : { 20.0f, 420.0f, 600.0f })
    {
        SCOPED_TRACE (lengthMs);
        Processor p;
        setParam (p, "length", lengthMs);
        p.prepareToPlay (rate, 480);
        stopAnalysis (p);
        p.activateCurve();

        BlockDriver driver (p, rate);
        driver.kick = kickHits ({ 4800 }, rate);
        driver.run ((int64_t) (rate * 1.0));

        const auto span = envelopeSpan (p);
        ASSERT_GE (span.first, 0) << "the kick started no envelope";
        // One capture frame (a quarter of a millisecond) either way.
        EXPECT_NEAR ((double) (span.end - span.first) * 1000.0 / rate, lengthMs, 0.5);
        EXPECT_EQ (p.getEnvelopeSpanMs(), lengthMs);
        EXPECT_EQ (p.getGridStatus(), GridStatus::kickTriggered);
    }
}

// On the grid the envelope spans one step at the host's tempo; the editor is
// told why the grid starts nothing when it does not.
TEST (GridTrigger, SpansOneStepAndSaysWhyItIsIdle)
{
    struct Case
    {
        const char* name;
        bool hasTempo, playing;
        int rate;
        GridStatus status;
        float spanMs;
        bool starts;
    };
    const Case cases[] = {
        { "playing quarters", true, true, 1, GridStatus::running, 500.0f, true },
        { "playing eighths", true, true, 2, GridStatus::running, 250.0f, true },
        { "stopped", true, false, 1, GridStatus::stopped, 500.0f, false },
        { "no tempo", false, true, 1, GridStatus::noTempo, 420.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        TestHead head;
        head.hasTempo = c.hasTempo;
        head.playing = c.playing;
        p.setPlayHead (&head);
        setParam (p, "trigger", 1.0f);
        setParam (p, "rate", (float) c.rate);
        setParam (p, "depth", 12.0f);
        p.prepareToPlay (rate, 480);
        stopAnalysis (p);

        // Kicks on the sidechain start nothing on the grid.
        BlockDriver driver (p, rate);
        driver.kick = kickHits ({ 7000, 31000 }, rate);
        for (int block = 0; block < 100; ++block)
        {
            head.sample = driver.samplePosition;
            driver.run (480);
        }

        EXPECT_EQ (p.getGridStatus(), c.status);
        EXPECT_FLOAT_EQ (p.getEnvelopeSpanMs(), c.spanMs);
        const auto span = envelopeSpan (p);
        if (c.starts)
            EXPECT_EQ (span.first, 576) << "the first step, heard at the song's start";
        else
            EXPECT_EQ (span.first, -1);
        p.setPlayHead (nullptr);
    }
}

// With the low band on, the upper band passes the heaviest ducking untouched
// and the lows are ducked by the depth; with it off, everything is.
TEST (LowBand, DucksTheLowsByTheDepthAndPassesTheUpperBand)
{
    struct Case
    {
        double toneHz;
        bool lowBand;
        double expectedDb, toleranceDb;
    };
    const Case cases[] = {
        { 1000.0, true, 0.0, 0.05 },
        { 50.0, true, -30.0, 0.5 },
        { 1000.0, false, -30.0, 0.01 },
        { 50.0, false, -30.0, 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.toneHz) + " Hz, low band " + (c.lowBand ? "on" : "off"));
        Processor p;
        // The grid with an envelope of full depth holds the whole depth from
        // the first sample, with no kick and no tempo.
        setParam (p, "trigger", 1.0f);
        setParam (p, "depth", 30.0f);
        setParam (p, "frequency", 50.0f); // the bass note the crossover follows
        setParam (p, "lowBand", c.lowBand ? 1.0f : 0.0f);
        p.setCurve (fullDepthCurve());
        p.prepareToPlay (rate, 480);
        stopAnalysis (p);

        BlockDriver driver (p, rate);
        driver.bass = [&c] (int64_t n) { return 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * c.toneHz * (double) n / rate); };
        driver.run ((int64_t) rate);

        // Against the tone's own level, once everything has settled.
        const double inputDb = 20.0 * std::log10 (0.25 / std::sqrt (2.0));
        EXPECT_NEAR (rmsDb (driver.outputLeft, (size_t) (rate * 0.5)) - inputDb, c.expectedDb, c.toleranceDb);
    }
}
