#pragma once

#include "core/CaptureRing.h"
#include "engine/EnvelopeCurve.h"
#include "engine/KickTracker.h"

namespace Quillon
{
// "From Kick": the last kick interval of the capture as a ducking envelope,
// into `shaped` (whose grid setting the caller chooses). False, leaving the
// shape alone, when no whole interval is in the capture or it gave no shape.
bool kickShapeFromCapture (const KickMailbox& kicks, const CaptureRing& capture, EnvelopeCurve& shaped,
                          float spanSeconds = 0.42f);
} // namespace Quillon
