// The follow-mode policies, driven one analysis step at a time on a processor
// whose own analysis thread is stopped, so every decision can be checked.

#include "ProcessorFixture.h"
#include "analysis/AnalysisState.h"

#include <gtest/gtest.h>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// A 50 Hz tonal kick every half second and a bass hit of the same shape whose
// lag (ms) is chosen per beat.
float hit (double seconds, float level)
{
    if (seconds < 0.0)
        return 0.0f;
    return level * (float) (std::exp (-seconds / 0.09) * std::sin (twoPi * 50.0 * seconds));
}

struct Rig
{
    Processor processor;
    BlockDriver driver { processor, rate };
    AnalysisWorker& analysis = processor.analysisWorker(); // its thread stopped: the test runs its steps
    std::unique_ptr<AnalysisWorker::AnalysisState> state = std::make_unique<AnalysisWorker::AnalysisState>();

    explicit Rig (std::function<double (int beat)> lagMs, int mode)
    {
        processor.prepareToPlay (rate, 512);
        stopAnalysis (processor);
        setParam (processor, "followMode", (float) mode);
        setParam (processor, "follow", 1.0f);
        setParam (processor, "lookahead", 0.0f);
        driver.kick = [] (int64_t n) { return hit (std::fmod ((double) n / rate, 0.5), 0.8f); };
        driver.bass = [lagMs] (int64_t n) {
            const double t = (double) n / rate;
            const int beat = (int) (t / 0.5);
            return hit (std::fmod (t, 0.5) - lagMs (beat) * 0.001, 0.35f);
        };
    }
    ~Rig() { processor.releaseResources(); }

    // Plays up to `seconds` and returns the Hold-mode long window the block routine posted last.
    std::pair<int64_t, int32_t> playUntil (double seconds)
    {
        driver.run ((int64_t) (seconds * rate) - driver.samplePosition, 480);
        return { processor.kickMailbox().lastKickWindow().start, processor.kickMailbox().lastKickWindow().length };
    }

    PendingCorrection takePending() { return test::takePending (processor); }
};
} // namespace

TEST (FollowPolicy, HoldModeChangesANotesCorrectionOnlyAfterTwoAgreeingResults)
{
    // Beats 0-1: the bass is 2 ms late; from beat 2 on it is 4 ms late.
    Rig rig ([] (int beat) { return beat < 2 ? 2.0 : 4.0; }, 0);
    const int gen = rig.processor.analysisEpochs().stateGeneration();
    auto& notes = rig.state->hold.notes;

    auto window = rig.playUntil (0.3);
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    ASSERT_EQ (notes.size(), 1u) << "the first result of a note is taken at once";
    const int note = notes.begin()->first;
    EXPECT_NEAR (notes[note].shiftMs, -2.0f, 0.1f);
    auto pending = rig.takePending();
    EXPECT_TRUE (pending.valid);
    EXPECT_NEAR (pending.shiftMs, -2.0f, 0.1f);

    window = rig.playUntil (1.3); // beat 2: 4 ms
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    EXPECT_NEAR (notes[note].shiftMs, -2.0f, 0.1f) << "one different result is only a candidate";
    EXPECT_EQ (rig.state->hold.candidates.count (note), 1u);
    EXPECT_FALSE (rig.takePending().valid);

    window = rig.playUntil (1.8); // beat 3: 4 ms again
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    EXPECT_NEAR (notes[note].shiftMs, -4.0f, 0.1f) << "a confirmed change is promoted";
    EXPECT_EQ (rig.state->hold.candidates.count (note), 0u);

    // A short window recalls the note's correction and asks for it at once.
    rig.takePending();
    rig.analysis.runHoldFollowStep (*rig.state, window.first, 200, gen);
    pending = rig.takePending();
    EXPECT_TRUE (pending.valid);
    EXPECT_NEAR (pending.shiftMs, -4.0f, 0.1f);
}

