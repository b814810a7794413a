// "From Kick": the last kick interval of the capture becomes the ducking envelope.

#include "analysis/KickShapeCapture.h"

#include "analysis/KickShape.h"

#include <vector>

namespace Quillon
{
bool kickShapeFromCapture (const KickMailbox& kicks, const CaptureRing& capture, EnvelopeCurve& shaped,
                          float spanSeconds)
{
    const uint64_t end = kicks.kickIntervalEnd();
    if (end == 0)
        return false;

    const uint64_t start = kicks.kickIntervalStart();
    const uint64_t N = capture.writePos();
    if (start >= end || N < end || N - start > (uint64_t) captureReadSpan)
        return false;

    std::vector<float> levels ((size_t) (end - start));
    for (uint64_t i = 0; i < end - start; ++i)
        levels[(size_t) i] = capture.at (start + i).kickPeak;

    // The audio thread rewrites the pair (end first) when a new interval closes;
    // a changed end means we may have read half of the next one.
    if (kicks.kickIntervalEnd() != end)
        return false;

    if (! followKickShape (levels.data(), (int) levels.size(), capture.rate(), shaped.shape, spanSeconds))
        return false;

    shaped.active = true;
    shaped.fitPoints();
    shaped.rebuildShape();
    return true;
}
} // namespace Quillon
