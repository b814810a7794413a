// The engine against the plain one-sample-at-a-time engine in ReferenceEngine.h:
// same input, same settings at the same samples, and every output sample,
// readout, onset, meter value and piece of state must carry the same bits,
// whether the engine is run a sample at a time or in runs of any length.

#include "engine/BassEngine.h"

#include "ReferenceEngine.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
using Signals::Signal;

// Compares the raw bytes and not the values. With == a NaN would differ from itself and +0 would
// equal -0; here the same NaN passes and the two zeros do not.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// One edit to the settings in force at that time. applyDue runs it on a running copy, so fields it
// leaves alone keep what earlier edits gave them.
struct Change
{
    int at;                                       // sample before which it applies
    std::function<void (EngineSettings&)> edit;
};

struct CurveChange
{
    int at;
    EnvelopeCurve curve;
};

// The builders in cases() give the first six members in braces and set the rest by name, so the
// order of those six matters. The input function has no default: a case that leaves it unset
// throws when makeInput calls it.
struct Case
{
    const char* name;
    double rate;
    int length;
    EngineSettings start;
    std::vector<Change> changes;
    std::vector<CurveChange> curves;
    std::function<bool (int)> bypassedAt = [] (int) { return false; };
    std::function<bool (int)> gridStartAt = [] (int) { return false; }; // the grid starts the envelope here
    std::function<void (Signal& left, Signal& right, Signal& kickLeft, Signal& kickRight)> input;
    // Samples between two readouts, and at least 1, since the test counts up to it. Most cases
    // choose it for about 4000 readouts a second: 48000 / 12 = 4000, 44100 / 11 = 4009, 8000 / 2 =
    // 4000.
    int tapEvery = 12;
};

// A negative preset stands for the curve with the default points; 0 and up go to makePresetCurve.
// Both come back switched on.
EnvelopeCurve activeCurve (int preset)
{
    EnvelopeCurve c = preset < 0 ? EnvelopeCurve {} : makePresetCurve (preset);
    if (preset < 0)
        c.setDefaultPoints();
    c.active = true;
    return c;
}

EnvelopeCurve holdingCurve()
{
    // Ends on 0.4 of the depth, so the envelope's end value holds a reduction.
    EnvelopeCurve c;
    c.active = true;
    // Full depth for 40 steps, then a decay that joins on without a jump: step 40 gives 0.4 + 0.6
    // = 1.0, step 70 gives 0.4 + 0.6 * 0.37 = 0.62, and step 250 is down to about 0.4005.
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        c.shape[(size_t) j] = j < 40 ? 1.0f : 0.4f + 0.6f * (float) std::exp (-(j - 40) / 30.0);
    return c;
}

// Takes the length from the left channel, so the signals must be sized before the call. The right
// bass is the left one inverted, which makes a swap of the channels show as a wrong sign. The
// kick's positions follow the rate: 2400 and 24000 samples at 48 kHz.
void standardInput (double rate, Signal& left, Signal& right, Signal& kickLeft, Signal& kickRight)
{
    const int n = (int) left.size();
    left = Signals::sine (rate, n, 55.0, 0.3f);
    right = Signals::scaled (left, -1.0f);
    kickLeft = Signals::kickTrain (rate, n, (int) (rate * 0.05), (int) (rate * 0.5), 8, 0.8f, 52.0, 60.0, 400.0);
    kickRight = kickLeft;
}

