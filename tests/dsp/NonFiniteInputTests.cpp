// A NaN or an infinity from the host, in the bass or in the kick, must not
// poison the engine: once the input is finite again the output is finite again
// within the delay line, and the detectors, filters and envelopes end up where
// they would have been on clean input.

#include "engine/BassEngine.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
using Signals::Signal;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float huge = std::numeric_limits<float>::max();

bool frameIsFinite (const EngineFrame& f)
{
    for (float v : { f.outLeft, f.outRight, f.kickAligned, f.bassDry, f.bassAligned, f.gainDb, f.kickPeakAligned,
                     f.bassOut, f.kickIn, f.bassIn, f.curvePhase })
        if (! std::isfinite (v))
            return false;
    return true;
}

enum class Target { bassLeft, bassRight, kick, everything };

struct BadInput
{
    const char* name;
    Target target;
    float value;
    int length; // samples
};

TEST (BassEngineNonFinite, RecoversOnceTheInputIsFiniteAgain)
{
    const double rate = 48000.0;
    const int length = 120000;
    const int badStart = 24800; // half a kick in, with the envelope playing and a fade running

    // Everything that keeps state is in use: lookahead, ducking, an active curve,
    // a rotation (all-pass memory), a fractional shift, and an invert fade.
    EngineSettings s;
    s.depthDb = 18.0f;
    s.thresholdDb = -30.0f;
    s.attackMs = 2.0f;
    s.releaseMs = 150.0f;
    s.rotationDeg = 70.0f;
    s.shiftMs = 2.37f;
    s.mix = 0.8f;
    s.lookahead = true;
    EngineSettings inverted = s;
    inverted.invert = true;

    EnvelopeCurve curve;
    curve.setDefaultPoints();
    curve.active = true;

    const Signal kick = Signals::kickTrain (rate, length, 300, 24000, 5, 0.9f);
    const Signal bassLeft = Signals::saw (rate, length, 45.0, 0.6f);
    const Signal bassRight = Signals::noise (length, 0.4f, 3u);

    const BadInput cases[] = {
        { "one NaN in the left bass", Target::bassLeft, nan, 1 },
        { "a burst of +inf in the right bass", Target::bassRight, inf, 300 },
        { "-inf in the left bass", Target::bassLeft, -inf, 17 },
        { "a NaN in the kick", Target::kick, nan, 1 },
        { "a burst of +inf in the kick", Target::kick, inf, 500 },
        { "NaN everywhere", Target::everything, nan, 2000 },
        { "the largest float in the bass", Target::bassRight, huge, 40 },
        { "alternating extremes in the bass", Target::bassLeft, -huge, 64 },
    };

    auto run = [&] (BassEngine& engine, const BadInput* bad, std::vector<EngineFrame>& frames) {
        engine.prepare (rate, s);
        engine.installCurve (curve);
        frames.clear();

        for (int n = 0; n < length; ++n)
        {
            if (n == badStart - 200)
                engine.setSettings (inverted);

            float l = bassLeft[(size_t) n], r = bassRight[(size_t) n];
            float kMid = kick[(size_t) n], kPeak = std::abs (kMid);

            if (bad != nullptr && n >= badStart && n < badStart + bad->length)
            {
                const float v = bad->value < -1.0f && (n % 2) == 0 ? -bad->value : bad->value;
                if (bad->target == Target::bassLeft || bad->target == Target::everything)
                    l = v;
                if (bad->target == Target::bassRight || bad->target == Target::everything)
                    r = v;
                if (bad->target == Target::kick || bad->target == Target::everything)
                    kMid = kPeak = v;
            }

            frames.push_back (engine.processSample (l, r, kMid, kPeak, false));
        }
    };

    BassEngine cleanEngine;
    std::vector<EngineFrame> clean;
    run (cleanEngine, nullptr, clean);

    const int lineLength = cleanEngine.getLineLength();
    // From early in the next kick: every detector has re-armed on it and the
    // gain has attacked to the same reduction, whatever it released to before.
    const int compareFrom = 49500;

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (bad.name);
        BassEngine engine;
        std::vector<EngineFrame> frames;
        run (engine, &bad, frames);

        const int finiteFrom = badStart + bad.length + lineLength;
        ASSERT_LT (finiteFrom, compareFrom);

        int firstNonFinite = -1;
        for (int n = finiteFrom; n < length && firstNonFinite < 0; ++n)
            if (! frameIsFinite (frames[(size_t) n]))
                firstNonFinite = n;
        EXPECT_EQ (firstNonFinite, -1) << "non-finite frame after the bad input has left the line";

        // Recovery: the same onsets, the same envelope and close to the same output.
        float worstOut = 0.0f, worstGain = 0.0f;
        int onsetMismatches = 0, curveMismatches = 0;
        for (int n = compareFrom; n < length; ++n)
        {
            const auto& f = frames[(size_t) n];
            const auto& c = clean[(size_t) n];
            worstOut = std::max ({ worstOut, std::abs (f.outLeft - c.outLeft), std::abs (f.outRight - c.outRight) });
            worstGain = std::max (worstGain, std::abs (f.gainDb - c.gainDb));
            onsetMismatches += f.kickOnset != c.kickOnset ? 1 : 0;
            curveMismatches += f.curvePhase != c.curvePhase ? 1 : 0;
        }
        EXPECT_EQ (onsetMismatches, 0);
        EXPECT_EQ (curveMismatches, 0);
        EXPECT_LT (worstGain, 1e-3f);
        EXPECT_LT (worstOut, 1e-4f);
        EXPECT_FALSE (engine.isCrossfading());
        EXPECT_EQ (engine.getActiveFilterSet().polarity, -1.0f);
    }
}
} // namespace
} // namespace Quillon
