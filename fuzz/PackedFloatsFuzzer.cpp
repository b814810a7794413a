// Fuzzes the packed-float decoder that reads the envelope table and points out
// of a saved state. The first two bytes of an input are the size limit the
// caller passes, the rest is the text. The decoder must never read or allocate
// past what the limit allows, must agree with the framework's own base-64
// reader whenever it accepts, and must accept exactly what our encoder writes.

#include "FuzzSupport.h"

#include "shell/PackedFloats.h"

#include <vector>

namespace
{
using namespace Quillon;
using namespace Quillon::fuzz;

bool sameFloats (const std::vector<float>& a, const float* b, size_t n)
{
    return a.size() == n && (n == 0 || std::memcmp (a.data(), b, n * sizeof (float)) == 0);
}

void checkDecode (const juce::String& text, size_t maxFloats)
{
    std::vector<float> out (3, 42.0f); // must not survive a failure
    const bool ok = decodePackedFloats (text, maxFloats, out);

    if (! ok)
    {
        LUMO_FUZZ_CHECK (out.empty());
        return;
    }

    LUMO_FUZZ_CHECK (out.size() <= maxFloats);

    // The declared byte count is the size we got back.
    const auto declared = text.upToFirstOccurrenceOf (".", false, false);
    LUMO_FUZZ_CHECK (declared.containsOnly ("0123456789") && declared.isNotEmpty());
    LUMO_FUZZ_CHECK ((size_t) declared.getLargeIntValue() == out.size() * sizeof (float));

    // The same bytes as the framework's reader, in little-endian order.
    juce::MemoryBlock reference;
    LUMO_FUZZ_CHECK (reference.fromBase64Encoding (text));
    LUMO_FUZZ_CHECK (reference.getSize() == out.size() * sizeof (float));
    juce::MemoryInputStream in (reference, false);
    for (float v : out)
        LUMO_FUZZ_CHECK (sameBits (v, in.readFloat()));

    // Our own encoding of the result reads back bit for bit.
    std::vector<float> again;
    LUMO_FUZZ_CHECK (decodePackedFloats (encodePackedFloats (out.data(), out.size()), maxFloats, again));
    LUMO_FUZZ_CHECK (sameFloats (again, out.data(), out.size()));
}

// The input's bytes taken as floats must survive encode and decode exactly,
// with a limit of exactly their count, and be refused with one float less.
void checkEncoded (const uint8_t* data, size_t size)
{
    std::vector<float> values (size / sizeof (float));
    if (! values.empty())
        std::memcpy (values.data(), data, values.size() * sizeof (float));

    const auto text = encodePackedFloats (values.data(), values.size());

    std::vector<float> out;
    LUMO_FUZZ_CHECK (decodePackedFloats (text, values.size(), out));
    LUMO_FUZZ_CHECK (sameFloats (out, values.data(), values.size()));

    if (! values.empty())
    {
        LUMO_FUZZ_CHECK (! decodePackedFloats (text, values.size() - 1, out));
        LUMO_FUZZ_CHECK (out.empty());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    const size_t maxFloats = (size_t) data[0] | ((size_t) data[1] << 8);
    const auto* textBytes = reinterpret_cast<const char*> (data + 2);
    const auto textSize = size - 2;

    checkEncoded (data + 2, textSize);

    // Attribute text always arrives as a valid string (the XML reader made it).
    if (juce::CharPointer_UTF8::isValidString (textBytes, (int) textSize))
        checkDecode (juce::String::fromUTF8 (textBytes, (int) textSize), maxFloats);

    return 0;
}
