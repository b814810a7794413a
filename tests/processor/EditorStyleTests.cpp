// The look every band shares: the phase-error colours, the font rules and
// their stand-in faces, the dial and the button face.

#include "EditorTestSupport.h"
#include "GoldenImage.h"
#include "editor/DialLook.h"
#include "editor/Fonts.h"
#include "editor/Style.h"
#include "editor/FontCompat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quillon;
using Quillon::test::colourDistance;
using Quillon::test::matchesGolden;
using Quillon::test::writePicture;

namespace
{
// Applies the rule under test to the machine at hand: the preferred family where it is installed,
// otherwise fallbackFamily. The font checks can then run with or without the preferred faces.
juce::String expectedFamily (const juce::String& preferred)
{
    return Fonts::isInstalled (preferred) ? preferred : fallbackFamily;
}
} // namespace

TEST (EditorStyle, PhaseErrorsUpTo20AreGoodUpTo55AWarningAndBeyondBad)
{
    // The sign does not count and each limit belongs to the milder colour: -20 is still good and
    // -55 still a warning, while 20.5 and 55.5 fall into the next one.
    const std::pair<float, juce::Colour> cases[] = {
        { 0.0f, Palette::good },     { 20.0f, Palette::good },     { -20.0f, Palette::good },
        { 20.5f, Palette::warning }, { -55.0f, Palette::warning }, { 55.5f, Palette::bad },
        { 180.0f, Palette::bad },
    };
    for (auto [degrees, colour] : cases)
        EXPECT_EQ (phaseErrorColour (degrees), colour) << degrees;

    // Five degrees would be good if it counted as a value, so getting gridLine back proves that
    // the false flag outranks the angle.
    EXPECT_EQ (phaseErrorColour (5.0f, Palette::gridLine, false), Palette::gridLine) << "no value: the caller's fallback";
}

TEST (EditorStyle, FontRulesPickTheFamilyBySizeAndFallBackToSegoeUi)
{
    EXPECT_EQ (fontName (textFamily), expectedFamily (textFamily));
    EXPECT_EQ (fontName (displayFamily), expectedFamily (displayFamily));
    EXPECT_EQ (fontName (numberFamily), expectedFamily (numberFamily));

    // A name from the machine's own list is sure to be installed, so fontName has to return it
    // unchanged. The assertion ends the test before an empty list is indexed.
    const auto installed = juce::Font::findAllTypefaceNames();
    ASSERT_FALSE (installed.isEmpty());
    EXPECT_EQ (fontName (installed[0]), installed[0]);
    // The name is written out here, unlike in expectedFamily, so a changed fallbackFamily fails
    // this line. It must come back even on a machine that lacks that face too.
    EXPECT_EQ (fontName ("No Such Face Anywhere"), "Segoe UI");

    // height and strong go into styledTextRequest; the other fields are what must come out. role
    // is the family the rule asks for, before any fallback.
    struct Case
    {
        float height;
        bool strong;
        juce::String role, style;
        float fontHeight;
        bool bold;
    };
    const Case cases[] = {
        { 14.9f, true, textFamily, {}, 14.9f, true },        // below 15, strong is bold text
        { 15.0f, true, numberFamily, "SemiBold", 16.0f, false }, // from 15, the numeric face one larger
        { 22.0f, true, numberFamily, "SemiBold", 23.0f, false },
        { 14.0f, false, textFamily, {}, 14.0f, false },
        { 15.0f, false, displayFamily, {}, 15.0f, false },
    };
    // Height 15 is the switch for both weights, but only strong text grows there: 22 strong
    // becomes 23, while 15 plain moves to displayFamily and stays 15.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.height) + (c.strong ? " strong" : ""));
        const auto r = styledTextRequest (c.height, c.strong);
        EXPECT_EQ (r.role, c.role);
        EXPECT_EQ (r.family, expectedFamily (c.role));
        EXPECT_EQ (r.style, c.style);
        EXPECT_FLOAT_EQ (r.height, c.fontHeight);
        // The semi-bold cases expect this flag to be off, because their weight travels in the
        // style name instead.
        EXPECT_EQ ((r.styleFlags & juce::Font::bold) != 0, c.bold);

        // Whatever face stands in, the text keeps its size and weight.
        const auto font = Fonts::makeFont (r);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight);
        // Without a style name the bold flag must survive into the font. With one, the typeface
        // style is checked only where r.family, already past the fallback, is not installed;
        // spaces are removed so that "Semi Bold" counts as well.
        if (c.style.isEmpty())
            EXPECT_EQ (font.isBold(), c.bold);
        else if (! Fonts::isInstalled (r.family))
            EXPECT_TRUE (font.getTypefaceStyle().removeCharacters (" ").containsIgnoreCase ("SemiBold"))
                << font.getTypefaceStyle();
    }
}