// Builds the list afresh for each test. Each block fills its own case and copies it into the list
// last, so whatever is set after the push_back would be lost. The lambdas outlive this function
// and its loops, which is why they capture by value.
std::vector<Case> cases()
{
    std::vector<Case> all;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float huge = std::numeric_limits<float>::max();

    {
        // A fade running all the time: the shift moves every 512 samples, through
        // three values, so that each fade ends on a target it has not reached.
        Case c { "shift moving every block, lookahead, curve", 48000.0, 72000, {}, {}, {} };
        c.start.lookahead = true;
        c.start.rotationDeg = 75.0f;
        c.start.depthDb = 12.0f;
        // The shift goes 0, 1.2, -1.2 ms and round again: at 512 the remainder is 1, which gives
        // 1.2 - 1.2 = 0; at 1024 it is 2, which gives 1.2; at 1536 it is 0, which gives -1.2.
        for (int at = 512; at < c.length; at += 512)
            c.changes.push_back ({ at, [at] (EngineSettings& s) { s.shiftMs = (float) ((at / 512) % 3) * 1.2f - 1.2f; } });
        c.curves.push_back ({ 0, activeCurve (-1) });
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) { standardInput (48000.0, l, r, kl, kr); };
        all.push_back (c);
    }
    {
        // No curve, no rotation, a polarity fade now and then and the mix moving.
        Case c { "invert and mix moving, no curve", 44100.0, 90000, {}, {}, {} };
        c.start.depthDb = 18.0f;
        c.start.thresholdDb = -24.0f;
        c.start.attackMs = 0.3f;
        c.start.releaseMs = 60.0f;
        c.tapEvery = 11;
        // Whole division numbers the changes 0, 1, 2 and so on, so the polarity turns over at each
        // one: inverted at 3000, back at 12000, inverted at 21000.
        for (int at = 3000; at < c.length; at += 9000)
            c.changes.push_back ({ at, [at] (EngineSettings& s) { s.invert = (at / 9000) % 2 == 0; } });
        // The remainder by 101 runs from 0 to 100, so the mix stays within 0 to 1 and can reach
        // both ends. At 500 it is 3500 % 101 = 66, a mix of 0.66; at 4600 it is 0.82.
        for (int at = 500; at < c.length; at += 4100)
            c.changes.push_back ({ at, [at] (EngineSettings& s) { s.mix = (float) ((at * 7) % 101) * 0.01f; } });
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            l = Signals::saw (44100.0, (int) l.size(), 41.0, 0.5f);
            r = Signals::noise ((int) r.size(), 0.4f, 3u);
            kl = Signals::kickTrain (44100.0, (int) kl.size(), 1000, 16000, 6, 0.9f);
            // Unequal kick channels keep the two kick signals apart: the mid becomes 0.75 of the
            // left channel while the peak stays at the left channel's full level.
            kr = Signals::scaled (kl, 0.5f);
        };
        all.push_back (c);
    }
    {
        // A rotation under half a degree blends the all-pass in; shifts that land on
        // whole samples and between them; a preset curve.
        Case c { "blended rotation, whole and fractional shifts", 96000.0, 150000, {}, {}, {} };
        c.start.lookahead = true;
        c.start.rotationDeg = 0.3f;
        c.start.depthDb = 24.0f;
        c.tapEvery = 24;
        // At 96 kHz a millisecond is 96 samples, so 2.37 ms is 227.52 samples and needs a read
        // between samples; the other shifts are whole, such as 7.25 ms = 696.
        const float shifts[] = { 1.0f, 2.37f, -12.0f, 12.0f, 0.0f, -3.5f, 7.25f };
        for (int k = 0; k < 7; ++k)
            c.changes.push_back ({ 4000 + k * 20000, [v = shifts[k]] (EngineSettings& s) { s.shiftMs = v; } });
        // Falls between the shift changes at 84000 and 104000. The list need not be in order of
        // time, because applyDue looks through all of it for each sample it is asked about.
        c.changes.push_back ({ 90000, [] (EngineSettings& s) { s.rotationDeg = 120.0f; s.focusHz = 80.0f; } });
        c.curves.push_back ({ 0, activeCurve (3) });
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            standardInput (96000.0, l, r, kl, kr);
            kr = Signals::delayed (kl, 90);
        };
        all.push_back (c);
    }
    {
        // Bypass switching while fades run, half mix, a curve that holds a reduction.
        Case c { "bypass switching, held curve, low threshold", 48000.0, 96000, {}, {}, {} };
        c.start.depthDb = 30.0f;
        c.start.thresholdDb = -60.0f;
        c.start.attackMs = 30.0f;
        c.start.mix = 0.5f;
        c.start.rotationDeg = 45.0f;
        c.start.lookahead = true;
        // Steps through -2, -1, 0, 1 and 2 ms and starts over. The changes at 9000 and 23000
        // arrive while the engine is bypassed.
        for (int at = 2000; at < c.length; at += 7000)
            c.changes.push_back ({ at, [at] (EngineSettings& s) { s.shiftMs = (float) ((at / 7000) % 5) - 2.0f; } });
        c.curves.push_back ({ 0, holdingCurve() });
        // Bypassed for the second 5000 samples of each 15000: 5000 to 9999, then 20000 to 24999,
        // and so on.
        c.bypassedAt = [] (int n) { return (n / 5000) % 3 == 1; };
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) { standardInput (48000.0, l, r, kl, kr); };
        all.push_back (c);
    }
    {
        // NaN and infinity from the host, and finite bass so large that the filters overflow.
        Case c { "non-finite and huge input", 48000.0, 96000, {}, {}, {} };
        c.start.depthDb = 18.0f;
        c.start.rotationDeg = 70.0f;
        c.start.shiftMs = 2.37f;
        c.start.mix = 0.8f;
        c.start.lookahead = true;
        // The polarity turns at the very sample where the infinite kick begins, so the change and
        // the bad input meet.
        c.changes.push_back ({ 30000, [] (EngineSettings& s) { s.invert = true; } });
        c.curves.push_back ({ 0, activeCurve (-1) });
        // Copies nan, inf and huge into the lambda, which runs after cases() has returned. The two
        // huge stretches overlap with opposite signs, and the single NaN tests recovery from one
        // bad sample.
        c.input = [=] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            standardInput (48000.0, l, r, kl, kr);
            Signals::fill (l, 10000, 1, nan);
            Signals::fill (l, 40000, 300, huge);
            Signals::fill (r, 40100, 300, -huge);
            Signals::fill (r, 20000, 300, inf);
            Signals::fill (kl, 30000, 500, inf);
            Signals::fill (kr, 70000, 20, nan);
        };
        all.push_back (c);
    }
    {
        // A low rate: the latency, not the run, limits how far the engine works ahead.
        Case c { "low rate, extreme settings", 8000.0, 24000, {}, {}, {} };
        c.start.depthDb = 30.0f;
        c.start.thresholdDb = -200.0f;
        c.start.rotationDeg = 180.0f;
        c.start.shiftMs = -12.0f;
        c.start.mix = 0.0f;
        c.tapEvery = 2;
        // Two extremes in one step: the mix from 0 to 1, and the shift from -12 to +12 ms, which
        // is from -96 to +96 samples at this rate.
        c.changes.push_back ({ 6000, [] (EngineSettings& s) { s.mix = 1.0f; s.shiftMs = 12.0f; } });
        c.changes.push_back ({ 12000, [] (EngineSettings& s) { s.rotationDeg = 0.0f; s.lookahead = true; } });
        c.curves.push_back ({ 3000, activeCurve (7) });
        c.curves.push_back ({ 9000, EnvelopeCurve {} });
        c.curves.push_back ({ 15000, activeCurve (1) });
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            l = Signals::sine (8000.0, (int) l.size(), 70.0, 0.6f);
            r = Signals::noise ((int) r.size(), 0.2f, 11u);
            kl = Signals::kickTrain (8000.0, (int) kl.size(), 200, 2900, 8, 0.9f);
            kr = kl;
        };
        all.push_back (c);
    }
    {
        // A rate so low that the line is hardly longer than the reads behind the
        // write point: how far ahead the engine may work is decided by the line.
        Case c { "very low rate", 100.0, 3000, {}, {}, {} };
        c.start.depthDb = 12.0f;
        c.start.rotationDeg = 60.0f;
        c.start.focusHz = 20.0f;
        c.start.lookahead = true;
        c.tapEvery = 1;
        // A sample lasts 10 ms here, so the shifts -12, -6, 0, 6 and 12 ms are -1.2, -0.6, 0, 0.6
        // and 1.2 samples, nearly all of them between samples.
        for (int at = 37; at < c.length; at += 211)
            c.changes.push_back ({ at, [at] (EngineSettings& s) { s.shiftMs = (float) ((at / 211) % 5) * 6.0f - 12.0f; } });
        c.curves.push_back ({ 0, activeCurve (-1) });
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            // Half the rate is only 50 Hz, so the 55 Hz tone of standardInput would not fit; this
            // case needs tones of its own.
            l = Signals::sine (100.0, (int) l.size(), 7.0, 0.5f);
            r = Signals::noise ((int) r.size(), 0.3f, 17u);
            kl = Signals::kickTrain (100.0, (int) kl.size(), 10, 50, 50, 0.9f, 9.0, 80.0, 300.0);
            kr = kl;
        };
        all.push_back (c);
    }
    {
        // Settings that move during a fade wait for it; the curve switched on and off.
        Case c { "changes during fades, curve switching", 44100.0, 66150, {}, {}, {} };
        c.start.rotationDeg = 10.0f;
        c.start.depthDb = 9.0f;
        c.tapEvery = 11;
        // One edit moves four settings together every 333 samples, about 7.6 ms. The remainders
        // keep the rotation in 0 to 180, the threshold in -60 to 0 and the release in 20 to 499.
        // At 100 they give 100 degrees, -21 dB and 120 ms.
        for (int at = 100; at < c.length; at += 333)
            c.changes.push_back ({ at, [at] (EngineSettings& s) {
                s.rotationDeg = (float) (at % 181);
                s.thresholdDb = -60.0f + (float) (at % 61);
                s.releaseMs = 20.0f + (float) (at % 480);
                s.lookahead = (at / 1000) % 2 == 0;
            } });
        c.curves.push_back ({ 5000, activeCurve (2) });
        c.curves.push_back ({ 20000, EnvelopeCurve {} });
        c.curves.push_back ({ 41000, holdingCurve() });
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            l = Signals::saw (44100.0, (int) l.size(), 43.0, 0.5f);
            r = Signals::sine (44100.0, (int) r.size(), 43.0, 0.5f);
            kl = Signals::kickTrain (44100.0, (int) kl.size(), 300, 11025, 6, 0.7f);
            kr = Signals::noise ((int) kr.size(), 0.01f, 5u);
        };
        all.push_back (c);
    }
    {
        // The grid starts the envelope (the default one, then a drawn one), the
        // kick plays no part; the low band ducks only the lows, switched off and
        // on again; bypass comes and goes.
        Case c { "grid starts, low band, bypass", 48000.0, 96000, {}, {}, {} };
        c.start.gridTrigger = true;
        c.start.lowBand = true;
        c.start.lowBandHz = 137.5f;
        c.start.depthDb = 24.0f;
        c.start.attackMs = 0.5f;
        // 0.125 s is 6000 samples at 48 kHz, exactly the spacing of the regular grid starts. The
        // later 0.3 s is 14400 samples, so from then on starts come closer together than that
        // length.
        c.start.curveSeconds = 0.125f;
        c.start.rotationDeg = 40.0f;
        // Regular starts at 1234, 7234 and so on, and one extra at 50001, only 767 samples after
        // the start at 49234. The start at 61234 falls inside the bypassed stretch.
        c.gridStartAt = [] (int n) { return n % 6000 == 1234 || n == 50001; };
        c.changes.push_back ({ 30000, [] (EngineSettings& s) { s.lowBand = false; s.curveSeconds = 0.3f; } });
        c.changes.push_back ({ 41000, [] (EngineSettings& s) { s.lowBand = true; s.lowBandHz = 60.0f; s.shiftMs = 3.0f; } });
        // The starts keep coming after this, the next at 73234, so both engines must also agree on
        // what a start does with the grid trigger off.
        c.changes.push_back ({ 70000, [] (EngineSettings& s) { s.gridTrigger = false; } });
        c.curves.push_back ({ 20000, activeCurve (5) });
        c.bypassedAt = [] (int n) { return n > 60000 && n < 64000; };
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            l = Signals::saw (48000.0, (int) l.size(), 49.0, 0.5f);
            r = Signals::sine (48000.0, (int) r.size(), 700.0, 0.3f);
            kl = Signals::kickTrain (48000.0, (int) kl.size(), 700, 9000, 6, 0.8f);
            kr = kl;
        };
        all.push_back (c);
    }
    {
        // Input so large that the low band's split overflows and starts again.
        Case c { "low band on huge input", 44100.0, 44100, {}, {}, {} };
        c.start.lowBand = true;
        c.start.depthDb = 12.0f;
        c.start.lowBandHz = 100.0f;
        c.input = [] (Signal& l, Signal& r, Signal& kl, Signal& kr) {
            standardInput (44100.0, l, r, kl, kr);
            // The channels are hit at different times, so while one carries the huge samples the
            // other carries ordinary bass.
            Signals::fill (l, 10000, 200, std::numeric_limits<float>::max());
            Signals::fill (r, 20000, 200, -std::numeric_limits<float>::max());
        };
        all.push_back (c);
    }
    return all;
}

