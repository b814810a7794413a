/*
 * Holds the drawing vocabulary the painters share: font choice, text, panels, wells and rounded
 * fills. Text calls build a font request from height and weight, resolve its family through a
 * remembered lookup, have the Fonts code make the font, then draw. The shape helpers layer fills
 * from back to front, and the rounded fill splits its area into whole-pixel pieces when the scale
 * allows it. The text and shape helpers change the colour or font of the graphics context and
 * leave it changed, so callers set their own before drawing on.
 */
#include "Style.h"

#include "Fonts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace Quillon
{
// Both limits belong to the milder colour: 20 and -20 are good, 55 is a warning, 55.1 is bad. The
// angle is not wrapped here, so 350 counts as 350 and not as 10.
juce::Colour phaseErrorColour (float errorDegrees, juce::Colour fallback, bool hasValue)
{
    // NaN needs its own test: it fails every comparison below and would come out as bad.
    if (! hasValue || std::isnan (errorDegrees))
        return fallback;

    const float magnitude = std::abs (errorDegrees);

    if (magnitude <= 20.0f)
        return Palette::good;

    return magnitude <= 55.0f ? Palette::warning : Palette::bad;
}

//==============================================================================
juce::String fontName (const juce::String& preferred)
{
    // The answer for a name cannot change while the plug-in is loaded, and
    // paint asks many times per frame: remember it.
    static std::map<juce::String, juce::String> answers;

    // A missing family is stored with its fallback as the answer, so it too is looked up only
    // once. No lock guards the map, so calls must stay on one thread.
    if (auto found = answers.find (preferred); found != answers.end())
        return found->second;

    const auto answer = Fonts::isInstalled (preferred) ? preferred : fallbackFamily;
    answers.emplace (preferred, answer);
    return answer;
}

Fonts::Request uiFontRequest (float height, int styleFlags)
{
    Fonts::Request r;
    // The role keeps the family that was wanted, even when fontName puts the fallback in its
    // place. The switch is at 15: a 19 px title takes the display family, a 14 px caption the text
    // family.
    r.role = height >= 15.0f ? displayFamily : textFamily;
    r.family = fontName (r.role);
    r.height = height;
    r.styleFlags = styleFlags;
    return r;
}

Fonts::Request logoFontRequest (float height)
{
    Fonts::Request r;
    r.role = numberFamily;
    r.family = fontName (numberFamily);
    r.style = "SemiBold";
    r.height = height;
    return r;
}

Fonts::Request styledTextRequest (float height, bool strong)
{
    // Only large strong text takes the number family, one unit taller: 19 asks for 20. Strong text
    // below 15 keeps the text family and turns bold instead.
    if (strong && height >= 15.0f)
        return logoFontRequest (height + 1.0f);

    return uiFontRequest (height, strong ? juce::Font::bold : juce::Font::plain);
}

juce::Font uiFont (float height, int styleFlags)
{
    return Fonts::makeFont (uiFontRequest (height, styleFlags));
}

juce::Font logoFont (float height)
{
    return Fonts::makeFont (logoFontRequest (height));
}

void drawTextStyled (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                     juce::Colour colour, juce::Justification justification, bool strong)
{
    g.setColour (colour);
    g.setFont (Fonts::makeFont (styledTextRequest (height, strong)));
    // The last argument turns off the ellipsis, so text too long for its area gets no dots to show
    // it.
    g.drawText (text, area, justification, false);
}

void drawTextStyled (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float height,
                     juce::Colour colour, juce::Justification justification, bool strong)
{
    // The float rectangle selects the other overload, which does the drawing.
    drawTextStyled (g, text, area.toFloat(), height, colour, justification, strong);
}

void drawUiText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                 juce::Colour colour, juce::Justification justification, int styleFlags)
{
    g.setColour (colour);
    g.setFont (uiFont (height, styleFlags));
    g.drawText (text, area, justification, false);
}

