#pragma once

// The look of the whole editor: the named colours, the font rules and the
// drawing helpers every band uses. Bands name colours only by role and fonts
// only by family, size and style through these helpers, so the product looks
// the same wherever it is drawn.

#include "Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace Quillon
{
//==============================================================================
// One colour per role, fixed for the life of the plug-in.
namespace Palette
{
inline const juce::Colour background    { 0xff090b10 }; // editor background, plot floors, dark text on the lit From Kick button
inline const juce::Colour insetFill     { 0xff06070a }; // inset boxes, combo and value-box backgrounds, unlit button base
inline const juce::Colour panelFill     { 0xff10131a }; // middle of the card gradient
inline const juce::Colour gridLine      { 0xff2c3344 }; // grid, outlines, slider background, unmeasured phase cells
inline const juce::Colour textPrimary   { 0xfff0f5ff }; // titles, values, lit button text
inline const juce::Colour textSecondary { 0xffa0acc0 }; // captions, labels, unlit button text
inline const juce::Colour textMuted     { 0xff8292a8 }; // dimmed items: dry trace, unlit pitch dots, "Low overlap"
inline const juce::Colour accent        { 0xff56caff }; // automatic mode, the bass column, slider thumbs, "VELL"
inline const juce::Colour good          { 0xff63e6ab }; // in phase, consonant, in tune, Bass Offset dial, From Kick
inline const juce::Colour warning       { 0xffffad38 }; // partial cancellation, dissonant, the kick column, "LUMO"
inline const juce::Colour bad           { 0xffff6d87 }; // strong cancellation
} // namespace Palette

// Phase errors up to 20 degrees read as good, up to 55 as a warning, beyond as
// bad. Without a value the caller's fallback is used.
juce::Colour phaseErrorColour (float errorDegrees, juce::Colour fallback = Palette::textMuted, bool hasValue = true);

//==============================================================================
// Fonts. The product is designed around four Windows families:
inline const juce::String textFamily    { "Segoe UI Variable Text" };    // sizes below 15
inline const juce::String displayFamily { "Segoe UI Variable Display" }; // sizes 15 and up
inline const juce::String numberFamily  { "Bahnschrift" };               // style "SemiBold": numbers and large readouts
inline const juce::String fallbackFamily { "Segoe UI" };

// `preferred` when it is an installed typeface, else "Segoe UI". The installed
// list is read once; each answer is remembered per name.
juce::String fontName (const juce::String& preferred);

// The text or display family (by height), with the given style flags.
juce::Font uiFont (float height, int styleFlags = juce::Font::plain);

// The numeric family in SemiBold.
juce::Font logoFont (float height);

// What uiFont, logoFont and drawTextStyled ask for, before the face is found.
Fonts::Request uiFontRequest (float height, int styleFlags = juce::Font::plain);
Fonts::Request logoFontRequest (float height);
Fonts::Request styledTextRequest (float height, bool strong);

// Sets the colour and draws one line without ellipsis. `strong` at 15 and up
// switches to logoFont (height + 1); below 15 it means bold text.
void drawTextStyled (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                     juce::Colour colour, juce::Justification justification, bool strong);
void drawTextStyled (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float height,
                     juce::Colour colour, juce::Justification justification, bool strong);

// Plain (non-strong) text in the family chosen by height: sets font and colour and draws.
void drawUiText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                 juce::Colour colour, juce::Justification justification, int styleFlags = juce::Font::plain);

//==============================================================================
// A card: shadow, vertical gradient body, gradient outline. Header, scope,
// status and envelope panels sit on these.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> r);

// A recessed plot area with a one-pixel light lip along its bottom.
void drawWell (juce::Graphics& g, juce::Rectangle<float> r);

// Fills a rounded rectangle on whole pixels in the current colour, the same
// pixels as Graphics::fillRoundedRectangle. The plot fills its floor this way
// on every tick of playback: the renderer rasterises a rounded rectangle as a
// path, row by row over all of it, where only its corners need that.
void fillRoundedArea (juce::Graphics& g, juce::Rectangle<int> area, float cornerSize);

// The four width x height pieces in the corners of `area`: top left, top
// right, bottom left, bottom right. What is rounded is drawn through these
// alone, so the renderer traces its edges over a few rows, not all of them.
std::array<juce::Rectangle<int>, 4> cornerPieces (juce::Rectangle<int> area, int width, int height);

// True when `g` draws one device pixel per editor pixel: there a picture made
// at its on-screen size is copied pixel for pixel instead of resampled.
bool drawsPixelForPixel (juce::Graphics& g);
} // namespace Quillon