// The input of one case, as the engine takes it.
struct Input
{
    Signal bassLeft, bassRight, kickMid, kickPeak;
};

// Made once per case and left unchanged, so that the engine and the reference read the same
// values. The kick is reduced to two mono signals, while the bass stays stereo.
Input makeInput (const Case& c)
{
    Signal l ((size_t) c.length), r ((size_t) c.length), kl ((size_t) c.length), kr ((size_t) c.length);
    c.input (l, r, kl, kr);
    Input in { l, r, Signal ((size_t) c.length), Signal ((size_t) c.length) };
    for (size_t n = 0; n < (size_t) c.length; ++n)
    {
        in.kickMid[n] = (kl[n] + kr[n]) * 0.5f;
        // The peak survives where the mid cancels: 0.8 and -0.8 give a mid of 0 and a peak of 0.8.
        // std::max keeps its first argument when the comparison fails, so a NaN in the right kick
        // leaves the left level here, although the mid becomes NaN.
        in.kickPeak[n] = std::max (std::abs (kl[n]), std::abs (kr[n]));
    }
    return in;
}

// Applies the settings and curves due before sample n to any engine.
template <typename Engine>
void applyDue (const Case& c, int n, EngineSettings& settings, Engine& engine)
{
    // A change applies only when n equals its sample exactly, so a caller that skips that sample
    // loses it; runEnd exists to prevent this. Edits due together reach the engine in one
    // setSettings call, ahead of any curve. The settings carry over between calls, so each engine
    // needs its own copy.
    bool changed = false;
    for (const auto& ch : c.changes)
        if (ch.at == n)
        {
            ch.edit (settings);
            changed = true;
        }
    if (changed)
        engine.setSettings (settings);
    for (const auto& cc : c.curves)
        if (cc.at == n)
            engine.installCurve (cc.curve);
}