TEST (EditorStyle, StandInFacesAreBuiltIn)
{
    for (const auto& role : { textFamily, displayFamily, numberFamily, fallbackFamily, Fonts::wordMarkRole })
        for (bool bold : { false, true })
            EXPECT_NE (Fonts::substituteFor (role, bold), nullptr) << role;

    // Bold text really is drawn heavier than plain text of the same size.
    const auto plain = Fonts::makeFont (uiFontRequest (13.0f));
    const auto bold = Fonts::makeFont (uiFontRequest (13.0f, juce::Font::bold));
    // Width stands in for weight: if both requests ended in the same face, the two widths would be
    // equal and the strict comparison would fail.
    EXPECT_GT (textWidth (bold, "Sidechain Ducking"), textWidth (plain, "Sidechain Ducking"));
}

TEST (EditorStyle, SliderValueBoxesUseTheNumericFaceAndOtherLabelsTheTextFace)
{
    DialLook look;
    juce::Slider slider;
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    // The slider makes its value box as a child label, so the test looks for it among the
    // children. This needs the text box style set above, since a slider without a text box has no
    // such label.
    juce::Label* valueBox = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);

    // The look is handed nothing but the label. Here the value box sits inside a slider and the
    // caption further down has no parent.
    const auto value = look.getLabelFont (*valueBox);
    EXPECT_FLOAT_EQ (value.getHeight(), 15.0f);
    // Comparing with the name logoFont resolves to, rather than a fixed one, keeps this true
    // whichever face stands in on the machine.
    EXPECT_EQ (value.getTypefaceName(), logoFont (15.0f).getTypefaceName());

    juce::Label caption;
    const auto text = look.getLabelFont (caption);
    EXPECT_FLOAT_EQ (text.getHeight(), 13.0f);
    EXPECT_EQ (text.getTypefaceName(), uiFont (13.0f).getTypefaceName());
}

//==============================================================================
namespace
{
// Draws only the background, so a probed pixel can never land on a letter. The image takes its
// size from the button, so callers must set the bounds first. Red fills JUCE's background colour
// argument, while the tests expect palette colours.
juce::Image paintButton (DialLook& look, juce::TextButton& b, bool highlighted, bool down)
{
    juce::Image image (juce::Image::RGB, b.getWidth(), b.getHeight(), true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, b, juce::Colours::red, highlighted, down);
    return image;
}
} // namespace

