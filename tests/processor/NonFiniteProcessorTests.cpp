// The whole plug-in against NaN and infinity from the host: the block routine,
// the capture, the meters and the analysis thread's corrections must all come
// back once the input is finite again.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
struct Rendered
{
    std::vector<float> output;
    float shiftMs = 0.0f, rotationDeg = 0.0f, fundamentalHz = 0.0f, kickLevel = 0.0f, gainReduction = 0.0f;
    bool autoApplied = false;
    std::vector<ScopeSample> capture;
};

// Four seconds of kick and bass with follow on, rendered offline so that the
// corrections do not depend on thread timing; `bad` replaces some input samples.
Rendered render (std::function<bool (int64_t)> isBad, float badValue)
{
    const double rate = 48000.0;
    Processor p;
    p.setNonRealtime (true);
    p.prepareToPlay (rate, 512);
    setParam (p, "follow", 1.0f);
    setParam (p, "lookahead", 1.0f);
    setParam (p, "depth", 12.0f);

    BlockDriver d (p, rate);
    const auto kick = kickHits ({ 2400, 26400, 50400, 74400, 98400, 122400, 146400, 170400 }, rate);
    d.kick = [&] (int64_t n) { return isBad (n) ? badValue : kick (n); };
    d.bass = [&] (int64_t n) {
        return isBad (n) ? -badValue : 0.4f * kick (n - 150) + 0.2f * (float) std::sin ((double) n * 0.0071);
    };
    d.run ((int64_t) (rate * 4.0), 480);

    Rendered r;
    r.output = d.outputLeft;
    r.shiftMs = appliedOf (p).shiftMs;
    r.rotationDeg = appliedOf (p).rotationDeg;
    r.autoApplied = p.correctionExchange().isAutomatic();
    r.fundamentalHz = p.bassFundamentalHz.load();
    r.kickLevel = p.meterKickLevel.load();
    r.gainReduction = p.meterGainReductionDb.load();
    const auto status = p.getCaptureStatus();
    p.copyCapture (status, status.writePos - 4000, status.writePos, r.capture);
    p.releaseResources();
    return r;
}
} // namespace

TEST (ProcessorNonFinite, BlockRoutineCaptureAndCorrectionsRecover)
{
    const double rate = 48000.0;
    BassEngine reference;
    reference.prepare (rate, {});
    const int64_t line = reference.getLineLength();

    const Rendered clean = render ([] (int64_t) { return false; }, 0.0f);
    ASSERT_TRUE (clean.autoApplied); // the comparison covers a correction in force

    struct Case { const char* name; int64_t start, length; float value; };
    const Case cases[] = {
        { "NaN inside a kick", 52000, 900, std::numeric_limits<float>::quiet_NaN() },
        { "infinity between kicks", 40000, 3, std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Rendered r = render ([&] (int64_t n) { return n >= c.start && n < c.start + c.length; }, c.value);

        int64_t lastNonFinite = -1;
        for (size_t n = 0; n < r.output.size(); ++n)
            if (! std::isfinite (r.output[n]))
                lastNonFinite = (int64_t) n;
        EXPECT_LT (lastNonFinite, c.start + c.length + line);

        bool captureFinite = ! r.capture.empty();
        for (const auto& s : r.capture)
            for (float v : { s.kickAligned, s.bassDry, s.bassAligned, s.bassOut, s.curvePhase })
                captureFinite = captureFinite && std::isfinite (v);
        EXPECT_TRUE (captureFinite);
        EXPECT_TRUE (std::isfinite (r.kickLevel) && std::isfinite (r.gainReduction) && std::isfinite (r.fundamentalHz));

        // Later kicks are measured and followed as on clean input.
        EXPECT_EQ (r.autoApplied, clean.autoApplied);
        EXPECT_NEAR (r.shiftMs, clean.shiftMs, 0.05f);
        EXPECT_NEAR (r.rotationDeg, clean.rotationDeg, 1.0f);

        float worst = 0.0f;
        for (size_t n = r.output.size() - 24000; n < r.output.size(); ++n)
            worst = std::max (worst, std::abs (r.output[n] - clean.output[n]));
        EXPECT_LT (worst, 1e-3f);
    }
}