// Where a run may end: a settings change, a curve, bypass switching, or the run length.
int runEnd (const Case& c, int from, int wanted)
{
    // Shortens the run to the earliest event after its first sample. An event at the first sample
    // itself does not count, as applyDue has already handled it; counting it would give an empty
    // run and a loop that never advances. From 450 with 128 wanted and a change at 512, the run
    // ends at 512 and has 62 samples.
    int end = std::min (from + wanted, c.length);
    for (const auto& ch : c.changes)
        if (ch.at > from && ch.at < end)
            end = ch.at;
    for (const auto& cc : c.curves)
        if (cc.at > from && cc.at < end)
            end = cc.at;
    // A run carries a single bypass flag, so it must stop before the first sample where the flag
    // differs. Grid starts do not end a run, since they are handed over as offsets within it.
    for (int n = from + 1; n < end; ++n)
        if (c.bypassedAt (n) != c.bypassedAt (from))
            return n;
    return end;
}

std::string at (const char* what, int n)
{
    return std::string (what) + " at sample " + std::to_string (n);
}

// A failed ASSERT leaves only this helper, not the test that called it, so the caller has to check
// HasFatalFailure afterwards.
void expectSameFrame (const EngineFrame& got, const EngineFrame& want, int n)
{
    ASSERT_TRUE (sameBits (got.outLeft, want.outLeft)) << at ("outLeft", n) << ": " << got.outLeft << " vs " << want.outLeft;
    ASSERT_TRUE (sameBits (got.outRight, want.outRight)) << at ("outRight", n);
    ASSERT_TRUE (sameBits (got.kickAligned, want.kickAligned)) << at ("kickAligned", n);
    ASSERT_TRUE (sameBits (got.bassDry, want.bassDry)) << at ("bassDry", n);
    ASSERT_TRUE (sameBits (got.bassAligned, want.bassAligned)) << at ("bassAligned", n);
    ASSERT_TRUE (sameBits (got.gainDb, want.gainDb)) << at ("gainDb", n) << ": " << got.gainDb << " vs " << want.gainDb;
    ASSERT_TRUE (sameBits (got.kickPeakAligned, want.kickPeakAligned)) << at ("kickPeakAligned", n);
    ASSERT_EQ (got.kickOnset, want.kickOnset) << at ("kickOnset", n);
    ASSERT_TRUE (sameBits (got.bassOut, want.bassOut)) << at ("bassOut", n);
    ASSERT_TRUE (sameBits (got.kickIn, want.kickIn)) << at ("kickIn", n);
    ASSERT_TRUE (sameBits (got.bassIn, want.bassIn)) << at ("bassIn", n);
    ASSERT_TRUE (sameBits (got.curvePhase, want.curvePhase)) << at ("curvePhase", n);
}

