/*
 * Draws the editor's buttons and rotary knobs and hands out its fonts. drawRotarySlider passes the
 * slider's position and name to paintDial, which stacks discs, a value arc, a shared metal texture
 * and a pointer dot from back to front, so the order of those calls decides what covers what.
 * Colours and special shapes are picked by comparing names, button texts and a component id, so
 * those strings tie this code to the editor that sets them. The texture is built on first use and
 * then shared by all dials.
 */
#include "DialLook.h"

#include "Style.h"

#include <cmath>

namespace Quillon
{
namespace
{
// A disc of `radius` around (cx, cy + dy), lit by a diagonal gradient.
void disc (juce::Graphics& g, float cx, float cy, float radius, float dy, juce::Colour from, juce::Colour to)
{
    // The gradient runs between opposite corners of the bounding square, which lie outside the
    // circle, so the disc shows only about the middle 70 percent of the blend and neither end
    // colour appears pure.
    const auto r = juce::Rectangle<float> (cx - radius, cy + dy - radius, 2.0f * radius, 2.0f * radius);
    g.setGradientFill (juce::ColourGradient (from, r.getX(), r.getY(), to, r.getRight(), r.getBottom(), false));
    g.fillEllipse (r);
}

void strokeArc (juce::Graphics& g, const juce::Path& arc, float width)
{
    // Rounded ends reach half the stroke width past the arc's own angles, so a wide glow stroke
    // also spreads a little beyond the value.
    g.strokePath (arc, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Colour dialColour (const juce::String& name)
{
    // The match is exact and on the slider's name, so renaming a knob in the editor silently turns
    // it blue here. paintDial compares the same "Bass Offset" name to start the arc at the middle.
    if (name == "Bass Offset")
        return Palette::good;

    if (name == "Depth" || name == "Release")
        return juce::Colour (0xffffa23b);

    return juce::Colour (0xff238cff);
}
} // namespace

//==============================================================================
const juce::Image& DialLook::dialTexture()
{
    // A cool grey disc lit from the upper left, with a faint 4-, 8- and 12-fold
    // sheen: every knob cap wears the same one, scaled.
    static const juce::Image texture = [] {
        constexpr int size = 144;
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int i = 0; i < size; ++i)
        {
            for (int j = 0; j < size; ++j)
            {
                // 71.5 is the middle of pixel indices 0 to 143, so the disc is centred between the
                // two middle pixels and stays symmetrical.
                const double dx = j - 71.5, dy = i - 71.5;

                // Pixels outside the circle keep the transparency the image was created with, so
                // the square texture can be laid over a round cap.
                if (std::sqrt (dx * dx + dy * dy) > 71.5)
                    continue;

                const double theta = std::atan2 (dy, dx);
                // The linear terms move the value by at most about 12.8 and the three waves by at
                // most 20, so it stays near 26 to 92. At j = 142, i = 71 it comes to about 62,
                // giving the channels 62, 65 and 70. The clamp below matters only if these factors
                // are raised.
                const double brightness = 59.0 - 0.155 * dy - 0.09 * dx + 10.0 * std::cos (4.0 * theta + 1.6)
                                        + 7.0 * std::cos (8.0 * theta - 0.3) + 3.0 * std::cos (12.0 * theta);
                const int v = (int) std::lround (brightness);
                const auto channel = [] (int c) { return (juce::uint8) juce::jlimit (0, 255, c); };
                pixels.setPixelColour (j, i, juce::Colour (channel (v), channel (v + 3), channel (v + 8)));
            }
        }

        return image;
    }();

    return texture;
}

//==============================================================================
void DialLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool highlighted, bool down)
{
    auto b = button.getLocalBounds().toFloat();
    // Half a pixel is taken off each side so the one-pixel outline falls on whole pixels and stays
    // sharp. The maximum keeps a button with no size from getting a negative one.
    b = { b.getX() + 0.5f, b.getY() + 0.5f, std::max (b.getWidth() - 1.0f, 0.0f), std::max (b.getHeight() - 1.0f, 0.0f) };

    // The id is used because the editor changes this button's text while it waits for a kick, and
    // the green face must survive that.
    const bool fromKick = button.getComponentID() == fromKickId;
    const bool on = button.getToggleState();

    const auto base = fromKick ? (on ? Palette::good : juce::Colour (0xff17372f))
                               : (on ? juce::Colour (0xff1b202b) : Palette::insetFill);

    // Only the upper end of the gradient reacts to the mouse. Pressed is tested before
    // highlighted, since a pressed button is normally under the mouse as well.
    juce::Colour top;
    if (down)
        top = base.brighter (0.06f);
    else if (highlighted)
        top = base.brighter (0.27f);
    else if (fromKick)
        top = base.brighter (0.16f);
    else
        top = on ? juce::Colour (0xff262c3a) : juce::Colour (0xff161a23);

    g.setGradientFill (juce::ColourGradient (top, b.getX(), b.getY(), base, b.getX(), b.getBottom(), false));
    g.fillRoundedRectangle (b, 5.0f);

    g.setColour (fromKick ? Palette::good.withAlpha (0.62f) : Palette::gridLine);
    g.drawRoundedRectangle (b, 5.0f, 1.0f);

    // A lit bar along the bottom tells which toggles are on; the trace
    // toggles use their trace's colour.
    if (! fromKick && on)
    {
        const auto text = button.getButtonText();
        // These comparisons use the visible text, so relabelling a trace toggle also drops its
        // trace colour. "Bass Out" takes the same default as the toggles that have no trace.
        g.setColour (text == "Kick" ? Palette::warning : text == "Bass In" ? Palette::accent : Palette::textPrimary);
        g.fillRoundedRectangle (b.getX() + 6.0f, b.getBottom() - 3.0f, b.getWidth() - 12.0f, 1.5f, 0.75f);
    }
}

juce::Font DialLook::getTextButtonFont (juce::TextButton&, int)
{
    return uiFont (13.0f, juce::Font::bold);
}

juce::Font DialLook::getComboBoxFont (juce::ComboBox&)
{
    return uiFont (14.0f);
}

juce::Font DialLook::getLabelFont (juce::Label& label)
{
    // A slider's value box reads as a number, the rest as text.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
        return logoFont (15.0f);

    return uiFont (13.0f);
}

juce::Font DialLook::getPopupMenuFont()
{
    return uiFont (14.0f);
}

//==============================================================================
void DialLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                 float startAngle, float endAngle, juce::Slider& slider)
{
    // The slider is kept as an image by the editor; a dial is drawn again
    // only when its value moves.
    paintDial (g, x, y, width, height, position, startAngle, endAngle, slider.getName());
}

