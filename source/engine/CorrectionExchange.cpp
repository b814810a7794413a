/*
 * Moves a correction from a pending slot into the applied one. A Posting fills the slot under the
 * lock; adopt, run once per block, then applies it, drops it or leaves it for a later block.
 * Readers take the same lock, so they never see a half-written pair.
 */
#include "CorrectionExchange.h"

namespace Quillon
{
AppliedCorrection CorrectionExchange::appliedCorrection() const noexcept
{
    const juce::SpinLock::ScopedLockType hold (correctionLock);
    return applied;
}

DisplayedCorrection CorrectionExchange::displayed (int64_t kickStart, float focus, float fundamental,
                                                   const ParameterReadings& params) const noexcept
{
    const bool automatic = autoApplied.load();

    const juce::SpinLock::ScopedLockType hold (correctionLock);
    if (pending.valid && (pending.manual || ! automatic))
        return { pending.shiftMs, pending.rotationDeg, fundamental > 0.0f ? focus : pending.focusHz, true, true };

    DisplayedCorrection shown;
    shown.shiftMs = automatic ? applied.shiftMs : params.shift->load();
    shown.rotationDeg = automatic ? applied.rotationDeg : params.rotation->load();
    shown.focusHz = focus;
    // With appliedAt at 1000, a kick that began at 900 is a preview and one at 1000 is not.
    shown.preview = automatic && kickStart < (int64_t) applied.appliedAt;
    shown.automatic = automatic;
    return shown;
}

void CorrectionExchange::withdraw() noexcept
{
    {
        const juce::SpinLock::ScopedLockType hold (correctionLock);
        pending.valid = false;
        pending.manual = false;
        applied.appliedAt = 0;
    }
    autoApplied = false;
}

void CorrectionExchange::Posting::postPending (const Correction& pair, float focus, bool afterKick) noexcept
{
    auto& waiting = exchange.pending;
    waiting.shiftMs = pair.shiftMs;
    waiting.rotationDeg = pair.rotationDeg;
    waiting.focusHz = focus;
    waiting.valid = true;
    waiting.afterKick = afterKick;
}

void CorrectionExchange::Posting::withdrawPending() noexcept
{
    exchange.pending.valid = false;
    exchange.applyPendingNow = false;
}

void CorrectionExchange::AudioSide::adopt (bool follow, int mode, bool kickQuiet, uint64_t frame) noexcept
{
    auto& e = exchange;

    if (! follow)
        e.autoApplied = false;

    // The lock is tried last, so a block with no reason to adopt never touches it.
    if ((! follow || mode != holdMode || kickQuiet || e.applyPendingNow.load()) && e.correctionLock.tryEnter())
    {
        auto& waiting = e.pending;
        if (waiting.valid)
        {
            // This holds even when applyPendingNow opened the outer test.
            const bool waitForKickEnd = waiting.afterKick && ! kickQuiet && follow && mode == beatMode;

            if (! waitForKickEnd)
            {
                if (follow)
                {
                    // An automatic result replacing an automatic one keeps the old frame: in force
                    // since 1000 and updated at 5000, a kick from 3000 still does not count as a
                    // preview.
                    if (! (e.autoApplied.load() && ! waiting.manual))
                        e.applied.appliedAt = frame;

                    e.applied.shiftMs = waiting.shiftMs;
                    e.applied.rotationDeg = waiting.rotationDeg;
                    e.applied.focusHz = waiting.focusHz;
                    e.autoApplied = true;
                }

                // Reached without follow too, where the pending correction is discarded unapplied.
                waiting.valid = false;
                waiting.manual = false;
                e.applyPendingNow = false;
            }
        }
        e.correctionLock.exit();
    }
}
} // namespace Quillon