// Looks at what the engine carries forward, where a difference may not have reached an output yet.
// Both engines must have processed sample n before the call.
void expectSameState (const BassEngine& got, const test::ReferenceEngine& want, int n)
{
    ASSERT_TRUE (sameBits (got.getGainReductionDb(), want.getGainReductionDb())) << at ("gain reduction", n);
    ASSERT_TRUE (sameBits (got.getCurvePosition(), want.getCurvePosition())) << at ("curve position", n);
    ASSERT_EQ (got.isCrossfading(), want.isCrossfading()) << at ("fading", n);
    const auto& a = got.getActiveFilterSet();
    const auto& b = want.activeSet();
    // The braced list takes one pair type for all its entries, so a field of another type would
    // need a check of its own.
    for (auto [x, y] : { std::pair { a.delaySamples, b.delaySamples }, std::pair { a.allpassCoeff, b.allpassCoeff },
                         std::pair { a.rotationMix, b.rotationMix }, std::pair { a.polarity, b.polarity },
                         std::pair { a.inputHistory[0], b.inputHistory[0] }, std::pair { a.inputHistory[1], b.inputHistory[1] },
                         std::pair { a.outputHistory[0], b.outputHistory[0] }, std::pair { a.outputHistory[1], b.outputHistory[1] } })
        ASSERT_TRUE (sameBits (x, y)) << at ("active filter set", n);
}

