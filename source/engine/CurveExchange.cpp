#include "CurveExchange.h"

#include "BassEngine.h"

namespace Quillon
{
EnvelopeCurve CurveExchange::get() const
{
    const juce::SpinLock::ScopedLockType hold (lock);
    return curve;
}

void CurveExchange::AudioSide::installIfPublished (BassEngine& engine) noexcept
{
    auto& e = exchange;
    if (e.dirty.load() && e.lock.tryEnter())
    {
        engine.installCurve (e.curve);
        e.dirty = false;
        e.lock.exit();
    }
}

void CurveExchange::AudioSide::installAsItStands (BassEngine& engine)
{
    engine.installCurve (exchange.get());
}
} // namespace Quillon