TEST (FollowPolicy, HoldTrustsAWindowWithNoNoteOnlyWhenTheNextAgrees)
{
    // The bass enters 40 ms after each kick, too late for the start of the
    // window to name its note, and meets the kick's tail there. What windows
    // with no note measure is shared by every note the pitch escapes, so a
    // first result is kept as a candidate only, until the next one agrees. The
    // bass is as late on every beat, or 5 ms later on the next.
    for (const bool sameEveryBeat : { true, false })
    {
        SCOPED_TRACE (sameEveryBeat ? "as late every beat" : "later on the next beat");
        Rig rig ([sameEveryBeat] (int beat) { return sameEveryBeat || beat % 2 == 0 ? 40.0 : 45.0; }, 0);
        const int gen = rig.processor.analysisEpochs().stateGeneration();
        auto& hold = rig.state->hold;

        auto window = rig.playUntil (0.3);
        rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
        ASSERT_TRUE (rig.processor.measurementValid.load()) << "a measurement to judge";
        ASSERT_TRUE (hold.notes.empty() && hold.candidates.count (-1) == 1u)
            << "no note found: a candidate only (notes " << hold.notes.size() << ", "
            << (hold.notes.empty() ? 0 : hold.notes.begin()->first) << ")";
        EXPECT_FALSE (rig.takePending().valid);

        window = rig.playUntil (0.8);
        rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
        EXPECT_EQ (hold.notes.count (-1), sameEveryBeat ? 1u : 0u) << "kept once the next window agrees, not before";
    }
}

TEST (FollowPolicy, HoldTablesAreForgottenWhenTheAnalysisMovesOn)
{
    Rig rig ([] (int) { return 2.0; }, 0);
    const int gen = rig.processor.analysisEpochs().stateGeneration();
    auto window = rig.playUntil (0.3);
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    ASSERT_EQ (rig.state->hold.notes.size(), 1u);

    // A restore during the measurement: its result is dropped, nothing is posted.
    rig.takePending();
    rig.processor.analysisWorker().setMeasurementValid (false);
    rig.processor.analysisEpochs().newState();
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    EXPECT_FALSE (rig.takePending().valid);
    EXPECT_FALSE (rig.processor.measurementValid.load());

    // The next window after an epoch change starts from empty tables.
    rig.processor.analysisEpochs().moveOn();
    const int newGen = rig.processor.analysisEpochs().stateGeneration();
    rig.analysis.runHoldFollowStep (*rig.state, window.first, 200, newGen);
    EXPECT_TRUE (rig.state->hold.notes.empty());
}

TEST (FollowPolicy, BeatRecheckPostsADifferentResultToWaitForTheKicksEnd)
{
    Rig rig ([] (int) { return 2.0; }, 1);
    auto& p = rig.processor;
    const int gen = p.analysisEpochs().stateGeneration();

    // The early window of the kick at 0.5 s was measured and is in force, with a stale value.
    rig.playUntil (0.5 + 0.09);
    const int64_t onset = p.kickMailbox().lastOnset();
    const int64_t s = p.kickMailbox().takeWindowRequest().start;
    ASSERT_NE (s, -1);
    rig.analysis.runFollowStep (*rig.state, s, p.kickMailbox().windowRequest().length, gen);
    ASSERT_EQ (rig.state->snapshot.onset, onset);
    rig.playUntil (0.5 + 0.1);
    ASSERT_TRUE (p.correctionExchange().isAutomatic());
    {
        // A stale value in force: what the audio thread would adopt from a
        // pending correction posted with it, the rest left as it is.
        const auto inForce = appliedOf (p);
        {
            CorrectionExchange::Posting posting (p.correctionExchange());
            posting.postPending ({ 1.0f, inForce.rotationDeg }, inForce.focusHz, false);
        }
        CorrectionExchange::AudioSide (p.correctionExchange()).adopt (true, beatMode, true, inForce.appliedAt);
        ASSERT_EQ (appliedOf (p).shiftMs, 1.0f);
        ASSERT_EQ (appliedOf (p).appliedAt, inForce.appliedAt);
    }

    // The closed window (152 ms from the onset, which the engine sees 12 ms
    // late) re-measures, and the result waits for the kick to fade.
    rig.playUntil (0.5 + 0.012 + 0.16);
    const uint64_t N = p.captureRing().writePos();
    rig.analysis.runBeatRecheck (*rig.state, N, gen);
    {
        const auto pending = pendingOf (p);
        ASSERT_TRUE (pending.valid);
        EXPECT_TRUE (pending.afterKick);
        EXPECT_NEAR (pending.shiftMs, -2.0f, 0.1f);
    }
    rig.playUntil (0.5 + 0.2);
    EXPECT_FLOAT_EQ (p.makeEngineSettings().shiftMs, 1.0f) << "the kick still sounds";
    rig.playUntil (1.0);
    EXPECT_NEAR (p.makeEngineSettings().shiftMs, -2.0f, 0.1f) << "applied once the kick faded";
}