void DialLook::paintDial (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                          float endAngle, const juce::String& name)
{
    // Fixed sizes: every dial of the product is the same physical knob.
    const float cx = (float) x + (float) width / 2.0f;
    const float cy = (float) y + (float) height / 2.0f;
    // With angles of 1.2 pi and 2.8 pi, a position of 0.25 gives 1.6 pi. A bipolar dial then fills
    // from its middle, 2 pi, back to 1.6 pi, which is why the two ends are sorted into lo and hi.
    const float valueAngle = startAngle + position * (endAngle - startAngle);

    const auto colour = dialColour (name);
    const bool bipolar = name == "Bass Offset";
    const float arcStart = bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
    const float lo = std::min (arcStart, valueAngle);
    const float hi = std::max (arcStart, valueAngle);

    disc (g, cx, cy, 33.0f, 0.0f, juce::Colour (0xff040509), juce::Colour (0xff0a0c12));
    disc (g, cx, cy, 30.0f, 1.0f, juce::Colour (0xff101218), juce::Colour (0xff04060a));

    // Without this test a dial at its arc's start, such as Bass Offset in the middle, could show a
    // lit dot made of the stroke's rounded ends.
    if (lo < hi)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, 31.5f, 31.5f, 0.0f, lo, hi, true);

        g.setColour (colour.withAlpha (0.045f));
        // Seven faint strokes overlap into a soft glow: the centre gets all of them, about 28
        // percent opacity in total, and the outer edge only the widest.
        for (float w : { 16.0f, 14.0f, 12.0f, 10.0f, 8.0f, 6.0f, 4.0f })
            strokeArc (g, arc, w);

        g.setColour (colour);
        strokeArc (g, arc, 3.2f);
        g.setColour (colour.brighter (0.6f));
        strokeArc (g, arc, 1.15f);
    }

    // The cap comes after the arc on purpose. The widest glow reaches in to radius 23.5, and this
    // disc hides whatever falls inside radius 29.
    disc (g, cx, cy, 29.0f, 0.0f, juce::Colour (0xff969aa3), juce::Colour (0xff151820));
    disc (g, cx, cy, 28.0f, 0.0f, juce::Colour (0xff4c525e), juce::Colour (0xff1a1e27));

    g.drawImage (dialTexture(), juce::Rectangle<float> (cx - 28.3f, cy - 28.3f, 56.6f, 56.6f),
                 juce::RectanglePlacement::stretchToFit);

    // JUCE measures these angles clockwise from twelve o'clock, hence sine for x and minus cosine
    // for y. At 2 pi the dot sits straight above the centre, at cy - 23.
    const float qx = cx + 23.0f * std::sin (valueAngle);
    const float qy = cy - 23.0f * std::cos (valueAngle);

    g.setColour (colour.withAlpha (0.1f));
    for (float d : { 14.0f, 12.0f, 10.0f, 8.0f, 6.0f })
        g.fillEllipse (qx - d / 2.0f, qy - d / 2.0f, d, d);

    g.setColour (colour.brighter (0.55f));
    g.fillEllipse (qx - 2.0f, qy - 2.0f, 4.0f, 4.0f);
}
} // namespace Quillon
