#pragma once

// Checks shared by the readers of text that comes from outside (saved states
// and curve files), run before the framework's own parsers see it.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace Quillon
{
// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short. The framework's own check lets
// some of these through, and its string code then decodes them differently
// from its XML writer, so a text accepted once could be saved as one that no
// longer reads back.
inline bool isStrictUtf8 (const char* text, size_t length) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (size_t i = 0; i < length;)
    {
        const unsigned char lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t continuations = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)
            continuations = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            if (lead == 0xe0) low = 0xa0;  // shorter forms are overlong
            if (lead == 0xed) high = 0x9f; // surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            if (lead == 0xf0) low = 0x90;  // overlong
            if (lead == 0xf4) high = 0x8f; // beyond U+10FFFF
        }
        else
            return false; // a continuation byte, an overlong lead (C0, C1) or F5 to FF

        if (length - i <= continuations)
            return false;

        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k <= continuations; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;

        i += continuations + 1;
    }

    return true;
}

// True for a plain decimal number: an optional sign, digits with an optional
// fraction (or a fraction alone), then optionally an exponent of at most three
// digits. That covers everything our writers produce ("0.0", "-1.0e-5",
// "1.234567890123457e-6") and any hand-written number a float can hold, while
// keeping away what the framework's number reader cannot take safely: its
// exponent arithmetic overflows on a long run of exponent digits. Names such
// as "nan" and "inf" are not numbers here; every reader refuses those values
// anyway.
inline bool isPlainNumber (juce::StringRef text) noexcept
{
    auto p = text.text;

    const auto skipDigits = [&p]
    {
        int n = 0;
        while (p.isDigit())
        {
            ++p;
            ++n;
        }
        return n;
    };

    if (*p == '-' || *p == '+')
        ++p;

    int mantissaDigits = skipDigits();

    if (*p == '.')
    {
        ++p;
        mantissaDigits += skipDigits();
    }

    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        const int exponentDigits = skipDigits();

        if (exponentDigits == 0 || exponentDigits > 3)
            return false;
    }

    return p.isEmpty();
}

// The attribute's number, when it is present and passes isPlainNumber.
inline bool readPlainNumber (const juce::XmlElement& xml, juce::StringRef name, double& result)
{
    if (! xml.hasAttribute (name) || ! isPlainNumber (xml.getStringAttribute (name)))
        return false;

    result = xml.getDoubleAttribute (name);
    return true;
}
} // namespace Quillon