TEST (FollowPolicy, NoteModeSkipsAKickWhoseCorrectionStillFits)
{
    Rig rig ([] (int) { return 2.0; }, 2);
    auto& p = rig.processor;
    const int gen = p.analysisEpochs().stateGeneration();

    // The first window of the kick at 0.5 s (which the engine sees 12 ms late)
    // is posted 80 ms after its onset; the windows before it lie on the tail
    // of the kick before, which is not measured.
    rig.playUntil (0.5 + 0.012 + 0.085);
    int64_t s = p.kickMailbox().takeWindowRequest().start;
    ASSERT_GE (s, p.kickMailbox().lastOnset() - 1);
    rig.analysis.runFollowStep (*rig.state, s, p.kickMailbox().windowRequest().length, gen);
    ASSERT_TRUE (rig.takePending().valid) << "the first window of a note is measured";

    // Bring the measured correction into force and let the aligned bass settle.
    {
        CorrectionExchange::Posting posting (p.correctionExchange());
        posting.postPending (rig.state->snapshot.result, posting.pendingCorrection().focusHz, posting.pendingCorrection().afterKick);
    }
    rig.playUntil (0.5 + 0.3);
    s = p.kickMailbox().takeWindowRequest().start;
    ASSERT_NE (s, -1) << "Note mode asks again while the kick lasts";
    // A measurement would post a result or clear the verdict; a skip does neither.
    p.analysisWorker().setMeasurementValid (true);
    rig.analysis.runFollowStep (*rig.state, s, p.kickMailbox().windowRequest().length, gen);
    EXPECT_FALSE (rig.takePending().valid) << "a kick is measured once, from its first window";
    EXPECT_TRUE (p.measurementValid.load());
}

// Beat 1's bass is 2 ms late; beat 2's is 3 ms early, so that beat 1's
// correction (2 ms earlier still) leaves it a quarter period off, weaker than
// no correction at all, while what beat 2 asks for would have undone beat 1.
double lateThenEarly (int beat)
{
    return beat < 2 ? 2.0 : -3.0;
}

TEST (FollowPolicy, BeatModeLetsGoOfACorrectionThatHurtsTheNewKick)
{
    Rig rig (lateThenEarly, 1);
    auto& p = rig.processor;
    const int gen = p.analysisEpochs().stateGeneration();

    rig.playUntil (0.5 + 0.012 + 0.085);
    int64_t s = p.kickMailbox().takeWindowRequest().start;
    ASSERT_NE (s, -1);
    rig.analysis.runFollowStep (*rig.state, s, p.kickMailbox().windowRequest().length, gen);
    {
        const auto pending = pendingOf (p);
        ASSERT_TRUE (pending.valid);
        EXPECT_NEAR (pending.shiftMs, -2.0f, 0.1f);
    }
    rig.playUntil (0.9);
    ASSERT_TRUE (p.correctionExchange().isAutomatic());

    rig.playUntil (1.0 + 0.012 + 0.085);
    s = p.kickMailbox().takeWindowRequest().start;
    ASSERT_NE (s, -1);
    rig.analysis.runFollowStep (*rig.state, s, p.kickMailbox().windowRequest().length, gen);
    const auto pending = rig.takePending();
    ASSERT_TRUE (pending.valid) << "beat 1's correction must not stay on beat 2";
    EXPECT_EQ (pending.shiftMs, 0.0f);
    EXPECT_EQ (pending.rotationDeg, 0.0f);
}

