/*
 * Feeds synthetic bass and kick signals through a BassEngine sample by sample and checks the
 * frames it returns against values worked out independently of the engine. A test builds an Input,
 * wraps a prepared engine in a Rig, and runs it in one go or in stretches, with setSettings or
 * installCurve called in between to see how a running engine takes a change. The Rig keeps the
 * returned frames in order, so a frame's index is also its time in samples, and most expectations
 * are stated as an index plus the engine's latency, which is 576 at 48 kHz. Exact comparisons are
 * used where the path should be a pure delay or sign change, tolerances where filters, fades or
 * smoothing take part.
 */
#include "engine/BassEngine.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
using Signals::Signal;

constexpr double pi = 3.14159265358979323846;

// What the engine is fed: a bass pair and a kick (mid and peak).
struct Input
{
    // Gain reduction follows kickPeak: several tests fill it alone, leave kickMid silent and still
    // expect ducking. kickMid is what the kickIn and kickAligned readouts show.
    Signal bassLeft, bassRight, kickMid, kickPeak;

    // The length comes from bassLeft, and runUntil indexes the other three without a check, so
    // they must be at least as long.
    int size() const { return (int) bassLeft.size(); }
};

// Both channels get the same bass, and the peak is the rectified kick, so level detection sees
// positive values for both halves of the wave.
Input monoBass (const Signal& bass, const Signal& kick)
{
    return { bass, bass, kick, Signals::magnitude (kick) };
}

// A prepared engine plus every frame it has produced so far.
struct Rig
{
    BassEngine engine;
    // The number of stored frames doubles as the read position in the input. Clearing the vector
    // therefore makes the next run start again from sample 0.
    std::vector<EngineFrame> frames;

    Rig (double sampleRate, const EngineSettings& settings) { engine.prepare (sampleRate, settings); }

    // Processes the input from the next unprocessed sample up to (not including) `end`.
    void runUntil (const Input& in, int end, bool bypassed = false)
    {
        // Starting at the stored frame count lets successive calls continue seamlessly: runUntil
        // (in, 4000) then runUntil (in, 12000) processes samples 4000 to 11999 the second time. An
        // end that has already been passed does nothing.
        for (int n = (int) frames.size(); n < end; ++n)
        {
            const auto i = (size_t) n;
            frames.push_back (engine.processSample (in.bassLeft[i], in.bassRight[i], in.kickMid[i], in.kickPeak[i], bypassed));
        }
    }

    void runAll (const Input& in, bool bypassed = false) { runUntil (in, in.size(), bypassed); }

    // Picks one float member out of each frame through a member pointer, so the Signals helpers
    // can measure a readout like any other signal.
    Signal column (float EngineFrame::*field) const
    {
        Signal s (frames.size());
        for (size_t n = 0; n < frames.size(); ++n)
            s[n] = frames[n].*field;
        return s;
    }

    // The positions are output times: a kick entering at sample 3000 is listed at 3576 at 48 kHz.
    std::vector<int> onsets() const
    {
        std::vector<int> at;
        for (size_t n = 0; n < frames.size(); ++n)
            if (frames[n].kickOnset)
                at.push_back ((int) n);
        return at;
    }
};

// The short default attack and release let the gain settle within a few milliseconds, so tests
// about something else can read it as if it followed its target directly. Fields not set here keep
// the EngineSettings defaults.
EngineSettings withDucking (float depthDb, float thresholdDb, float attackMs = 0.1f, float releaseMs = 20.0f)
{
    EngineSettings s;
    s.depthDb = depthDb;
    s.thresholdDb = thresholdDb;
    s.attackMs = attackMs;
    s.releaseMs = releaseMs;
    return s;
}

// Builds a switched-on curve by calling shapeAt for each index. The callers scale by 255, the
// index of the end value that is held once playback is over.
EnvelopeCurve activeCurve (const std::function<float (int)>& shapeAt)
{
    EnvelopeCurve c;
    c.active = true;
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        c.shape[(size_t) j] = shapeAt (j);
    return c;
}

// Truncates rather than rounds: 0.5 ms at 44.1 kHz is 22.05 samples and gives 22.
int samples (double sampleRate, double ms)
{
    return (int) (sampleRate * ms / 1000.0);
}

// ---------------------------------------------------------------------------
// Timing: latency, line length, bypass.

TEST (BassEngineTiming, LatencyAndLineLengthFollowTheSampleRate)
{
    struct Case { double rate; int latency; int lineLength; };
    // Latency is 12 ms rounded up and the line holds a quarter of a second rounded down: 44100 ×
    // 0.012 = 529.2 gives 530, and 22050 × 0.25 = 5512.5 gives 5512.
    const Case cases[] = { { 44100.0, 530, 11025 }, { 48000.0, 576, 12000 }, { 96000.0, 1152, 24000 }, { 22050.0, 265, 5512 } };

    // One engine re-prepared at each rate: preparing again must resize everything.
    BassEngine engine;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        engine.prepare (c.rate, EngineSettings {});
        EXPECT_EQ (engine.getLatency(), c.latency);
        EXPECT_EQ (engine.getLineLength(), c.lineLength);

        // Stays -1 if the impulse does not come out, which fails the comparison below with a
        // recognisable value.
        int firstOut = -1;
        // A single impulse goes into the left channel at n = 0. The loop runs ten samples past the
        // expected latency, so a slightly late output is reported with its real position, and one
        // that is too early ends the loop at once.
        for (int n = 0; n < c.latency + 10 && firstOut < 0; ++n)
            if (engine.processSample (n == 0 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f, false).outLeft != 0.0f)
                firstOut = n;
        EXPECT_EQ (firstOut, c.latency);
    }
}

