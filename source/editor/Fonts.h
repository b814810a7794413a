#pragma once

// How a requested family becomes a typeface on this machine. The family rules
// (Style.h: fontName, uiFont, logoFont) are kept exactly; only when the family
// they settle on is not installed here does the face come from the open fonts
// built into the plug-in (Inter for the Segoe UI families, OSP-DIN for
// Bahnschrift), so text keeps its size, weight and character on machines
// without the Windows faces.

#include <juce_graphics/juce_graphics.h>

namespace Quillon::Fonts
{
// What the rules asked for. `family` is the family the rules settled on
// ("Segoe UI" when the preferred one is missing); `role` is the family they
// started from, which picks the closest built-in face.
struct Request
{
    juce::String role;      // textFamily, displayFamily, numberFamily or fallbackFamily
    juce::String family;
    juce::String style;     // empty = plain or bold by styleFlags
    float height = 13.0f;
    int styleFlags = 0;
    float kerning = 0.0f;
};

// The word mark asks for the numeric family by name, in bold; it is the one
// place letters alone are set in it, so it gets the DIN face.
inline const juce::String wordMarkRole { "LumoWordMark" };

// True when `family` is one of the machine's typefaces. The list is read once.
bool isInstalled (const juce::String& family);

// The font for a request: by name when its family is installed, otherwise the
// built-in face for its role.
juce::Font makeFont (const Request& request);

// The built-in face standing in for a role, or nullptr for none.
juce::Typeface::Ptr substituteFor (const juce::String& role, bool bold);
} // namespace Quillon::Fonts
