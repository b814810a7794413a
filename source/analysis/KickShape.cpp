#include "analysis/KickShape.h"

#include "engine/DspMath.h"

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
constexpr float releaseSeconds = 0.018f;
constexpr float quietestKick = 0.008f;
constexpr float noiseFloor = 0.025f;   // of the kick's peak; below it the curve is 0
constexpr float decayLift = 0.55f;     // < 1 keeps the duck deeper through the decay
constexpr float fadeSteps = 5.0f;
constexpr float holdLevel = 0.7f;
constexpr float releasePerStep = 1.0f / 42.0f;
} // namespace

bool followKickShape (const float* kickPeak, int count, float rate, KickShapeTable& shape, float spanSeconds) noexcept
{
    if (kickPeak == nullptr || count <= 0 || ! (rate > 0.0f) || ! (spanSeconds > 0.0f))
        return false;

    constexpr int lastStep = EnvelopeCurve::shapeSize - 1;
    const float framesPerStep = rate * spanSeconds / (float) lastStep;
    const float decay = std::exp (-1.0f / (rate * releaseSeconds));

    // Peak-hold with an 18 ms release, so each step carries the loudest the
    // kick was around it rather than a sample that happened to fall there.
    KickShapeTable table {};
    float level = 0.0f, loudest = 0.0f;
    int used = 0;
    for (int i = 0; i < count; ++i)
    {
        level = std::max (level * decay, kickPeak[i]);
        used = std::min ((int) ((float) i / framesPerStep), lastStep);
        table[(size_t) used] = std::max (table[(size_t) used], level);
        loudest = std::max (loudest, level);
    }

    if (! (loudest >= quietestKick))
        return false;

    // Normalise to the peak, drop the noise floor, lift the decay, and fade the
    // last steps to 0 so the curve ends where the kick's interval ends.
    for (int j = 0; j <= used; ++j)
    {
        const float v = std::max ((table[(size_t) j] / loudest - noiseFloor) / (1.0f - noiseFloor), 0.0f);
        table[(size_t) j] = std::pow (v, decayLift) * clampValue ((float) (used - j) / fadeSteps, 0.0f, 1.0f);
    }

    // Hold full depth until the kick has been loud and then falls below the
    // hold level; from there never rise again and release at a bounded rate.
    float previous = 1.0f;
    bool holding = true, reached = false;
    for (int j = 0; j <= used; ++j)
    {
        float& v = table[(size_t) j];
        if (v >= holdLevel)
            reached = true;

        if (holding && ! (reached && v < holdLevel))
        {
            v = 1.0f;
            previous = 1.0f;
            continue;
        }

        holding = false;
        v = std::max (previous - releasePerStep, std::min (previous, v));
        previous = v;
    }

    shape = table;
    return true;
}
} // namespace Quillon
