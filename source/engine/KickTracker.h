#pragma once

#include "core/AnalysisEpochs.h"
#include "core/CaptureRing.h"
#include "core/Correction.h"

#include <atomic>
#include <cstdint>

namespace Quillon
{
// What the block routine's kick tracking publishes, on the capture time base:
// the last kick window and kick interval, the last onset and kick length, and
// the requests it posts to the analysis thread. Only the KickTracker writes
// it; the analysis takes the requests, the editor reads the rest.
class KickMailbox
{
public:
    struct Window
    {
        int64_t start = -1;
        int32_t length = 0;
    };

    // Any thread. A window is stored length first, then start; readers load
    // the start first and check the pair against the capture.
    Window lastKickWindow() const noexcept
    {
        Window w;
        w.start = lastWindowStart.load();
        w.length = lastWindowLength.load();
        return w;
    }
    int64_t lastKickWindowStart() const noexcept { return lastWindowStart.load(); }
    int64_t lastOnset() const noexcept { return lastKickOnset.load(); }
    float kickDurationMs() const noexcept { return durationMs.load(); }
    // The interval is rewritten end first (0 while it changes): a reader
    // loads the end, then the start, and checks the end again afterwards.
    uint64_t kickIntervalEnd() const noexcept { return intervalEnd.load(); }
    uint64_t kickIntervalStart() const noexcept { return intervalStart.load(); }

    // The requests as they stand, without taking them.
    Window windowRequest() const noexcept { return { windowRequestStart.load(), windowRequestLength.load() }; }
    int64_t beatCheckRequest() const noexcept { return beatCheck.load(); }

    // The analysis thread: takes a request, leaving -1 in its place.
    Window takeWindowRequest() noexcept
    {
        Window w;
        w.start = windowRequestStart.exchange (-1);
        w.length = windowRequestLength.load();
        return w;
    }
    int64_t takeBeatCheck() noexcept { return beatCheck.exchange (-1); }

    // The message thread, starting afresh: what was asked for belongs to the old audio.
    void withdrawRequests() noexcept
    {
        beatCheck = -1;
        windowRequestStart = -1;
    }

private:
    friend class KickTracker;

    std::atomic<int64_t> lastWindowStart { -1 };
    std::atomic<int32_t> lastWindowLength { 0 };
    std::atomic<int64_t> windowRequestStart { -1 };
    std::atomic<int32_t> windowRequestLength { 0 };
    std::atomic<int64_t> beatCheck { -1 };
    std::atomic<uint64_t> intervalStart { 0 };
    std::atomic<uint64_t> intervalEnd { 0 };
    std::atomic<int64_t> lastKickOnset { -1 };
    std::atomic<float> durationMs { 0.0f };
};

// Frame counts derived from the capture rate. The products are taken in single
// precision on purpose: the follow schedule depends on where they truncate.
struct BlockConstants
{
    float rate = 4000.0f;
    uint64_t quietFrames = 0;     // a kick has ended 45 ms after it was last loud
    int64_t maxWindowFrames = 0;  // longest kick window
    int32_t minWindowFrames = 0;  // shortest kick window worth publishing
    float beatWindowMin = 0.0f;   // shortest window offered to the beat re-check
    uint64_t intervalFrames = 0;  // a kick interval closes 0.42 s after its onset at the latest
    uint64_t maxKickFrames = 0;   // a kick is followed for 2.2 s at most
    uint64_t pollFrames = 0;      // pitch-tracking wake-up period

    bool follow = false;
    int mode = holdMode;
    bool lookaheadOn = false;
    float followDelay = 0.06f;
    bool noteLookahead = false;
    float followFrames = 0.0f;

    BlockConstants (float captureRate, bool followOn, int followMode, bool lookahead) noexcept;
};

// What a block's kick tracking asks of the analysis, posted at the block's end.
struct KickRequests
{
    int64_t beatCandidate = -1;
    int64_t requestStart = -1;
    int32_t requestLength = 0;
};

// The audio thread's kick tracking: when a kick began, when it was last loud
// and when it ended, the windows and intervals cut from it, and when to ask
// for a measurement of it. Owned by the block routine; publishes into its
// KickMailbox and records onsets in the capture.
class KickTracker
{
public:
    KickTracker (KickMailbox& mailbox, AnalysisEpochs& analysisEpochs) noexcept : published (mailbox), epochs (analysisEpochs) {}

    void reset() noexcept;

    // Whether the last kick is over (45 ms below its loud level) at `frame`.
    bool isQuiet (uint64_t frame, const BlockConstants& k) const noexcept
    {
        return kickOnsetLevel <= 0.0f || frame - kickLastLoud >= k.quietFrames;
    }

    // An onset during capture frame `frame`, `onsetEntry` its 16.16 position.
    void onsetSteps (uint64_t frame, uint64_t onsetEntry, float kickPeakAligned, CaptureWriter& capture,
                     const BlockConstants& k, KickRequests& r) noexcept;
    // Capture frame `frame` is complete, with `kickPeak` the kick's peak over it.
    void slotSteps (uint64_t frame, float kickPeak, const BlockConstants& k, KickRequests& r) noexcept;
    // The block's requests into the mailbox; true when there is something for the analysis.
    bool postRequests (const KickRequests& r) noexcept;

private:
    void closeKickWindow (int64_t length, const BlockConstants& k, KickRequests& r) noexcept;
    void publishKickInterval (uint64_t start, uint64_t end) noexcept;

    KickMailbox& published;
    AnalysisEpochs& epochs;

    int64_t kickActiveStart = -1;
    uint64_t kickLastLoud = 0;
    float kickOnsetLevel = 0.0f;
    int64_t kickWindowStart = -1;
    int64_t intervalStart = -1;
    uint64_t nextFollowCheck = ~uint64_t (0);
};
} // namespace Quillon
