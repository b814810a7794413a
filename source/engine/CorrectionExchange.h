#pragma once

#include "ParameterReadings.h"
#include "core/Correction.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace Quillon
{
// The correction on its way from the analysis (or Analyze) to the audio
// thread, and the automatic correction in force. The analysis posts through a
// Posting, which holds the lock while it lives; the audio thread adopts
// through its AudioSide, which only the block routine holds and which never
// waits for the lock: a busy exchange is tried again next block.
class CorrectionExchange
{
public:
    // Any thread.
    bool isAutomatic() const noexcept { return autoApplied.load(); }
    AppliedCorrection appliedCorrection() const noexcept;

    // What the editor shows with follow on, for the kick that began at
    // `kickStart`: a correction posted by Analyze, or posted before any was
    // automatic, is a preview; the automatic one is too on a kick that began
    // before it came into force (it did not play there).
    DisplayedCorrection displayed (int64_t kickStart, float focus, float fundamental, const ParameterReadings& params) const noexcept;

    // The message thread, starting afresh (prepare, a restored state): what
    // was waiting is dropped, and nothing automatic is in force any more.
    void withdraw() noexcept;

    // A hold on the exchange for checking and posting a pending correction:
    // the analysis thread, and Analyze on the message thread.
    class Posting
    {
    public:
        explicit Posting (CorrectionExchange& target) noexcept : exchange (target), hold (target.correctionLock) {}

        const PendingCorrection& pendingCorrection() const noexcept { return exchange.pending; }
        const AppliedCorrection& applied() const noexcept { return exchange.applied; }

        // Fills the pending correction for the audio thread to adopt.
        void postPending (const Correction& pair, float focus, bool afterKick) noexcept;
        // Analyze's result: adopted even over an automatic one, and shown as a preview till then.
        void markManual() noexcept { exchange.pending.manual = true; }
        // Adopted at the next block, even in Hold mode while a kick sounds.
        void applyNow() noexcept { exchange.applyPendingNow = true; }
        // Takes back what was posted and not adopted yet.
        void withdrawPending() noexcept;

    private:
        CorrectionExchange& exchange;
        const juce::SpinLock::ScopedLockType hold;

        JUCE_DECLARE_NON_COPYABLE (Posting)
    };

    // The audio thread's side.
    class AudioSide
    {
    public:
        explicit AudioSide (CorrectionExchange& target) noexcept : exchange (target) {}

        // Adopts a pending correction when it can no longer cut into a
        // sounding kick: at once without follow or outside Hold, in Hold only
        // once the kick is quiet or the analysis asked for it now; a Beat
        // re-check's result waits for the kick's end. With follow off nothing
        // automatic stays in force. `frame` is the capture position the block
        // starts at.
        void adopt (bool follow, int mode, bool kickQuiet, uint64_t frame) noexcept;

        // The correction in force, read without the lock: this side is its only writer.
        bool isAutomatic() const noexcept { return exchange.autoApplied.load(); }
        const AppliedCorrection& applied() const noexcept { return exchange.applied; }

    private:
        CorrectionExchange& exchange;
    };

private:
    PendingCorrection pending;                  // under correctionLock
    std::atomic<bool> applyPendingNow { false }; // with pending
    AppliedCorrection applied;                  // the audio side; others read it under correctionLock
    std::atomic<bool> autoApplied { false };    // the audio side, and withdraw
    mutable juce::SpinLock correctionLock;
};
} // namespace Quillon
