#pragma once

// What differs between JUCE 7 and JUCE 8 in laying out text.

#include <juce_graphics/juce_graphics.h>

namespace Quillon
{
// JUCE 8 lays out FontOptions fonts with "portable" metrics and the old
// constructors with "legacy" ones. The editor is drawn to legacy metrics (all
// JUCE 7 knows), so both builds put text in the same place.
#if JUCE_MAJOR_VERSION >= 8
inline juce::Font fontFromOptions (const juce::FontOptions& options)
{
    return juce::Font (options.withMetricsKind (juce::TypefaceMetricsKind::legacy));
}
#endif

inline juce::Font makeFont (const juce::String& typefaceName, float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return fontFromOptions (juce::FontOptions (typefaceName, height, styleFlags));
#else
    return juce::Font (typefaceName, height, styleFlags);
#endif
}

inline juce::Font makeFont (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return fontFromOptions (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// A family with a named style ("Bahnschrift", "SemiBold").
inline juce::Font makeFont (const juce::String& typefaceName, const juce::String& styleName, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return fontFromOptions (juce::FontOptions (typefaceName, styleName, height));
#else
    return juce::Font (typefaceName, styleName, height);
#endif
}

// A font on a typeface the plug-in loaded itself (embedded binary data).
inline juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return fontFromOptions (juce::FontOptions (typeface).withHeight (height));
#else
    return juce::Font (typeface).withHeight (height);
#endif
}

// Extra letter spacing, as a proportion of the height.
inline juce::Font withKerning (const juce::Font& font, float kerningFactor)
{
    return font.withExtraKerningFactor (kerningFactor);
}

// Width of a line of text, measured the same way in both versions.
inline float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace Quillon
