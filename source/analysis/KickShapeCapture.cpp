// "From Kick": the last kick interval of the capture becomes the ducking envelope.

#include "shell/Processor.h"

#include "analysis/KickShape.h"

namespace Quillon
{
bool Processor::captureKickShape()
{
    const uint64_t end = kickIntervalEnd.load();
    if (end == 0)
        return false;

    const uint64_t start = kickIntervalStart.load();
    const uint64_t N = captureWritePos.load();
    if (start >= end || N < end || N - start > (uint64_t) captureReadSpan)
        return false;

    EnvelopeCurve shaped;
    shaped.onGrid = getCurve().onGrid;

    std::vector<float> levels ((size_t) (end - start));
    for (uint64_t i = 0; i < end - start; ++i)
        levels[(size_t) i] = captureRing[(size_t) ((start + i) % captureRingSize)].kickPeak;

    // The audio thread rewrites the pair (end first) when a new interval closes;
    // a changed end means we may have read half of the next one.
    if (kickIntervalEnd.load() != end)
        return false;

    if (! followKickShape (levels.data(), (int) levels.size(), captureRate.load(), shaped.shape))
        return false;

    shaped.active = true;
    shaped.fitPoints();
    shaped.rebuildShape();

    publishCurve (shaped);
    ensureAudibleDepth();
    return true;
}
} // namespace Quillon
