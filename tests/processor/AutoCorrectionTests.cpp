// Auto Phase Correction on material whose answer is known: the bass is the
// kick's own tone played a few milliseconds late, so the only right correction
// is to play it that much earlier, unrotated. Every follow mode must find it,
// and have it in force within four kicks.

#include "KnownAnswer.h"
#include "ProcessorFixture.h"
#include "analysis/PhaseErrors.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double rate = 48000.0;

struct AppliedAt
{
    bool automatic = false;
    float shiftMs = 0.0f;
    float rotationDeg = 0.0f;
};

bool isTruth (const AppliedAt& c, double lateMs)
{
    return c.automatic && std::abs (c.shiftMs + (float) lateMs) <= 0.25f && c.rotationDeg <= 5.0f;
}

// What the phase readouts and the low end say of the last complete kick window.
struct LastKick
{
    KickWindowErrors errors;
    double dryEnergy = 0.0;     // kick + bass as it came in
    double alignedEnergy = 0.0; // kick + bass as corrected
};

LastKick readLastKick (Processor& processor)
{
    LastKick out;
    const int64_t start = processor.kickMailbox().lastKickWindow().start;
    const int32_t length = processor.kickMailbox().lastKickWindow().length;
    if (start < 0 || length <= 0)
        return out;
    const float rate = processor.captureRing().rate();
    const auto& capture = processor.captureRing();
    out.errors = kickWindowErrors (length, rate, processor.focusFrequency(), capture.data(), (uint64_t) start);
    for (int32_t i = 0; i < length; ++i)
    {
        const auto& slot = capture.at ((uint64_t) start + (uint64_t) i);
        const double k = slot.kickAligned, dry = slot.bassDry, aligned = slot.bassAligned;
        out.dryEnergy += (k + dry) * (k + dry);
        out.alignedEnergy += (k + aligned) * (k + aligned);
    }
    return out;
}

// Renders `beats` kicks offline (each block waits for the analysis it posted)
// and reads the correction in force at the end of every beat. `inverted` plays
// the bass upside down with "invert" on, so the engine turns it back over.
std::vector<AppliedAt> renderKnownAnswer (const KnownAnswerCase& c, int mode, int beats, LastKick* lastKick = nullptr,
                                          bool inverted = false)
{
    Processor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, 512);
    setParam (processor, "followMode", (float) mode);
    setParam (processor, "follow", 1.0f);
    setParam (processor, "invert", inverted ? 1.0f : 0.0f);

    BlockDriver driver (processor, rate);
    const float polarity = inverted ? -1.0f : 1.0f;
    driver.kick = [c] (int64_t n) { return c.kick ((double) n / rate); };
    driver.bass = [c, polarity] (int64_t n) { return polarity * c.bass ((double) n / rate); };

    std::vector<AppliedAt> perBeat;
    const auto beatSamples = (int64_t) (KnownAnswerCase::beatSeconds * rate);
    for (int beat = 0; beat < beats; ++beat)
    {
        driver.run (beatSamples, 512);
        const auto inForce = appliedOf (processor);
        perBeat.push_back ({ processor.correctionExchange().isAutomatic(), inForce.shiftMs, inForce.rotationDeg });
    }
    if (lastKick != nullptr)
        *lastKick = readLastKick (processor);
    processor.releaseResources();
    return perBeat;
}

std::vector<KnownAnswerCase> knownAnswerTable()
{
    std::vector<KnownAnswerCase> cases;
    for (double pitch : { 45.0, 55.0, 70.0 })
        for (bool swept : { false, true })
            for (bool harmonic : { false, true })
                for (double late : { 1.0, 2.0, 3.0, 5.0 })
                    cases.push_back ({ pitch, swept, harmonic, late });
    return cases;
}

class KnownAnswer : public ::testing::TestWithParam<int>
{
};
} // namespace

// The whole table per follow mode. Each case must be right by the fourth kick
// and stay right to the last.
TEST_P (KnownAnswer, EveryFollowModeFindsTheTrueOffsetUnrotated)
{
    const int mode = GetParam();
    constexpr int beats = 8;
    int right = 0;
    std::ostringstream misses;

    const auto cases = knownAnswerTable();
    for (const auto& c : cases)
    {
        const auto perBeat = renderKnownAnswer (c, mode, beats);
        bool ok = true;
        for (int beat = 3; beat < beats; ++beat)
            ok = ok && isTruth (perBeat[(size_t) beat], c.lateMs);
        if (ok)
            ++right;
        else
            misses << "  " << c.name() << ": after kick 4 " << perBeat[3].shiftMs << " ms " << perBeat[3].rotationDeg
                   << " deg, at the end " << perBeat.back().shiftMs << " ms " << perBeat.back().rotationDeg
                   << " deg" << (perBeat.back().automatic ? "" : " (none in force)") << "\n";
    }

    // Every case, not a share: the method has no excuse on a bass that is the
    // kick's tone delayed.
    EXPECT_EQ (right, (int) cases.size()) << "mode " << mode << " misses:\n" << misses.str();
}

// An upside-down bass with "invert" on: the engine already turns it over, so
// the correction must be the same plain shift. A measurement that forgot the
// switch would see the bass half a cycle off and rotate it back by 180 degrees,
// cancelling the kick it meant to reinforce.
TEST_P (KnownAnswer, WithInvertOnAnUpsideDownBassNeedsOnlyTheShift)
{
    const int mode = GetParam();
    constexpr int beats = 6;
    const KnownAnswerCase cases[] = { { 55.0, false, false, 3.0 }, { 45.0, true, true, 5.0 }, { 70.0, true, false, 2.0 } };
    for (const auto& c : cases)
    {
        const auto perBeat = renderKnownAnswer (c, mode, beats, nullptr, true);
        for (int beat = 3; beat < beats; ++beat)
            EXPECT_TRUE (isTruth (perBeat[(size_t) beat], c.lateMs))
                << c.name() << " after kick " << beat + 1 << ": " << perBeat[(size_t) beat].shiftMs << " ms "
                << perBeat[(size_t) beat].rotationDeg << " deg" << (perBeat[(size_t) beat].automatic ? "" : " (none in force)");
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, KnownAnswer, ::testing::Values (0, 1, 2),
                          [] (const auto& info) { return std::string (info.param == 0 ? "Hold" : info.param == 1 ? "Beat" : "Note"); });

// The editor's phase readouts must agree with what is heard: on a kick where
// the correction in force lays kick and bass together louder, "Residual Error"
// reads below "Before Error".
TEST (KnownAnswerReadouts, ResidualErrorFallsWhereTheCorrectionRaisesTheLowEnd)
{
    const KnownAnswerCase cases[] = { { 55.0, false, false, 3.0 }, { 45.0, true, true, 5.0 }, { 70.0, true, false, 2.0 } };
    for (int mode : { 0, 1, 2 })
        for (const auto& c : cases)
        {
            LastKick last;
            renderKnownAnswer (c, mode, 6, &last);
            SCOPED_TRACE (c.name() + " mode " + std::to_string (mode));
            ASSERT_GT (last.alignedEnergy, last.dryEnergy);
            ASSERT_GT (last.errors.beforeWeight, 0.0f);
            ASSERT_GT (last.errors.residualWeight, 0.0f);
            EXPECT_LT (last.errors.residualRms, last.errors.beforeRms);
            EXPECT_LT (last.errors.residualRms, 20.0f); // the readout's own "good"
        }
}
