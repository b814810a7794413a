#pragma once

#include "engine/EnvelopeCurve.h"

#include <array>

namespace Quillon
{
using KickShapeTable = std::array<float, EnvelopeCurve::shapeSize>;

// Turns the level contour of one kick into a ducking shape: full duck while
// the kick is loud, then a release that follows the kick's decay but never
// falls faster than a full release in 42 steps (about 69 ms).
//
// kickPeak holds the kick level (`kickPeak` of each capture frame) from the
// onset on, count frames of it; the table spans spanSeconds (the envelope's
// length in force) at the capture rate, so frames past that land in the last
// step. On success the whole table is
// overwritten (steps after the kick are 0) and true is returned; a kick
// quieter than 0.008 returns false and leaves the table untouched.
bool followKickShape (const float* kickPeak, int count, float rate, KickShapeTable& shape,
                      float spanSeconds = 0.42f) noexcept;
} // namespace Quillon
