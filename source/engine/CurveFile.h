#pragma once

#include "EnvelopeCurve.h"

#include <juce_core/juce_core.h>

namespace Quillon
{
// Writes the curve as a ".lvcurve" document; false without writing for a curve
// with fewer than two points.
bool writeCurveFile (const EnvelopeCurve& curve, const juce::File& file);

// Reads and validates a curve document. On success `result` is the new active
// curve with its shape rebuilt; on any failure `result` is left untouched.
bool readCurveFile (const juce::File& file, EnvelopeCurve& result);
} // namespace Quillon