//==============================================================================
namespace
{
// Paints 2 px beyond r on each side, so a repaint limited to r leaves the dark margin untouched.
void paintPanel (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.setColour (juce::Colour (0xff06070a));
    // The radius is 5 + 2, keeping the margin even round the corners. The limits at 0 stop a
    // rectangle with negative size from reaching the fill.
    g.fillRoundedRectangle (r.getX() - 2.0f, r.getY() - 2.0f, std::max (r.getWidth() + 4.0f, 0.0f),
                            std::max (r.getHeight() + 4.0f, 0.0f), 7.0f);

    juce::ColourGradient body (juce::Colour (0xff161a23), r.getX(), r.getY(),
                               juce::Colour (0xff0c0e14), r.getX(), r.getBottom(), false);
    // The middle stop makes the body run through panelFill halfway down instead of blending
    // straight between the end colours.
    body.addColour (0.5, Palette::panelFill);
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, 5.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2c3344), r.getX(), r.getY(),
                                             juce::Colour (0xff1c212d), r.getX(), r.getBottom(), false));
    // Drawn last, since the body fill would cover the inner half of this line.
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

void paintWell (juce::Graphics& g, juce::Rectangle<float> r)
{
    // Both rims share this size: 3 px more than r on each side.
    const float w = std::max (r.getWidth() + 6.0f, 0.0f);
    const float h = std::max (r.getHeight() + 6.0f, 0.0f);

    g.setColour (juce::Colour (0xff262c3a));
    g.fillRoundedRectangle (r.getX() - 3.0f, r.getY() - 2.0f, w, h, 8.0f);

    g.setColour (juce::Colour (0xff050609));
    // Same size as the light shape but 1 px higher, so it covers all of it except a thin highlight
    // along the lower edge. The order matters: swapped, the highlight would lie over the rim.
    g.fillRoundedRectangle (r.getX() - 3.0f, r.getY() - 3.0f, w, h, 8.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff090b10), r.getX(), r.getY(),
                                             juce::Colour (0xff0c0f15), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 6.0f);
}

} // namespace

void drawPanel (juce::Graphics& g, juce::Rectangle<float> r)
{
    paintPanel (g, r);
}

void drawWell (juce::Graphics& g, juce::Rectangle<float> r)
{
    paintWell (g, r);
}

bool drawsPixelForPixel (juce::Graphics& g)
{
    // The comparison is exact on purpose: 1.25 and 2 both give false, and callers then take their
    // scaled path.
    return g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
}

// Order: top left, top right, bottom left, bottom right. For an area at (10, 20) sized 100 x 40
// and 5 x 5 pieces, the corners start at (10, 20), (105, 20), (10, 55) and (105, 55).
std::array<juce::Rectangle<int>, 4> cornerPieces (juce::Rectangle<int> area, int width, int height)
{
    return { area.withSize (width, height), area.withLeft (area.getRight() - width).withHeight (height),
             area.withTop (area.getBottom() - height).withWidth (width),
             area.withLeft (area.getRight() - width).withTop (area.getBottom() - height) };
}

void fillRoundedArea (juce::Graphics& g, juce::Rectangle<int> area, float cornerSize)
{
    // JUCE rounds no more than half the width across and half the height
    // down. Scaled, the pieces' edges would fall between device pixels and
    // show as seams.
    const int cornerX = (int) std::ceil (std::min (cornerSize, area.getWidth() * 0.5f));
    const int cornerY = (int) std::ceil (std::min (cornerSize, area.getHeight() * 0.5f));
    // Rounding up can make two corners overlap: 9 px wide with a corner of 8 gives 4.5, then 5,
    // and 2 * 5 exceeds 9. Such areas, empty ones and square corners are filled in one go.
    if (! drawsPixelForPixel (g) || cornerX <= 0 || cornerY <= 0 || 2 * cornerX > area.getWidth()
        || 2 * cornerY > area.getHeight())
    {
        g.fillRoundedRectangle (area.toFloat(), cornerSize);
        return;
    }

    // The straight middle and the bands between the corners are whole pixels...
    g.fillRect (area.reduced (cornerX, 0));
    // The pieces meet without overlapping, so a translucent colour is not laid down twice. For 100
    // x 40 with corner 5 they are 90 x 40, two of 5 x 30 and four of 5 x 5, together the full 4000
    // px.
    g.fillRect (area.withWidth (cornerX).reduced (0, cornerY));
    g.fillRect (area.withLeft (area.getRight() - cornerX).reduced (0, cornerY));

    // ...and each corner is the rounded rectangle seen through that corner alone.
    for (const auto& c : cornerPieces (area, cornerX, cornerY))
    {
        // Restores the clip after each corner. Without it the next corner would be intersected
        // with this one and nothing would be drawn.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (c);
        g.fillRoundedRectangle (area.toFloat(), cornerSize);
    }
}
} // namespace Quillon
