#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace Quillon
{
// Float blocks inside the saved state (the envelope table and its points) are
// stored as text: each float as its 4 little-endian bytes, the bytes in the
// framework's MemoryBlock base-64 form ("<byte count>.<6-bit groups>").

juce::String encodePackedFloats (const float* values, size_t count);

// Reads text written by encodePackedFloats. The text comes from a host project
// and is untrusted: it is accepted only when it is exactly the framework's form
// of a whole number of floats, at most maxFloats of them. The byte count is
// checked before anything is allocated or decoded. On failure `out` is empty
// and the result is false.
bool decodePackedFloats (juce::StringRef text, size_t maxFloats, std::vector<float>& out);
} // namespace Quillon
