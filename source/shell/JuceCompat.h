#pragma once

// Everything that differs between JUCE 7 and JUCE 8 lives here.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

// JUCE's own single step of its message loop on Linux and Windows. It has no
// public form while modal loops are off (as they are in the plug-in's build),
// and JUCE 8 moved it into its `detail` namespace; this is the one place that
// names it, for the tests, which step the loop themselves.
#if ! (JUCE_MAC || JUCE_IOS || JUCE_ANDROID)
 #if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
 #else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
 #endif
#endif

namespace Quillon
{
#if ! (JUCE_MAC || JUCE_IOS || JUCE_ANDROID)
// Delivers one waiting message (async update, timer tick, window event) on the
// message thread; false when nothing was waiting.
inline bool dispatchNextPendingMessage()
{
 #if JUCE_MAJOR_VERSION >= 8
    return juce::detail::dispatchNextMessageOnSystemQueue (true);
 #else
    return juce::dispatchNextMessageOnSystemQueue (true);
 #endif
}
#endif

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

// JUCE 8's listener lists keep the iterators of the calls running through them
// in a vector, which grows (allocates) on a list's first call. A parameter's
// first change from host automation arrives on the audio thread, so each
// parameter calls its listeners once here, on the message thread, before any
// audio runs. The caller keeps its own listeners from acting on it. JUCE 7's
// lists do not allocate to call.
inline void primeParameterListeners (juce::AudioProcessor& processor)
{
#if JUCE_MAJOR_VERSION >= 8
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
#else
    juce::ignoreUnused (processor);
#endif
}

// The file a host hands to JUCE's VST3 hosting for a bundle. JUCE 7 on Windows
// opens only the DLL inside (Contents/x86_64-win/NAME.vst3) and refuses the
// bundle folder; JUCE 8, and JUCE 7 elsewhere, take the folder itself.
inline juce::File vst3FileForHosting (const juce::File& bundle)
{
#if JUCE_WINDOWS && JUCE_MAJOR_VERSION < 8
    if (bundle.isDirectory())
    {
   #if JUCE_64BIT
        const char* const architecture = "x86_64-win";
   #else
        const char* const architecture = "x86-win";
   #endif
        const auto dll = bundle.getChildFile ("Contents").getChildFile (architecture).getChildFile (bundle.getFileName());
        if (dll.existsAsFile())
            return dll;
    }
#endif
    return bundle;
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
