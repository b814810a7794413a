#pragma once

#include "EnvelopeCurve.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace Quillon
{
class BassEngine;

// The ducking envelope as the message thread edits it, on its way to the
// engine. The message thread replaces it under the lock; the block routine's
// AudioSide takes a new one only when the lock is free, so the audio thread
// never waits for an edit.
class CurveExchange
{
public:
    CurveExchange() = default;

    // Any thread but the audio thread.
    EnvelopeCurve get() const;
    // Whether a published curve has not reached the engine yet.
    bool isDirty() const noexcept { return curveDirty.load(); }

    // A hold on the curve while the message thread replaces it.
    class Edit
    {
    public:
        explicit Edit (CurveExchange& target) noexcept : exchange (target), hold (target.curveLock) {}
        void replace (const EnvelopeCurve& c) noexcept
        {
            exchange.curve = c;
            exchange.curveDirty = true;
        }

    private:
        CurveExchange& exchange;
        const juce::SpinLock::ScopedLockType hold;

        JUCE_DECLARE_NON_COPYABLE (Edit)
    };

    // The audio thread's side.
    class AudioSide
    {
    public:
        explicit AudioSide (CurveExchange& target) noexcept : exchange (target) {}
        // A newly published curve into the engine, if no edit holds the lock right now.
        void installIfPublished (BassEngine& engine) noexcept;
        // While the audio thread is stopped: the curve as it stands, waiting
        // for the lock. It still counts as new for the next block.
        void installAsItStands (BassEngine& engine);

    private:
        CurveExchange& exchange;
    };

private:
    EnvelopeCurve curve;
    std::atomic<bool> curveDirty { true }; // set with the curve, cleared by the audio side
    mutable juce::SpinLock curveLock;
};
} // namespace Quillon