// The reference's frames for a whole case.
std::vector<EngineFrame> referenceFrames (const Case& c, const Input& in)
{
    test::ReferenceEngine ref;
    EngineSettings settings = c.start;
    ref.prepare (c.rate, settings);
    // Frame n belongs to sample n. The whole case is kept because a run is checked only after the
    // engine has finished it.
    std::vector<EngineFrame> frames;
    for (int n = 0; n < c.length; ++n)
    {
        applyDue (c, n, settings, ref);
        const auto i = (size_t) n;
        frames.push_back (ref.processSample (in.bassLeft[i], in.bassRight[i], in.kickMid[i], in.kickPeak[i], c.bypassedAt (n),
                                             c.gridStartAt (n)));
    }
    return frames;
}
} // namespace

TEST (BassEngineExactness, SampleBySampleMatchesTheReference)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const Input in = makeInput (c);

        test::ReferenceEngine ref;
        BassEngine engine;
        // Two copies, because applyDue edits in place: with a shared one each edit would run
        // twice.
        EngineSettings refSettings = c.start, settings = c.start;
        ref.prepare (c.rate, refSettings);
        engine.prepare (c.rate, settings);

        for (int n = 0; n < c.length; ++n)
        {
            applyDue (c, n, refSettings, ref);
            applyDue (c, n, settings, engine);
            const auto i = (size_t) n;
            const bool bypassed = c.bypassedAt (n);
            const bool start = c.gridStartAt (n);
            const auto want = ref.processSample (in.bassLeft[i], in.bassRight[i], in.kickMid[i], in.kickPeak[i], bypassed, start);
            const auto got = engine.processSample (in.bassLeft[i], in.bassRight[i], in.kickMid[i], in.kickPeak[i], bypassed, start);
            expectSameFrame (got, want, n);
            // A stride of 97 does not divide the 512-sample spacing or the other regular
            // intervals, so the state checks drift across them and do not land on the same point
            // each time.
            if (n % 97 == 0)
                expectSameState (engine, ref, n);
            // Ends the whole test at the first mismatch, later cases included; the carried state
            // would make the samples after it fail as well.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST (BassEngineExactness, RunsOfAnyLengthMatchTheReference)
{
    // Runs as the block routine makes them, and some it never does.
    const int lengths[] = { 128, 1, 77, 128, 3, 50, 128, 128, 11, 2, 127, 64 };

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const Input in = makeInput (c);
        const auto want = referenceFrames (c, in);

        BassEngine engine;
        EngineSettings settings = c.start;
        engine.prepare (c.rate, settings);

        test::ReferenceEngine state; // replayed alongside, for the state checks between runs
        EngineSettings stateSettings = c.start;
        state.prepare (c.rate, stateSettings);

        // Working copies, because process writes its output over them. The untouched input is
        // still needed for the replay further down.
        Signal left = in.bassLeft, right = in.bassRight;
        std::vector<float> peaks ((size_t) c.length);
        // The phase counts the samples since the last readout and carries over from run to run, as
        // readouts do not line up with run ends.
        int phase = 0, runIndex = 0;
        const float meterDecay = 0.9995f;
        // The first pair is worked out here from the reference's frames; the second is what the
        // engine hands back. They are kept apart so that an error in the engine's values cannot
        // leak into the expected ones.
        float meter = 0.0f, peakSinceTap = 0.0f, engineMeter = 0.0f, enginePeakSinceTap = 0.0f;

        for (int from = 0; from < c.length; ++runIndex)
        {
            applyDue (c, from, settings, engine);
            const int to = runEnd (c, from, lengths[runIndex % 12]);
            const int count = to - from;

            // Room for the densest case, a readout at every sample, with one entry to spare.
            std::vector<EngineReadouts> taps ((size_t) count + 1);
            // Holds one onset for each sample of the longest run, 128. A longer entry in the table
            // of lengths would need a larger array.
            int runOnsets[128] = {};
            EngineRun run;
            run.left = left.data() + from;
            run.rightIn = right.data() + from;
            run.rightOut = right.data() + from;
            run.kickMid = in.kickMid.data() + from;
            run.kickPeak = in.kickPeak.data() + from;
            run.numSamples = count;
            run.bypassed = c.bypassedAt (from);
            // Offset of the first readout in this run. With one every 12 samples, a first run of
            // 128 has them at 11, 23, up to 119; 8 samples are left over, so the next run's first
            // is at 12 - 1 - 8 = 3. An offset past the end of a short run means no readout in it.
            run.firstTap = c.tapEvery - 1 - phase;
            run.tapEvery = c.tapEvery;
            run.taps = taps.data();
            run.kickPeakAligned = peaks.data() + from;
            run.kickOnsets = runOnsets;
            // Offsets from the start of the run, in rising order: a start at 1234 in a run from
            // 1200 is 34. The run holds only a pointer to them, so the vector must live until
            // process returns.
            std::vector<int> starts;
            for (int n = from; n < to; ++n)
                if (c.gridStartAt (n))
                    starts.push_back (n - from);
            run.envelopeStarts = starts.data();
            run.envelopeStartCount = (int) starts.size();
            // The run struct is new each time round, so the meter and the peak are put in before
            // the call and taken out after it; otherwise both would restart with each run.
            run.kickMeterDecay = meterDecay;
            run.kickMeter = engineMeter;
            run.peakSinceTap = enginePeakSinceTap;
            engine.process (run);
            engineMeter = run.kickMeter;
            enginePeakSinceTap = run.peakSinceTap;

            float maxReduction = 0.0f;
            int tap = 0, onset = 0;
            for (int n = from; n < to; ++n)
            {
                const auto& f = want[(size_t) n];
                ASSERT_TRUE (sameBits (left[(size_t) n], f.outLeft)) << at ("outLeft", n);
                ASSERT_TRUE (sameBits (right[(size_t) n], f.outRight)) << at ("outRight", n);
                ASSERT_TRUE (sameBits (peaks[(size_t) n], f.kickPeakAligned)) << at ("kickPeakAligned", n);
                if (f.kickOnset)
                {
                    // Checked before the entry is read: unused entries are 0 and would pass for an
                    // onset at the run's first sample.
                    ASSERT_LT (onset, run.kickOnsetCount) << at ("kickOnset", n);
                    ASSERT_EQ (runOnsets[onset++], n - from) << at ("kickOnset", n);
                }
                // Starts from +0 for each run. A gain of 0 dB gives -0 when negated, and std::max
                // then keeps its first argument, +0, which matters because the result is compared
                // by bits.
                maxReduction = std::max (maxReduction, -f.gainDb);
                // Decay first, then the new peak, so a fresh peak is taken at full level.
                meter = std::max (meter * meterDecay, f.kickPeakAligned);
                peakSinceTap = std::max (peakSinceTap, f.kickPeakAligned);

                // The peak above already includes this sample, so a readout covers its own sample,
                // and the reset to zero makes the next one begin with the sample after it.
                if (++phase == c.tapEvery)
                {
                    phase = 0;
                    const auto& t = taps[(size_t) tap++];
                    ASSERT_TRUE (sameBits (t.kickAligned, f.kickAligned)) << at ("tap kickAligned", n);
                    ASSERT_TRUE (sameBits (t.bassDry, f.bassDry)) << at ("tap bassDry", n);
                    ASSERT_TRUE (sameBits (t.bassAligned, f.bassAligned)) << at ("tap bassAligned", n);
                    ASSERT_TRUE (sameBits (t.bassOut, f.bassOut)) << at ("tap bassOut", n);
                    ASSERT_TRUE (sameBits (t.kickIn, f.kickIn)) << at ("tap kickIn", n);
                    ASSERT_TRUE (sameBits (t.bassIn, f.bassIn)) << at ("tap bassIn", n);
                    ASSERT_TRUE (sameBits (t.curvePhase, f.curvePhase)) << at ("tap curvePhase", n);
                    ASSERT_TRUE (sameBits (t.kickPeak, peakSinceTap)) << at ("tap kickPeak", n);
                    peakSinceTap = 0.0f;
                }
            }

            // The loop finds onsets that are absent or misplaced; this finds extra ones reported
            // by the engine.
            ASSERT_EQ (run.kickOnsetCount, onset) << at ("onset count", to - 1);
            ASSERT_TRUE (sameBits (engineMeter, meter)) << at ("kick meter", to - 1);
            ASSERT_TRUE (sameBits (enginePeakSinceTap, peakSinceTap)) << at ("peak since the tap", to - 1);

            ASSERT_TRUE (sameBits (run.maxGainReduction, maxReduction)) << at ("run's largest reduction", to - 1)
                                                                        << ": " << run.maxGainReduction << " vs " << maxReduction;
            ASSERT_TRUE (sameBits (run.lastCurvePhase, want[(size_t) to - 1].curvePhase)) << at ("run's curve phase", to - 1);

            // Brings the second reference up to the end of the same run, one sample at a time from
            // the untouched input, so that both stand at the same sample for the state check.
            for (int n = from; n < to; ++n)
            {
                applyDue (c, n, stateSettings, state);
                const auto i = (size_t) n;
                state.processSample (in.bassLeft[i], in.bassRight[i], in.kickMid[i], in.kickPeak[i], c.bypassedAt (n),
                                     c.gridStartAt (n));
            }
            expectSameState (engine, state, to - 1);
            // The assertions in this body return by themselves; this check is for those inside
            // expectSameState.
            if (HasFatalFailure())
                return;

            from = to;
        }
    }
}
} // namespace Quillon