TEST (EditorStyle, LitTogglesShowABarInTheirTraceColourAndFromKickTurnsGreenInstead)
{
    DialLook look;
    const std::pair<const char*, juce::Colour> cases[] = {
        { "Kick", Palette::warning }, { "Bass In", Palette::accent }, { "Bass Out", Palette::textPrimary }, { "Snap", Palette::textPrimary },
    };

    for (auto [text, colour] : cases)
    {
        juce::TextButton b (text);
        b.setBounds (0, 0, 70, 23);
        b.setToggleState (true, juce::dontSendNotification);
        // In a 70 by 23 button this is the middle of the third row from the bottom, inside the
        // bar.
        EXPECT_LE (colourDistance (paintButton (look, b, false, false).getPixelAt (35, 20), colour), 1) << text;

        b.setToggleState (false, juce::dontSendNotification);
        // The same pixel must be far from the bar's colour once the toggle is off; otherwise the
        // check above could pass on the face alone.
        EXPECT_GT (colourDistance (paintButton (look, b, false, false).getPixelAt (35, 20), colour), 60) << text;
    }

    juce::TextButton fromKick ("Kick");
    // The text stays "Kick", which would give a warning-coloured bar as in the first case, so the
    // ID has to win over the text.
    fromKick.setComponentID (DialLook::fromKickId);
    fromKick.setBounds (0, 0, 115, 28);
    fromKick.setToggleState (true, juce::dontSendNotification);
    const auto lit = paintButton (look, fromKick, false, false);
    // Again the third row from the bottom, where a bar would show if one were drawn.
    EXPECT_LE (colourDistance (lit.getPixelAt (57, 25), Palette::good), 3) << "no bar, the face itself is green";
}

// The button faces (without their text, whose face differs per platform) in
// every state a user meets: plain, hovered, pressed, pressed while hovered, a
// lit toggle with its bar, and From Kick off and lit.
TEST (EditorStyle, ButtonFacesMatchTheirPictures)
{
    DialLook look;
    struct Face
    {
        // The text is not drawn, but it still matters: lit toggles take their bar colour from it.
        const char* text;
        bool fromKick, on, highlighted, down;
    };
    const Face faces[] = {
        { "Undo", false, false, false, false }, { "Undo", false, false, true, false },
        { "Undo", false, false, false, true },  { "Undo", false, false, true, true },
        { "Kick", false, true, false, false },  { "Snap", false, true, true, false },
        { "From Kick", true, false, false, false }, { "From Kick", true, true, false, false },
    };

    const int w = 80, h = 28;
    // Eight faces of 80 by 28 make a strip of 640 by 28. JUCE's software renderer is asked for by
    // name so that the platform's own does not alter the pixels compared.
    juce::Image strip (juce::Image::RGB, w * (int) std::size (faces), h, true, juce::SoftwareImageType());
    {
        juce::Graphics g (strip);
        g.fillAll (Palette::panelFill);
        for (size_t i = 0; i < std::size (faces); ++i)
        {
            const auto& f = faces[i];
            juce::TextButton b (f.text);
            if (f.fromKick)
                b.setComponentID (DialLook::fromKickId);
            b.setBounds (0, 0, w, h);
            b.setToggleState (f.on, juce::dontSendNotification);
            // Restores origin and clip after each face. Without it the origins would add up, and
            // the third face would start at 240 instead of 160.
            juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin ({ w * (int) i, 0 });
            // The clip comes after the origin because the button's bounds are local; it keeps a
            // face from painting over its neighbour.
            g.reduceClipRegion (b.getLocalBounds());
            look.drawButtonBackground (g, b, juce::Colours::red, f.highlighted, f.down);
        }
    }
    // Written before the comparison, so the picture is there to look at when the match fails.
    writePicture (strip, "button-faces");
    EXPECT_TRUE (matchesGolden (strip, "button-faces", 8, 0.5));
}