TEST (BassEngineTiming, BypassIsTheInputDelayedByLatencyBitForBit)
{
    // 44.1 kHz is included because its 12 ms is not a whole number of samples, so the latency
    // there depends on the rounding.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const int length = (int) rate; // 1 s
        // Left and right carry different material, so swapped or mixed channels would show up as
        // mismatches. kickPeak starts empty and has to be filled before the first run.
        Input in { Signals::noise (length, 0.7f, 11u), Signals::saw (rate, length, 73.0, 0.5f),
                   Signals::kickTrain (rate, length, 100, samples (rate, 250.0), 4, 0.9f), {} };
        in.kickPeak = Signals::magnitude (in.kickMid);

        // Everything that could colour the sound is switched on, and changes mid-way.
        EngineSettings busy = withDucking (24.0f, -40.0f, 1.0f, 80.0f);
        busy.shiftMs = 3.3f;
        busy.rotationDeg = 60.0f;
        busy.invert = true;
        busy.lookahead = true;
        Rig rig (rate, busy);
        rig.engine.installCurve (activeCurve ([] (int j) { return 1.0f - (float) j / 255.0f; }));

        // The first half runs with one set of settings and the second with another, both bypassed,
        // so neither the settings nor the change between them may leave a trace in the output.
        rig.runUntil (in, length / 2, true);
        busy.shiftMs = -7.0f;
        busy.rotationDeg = 150.0f;
        busy.invert = false;
        rig.engine.setSettings (busy);
        rig.runAll (in, true);

        const int latency = rig.engine.getLatency();
        const auto left = Signals::delayed (in.bassLeft, latency);
        const auto right = Signals::delayed (in.bassRight, latency);

        // Mismatches are counted and checked once, so a broken path gives one failure with a
        // number instead of one per sample.
        int mismatches = 0;
        for (int n = 0; n < length; ++n)
        {
            const auto& f = rig.frames[(size_t) n];
            if (f.outLeft != left[(size_t) n] || f.outRight != right[(size_t) n] || f.gainDb != 0.0f)
                ++mismatches;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

// New settings must take effect while bypass is on. If they waited until it ended, the user would
// hear a crossfade from settings that were replaced long before.
TEST (BassEngineTiming, ChangesMadeWhileBypassedAreInPlaceWhenBypassEnds)
{
    const double rate = 48000.0;
    const int length = 24000;
    const auto in = monoBass (Signals::saw (rate, length, 61.0, 0.6f), Signals::silence (length));

    Rig rig (rate, EngineSettings {});
    rig.runUntil (in, 4000, true);

    EngineSettings changed;
    changed.shiftMs = 1.0f; // 48 samples
    changed.invert = true;
    rig.engine.setSettings (changed);
    // 8000 samples pass between the change and the end of bypass, against the 1200 a fade takes at
    // 48 kHz.
    rig.runUntil (in, 12000, true); // long past a 25 ms fade

    ASSERT_FALSE (rig.engine.isCrossfading());
    rig.runAll (in, false);

    // The total delay is 576 samples of latency plus 48 of shift, 624 in all, and the inversion
    // flips the sign.
    const auto expected = Signals::scaled (Signals::delayed (in.bassLeft, 576 + 48), -1.0f);
    // The comparison begins with the very first sample after bypass, so even a short fade or a
    // filter still filling up at that point would fail.
    for (int n = 12000; n < length; ++n)
        ASSERT_EQ (rig.frames[(size_t) n].outLeft, expected[(size_t) n]) << "at " << n;
}

// ---------------------------------------------------------------------------
// Phase alignment: shift, polarity, rotation.

TEST (BassEngineAlignment, WholeSampleShiftsAndPolarityAreBitExactWhateverTheDucking)
{
    struct Case { const char* name; double rate; float shiftMs; bool invert; float depthDb; float mix; int delay; float sign; };
    // The expected delay is the latency plus the shift, with the shift limited to 12 ms either
    // way. At 48 kHz that gives 576 + 48 = 624 for 1 ms, 576 - 576 = 0 for -12 ms, and 1152 for 12
    // ms as well as for 20 ms.
    const Case cases[] = {
        { "neutral 48k", 48000.0, 0.0f, false, 0.0f, 1.0f, 576, 1.0f },
        { "neutral 44.1k", 44100.0, 0.0f, false, 0.0f, 1.0f, 530, 1.0f },
        { "shift and invert, depth 0", 48000.0, 1.0f, true, 0.0f, 1.0f, 624, -1.0f },
        { "earliest shift plays undelayed", 48000.0, -12.0f, false, 0.0f, 1.0f, 0, 1.0f },
        { "latest shift, mix 0", 48000.0, 12.0f, false, 30.0f, 0.0f, 1152, 1.0f },
        { "shift beyond range clamps", 48000.0, 20.0f, false, 0.0f, 1.0f, 1152, 1.0f },
        { "invert, full depth, mix 0", 48000.0, 0.0f, true, 30.0f, 0.0f, 576, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int length = (int) c.rate / 2;
        // Loud kicks from the very first sample: any ducking, or a mix that has to
        // ramp down from its default after prepare, would show.
        Input in { Signals::noise (length, 0.8f, 5u), Signals::sine (c.rate, length, 47.0, 0.5f),
                   Signals::kickTrain (c.rate, length, 0, samples (c.rate, 120.0), 5, 1.0f), {} };
        in.kickPeak = Signals::magnitude (in.kickMid);

        // The threshold lies far below the full-scale kicks, so depth 0 or mix 0 has to be what
        // keeps the gain at unity, not a kick that is too quiet to count.
        EngineSettings s = withDucking (c.depthDb, -50.0f, 0.1f, 20.0f);
        s.shiftMs = c.shiftMs;
        s.invert = c.invert;
        s.mix = c.mix;
        s.lookahead = true;
        Rig rig (c.rate, s);
        rig.runAll (in);

        const auto left = Signals::scaled (Signals::delayed (in.bassLeft, c.delay), c.sign);
        const auto right = Signals::scaled (Signals::delayed (in.bassRight, c.delay), c.sign);
        int mismatches = 0;
        for (int n = 0; n < length; ++n)
        {
            const auto& f = rig.frames[(size_t) n];
            // The frame's gainDb is the gain actually applied, after the mix. With mix 0 it must
            // read exactly 0 even at a depth of 30 dB, whereas getGainReductionDb reports the
            // reduction before the mix.
            if (f.outLeft != left[(size_t) n] || f.outRight != right[(size_t) n] || f.gainDb != 0.0f)
                ++mismatches;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (BassEngineAlignment, FractionalShiftInterpolatesBetweenNeighbours)
{
    const double rate = 44100.0;
    const double hz = 55.0;
    const float amplitude = 0.5f;

    // None of these is a whole number of samples at 44.1 kHz. The last one is the tightest: 11.99
    // ms is 528.759 samples, which leaves a delay of just 1.241, right next to the newest sample
    // in the line.
    for (const float shiftMs : { 0.5f, -3.3f, 7.77f, -11.99f })
    {
        SCOPED_TRACE (shiftMs);
        const int length = 8000;
        const auto in = monoBass (Signals::sine (rate, length, hz, amplitude), Signals::silence (length));
        EngineSettings s;
        s.shiftMs = shiftMs;
        Rig rig (rate, s);
        rig.runAll (in);

        const double delay = 530.0 + rate * shiftMs / 1000.0;
        float worst = 0.0f;
        // The sine starts abruptly after silence and the longest delay here is about 873 samples,
        // so the first 2000 are left out to keep that edge away from the comparison.
        for (int n = 2000; n < length; ++n)
        {
            const double expected = amplitude * std::sin (2.0 * pi * hz * ((double) n - delay) / rate);
            worst = std::max (worst, (float) std::abs (rig.frames[(size_t) n].outLeft - expected));
        }
        EXPECT_LT (worst, 1e-4f * amplitude);
    }
}

TEST (BassEngineAlignment, RotationLagsTheFocusFrequencyByTheAngle)
{
    struct Case { double rate; float degrees; float focusHz; };
    // Angles near both ends of the range are paired with low and high focus frequencies, because
    // the all-pass coefficient depends on the angle, the focus and the sample rate together.
    const Case cases[] = { { 48000.0, 90.0f, 55.0f }, { 48000.0, 10.0f, 55.0f }, { 48000.0, 45.0f, 100.0f },
                           { 48000.0, 135.0f, 35.0f }, { 48000.0, 170.0f, 140.0f }, { 44100.0, 90.0f, 80.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.degrees) + " deg at " + std::to_string (c.focusHz) + " Hz");
        const int length = (int) c.rate;
        const float amplitude = 0.5f;
        const auto in = monoBass (Signals::sine (c.rate, length, c.focusHz, amplitude), Signals::silence (length));
        EngineSettings s;
        s.rotationDeg = c.degrees;
        // Focus and tone share one frequency. The all-pass lags by the requested angle at the
        // focus alone, so a tone elsewhere would need a different expected lag.
        s.focusHz = c.focusHz;
        Rig rig (c.rate, s);
        rig.runAll (in);

        // The all-pass has unit gain, so at the focus the output is the delayed
        // sine, late by exactly the angle.
        const int latency = rig.engine.getLatency();
        const double lag = c.degrees * pi / 180.0;
        float worst = 0.0f;
        // Just the last fifth of a second is compared, when the all-pass has long forgotten the
        // abrupt start of the tone.
        for (int n = length - length / 5; n < length; ++n)
        {
            const double expected = amplitude * std::sin (2.0 * pi * c.focusHz * (n - latency) / c.rate - lag);
            worst = std::max (worst, (float) std::abs (rig.frames[(size_t) n].outLeft - expected));
        }
        EXPECT_LT (worst, 1e-3f * amplitude);
    }
}

TEST (BassEngineAlignment, RotationTargetBlendsInBelowHalfADegreeAndClampsAtTheEnds)
{
    const double rate = 48000.0;
    BassEngine engine;

    struct Case { float degrees; float rotationMix; };
    // The blend rises by 2 per degree and stops at 1: 0.25 degrees gives 0.5, and 90 degrees gives
    // 1. Very small angles thus fade in from the unfiltered signal instead of switching an
    // all-pass in at once. These values are exact in binary, hence the exact comparison.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 0.25f, 0.5f }, Case { 0.5f, 1.0f }, Case { 90.0f, 1.0f } })
    {
        EngineSettings s;
        s.rotationDeg = c.degrees;
        engine.prepare (rate, s);
        EXPECT_EQ (engine.getTargetSet().rotationMix, c.rotationMix) << c.degrees << " deg";
    }

    // 90 degrees: tan of the half angle is 1.
    EngineSettings s;
    s.rotationDeg = 90.0f;
    s.focusHz = 55.0f;
    engine.prepare (rate, s);
    // A first-order all-pass that lags by an angle d at the focus has the coefficient (t - tan
    // (d/2)) / (t + tan (d/2)). At 90 degrees the tangent is 1, and t is about 0.0036 here, so the
    // coefficient comes to roughly -0.9928.
    const double t = std::tan (pi * 55.0 / rate);
    EXPECT_NEAR (engine.getTargetSet().allpassCoeff, (t - 1.0) / (t + 1.0), 1e-6);

    // A half turn is taken as 179.99 degrees, which pins the coefficient to its limit.
    s.rotationDeg = 180.0f;
    engine.prepare (rate, s);
    // The same formula at 179.99 degrees gives about -0.9999994. The limit keeps the pole a small
    // distance inside the unit circle.
    EXPECT_EQ (engine.getTargetSet().allpassCoeff, -0.99999f);
}

// Both directions are covered: one side must not leak into the other, and equal inputs must not
// drift apart.
TEST (BassEngineAlignment, ChannelsKeepSeparateFilterMemory)
{
    const double rate = 48000.0;
    const int length = 12000;
    EngineSettings s;
    s.rotationDeg = 90.0f;

    // Left rings, right is silent: a shared all-pass memory would leak into the right.
    const auto tone = Signals::sine (rate, length, 55.0, 0.5f);
    const Input split { tone, Signals::silence (length), Signals::silence (length), Signals::silence (length) };
    Rig rig (rate, s);
    rig.runAll (split);
    // The all-pass passes the 0.5 tone at full level, so a peak above 0.4 shows that the left side
    // really played. Without this check the silent right side below would prove little.
    EXPECT_GT (Signals::peak (rig.column (&EngineFrame::outLeft), 0, length), 0.4f);
    EXPECT_EQ (Signals::peak (rig.column (&EngineFrame::outRight), 0, length), 0.0f);

    // A mono bus hands the same samples to both sides: both come out identical.
    Rig mono (rate, s);
    mono.runAll (monoBass (tone, Signals::silence (length)));
    for (const auto& f : mono.frames)
        ASSERT_EQ (f.outLeft, f.outRight);
}

// ---------------------------------------------------------------------------
// Crossfades between filter sets.

TEST (BassEngineCrossfade, InvertIsReachedThroughA25msSmoothstep)
{
    const double rate = 48000.0;
    // 25 ms at 48 kHz.
    const int fade = 1200;
    const int start = 6000;
    // Three fade lengths follow the change, enough to see the fade end and the output stay at its
    // new value.
    const int length = start + 3 * fade;

    // DC makes the fade curve itself visible: out = level × (1 − 2 s(p)).
    const float level = 0.5f;
    const auto in = monoBass (Signals::constant (length, level), Signals::silence (length));
    Rig rig (rate, EngineSettings {});
    rig.runUntil (in, start);

    EngineSettings inverted;
    inverted.invert = true;
    rig.engine.setSettings (inverted);
    rig.runAll (in);

    EXPECT_EQ (rig.frames[(size_t) start - 1].outLeft, level);
    // At p = 0 the curve is 0, so the first sample after the change must still equal the old
    // output bit for bit.
    EXPECT_EQ (rig.frames[(size_t) start].outLeft, level); // the fade starts from the old set exactly

    int between = 0;
    float worst = 0.0f;
    for (int k = 1; k < fade; ++k)
    {
        const float out = rig.frames[(size_t) (start + k)].outLeft;
        const double p = (double) k / fade;
        // The smoothstep has zero slope at both ends, so the fade sets in and stops without a
        // corner. At p = 0.25 it is 2.5 × 0.0625 = 0.15625, which puts the output at 0.5 × (1 -
        // 0.3125) = 0.34375; at p = 0.5 it passes through zero.
        const double s = (3.0 - 2.0 * p) * p * p;
        worst = std::max (worst, (float) std::abs (out - level * (1.0 - 2.0 * s)));
    }
    // Counts the samples strictly between the two levels, which measures the fade's length from
    // the output alone. The sample at p = 0 still has full magnitude, so a 1200-sample fade gives
    // 1199; one more is allowed for how the end is reached.
    for (int n = start; n < length; ++n)
        if (std::abs (rig.frames[(size_t) n].outLeft) < level)
            ++between;

    EXPECT_LT (worst, 5e-4f);
    EXPECT_GE (between, fade - 1);
    EXPECT_LE (between, fade);
    // The end is compared exactly: once the fade is over the old set must contribute nothing, not
    // merely very little.
    EXPECT_EQ (rig.frames.back().outLeft, -level);
    EXPECT_EQ (rig.frames.back().outRight, -level);
}

// A direct switch to the opposite polarity would jump by up to twice the signal's value within one
// sample.
TEST (BassEngineCrossfade, InvertingAToneDoesNotClick)
{
    const double rate = 48000.0;
    const int start = 10007; // anywhere in the cycle
    const int length = start + 4000;
    const auto tone = Signals::sine (rate, length, 55.0, 0.8f);
    const auto in = monoBass (tone, Signals::silence (length));

    Rig rig (rate, EngineSettings {});
    rig.runUntil (in, start);
    EngineSettings inverted;
    inverted.invert = true;
    rig.engine.setSettings (inverted);
    rig.runAll (in);

    const auto out = rig.column (&EngineFrame::outLeft);
    // The limit is the tone's own steepest step, about 0.0058 per sample for 0.8 at 55 Hz, so the
    // fade may not move the output faster than the music already does. The window opens ten
    // samples before the change to include the join.
    EXPECT_LE (Signals::largestStep (out, start - 10, length), Signals::largestStep (tone, 1, length));

    const auto expected = Signals::scaled (Signals::delayed (tone, 576), -1.0f);
    // The last sample lies 2800 samples beyond the end of the fade, so it must be the plain
    // inverted tone.
    EXPECT_EQ (out.back(), expected.back());
}

// Each tolerance is bracketed by one change just below it, which must not start a fade, and one
// above it, which must. Without tolerances, rounding noise in a setting would keep the engine
// crossfading.
TEST (BassEngineCrossfade, SmallChangesStayBelowTheTolerances)
{
    struct Case { const char* name; std::function<void (EngineSettings&)> change; bool fades; };
    // The shift tolerance lies near a thousandth of a sample, so the cases convert samples to
    // milliseconds: 0.0009 samples is 0.0009 × 1000 / 48000 ms.
    const Case cases[] = {
        { "shift by 0.0009 samples", [] (EngineSettings& s) { s.shiftMs = 0.0009f * 1000.0f / 48000.0f; }, false },
        { "shift by 0.0011 samples", [] (EngineSettings& s) { s.shiftMs = 0.0011f * 1000.0f / 48000.0f; }, true },
        // At 0.3 degrees the coefficient sits near 0.16, fine-grained enough to step
        // it by less and by more than its tolerance.
        { "focus by one float step", [] (EngineSettings& s) { s.focusHz = std::nextafter (s.focusHz, 100.0f); }, false },
        { "focus by 0.0001 Hz", [] (EngineSettings& s) { s.focusHz += 0.0001f; }, true },
        { "invert", [] (EngineSettings& s) { s.invert = true; }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineSettings s;
        s.rotationDeg = 0.3f;
        BassEngine engine;
        engine.prepare (48000.0, s);
        // One sample with the old settings confirms that prepare itself leaves no fade running
        // before the change is made.
        engine.processSample (0.1f, 0.1f, 0.0f, 0.0f, false);
        ASSERT_FALSE (engine.isCrossfading());

        c.change (s);
        engine.setSettings (s);
        // The state is read after one more processed sample, so the test does not demand that the
        // fade begins inside setSettings itself.
        engine.processSample (0.1f, 0.1f, 0.0f, 0.0f, false);
        EXPECT_EQ (engine.isCrossfading(), c.fades);
    }

    // Rotation blends below half a degree: the blend amount has its own tolerance.
    for (const auto& [degrees, fades] : { std::pair { 0.00004f, false }, std::pair { 0.0001f, true } })
    {
        BassEngine engine;
        engine.prepare (48000.0, EngineSettings {});
        EngineSettings s;
        s.rotationDeg = degrees;
        engine.setSettings (s);
        engine.processSample (0.1f, 0.1f, 0.0f, 0.0f, false);
        EXPECT_EQ (engine.isCrossfading(), fades) << degrees << " deg";
    }
}

TEST (BassEngineCrossfade, RotationFadeStartsFromAWarmedUpFilter)
{
    const double rate = 48000.0;
    const double hz = 55.0;
    const float amplitude = 0.5f;
    const int fade = 1200;
    // Half a second of tone before the change leaves plenty of history in the delay line for the
    // new all-pass to be warmed up from.
    const int start = 24000;
    const int length = start + fade + 200;
    const auto in = monoBass (Signals::sine (rate, length, hz, amplitude), Signals::silence (length));

    for (const float degrees : { 10.0f, 90.0f, 150.0f })
    {
        SCOPED_TRACE (degrees);
        EngineSettings s;
        // With the focus on the tone, the rotated output is a plain sine late by the given angle,
        // so the expected fade can be written down directly.
        s.focusHz = (float) hz;
        Rig rig (rate, s);
        rig.runUntil (in, start);
        s.rotationDeg = degrees;
        rig.engine.setSettings (s);
        rig.runAll (in);

        // Had the rotated set been running all along, the fade would blend two
        // clean sines. A filter starting cold rings in instead, by a few per cent
        // of the signal.
        float worst = 0.0f;
        for (int k = 0; k < fade; ++k)
        {
            const int n = start + k;
            // Phase of the unrotated output: the input tone 576 samples late.
            const double phase = 2.0 * pi * hz * (n - 576) / rate;
            const double p = (double) k / fade;
            const double blend = (3.0 - 2.0 * p) * p * p;
            const double rotated = std::sin (phase - degrees * pi / 180.0);
            // The two sines are weighted by the same smoothstep that the inversion test measures,
            // the old one fading out as the new one fades in.
            const double expected = amplitude * ((1.0 - blend) * std::sin (phase) + blend * rotated);
            worst = std::max (worst, (float) std::abs (rig.frames[(size_t) n].outLeft - expected));
        }
        // The tolerance is 0.02 % of the signal, about a hundredth of the error a cold filter
        // would cause.
        EXPECT_LT (worst, 2e-4f * amplitude);
    }
}

// Cutting a running fade short would make the output jump from a half-blended state, so a later
// target has to be held back until the fade has finished.
TEST (BassEngineCrossfade, AChangeDuringAFadeWaitsForItToEnd)
{
    const double rate = 48000.0;
    const int fade = 1200;
    const int start = 2000;
    const int length = start + 4 * fade;
    const auto in = monoBass (Signals::saw (rate, length, 50.0, 0.5f), Signals::silence (length));

    EngineSettings s;
    Rig rig (rate, s);
    rig.runUntil (in, start);

    s.invert = true;
    rig.engine.setSettings (s);
    // The rotation arrives 100 samples into the 1200-sample fade to the inverted set.
    rig.runUntil (in, start + 100);
    s.rotationDeg = 90.0f;
    rig.engine.setSettings (s);

    std::vector<int> switches;
    std::vector<FilterSet> heard;
    // Kept as a copy, because a reference could change under the comparison when the engine moves
    // on.
    FilterSet previous = rig.engine.getActiveFilterSet();
    // Runs one sample at a time so that a change of the active set is seen at the sample where it
    // happens.
    for (int n = start + 100; n < length; ++n)
    {
        rig.runUntil (in, n + 1);
        const FilterSet& now = rig.engine.getActiveFilterSet();
        if (now.polarity != previous.polarity || now.rotationMix != previous.rotationMix)
        {
            switches.push_back (n);
            heard.push_back (now);
        }
        previous = now;
    }

    ASSERT_EQ (switches.size(), 2u);
    // The +1 turns the index of the switching sample into a number of samples since the change. A
    // switch at index start + 1199 has therefore taken 1200 samples, a whole fade.
    EXPECT_GE (switches[0] - start + 1, fade);
    EXPECT_LE (switches[0] - start + 1, fade + 1);
    // The second fade must follow directly on the first, so the gap between the switches is again
    // one fade, not a fade plus a pause.
    EXPECT_GE (switches[1] - switches[0], fade);
    EXPECT_LE (switches[1] - switches[0], fade + 1);

    // The first fade delivered the target it started with; the later rotation came after.
    EXPECT_EQ (heard[0].polarity, -1.0f);
    // The rotation had been requested long before this switch, so a 0 here shows that the running
    // fade kept the target it began with.
    EXPECT_EQ (heard[0].rotationMix, 0.0f);
    EXPECT_EQ (heard[1].polarity, -1.0f);
    EXPECT_EQ (heard[1].rotationMix, 1.0f);
}

TEST (BassEngineCrossfade, ASweepAcrossTheWholeRangeIsFollowedInWholeFades)
{
    const double rate = 48000.0;
    const int fade = 1200;
    const int block = 64;
    // New settings arrive every 64 samples for one second, 750 changes in all, so about 19 of them
    // fall within each fade and most are overtaken by later ones.
    const int sweepEnd = 48000;
    const int length = sweepEnd + 3 * fade;
    Input in = monoBass (Signals::noise (length, 0.5f, 77u), Signals::silence (length));
    in.bassRight = Signals::saw (rate, length, 40.0, 0.5f);

    // The extremes first: the longest shift with the slowest all-pass needs the
    // most history for its warm-up.
    const float shifts[] = { 12.0f, -12.0f, 12.0f, 0.0f, -6.5f, 9.25f };
    const float rotations[] = { 180.0f, 179.99f, 0.0f, 0.3f, 45.0f, 120.0f, 0.01f };

    EngineSettings s;
    s.focusHz = 35.0f;
    Rig rig (rate, s);

    std::vector<int> switches;
    // The address is kept beside the values. It reveals a switch between two sets even where delay
    // and polarity happen to agree.
    const FilterSet* active = &rig.engine.getActiveFilterSet();
    FilterSet previous = *active;
    int step = 0;
    for (int n = 0; n < length; ++n)
    {
        if (n % block == 0 && n < sweepEnd)
        {
            // The list lengths 6, 7 and 5 share no factor, so all 210 combinations of shift,
            // rotation and polarity come up before any repeats.
            s.shiftMs = shifts[step % 6];
            s.rotationDeg = rotations[step % 7];
            s.invert = (step % 5) < 2;
            rig.engine.setSettings (s);
            ++step;
        }
        rig.runUntil (in, n + 1);
        const FilterSet& now = rig.engine.getActiveFilterSet();
        if (&now != active || now.delaySamples != previous.delaySamples || now.polarity != previous.polarity)
            switches.push_back (n);
        active = &now;
        previous = now;
    }

    // At most about 40 fades fit into the sweep. The lower limit makes sure the engine kept
    // following and did not wait for the settings to come to rest.
    ASSERT_GE (switches.size(), 30u);
    for (size_t i = 1; i < switches.size(); ++i)
        ASSERT_GE (switches[i] - switches[i - 1], fade) << "fade " << i << " was cut short";

    // Once the sweep stops, the engine settles on the last target within a fade or two.
    EXPECT_FALSE (rig.engine.isCrossfading());
    // Three fade lengths remain after the last change: up to one for the fade then running, one to
    // reach the final target, and one to spare. Active and target values must then agree exactly.
    EXPECT_EQ (rig.engine.getActiveFilterSet().delaySamples, rig.engine.getTargetSet().delaySamples);
    EXPECT_EQ (rig.engine.getActiveFilterSet().allpassCoeff, rig.engine.getTargetSet().allpassCoeff);

    for (const auto& f : rig.frames)
    {
        ASSERT_TRUE (std::isfinite (f.outLeft) && std::isfinite (f.outRight));
        // The inputs peak at 0.5, so this generous limit is not a level check; it catches a filter
        // or fade that runs away.
        ASSERT_LT (std::abs (f.outLeft), 4.0f);
        ASSERT_LT (std::abs (f.outRight), 4.0f);
    }
}

// ---------------------------------------------------------------------------
// Ducking.

// Steady ducking of a DC bass under a steady kick peak, in dB.
float steadyDuckDb (const EngineSettings& s, float kickPeak, double rate = 48000.0)
{
    // 0.3 s is many times the latency and the default 0.1 ms attack, so the last frame has
    // settled.
    const int length = (int) (rate * 0.3);
    const Input in { Signals::constant (length, 0.5f), Signals::constant (length, 0.5f),
                     Signals::constant (length, kickPeak), Signals::constant (length, kickPeak) };
    Rig rig (rate, s);
    rig.runAll (in);
    // Dividing by the 0.5 input leaves the applied gain. The ratio must be positive for the
    // logarithm, so the settings passed in must not invert the bass.
    return 20.0f * std::log10 (rig.frames.back().outLeft / 0.5f);
}

TEST (BassEngineDucking, ReductionGrowsOverTheTwelveDecibelsAboveThreshold)
{
    const float threshold = -30.0f;
    const float depth = 12.0f;
    struct Case { float aboveDb; float expectedDb; };
    // Expected reduction is depth × above / 12, limited to the range from 0 to depth: 3 dB above
    // gives 12 × 3 / 12 = 3 dB, and 24 dB above stays at 12.
    const Case cases[] = { { -6.0f, 0.0f }, { 0.0f, 0.0f }, { 3.0f, -3.0f }, { 6.0f, -6.0f },
                           { 12.0f, -12.0f }, { 24.0f, -12.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.aboveDb);
        const float kick = std::pow (10.0f, (threshold + c.aboveDb) / 20.0f);
        EXPECT_NEAR (steadyDuckDb (withDucking (depth, threshold), kick), c.expectedDb, 0.01f);
    }

    // Depth scales the same curve.
    EXPECT_NEAR (steadyDuckDb (withDucking (30.0f, threshold), std::pow (10.0f, (threshold + 6.0f) / 20.0f)), -15.0f, 0.01f);
}

TEST (BassEngineDucking, AttackAndReleaseSetTheGainTimeConstants)
{
    const double rate = 48000.0;
    const float depth = 12.0f;
    // The share of the way an exponential covers in one time constant, about 0.632.
    const float oneTau = 1.0f - std::exp (-1.0f);

    struct Case { float attackMs; float releaseMs; };
    for (const auto& c : { Case { 5.0f, 50.0f }, Case { 20.0f, 200.0f }, Case { 0.5f, 500.0f } })
    {
        SCOPED_TRACE (std::to_string (c.attackMs) + " / " + std::to_string (c.releaseMs));
        const int onset = 1000;
        // Ten attack times bring the gain to within a fraction of a thousandth of its target. The
        // extra 2000 samples cover the 576 of latency and keep the wait long enough for the
        // shortest attack.
        const int settled = onset + samples (rate, 10.0 * c.attackMs) + 2000;
        const int length = settled + samples (rate, c.releaseMs) + 10;
        Input in = monoBass (Signals::constant (length, 0.5f), Signals::silence (length));
        // kickMid stays silent: the level detector works from the peak signal.
        Signals::fill (in.kickPeak, onset, length, 1.0f);

        EngineSettings s = withDucking (depth, -40.0f, c.attackMs, c.releaseMs);
        Rig rig (rate, s);
        rig.runUntil (in, settled);

        // One attack time after the kick reaches the output the gain is 63 % down.
        const int arrival = onset + 576;
        const int attackSamples = samples (rate, c.attackMs);
        EXPECT_EQ (rig.frames[(size_t) arrival - 1].gainDb, 0.0f);
        // The arrival sample already makes the first attack step, so N steps are complete at index
        // arrival + N - 1. The gain there is -12 × 0.632, about -7.59 dB.
        EXPECT_NEAR (rig.frames[(size_t) (arrival + attackSamples - 1)].gainDb, -depth * oneTau, 0.02f);
        EXPECT_NEAR (rig.frames.back().gainDb, -depth, 0.001f);

        // Lifting the threshold to the kick's level releases over one release time to 37 %.
        s.thresholdDb = 0.0f;
        rig.engine.setSettings (s);
        rig.runAll (in);
        // One release time later 37 % of the reduction is left, about -4.41 dB. Counting starts at
        // the settings change without latency, as it acts directly on the gain.
        EXPECT_NEAR (rig.frames[(size_t) (settled + samples (rate, c.releaseMs) - 1)].gainDb, -depth * (1.0f - oneTau), 0.02f);
    }
}

TEST (BassEngineDucking, KickLevelReleasesOver16ms)
{
    const double rate = 48000.0;
    const float threshold = -40.0f;
    const int burstEnd = 6000;
    const int length = burstEnd + 4000;

    // The kick stops 24 dB above threshold: full depth holds until its level has
    // fallen 12 dB, which a 16 ms release takes 16 × ln(10^0.6) ms to do.
    Input in = monoBass (Signals::constant (length, 0.5f), Signals::silence (length));
    // The burst covers samples 1000 to 5999, far longer than the attack, so both level and gain
    // are steady when it stops.
    Signals::fill (in.kickPeak, 1000, burstEnd - 1000, std::pow (10.0f, (threshold + 24.0f) / 20.0f));
    Rig rig (rate, withDucking (12.0f, threshold, 0.1f, 20.0f));
    rig.runAll (in);

    const int silentAtOutput = burstEnd + 576;
    ASSERT_NEAR (rig.frames[(size_t) silentAtOutput].gainDb, -12.0f, 1e-3f);

    // Looks for the first sample at which the gain has risen by more than 0.01 dB, a margin that
    // keeps rounding from counting as the start of the release.
    int departs = -1;
    for (int n = silentAtOutput; n < length && departs < 0; ++n)
        if (rig.frames[(size_t) n].gainDb > -12.0f + 0.01f)
            departs = n - silentAtOutput;

    // 10^0.6 is 12 dB as an amplitude ratio and its logarithm is about 1.3816, so the hold lasts
    // 22.1 ms, or 1061 samples.
    const int fullDepthHeld = samples (rate, 16.0 * std::log (std::pow (10.0, 0.6)));
    EXPECT_GE (departs, fullDepthHeld);
    EXPECT_LE (departs, fullDepthHeld + samples (rate, 2.0)); // the 20 ms gain release adds a little
}

// The mix is smoothed separately from the ducking gain, so turning it up while the bass is ducked
// must not click.
TEST (BassEngineDucking, MixRampsOverAbout3ms)
{
    const double rate = 48000.0;
    const int change = 12000;
    const int length = change + 2000;
    Input in = monoBass (Signals::constant (length, 0.5f), Signals::silence (length));
    in.kickPeak = Signals::constant (length, 1.0f);

    EngineSettings s = withDucking (12.0f, -40.0f);
    s.mix = 0.0f;
    Rig rig (rate, s);
    rig.runUntil (in, change);
    // With mix 0 the output is exactly the dry bass: silence for the 576 samples of latency, then
    // 0.5.
    for (int n = 0; n < change; ++n)
        ASSERT_EQ (rig.frames[(size_t) n].outLeft, n < 576 ? 0.0f : 0.5f) << "at " << n;
    // The reduction is worked out in full even though none of it is heard. When the mix rises, the
    // ramp below therefore shows the mix alone and no attack.
    EXPECT_NEAR (rig.engine.getGainReductionDb(), -12.0f, 1e-3f);

    s.mix = 1.0f;
    rig.engine.setSettings (s);
    rig.runAll (in);

    // How far the output has moved towards the fully ducked level.
    const float ducked = std::pow (10.0f, -12.0f / 20.0f);
    // Gives 0 at the dry level and 1 at the fully ducked one, which is 0.251 of the dry. As n
    // counts samples since the change, the frame read is change + n - 1.
    auto wetAfter = [&] (int n) { return (1.0f - rig.frames[(size_t) (change + n - 1)].outLeft / 0.5f) / (1.0f - ducked); };

    EXPECT_GT (wetAfter (1), 0.0f);
    // A 144-sample time constant covers about 0.7 % in its first step. More than 2 % would mean
    // that the mix jumped.
    EXPECT_LT (wetAfter (1), 0.02f);
    EXPECT_NEAR (wetAfter (144), 1.0f - std::exp (-1.0f), 0.005f); // 3 ms at 48 kHz
    EXPECT_NEAR (wetAfter (1440), 1.0f, 1e-3f);
}

TEST (BassEngineDucking, LookaheadReadsTheDetectorAheadByThreeAttackTimes)
{
    struct Lead { double rate; float attackMs; int lead; };
    // The lead is three attack times rounded to the nearest sample and capped at the latency, as
    // the engine cannot look further ahead than it delays. 0.2 ms gives 28.8, so 29; 0.1 ms gives
    // 14.4, so 14; 30 ms would give 4320 and is held at 576.
    const Lead leads[] = { { 48000.0, 1.0f, 144 }, { 48000.0, 30.0f, 576 }, { 48000.0, 0.2f, 29 },
                           { 48000.0, 0.1f, 14 }, { 44100.0, 1.0f, 132 }, { 44100.0, 30.0f, 530 } };
    for (const auto& c : leads)
    {
        BassEngine engine;
        // Lookahead is not switched on for these readings; the lead follows from the attack time
        // either way.
        engine.prepare (c.rate, withDucking (12.0f, -40.0f, c.attackMs));
        EXPECT_EQ (engine.getDetectorLead(), c.lead) << c.attackMs << " ms at " << c.rate;
    }

    struct Case { bool lookahead; float attackMs; int earlier; };
    for (const auto& c : { Case { false, 1.0f, 0 }, Case { true, 1.0f, 144 }, Case { true, 30.0f, 576 }, Case { true, 0.2f, 29 } })
    {
        SCOPED_TRACE (std::to_string (c.attackMs) + (c.lookahead ? " ms, lookahead" : " ms"));
        const int kickStart = 3000;
        const int length = 6000;
        Signal kick = Signals::silence (length);
        Signals::fill (kick, kickStart, length, 1.0f);
        Input in = monoBass (Signals::constant (length, 0.5f), kick);

        EngineSettings s = withDucking (12.0f, -40.0f, c.attackMs);
        s.lookahead = c.lookahead;
        Rig rig (48000.0, s);
        rig.runAll (in);

        int firstDuck = -1;
        for (int n = 0; n < length && firstDuck < 0; ++n)
            if (rig.frames[(size_t) n].gainDb < 0.0f)
                firstDuck = n;
        // With a 1 ms attack the ducking begins at 3000 + 576 - 144 = 3432. At the 576 cap it
        // begins at sample 3000, the moment the kick enters.
        EXPECT_EQ (firstDuck, kickStart + 576 - c.earlier);

        // What is heard, and the onset, stay at the output-aligned point.
        EXPECT_EQ (rig.frames[(size_t) (kickStart + 575)].kickPeakAligned, 0.0f);
        EXPECT_EQ (rig.frames[(size_t) (kickStart + 576)].kickPeakAligned, 1.0f);
        EXPECT_EQ (rig.onsets(), std::vector<int> { kickStart + 576 });
    }
}

// ---------------------------------------------------------------------------
// Kick onsets.

TEST (BassEngineOnsets, OneOnsetPerHitAtItsAttack)
{
    // Each hit is heard once, at its first sample, 12 ms later (576 samples at
    // 48 kHz): however loud, however fast after the last one, however long the
    // tail it lands on.
    const double rate = 48000.0;
    const int latency = 576;
    struct Case { const char* name; float amplitude; double spacingMs; double hz; double decayMs; int hits; };
    const Case cases[] = {
        { "firm kicks, half a second apart", 0.8f, 500.0, 55.0, 60.0, 4 },
        { "quiet kicks at -40 dBFS", 0.01f, 500.0, 55.0, 60.0, 4 },
        { "eighth notes at 120 BPM", 0.8f, 250.0, 60.0, 40.0, 6 },
        { "double kick 60 ms apart", 0.8f, 60.0, 60.0, 30.0, 6 },
        { "a 40 Hz tail ringing into every next hit", 0.8f, 150.0, 40.0, 400.0, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int first = 2000;
        const int spacing = samples (rate, c.spacingMs);
        // The half second after the last spacing gives a decaying tail time to set off an extra
        // onset, which the count below would catch.
        const int length = first + c.hits * spacing + 24000;
        Signal kick = Signals::silence (length);
        std::vector<int> expected;
        for (int k = 0; k < c.hits; ++k)
        {
            Signals::addKick (kick, rate, first + k * spacing, c.amplitude, c.hz, c.decayMs, 600.0);
            expected.push_back (first + k * spacing + 1 + latency); // a sine's first sample is 0
        }

        Rig rig (rate, EngineSettings {});
        rig.runAll (monoBass (Signals::silence (length), kick));

        const auto onsets = rig.onsets();
        // Must stop the test on a difference, since the loop below uses the index of one list to
        // read the other.
        ASSERT_EQ (onsets.size(), expected.size());
        // Up to 1 ms, or 48 samples, of deviation is accepted, as a quiet or overlapped hit may
        // need a few samples to stand out.
        for (size_t k = 0; k < onsets.size(); ++k)
            EXPECT_NEAR (onsets[k], expected[k], samples (rate, 1.0)) << "hit " << k;
    }
}

TEST (BassEngineOnsets, NoiseSilenceAndTheEndOfASoundAreNoKicks)
{
    const double rate = 48000.0;
    const int length = 48000;
    struct Case { const char* name; Signal kick; size_t onsets; };

    // A 50 Hz tone that starts at once and fades out over 30 ms: one hit, at its start.
    Signal fading = Signals::sine (rate, length, 50.0, 0.5f);
    // Sample 24000 is 25 whole cycles of 50 Hz, so the fade begins at a zero crossing and is
    // silent 1440 samples later.
    for (int n = 0; n < length; ++n)
        fading[(size_t) n] *= n < 1000 ? 0.0f : n < 24000 ? 1.0f : (float) std::max (0.0, 1.0 - (n - 24000) / (rate * 0.03));
    // The same tone cut off at its peak, as a choked sample is.
    Signal cut = Signals::sine (rate, length, 50.0, 0.5f);
    // 24240 samples are 25.25 cycles, exactly the crest of the wave. The drop from there to zero
    // is as abrupt as an attack, yet must not count as one.
    for (int n = 0; n < length; ++n)
        cut[(size_t) n] *= n < 1000 || n >= 24240 ? 0.0f : 1.0f;
    const Case cases[] = {
        { "silence", Signals::silence (length), 0 },
        { "a tone cut off at its peak", cut, 1 },
        { "noise at -70 dBFS", Signals::noise (length, 0.0003f), 0 },
        { "a 50 Hz tone at -70 dBFS", Signals::sine (rate, length, 50.0, 0.0003f), 0 },
        { "a tone that fades out", fading, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (rate, EngineSettings {});
        rig.runAll (monoBass (Signals::silence (length), c.kick));
        // Only the number matters here; where an onset falls is covered by the test before.
        EXPECT_EQ (rig.onsets().size(), c.onsets);
    }
}

// ---------------------------------------------------------------------------
// The ducking envelope.

int countTriggers (const Rig& rig)
{
    // curvePhase is negative while idle and rises during playback. A start thus shows as a step
    // from negative to non-negative, and a restart during playback as a phase that falls back.
    int triggers = 0;
    // Starting as idle makes an envelope that is already playing in the first frame count as a
    // trigger.
    float previous = -1.0f;
    for (const auto& f : rig.frames)
    {
        if (f.curvePhase >= 0.0f && (previous < 0.0f || f.curvePhase < previous))
            ++triggers;
        previous = f.curvePhase;
    }
    return triggers;
}

TEST (BassEngineEnvelope, CurvePlaysForTheEnvelopeLengthThenHoldsItsEndValue)
{
    const double rate = 48000.0;
    const float depth = 12.0f;
    const int envelopeSamples = 20160; // 0.42 s
    const int kickStart = 1000;
    const int trigger = kickStart + 576;
    const int length = trigger + envelopeSamples + 16000;

    // A rising shape: the gain follows it on the fast attack, so it can be read off.
    auto rising = [] (int j) { return 0.2f + 0.4f * (float) j / 255.0f; };
    struct Case { const char* name; bool active; float endValue; };
    const Case cases[] = { { "holds 0.6", true, 0.6f }, { "holds 0", true, 0.0f }, { "inactive curve", false, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Signal kick = Signals::silence (length);
        Signals::fill (kick, kickStart, length, 1.0f);
        Input in = monoBass (Signals::constant (length, 0.5f), kick);
        Rig rig (rate, withDucking (depth, -40.0f, 0.1f, 20.0f));
        // The last point differs from the ramp leading up to it. In the case that holds 0 the
        // curve climbs to almost 0.6 and then drops, so the held value cannot be mistaken for the
        // end of the ramp.
        auto curve = activeCurve ([&] (int j) { return j == 255 ? c.endValue : rising (j); });
        curve.active = c.active;
        rig.engine.installCurve (curve);
        rig.runAll (in);

        int running = 0;
        for (const auto& f : rig.frames)
            running += f.curvePhase >= 0.0f ? 1 : 0;

        // A switched-off curve must neither run nor shape anything: the gain is plain threshold
        // ducking at full depth.
        if (! c.active)
        {
            EXPECT_EQ (running, 0);
            EXPECT_NEAR (rig.frames[(size_t) trigger + 5000].gainDb, -depth, 1e-3f);
            continue;
        }

        // Playback starts with the kick's arrival at the output, not when it enters the engine.
        EXPECT_EQ (rig.frames[(size_t) trigger - 1].curvePhase, -1.0f);
        EXPECT_GE (rig.frames[(size_t) trigger].curvePhase, 0.0f);
        // The phase is reported after each advance, so the last step already reads
        // as finished; the position is a running float sum, hence the slack.
        EXPECT_GE (running, envelopeSamples - 3);
        EXPECT_LE (running, envelopeSamples + 1);

        // The first probe comes 200 samples in, many times the 4.8 samples of the 0.1 ms attack,
        // so the gain is already tracking the curve.
        for (const int k : { 200, 5000, 12000, 19000 })
        {
            const auto& f = rig.frames[(size_t) (trigger + k)];
            EXPECT_NEAR (f.curvePhase, (float) (k + 1) / envelopeSamples, 1e-3f) << k;
            // The expected gain is -depth times the curve, which climbs from 0.2 by 0.4 over the
            // envelope. At k = 5000 that is -2.4 - 4.8 × 5000 / 20160, about -3.59 dB.
            EXPECT_NEAR (f.gainDb, -depth * rising (0) - depth * 0.4f * (float) k / envelopeSamples, 0.01f) << k;
        }

        // The kick is still there, but the envelope has ended: its last value rules.
        EXPECT_NEAR (rig.frames.back().gainDb, -depth * c.endValue, 1e-3f);
        EXPECT_EQ (rig.frames.back().curvePhase, -1.0f);
    }
}

TEST (BassEngineEnvelope, RestartsOnEveryKickThatReachesTheThreshold)
{
    // A kick restarts the envelope when it reaches the threshold, whatever is
    // still ringing from the one before.
    const double rate = 48000.0;
    struct Case { float thresholdDb; float amplitude; double decayMs; bool lookahead; int restarts; };
    // -20 dB is an amplitude of 0.1, so a kick of 0.2 crosses it and one of 0.09 does not. -60 dB
    // would be 0.001, but the 0.008 floor applies, which is why 0.0075 stays silent and 0.0095
    // triggers.
    const Case cases[] = {
        { -20.0f, 0.2f, 30.0, false, 3 },
        { -20.0f, 0.2f, 30.0, true, 3 },
        { -20.0f, 0.2f, 600.0, false, 3 },  // rings into every next kick
        { -20.0f, 0.09f, 30.0, false, 0 },  // never reaches the threshold
        // A very low threshold is raised to 0.008 so that the faintest kick
        // does not restart it.
        { -60.0f, 0.0075f, 30.0, false, 0 },
        { -60.0f, 0.0095f, 30.0, false, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.thresholdDb) + " dB, kick " + std::to_string (c.amplitude) + ", decay "
                      + std::to_string (c.decayMs) + (c.lookahead ? " ms, lookahead" : " ms"));
        // 200 ms is less than half of the 0.42 s envelope, so the second and third kicks arrive
        // during playback and are counted by the phase falling back.
        const int spacing = samples (rate, 200.0);
        const int length = 4 * spacing;
        Signal kick = Signals::silence (length);
        // The kicks start at samples 4800, 14400 and 24000, leaving room after the last one for
        // the latency and for any false restart.
        for (int k = 0; k < 3; ++k)
            Signals::addKick (kick, rate, spacing / 2 + k * spacing, c.amplitude, 60.0, c.decayMs, 600.0);

        auto s = withDucking (12.0f, c.thresholdDb);
        s.lookahead = c.lookahead;
        Rig rig (rate, s);
        // A flat curve is enough, since restarts are read from the phase and not from the gain.
        rig.engine.installCurve (activeCurve ([] (int) { return 1.0f; }));
        rig.runAll (monoBass (Signals::silence (length), kick));
        EXPECT_EQ (countTriggers (rig), c.restarts);
    }
}

TEST (BassEngineEnvelope, SwitchingTheCurveOnOrOffStopsPlayback)
{
    const double rate = 48000.0;
    const int length = 20000;
    // The kick is a constant level from the first sample on. It reaches the threshold once and
    // gives no second trigger later.
    Input in = monoBass (Signals::constant (length, 0.5f), Signals::constant (length, 1.0f));

    Rig rig (rate, withDucking (12.0f, -40.0f));
    auto curve = activeCurve ([] (int) { return 1.0f; });
    rig.engine.installCurve (curve);
    rig.runUntil (in, 2000);
    const float running = rig.engine.getCurvePosition();
    ASSERT_GT (running, 0.0f);
    ASSERT_LT (running, 255.0f);

    // A new shape with the same flag carries on where it was.
    curve.shape.fill (0.5f);
    rig.engine.installCurve (curve);
    // Installing a shape must not restart or stop playback, so a curve edited while it plays is
    // heard from the current point on.
    EXPECT_EQ (rig.engine.getCurvePosition(), running);
    rig.runUntil (in, 2001);
    EXPECT_GT (rig.engine.getCurvePosition(), running);
    EXPECT_EQ (rig.engine.getCurve().shape[7], 0.5f);

    curve.active = false;
    rig.engine.installCurve (curve);
    // 256 lies one past the last index and marks an envelope that is not playing.
    EXPECT_EQ (rig.engine.getCurvePosition(), 256.0f);

    // Back on: idle until the next trigger, so the end value applies.
    curve.active = true;
    curve.shape[255] = 0.25f;
    rig.engine.installCurve (curve);
    rig.runAll (in);
    // The kick has stayed above the threshold all along, and a level that merely stays there does
    // not start the envelope.
    EXPECT_EQ (rig.engine.getCurvePosition(), 256.0f);
    EXPECT_EQ (rig.frames.back().curvePhase, -1.0f);
    // The held end value gives 12 × 0.25 = 3 dB of reduction.
    EXPECT_NEAR (rig.frames.back().gainDb, -3.0f, 1e-3f);
}

// ---------------------------------------------------------------------------
// Readouts.

TEST (BassEngineReadouts, EachReadoutFollowsItsOwnSourceAndPoint)
{
    const double rate = 48000.0;
    const int length = 12000;
    // Every source has its own level, so a readout reveals what feeds it: the bass readouts show
    // the mean of 0.3 and 0.1, the kick readouts the mid of 0.5, and the peak 1.0.
    const Input in { Signals::constant (length, 0.3f), Signals::constant (length, 0.1f),
                     Signals::constant (length, 0.5f), Signals::constant (length, 1.0f) };

    EngineSettings s = withDucking (6.0f, -40.0f);
    s.invert = true;
    Rig rig (rate, s);
    rig.runAll (in);

    // Just before anything reaches the output-aligned point: only the inputs show.
    const auto& early = rig.frames[575];
    EXPECT_NEAR (early.kickIn, 0.5f, 1e-4f);
    EXPECT_NEAR (early.bassIn, 0.2f, 1e-4f);
    EXPECT_EQ (early.kickAligned, 0.0f);
    EXPECT_EQ (early.bassDry, 0.0f);
    EXPECT_EQ (early.bassAligned, 0.0f);
    EXPECT_EQ (early.bassOut, 0.0f);
    EXPECT_EQ (early.kickPeakAligned, 0.0f);

    const auto& late = rig.frames.back();
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (late.kickAligned, 0.5f, 1e-5f);
    EXPECT_NEAR (late.bassDry, 0.2f, 1e-5f);
    // The three bass readouts are taken at successive points: bassDry before the inversion,
    // bassAligned after it, and bassOut after the ducking too, about -0.1.
    EXPECT_NEAR (late.bassAligned, -0.2f, 1e-5f);
    EXPECT_NEAR (late.bassOut, -0.2f * gain, 1e-5f);
    EXPECT_NEAR (late.gainDb, -6.0f, 1e-3f);
    EXPECT_EQ (late.kickPeakAligned, 1.0f);

    // Bypassed, the aligned readout shows the dry bass.
    Rig bypassed (rate, s);
    bypassed.runAll (in, true);
    // The settings still ask for inversion and ducking, so a positive 0.2 at both points shows
    // that neither is applied.
    EXPECT_NEAR (bypassed.frames.back().bassAligned, 0.2f, 1e-5f);
    EXPECT_NEAR (bypassed.frames.back().bassOut, 0.2f, 1e-5f);
}

TEST (BassEngineReadouts, SmoothingIsTwoStagesCorneredAt240Hz)
{
    const double rate = 48000.0;
    const int length = 24000;

    // Each stage passes half the power at 240 Hz, so the pair halves the amplitude.
    struct Case { double hz; float amplitude; };
    // Two one-pole stages pass 1 / (1 + (f / 240)²) of the amplitude: 1 / 1.01 at 24 Hz, 1 / 2 at
    // 240 Hz and 1 / 101 at 2400 Hz.
    for (const auto& c : { Case { 24.0, 0.99f }, Case { 240.0, 0.5f }, Case { 2400.0, 0.01f } })
    {
        SCOPED_TRACE (c.hz);
        const auto in = monoBass (Signals::sine (rate, length, c.hz, 1.0f), Signals::silence (length));
        Rig rig (rate, EngineSettings {});
        rig.runAll (in);
        // The peak is taken from the second half, once the start of the tone has died away.
        EXPECT_NEAR (Signals::peak (rig.column (&EngineFrame::bassIn), length / 2, length), c.amplitude, 0.003f);
    }
}

// ---------------------------------------------------------------------------
// Lifecycle.

bool sameFrame (const EngineFrame& a, const EngineFrame& b)
{
    // Compares exactly, field by field, so a field added to EngineFrame has to be added here to be
    // covered. A NaN is unequal even to another NaN, so it counts as a mismatch on whichever side
    // it appears.
    return a.outLeft == b.outLeft && a.outRight == b.outRight && a.kickAligned == b.kickAligned
        && a.bassDry == b.bassDry && a.bassAligned == b.bassAligned && a.gainDb == b.gainDb
        && a.kickPeakAligned == b.kickPeakAligned && a.kickOnset == b.kickOnset && a.bassOut == b.bassOut
        && a.kickIn == b.kickIn && a.bassIn == b.bassIn && a.curvePhase == b.curvePhase;
}

TEST (BassEngineLifecycle, PrepareIsAFullResetEvenAfterNaN)
{
    const double rate = 48000.0;
    const int length = 40000;
    EngineSettings s = withDucking (18.0f, -30.0f, 2.0f, 150.0f);
    s.rotationDeg = 70.0f;
    s.shiftMs = 2.5f;
    s.mix = 0.7f;
    s.lookahead = true;
    const auto curve = activeCurve ([] (int j) { return 1.0f - (float) j / 255.0f; });

    Input in = monoBass (Signals::saw (rate, length, 45.0, 0.6f), Signals::kickTrain (rate, length, 300, 12000, 4, 0.9f));
    in.bassRight = Signals::noise (length, 0.4f, 3u);

    // Leave the used engine in the middle of everything: an envelope playing, a
    // fade running, filters and lines full of NaN.
    Rig used (rate, s);
    used.engine.installCurve (curve);
    // The first kick comes at sample 300 and the envelope lasts 20160 samples, so it is still
    // playing here.
    used.runUntil (in, 9500);
    EngineSettings other = s;
    other.invert = true;
    used.engine.setSettings (other);
    Input poisoned = in;
    for (int n = 9500; n < 9600; ++n)
        poisoned.bassLeft[(size_t) n] = poisoned.kickPeak[(size_t) n] = std::numeric_limits<float>::quiet_NaN();
    // Stops 200 samples after the inversion was requested, well inside the 1200-sample fade, and
    // 100 samples after the last NaN went in.
    used.runUntil (poisoned, 9700);
    ASSERT_TRUE (used.engine.isCrossfading());

    // From here on both engines get the same calls in the same order, prepare and then
    // installCurve, so any difference must come from state that survived prepare.
    used.engine.prepare (rate, s);
    used.engine.installCurve (curve);
    // Sends the next run back to sample 0 of the input, and leaves none of the poisoned frames in
    // the comparison.
    used.frames.clear();

    Rig fresh (rate, s);
    fresh.engine.installCurve (curve);

    // Runs the clean input, not the poisoned copy: a NaN left anywhere in a filter or line would
    // carry on into these frames.
    used.runAll (in);
    fresh.runAll (in);

    int mismatches = 0;
    for (int n = 0; n < length; ++n)
        if (! sameFrame (used.frames[(size_t) n], fresh.frames[(size_t) n]))
            ++mismatches;
    EXPECT_EQ (mismatches, 0);
    EXPECT_GE (countTriggers (fresh), 4); // the comparison did cover envelope playback
}
} // namespace
} // namespace Quillon
