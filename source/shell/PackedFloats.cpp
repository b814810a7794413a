#include "PackedFloats.h"

namespace Quillon
{
namespace
{
// The framework's base-64 alphabet: '.', 'A'..'Z', 'a'..'z', '0'..'9', '+'.
bool isBase64Digit (juce::juce_wchar c) noexcept
{
    return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

size_t base64Length (size_t numBytes) noexcept
{
    return (numBytes * 8 + 5) / 6;
}
} // namespace

juce::String encodePackedFloats (const float* values, size_t count)
{
    juce::MemoryBlock bytes;

    {
        juce::MemoryOutputStream out (bytes, false);

        for (size_t i = 0; i < count; ++i)
            out.writeFloat (values[i]);
    }

    return bytes.toBase64Encoding();
}

bool decodePackedFloats (juce::StringRef text, size_t maxFloats, std::vector<float>& out)
{
    out.clear();

    const size_t maxBytes = maxFloats * sizeof (float);
    auto p = text.text;

    // The byte count: plain decimal digits, as the framework writes it. Reading
    // stops as soon as it passes the limit, so no count can overflow or reach
    // the allocator; signs, spaces and an empty count are refused.
    size_t numBytes = 0;
    size_t numDigits = 0;

    for (; *p >= '0' && *p <= '9'; ++p, ++numDigits)
    {
        numBytes = numBytes * 10 + (size_t) (*p - '0');

        if (numBytes > maxBytes)
            return false;
    }

    if (numDigits == 0 || *p != '.' || numBytes % sizeof (float) != 0)
        return false;

    ++p;

    // Exactly as many base-64 digits as the count needs: a shorter payload would
    // come back zero-filled and a longer one is not ours.
    size_t numChars = 0;

    for (; ! p.isEmpty(); ++p, ++numChars)
        if (numChars >= base64Length (numBytes) || ! isBase64Digit (*p))
            return false;

    if (numChars != base64Length (numBytes))
        return false;

    juce::MemoryBlock bytes;

    if (! bytes.fromBase64Encoding (text) || bytes.getSize() != numBytes)
        return false;

    juce::MemoryInputStream in (bytes, false);
    out.resize (numBytes / sizeof (float));

    for (auto& v : out)
        v = in.readFloat();

    return true;
}
} // namespace Quillon
