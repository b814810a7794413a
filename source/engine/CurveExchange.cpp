/*
 * Passes the edited curve to the engine under the lock, so no half-replaced curve is installed.
 */
#include "CurveExchange.h"

#include "BassEngine.h"

namespace Quillon
{
EnvelopeCurve CurveExchange::get() const
{
    const juce::SpinLock::ScopedLockType hold (curveLock);
    return curve;
}

void CurveExchange::AudioSide::installIfPublished (BassEngine& engine) noexcept
{
    auto& e = exchange;
    if (e.curveDirty.load() && e.curveLock.tryEnter())
    {
        engine.installCurve (e.curve);
        // Cleared before unlocking; afterwards it could erase the flag of a newer edit.
        e.curveDirty = false;
        e.curveLock.exit();
    }
}

void CurveExchange::AudioSide::installAsItStands (BassEngine& engine)
{
    engine.installCurve (exchange.get());
}
} // namespace Quillon