TEST (FollowPolicy, NoteModeForgetsANotesCorrectionThatHurtsTheNote)
{
    Rig rig (lateThenEarly, 2);
    auto& p = rig.processor;
    const int gen = p.analysisEpochs().stateGeneration();
    auto& notes = rig.state->noteWhole.notes;

    // Each kick: its first window, then its whole window once it has closed.
    auto playKick = [&] (double onsetSeconds) {
        rig.playUntil (onsetSeconds + 0.012 + 0.085);
        const int64_t s = p.kickMailbox().takeWindowRequest().start;
        ASSERT_NE (s, -1);
        rig.analysis.runFollowStep (*rig.state, s, p.kickMailbox().windowRequest().length, gen);
        rig.playUntil (onsetSeconds + 0.012 + 0.16);
        const int64_t whole = p.kickMailbox().takeBeatCheck();
        ASSERT_NE (whole, -1);
        rig.analysis.runNoteRecheck (*rig.state, whole, p.captureRing().writePos(), gen);
    };

    // Beat 1 gives the note its correction, and it comes into force.
    playKick (0.5);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_NEAR (notes.begin()->second.shiftMs, -2.0f, 0.1f);
    rig.playUntil (0.9);
    ASSERT_TRUE (p.correctionExchange().isAutomatic());

    // On beat 2 it leaves the bass weaker than none; what beat 2 asks for is
    // refused for beat 1's sake, and the note is measured afresh next time.
    playKick (1.0);
    EXPECT_TRUE (notes.empty());
}

TEST (FollowPolicy, HoldForgetsANotesCorrectionThatHurtsTheNoteAndWantsTheNextTwice)
{
    // One note throughout: the bass 2 ms late on beats 0 and 1, 3 ms early from
    // beat 2 on, as a held note meets kicks at another phase.
    Rig rig (lateThenEarly, 0);
    // Kick and bass on G1 itself, so that the pitch names the same note however
    // late the bass is.
    auto onG1 = [] (double since, float level) {
        return since < 0.0 ? 0.0f : level * (float) (std::exp (-since / 0.09) * std::sin (twoPi * 49.0 * since));
    };
    rig.driver.kick = [onG1] (int64_t n) { return onG1 (std::fmod ((double) n / rate, 0.5), 0.8f); };
    rig.driver.bass = [onG1] (int64_t n) {
        const double t = (double) n / rate;
        return onG1 (std::fmod (t, 0.5) - lateThenEarly ((int) (t / 0.5)) * 0.001, 0.35f);
    };
    const int gen = rig.processor.analysisEpochs().stateGeneration();
    auto& hold = rig.state->hold;

    auto window = rig.playUntil (0.3);
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    ASSERT_EQ (hold.notes.size(), 1u);
    const int note = hold.notes.begin()->first;
    EXPECT_NEAR (hold.notes[note].shiftMs, -2.0f, 0.1f);

    // Beat 2: its first window recalls the note's correction, which leaves the
    // kick weaker than none; the long window forgets it and takes it out of force.
    window = rig.playUntil (1.3);
    rig.analysis.runHoldFollowStep (*rig.state, window.first, 200, gen);
    EXPECT_NEAR (rig.takePending().shiftMs, -2.0f, 0.1f);
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    EXPECT_EQ (hold.notes.count (note), 0u) << "the correction that hurt is forgotten";
    const auto pending = rig.takePending();
    ASSERT_TRUE (pending.valid) << "no correction plays on the note meanwhile";
    EXPECT_EQ (pending.shiftMs, 0.0f);
    EXPECT_EQ (pending.rotationDeg, 0.0f);

    // What beat 2 measured plays only once beat 3 agrees.
    window = rig.playUntil (1.8);
    rig.analysis.runHoldFollowStep (*rig.state, window.first, window.second, gen);
    ASSERT_EQ (hold.notes.count (note), 1u);
    EXPECT_NEAR (hold.notes[note].shiftMs, 3.0f, 0.1f);
}
