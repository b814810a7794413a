/*
 * Turns a font request into a JUCE font, by name when the family is installed and otherwise from
 * an embedded face chosen by role. The installed names and the embedded faces are each gathered on
 * first use and kept for the life of the process, so fonts installed later go unnoticed.
 */
#include "Fonts.h"

#include "Style.h"
#include "FontCompat.h"

#include "LumoFontData.h"

#include <set>

namespace Quillon::Fonts
{
namespace
{
// The open faces built into the plug-in (SIL Open Font License; the licence
// texts ship beside them in assets/fonts). Loaded once, on first use.
struct BuiltInFaces
{
    juce::Typeface::Ptr textRegular, textBold, numbers, displayRegular, displayBold, wordMark;
};

juce::Typeface::Ptr load (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

const BuiltInFaces& builtInFaces()
{
    // The first call loads all six faces, whichever role is wanted; C++ makes this initialisation
    // thread-safe.
    static const BuiltInFaces faces = [] {
        BuiltInFaces f;
        f.textRegular = load (LumoFontData::InterRegular_otf, LumoFontData::InterRegular_otfSize);
        f.textBold = load (LumoFontData::InterBold_otf, LumoFontData::InterBold_otfSize);
        f.numbers = load (LumoFontData::InterSemiBold_otf, LumoFontData::InterSemiBold_otfSize);
        f.displayRegular = load (LumoFontData::InterDisplayRegular_otf, LumoFontData::InterDisplayRegular_otfSize);
        f.displayBold = load (LumoFontData::InterDisplayBold_otf, LumoFontData::InterDisplayBold_otfSize);
        f.wordMark = load (LumoFontData::OSPDIN_ttf, LumoFontData::OSPDIN_ttfSize);
        return f;
    }();
    return faces;
}
} // namespace

bool isInstalled (const juce::String& family)
{
    static const std::set<juce::String> installed = [] {
        const auto names = juce::Font::findAllTypefaceNames();
        return std::set<juce::String> (names.begin(), names.end());
    }();
    return installed.count (family) > 0;
}

juce::Typeface::Ptr substituteFor (const juce::String& role, bool bold)
{
    const auto& faces = builtInFaces();

    if (role == wordMarkRole)
        return faces.wordMark;

    // Numbers and the word mark have a single face each, so `bold` has no effect on them.
    if (role == numberFamily)
        return faces.numbers;

    if (role == displayFamily)
        return bold ? faces.displayBold : faces.displayRegular;

    if (role == textFamily || role == fallbackFamily)
        return bold ? faces.textBold : faces.textRegular;

    return nullptr;
}

juce::Font makeFont (const Request& request)
{
    const bool bold = (request.styleFlags & juce::Font::bold) != 0;

    // The family decides whether a substitute is needed, the role decides which. A substitute
    // ignores request.style and keeps just the bold flag. A null face, from an unknown role or a
    // failed load, falls through to the request by name. The Quillon:: prefix is needed because
    // this function hides the outer makeFont overloads.
    auto font = [&] {
        if (! isInstalled (request.family))
            if (auto face = substituteFor (request.role, bold))
                return Quillon::makeFont (face, request.height);

        if (request.style.isNotEmpty())
            return Quillon::makeFont (request.family, request.style, request.height);

        return Quillon::makeFont (request.family, request.height, request.styleFlags);
    }();

    return request.kerning != 0.0f ? withKerning (font, request.kerning) : font;
}
} // namespace Quillon::Fonts
