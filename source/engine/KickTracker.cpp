/*
 * Turns kick onsets and per-frame peaks into kick windows, intervals and durations, plus
 * measurement requests for the analysis. onsetSteps ends whatever the previous kick left open and
 * starts afresh; slotSteps, given completed frames, ends a kick on quiet or timeout, and a window
 * or interval on timeout. Both publish results straight to the mailbox but gather requests in a
 * KickRequests, which postRequests hands over. A start of -1 means nothing is open.
 */
#include "KickTracker.h"

#include <algorithm>

namespace Quillon
{
namespace
{
constexpr uint64_t never = ~uint64_t (0);
} // namespace

BlockConstants::BlockConstants (float captureRate, bool followOn, int followMode, bool lookahead) noexcept
    : rate (captureRate),
      quietFrames ((uint64_t) (captureRate * 0.045f)),
      maxWindowFrames ((int64_t) (captureRate * 0.152f)),
      minWindowFrames ((int32_t) (captureRate * 0.085f)),
      beatWindowMin (captureRate * 0.15f),
      intervalFrames ((uint64_t) (captureRate * 0.42f)),
      maxKickFrames ((uint64_t) (captureRate * 2.2f)),
      pollFrames ((uint64_t) (captureRate * 0.016f)),
      follow (followOn),
      mode (followMode),
      lookaheadOn (lookahead)
{
    if (mode == holdMode)
        followDelay = lookaheadOn ? 0.044f : 0.06f;
    else if (mode == noteMode && lookaheadOn)
        followDelay = 0.044f;
    else
        followDelay = 0.08f;

    noteLookahead = (mode == noteMode && lookaheadOn);
    followFrames = followDelay * rate;
}

void KickTracker::reset() noexcept
{
    // Mailbox requests stay untouched here; withdrawRequests clears those. The zero onset level
    // makes isQuiet true until the next onset.
    nextFollowCheck = never;
    kickWindowStart = -1;
    intervalStart = -1;
    kickActiveStart = -1;
    kickLastLoud = 0;
    kickOnsetLevel = 0.0f;
    published.lastWindowStart = -1;
    published.lastWindowLength = 0;
    published.lastKickOnset = -1;
    published.durationMs = 0.0f;
    published.intervalEnd = 0;
}

void KickTracker::onsetSteps (uint64_t F, uint64_t onsetEntry, float kickPeakAligned, CaptureWriter& capture,
                              const BlockConstants& k, KickRequests& r) noexcept
{
    // A new kick cuts the previous one short, where it began: a kick heard
    // late is placed back in frames that were counted to the last one.
    const uint64_t lastLoud = std::min (kickLastLoud, F);
    // The strict comparison keeps the unsigned difference from wrapping. At 4000 frames/s, a kick
    // from 1000, last loud at 1500 and cut by an onset at 1400, lasts 400 frames: 100 ms.
    if (kickActiveStart != -1 && (uint64_t) kickActiveStart < lastLoud)
        published.durationMs = (float) (lastLoud - (uint64_t) kickActiveStart) * 1000.0f / k.rate;

    kickLastLoud = F;
    kickActiveStart = (int64_t) F;
    kickOnsetLevel = kickPeakAligned;
    published.lastKickOnset = (int64_t) F;

    capture.recordOnset (onsetEntry);

    // Must run before kickWindowStart moves to F, because closeKickWindow publishes that member as
    // the window's start.
    if (kickWindowStart != -1)
        closeKickWindow (std::min ((int64_t) F - kickWindowStart, k.maxWindowFrames), k, r);

    kickWindowStart = (int64_t) F;

    const float leadTime = k.followDelay - (k.lookaheadOn ? 0.012f : 0.0f);
    nextFollowCheck = F + (uint64_t) (leadTime * k.rate);

    if (intervalStart != -1)
        publishKickInterval ((uint64_t) intervalStart, F);

    intervalStart = (int64_t) F;
}

void KickTracker::slotSteps (uint64_t F, float kickPeak, const BlockConstants& k, KickRequests& r) noexcept
{
    // The bar is 1.2% of the kick's level so far, but at least 0.0015: level 0.5 gives 0.006,
    // level 0.05 gives the floor. It still runs after the kick has ended, which keeps isQuiet
    // current.
    if (kickOnsetLevel > 0.0f && kickPeak >= std::max (kickOnsetLevel * 0.012f, 0.0015f))
        kickLastLoud = F;

    if (kickActiveStart != -1)
    {
        kickOnsetLevel = std::max (kickOnsetLevel, kickPeak);

        if (F - kickLastLoud >= k.quietFrames || F - (uint64_t) kickActiveStart >= k.maxKickFrames)
        {
            if (kickLastLoud > (uint64_t) kickActiveStart)
                published.durationMs = (float) (kickLastLoud - (uint64_t) kickActiveStart) * 1000.0f / k.rate;
            kickActiveStart = -1;
        }
    }

    const uint64_t N = F + 1;

    // Ask for a measurement of the running kick once enough of it is captured.
    if (k.follow && N >= nextFollowCheck && kickActiveStart != -1)
    {
        // Clamped so the start cannot pass below frame 0: with followFrames 240, N = 100 asks for
        // 0 to 100, N = 1000 for 760 to 1000.
        const auto length = std::min ((uint64_t) k.followFrames, N);
        r.requestLength = (int32_t) length;
        r.requestStart = (int64_t) (N - length);

        // Note mode keeps asking while the kick lasts; other modes ask once per onset.
        if (k.mode == noteMode)
            nextFollowCheck = N + (uint64_t) ((k.noteLookahead ? 0.008f : 0.032f) * k.rate);
        else
            nextFollowCheck = never;
    }

    if (intervalStart != -1 && N >= (uint64_t) intervalStart + k.intervalFrames)
    {
        publishKickInterval ((uint64_t) intervalStart, N);
        intervalStart = -1;
    }

    // Waits two frames beyond the longest window, then the clamp trims them off again.
    if (kickWindowStart != -1 && N >= (uint64_t) kickWindowStart + (uint64_t) k.maxWindowFrames + 2)
    {
        closeKickWindow (std::min ((int64_t) N - kickWindowStart, k.maxWindowFrames), k, r);
        kickWindowStart = -1;
    }
}

bool KickTracker::postRequests (const KickRequests& r) noexcept
{
    bool posted = false;

    if (r.beatCandidate != -1)
    {
        published.beatCheck = r.beatCandidate;
        posted = true;
    }

    if (r.requestStart != -1)
    {
        // Length goes first, since takeWindowRequest claims the start and then loads the length.
        published.windowRequestLength = r.requestLength;
        published.windowRequestStart = r.requestStart;
        posted = true;
    }

    return posted;
}

void KickTracker::closeKickWindow (int64_t length, const BlockConstants& k, KickRequests& r) noexcept
{
    if (length < k.minWindowFrames)
        return;

    const int64_t start = kickWindowStart;
    published.lastWindowLength = (int32_t) length;
    published.lastWindowStart = start;

    if (! k.follow)
        return;

    if ((float) length >= k.beatWindowMin)
        r.beatCandidate = start;
    else
        epochs.moveOn();

    // Replaces any follow request gathered earlier in the same KickRequests.
    if (k.mode == holdMode)
    {
        r.requestStart = start;
        r.requestLength = (int32_t) length;
    }
}

void KickTracker::publishKickInterval (uint64_t start, uint64_t end) noexcept
{
    // Without the zero, a reader could pair the old end with the new start and find the end
    // unchanged on its second look.
    published.intervalEnd.exchange (0);
    published.intervalStart.exchange (start);
    published.intervalEnd.exchange (end);
}
} // namespace Quillon