TEST (EditorStyle, BassOffsetDialAtItsCentreDrawsNoArcButItsKnobAndPointer)
{
    DialLook look;
    juce::Slider dial;
    dial.setName ("Bass Offset");
    dial.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    dial.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The symmetric range puts 0 at proportion 0.5, which JUCE's default rotary angles place at
    // the top, and 12 at the end of the sweep.
    dial.setRange (-12.0, 12.0);
    dial.setBounds (0, 0, 108, 80);

    // Sets the value first so that the dial passed to the look agrees with the proportion passed
    // beside it.
    const auto paintAt = [&] (double value) {
        dial.setValue (value, juce::dontSendNotification);
        const auto params = dial.getRotaryParameters();
        juce::Image image (juce::Image::RGB, 108, 80, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 108, 80, (float) dial.valueToProportionOfLength (value), params.startAngleRadians,
                               params.endAngleRadians, dial);
        return image;
    };

    // The arc runs at radius 31.5 from the top (the bipolar middle); look a
    // quarter turn to the right, where the pointer of a centred dial is not.
    const int arcX = 54 + 31, arcY = 40;
    // The dial's centre is (54, 40), and pixel 85 has its middle at 85.5, exactly 31.5 to the
    // right.
    const auto centred = paintAt (0.0);
    EXPECT_GT (colourDistance (centred.getPixelAt (arcX, arcY), Palette::good), 100) << "no arc at the centre";
    // Only 23 above the centre, this pixel lies inside the arc's radius and so tests the pointer
    // alone.
    EXPECT_LE (colourDistance (centred.getPixelAt (54, 40 - 23), Palette::good.brighter (0.55f)), 2) << "pointer at 12 o'clock";
    // The image starts out black, so any other colour here was painted.
    EXPECT_NE (centred.getPixelAt (54, 40), juce::Colours::black) << "the knob cap is drawn";

    const auto turned = paintAt (12.0);
    const auto onArc = turned.getPixelAt (arcX, arcY);
    // At full value the sweep passes the quarter turn. The pixel may show the plain or the
    // brightened green, so the nearer of the two counts.
    EXPECT_LE (std::min (colourDistance (onArc, Palette::good), colourDistance (onArc, Palette::good.brighter (0.6f))), 40)
        << "the arc from the middle to the value: " << onArc.toDisplayString (true);
}

// The plot's floor is filled in pieces on every tick; it must give the
// pixels JUCE's rounded rectangle gives, opaque or not, with corners wider
// than the area is high, and at a scaled window (where it leaves the fill to
// JUCE).
TEST (EditorStyle, RoundedAreaInPiecesIsJucesRoundedRectangle)
{
    struct Case
    {
        juce::Rectangle<int> area;
        float corner, scale;
        juce::Colour colour;
    };
    // The translucent case exposes pieces that overlap: 0.4 laid twice covers 0.64, which an
    // opaque colour would hide.
    const Case cases[] = {
        { { 3, 4, 90, 40 }, 6.0f, 1.0f, Palette::background },
        { { 3, 4, 90, 40 }, 6.0f, 1.0f, Palette::accent.withAlpha (0.4f) },
        { { 0, 0, 17, 9 }, 4.5f, 1.0f, Palette::good },
        { { 5, 2, 30, 8 }, 11.0f, 1.0f, Palette::warning }, // corners larger than half the height
        { { 3, 4, 90, 40 }, 6.0f, 1.5f, Palette::background },
    };

    for (const auto& c : cases)
    {
        // Both ways of filling share the same white ground and transform, so only the fill can
        // differ. At scale 1.5 the area ends at 139.5 by 66, still inside the image.
        auto paint = [&] (bool inPieces) {
            juce::Image image (juce::Image::RGB, 150, 80, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            g.setColour (c.colour);
            if (inPieces)
                fillRoundedArea (g, c.area, c.corner);
            else
                g.fillRoundedRectangle (c.area.toFloat(), c.corner);
            return image;
        };

        // The renderer's own edges land within a level of a whole pixel where
        // the pieces meet: no more than that anywhere.
        const auto expected = paint (false), actual = paint (true);
        // The worst difference in any channel over the whole image, so paint spilled outside the
        // area counts as well as a gap within it.
        int largest = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
            {
                const auto e = expected.getPixelAt (x, y), a = actual.getPixelAt (x, y);
                largest = std::max ({ largest, std::abs (e.getRed() - a.getRed()), std::abs (e.getGreen() - a.getGreen()),
                                      std::abs (e.getBlue() - a.getBlue()) });
            }
        EXPECT_LE (largest, 1) << c.area.toString() << " corner " << c.corner << " at " << c.scale << "x";
    }
}
