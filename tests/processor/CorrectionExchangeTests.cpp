// The correction exchange on its own: when the audio side adopts what the
// analysis posted, and from which capture position a correction counts as
// in force.

#include "engine/CorrectionExchange.h"

#include <gtest/gtest.h>

using namespace Quillon;

namespace
{
// How a correction is posted. The flags fill in the order declared, so { false, true, false } asks
// for it at once and {} posts a plain automatic pair.
struct Post
{
    bool afterKick = false;
    bool applyNow = false;
    bool manual = false;
};

// The Posting lives until this function returns. Callers can adopt right after it, because the
// audio side takes nothing while a Posting is open.
void post (CorrectionExchange& exchange, Correction pair, float focusHz, Post how = {})
{
    CorrectionExchange::Posting posting (exchange);
    posting.postPending (pair, focusHz, how.afterKick);
    if (how.applyNow)
        posting.applyNow();
    if (how.manual)
        posting.markManual();
}

// Opens a Posting just to read the pending pair; it has ended again by the time the answer is
// used.
bool stillPending (CorrectionExchange& exchange)
{
    const CorrectionExchange::Posting posting (exchange);
    return posting.pendingCorrection().valid;
}
} // namespace

TEST (CorrectionExchange, AdoptsOnlyWhereTheCorrectionCannotCutIntoASoundingKick)
{
    struct Case
    {
        const char* name;
        bool follow;
        int mode;
        bool kickQuiet;
        Post how;
        bool adopted; // in force afterwards
        bool dropped; // no longer pending
    };
    // Hold waits for a quiet kick unless applyNow is set, Beat waits only when afterKick is set,
    // and Note does not wait even then. With follow off the pair is dropped without coming into
    // force, the one case where adopted and dropped differ.
    const Case cases[] = {
        { "Hold, kick sounding", true, holdMode, false, {}, false, false },
        { "Hold, kick sounding, asked for now", true, holdMode, false, { false, true, false }, true, true },
        { "Hold, kick over", true, holdMode, true, {}, true, true },
        { "Beat, kick sounding", true, beatMode, false, {}, true, true },
        { "Beat, kick sounding, after the kick", true, beatMode, false, { true, false, false }, false, false },
        { "Beat, kick over, after the kick", true, beatMode, true, { true, false, false }, true, true },
        { "Note, kick sounding, after the kick", true, noteMode, false, { true, false, false }, true, true },
        { "follow off", false, holdMode, false, {}, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorrectionExchange exchange;
        CorrectionExchange::AudioSide audio (exchange);
        post (exchange, { 2.5f, 30.0f }, 60.0f, c.how);

        // One audio block at capture position 100 decides each case.
        audio.adopt (c.follow, c.mode, c.kickQuiet, 100);

        EXPECT_EQ (exchange.isAutomatic(), c.adopted);
        EXPECT_EQ (stillPending (exchange), ! c.dropped);
        const auto applied = exchange.appliedCorrection();
        // A pair that was not adopted leaves the start values: no shift, no rotation and 55 Hz.
        // The posted focus is 60 Hz so that it can be told from that default.
        EXPECT_EQ (applied.shiftMs, c.adopted ? 2.5f : 0.0f);
        EXPECT_EQ (applied.rotationDeg, c.adopted ? 30.0f : 0.0f);
        EXPECT_EQ (applied.focusHz, c.adopted ? 60.0f : 55.0f);
    }
}

TEST (CorrectionExchange, ACorrectionCountsAsInForceFromWhenTheAutomaticOneBeganOrAnalyzeWasAdopted)
{
    CorrectionExchange exchange;
    CorrectionExchange::AudioSide audio (exchange);

    post (exchange, { 1.0f, 10.0f }, 55.0f);
    audio.adopt (true, noteMode, true, 100);
    EXPECT_EQ (exchange.appliedCorrection().appliedAt, 100u) << "the first automatic correction";

    // The follow logic moving the automatic correction on keeps its start:
    // kicks since then played with an automatic correction.
    post (exchange, { 2.0f, 20.0f }, 55.0f);
    audio.adopt (true, noteMode, true, 200);
    EXPECT_EQ (exchange.appliedCorrection().shiftMs, 2.0f);
    EXPECT_EQ (exchange.appliedCorrection().appliedAt, 100u);

    // Analyze's result starts afresh.
    post (exchange, { 3.0f, 30.0f }, 55.0f, { false, false, true });
    audio.adopt (true, noteMode, true, 300);
    EXPECT_EQ (exchange.appliedCorrection().appliedAt, 300u);

    // Follow off and on again: the next automatic correction starts afresh too.
    audio.adopt (false, noteMode, true, 400);
    // Adopting with follow off ends the automatic correction, which is what lets the one adopted
    // at 500 count as a new start instead of keeping 300.
    EXPECT_FALSE (exchange.isAutomatic());
    post (exchange, { 4.0f, 40.0f }, 55.0f);
    audio.adopt (true, noteMode, true, 500);
    EXPECT_EQ (exchange.appliedCorrection().appliedAt, 500u);

    // Takes effect without another adopt and sets the start position back to 0.
    exchange.withdraw();
    EXPECT_FALSE (exchange.isAutomatic());
    EXPECT_EQ (exchange.appliedCorrection().appliedAt, 0u);
}

TEST (CorrectionExchange, TheAudioSideNeverWaitsForAPosting)
{
    CorrectionExchange exchange;
    CorrectionExchange::AudioSide audio (exchange);
    {
        CorrectionExchange::Posting posting (exchange);
        posting.postPending ({ 2.5f, 30.0f }, 60.0f, false);
        // The analysis still holds the exchange: this block goes without.
        audio.adopt (true, noteMode, true, 100);
        EXPECT_FALSE (audio.isAutomatic());
        EXPECT_TRUE (posting.pendingCorrection().valid);
    }
    // The block that went without left the pair pending, so the next one takes it with no new
    // post. It counts from 200, where it was adopted, not from 100.
    audio.adopt (true, noteMode, true, 200);
    EXPECT_TRUE (exchange.isAutomatic());
    EXPECT_EQ (exchange.appliedCorrection().appliedAt, 200u);
}
