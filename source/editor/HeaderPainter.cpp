/*
 * Paints the top strip in two passes: a base that does not depend on the readout, then the two
 * pitch columns and the interval between them. Each column hands its frequency to readPitch, which
 * turns it into a note, cents and text. HeaderReadout's equality goes through the same helpers, so
 * it compares what would be painted and not the raw numbers. Anything new that the live pass takes
 * from the readout must therefore go into shownOf too, or two readouts that look different will
 * compare equal.
 */
#include "HeaderPainter.h"

#include "Fonts.h"
#include "Style.h"
#include "analysis/IntervalText.h"
#include "FontCompat.h"

#include <cmath>
#include <string>
#include <tuple>

#ifndef JucePlugin_VersionString
 #define JucePlugin_VersionString "1.1.0"
#endif

namespace Quillon
{
namespace
{
// Declared here because drawEmblem uses it before its body, which stands in a later block of the
// same unnamed namespace.
void drawRingArc (juce::Graphics& g, float startAngle);

// Indexed by MIDI note modulo 12, so C must stay first.
const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

const auto left = juce::Justification::centredLeft;
const auto right = juce::Justification::centredRight;
const auto centred = juce::Justification::centred;

// Zero gets no sign, and a negative number brings its own minus.
juce::String signedNumber (int value)
{
    return (value > 0 ? "+" : "") + juce::String (value);
}

// The word mark: LUMO in the kick's amber, VELL in the bass's cyan, on one
// baseline with a small gap.
void drawWordMark (juce::Graphics& g)
{
    Fonts::Request r;
    r.role = Fonts::wordMarkRole;
    r.family = numberFamily; // asked for by name, without the installed-font check
    r.height = 32.0f;
    r.styleFlags = juce::Font::bold;
    r.kerning = 0.055f;
    const auto font = Fonts::makeFont (r);

    juce::GlyphArrangement lumo, vell;
    lumo.addLineOfText (font, "LUMO", 107.0f, 48.0f);
    // VELL is placed from the measured width of LUMO, so the 9 pixel gap holds whichever face the
    // request ends up with.
    const auto box = lumo.getBoundingBox (0, -1, true);
    vell.addLineOfText (font, "VELL", box.getRight() + 9.0f, 48.0f);

    g.setColour (Palette::warning);
    lumo.draw (g);
    g.setColour (Palette::accent);
    vell.draw (g);
}

// The ring passes behind the sphere and in front of it: its upper half is drawn first, then the
// sphere and bars cover part of it, and the lower half goes on last.
void drawEmblem (juce::Graphics& g)
{
    juce::Graphics::ScopedSaveState saved (g);
    // From here on the origin is the emblem's centre, which drawRingArc relies on as well.
    g.addTransform (juce::AffineTransform::translation (61.0f, 38.0f));

    drawRingArc (g, -juce::MathConstants<float>::halfPi);

    juce::ColourGradient sphere (juce::Colour (0xff555a61), -8.0f, -13.0f, juce::Colour (0xff07090c), 12.0f, 16.0f, true);
    g.setGradientFill (sphere);
    g.fillEllipse (-21.0f, -21.0f, 42.0f, 42.0f);

    g.setColour (Palette::warning);
    for (int i = 0; i < 5; ++i)
    {
        // b is the row's distance from the middle one: 2, 1, 0, 1, 2. The left bars all end at x =
        // 4 and shorten from the left: the middle one runs from -16, the outer ones from -6. The
        // right bars all start at 7 and shrink from 10 to 4 wide.
        const float b = (float) std::abs (i - 2);
        const float y = 6.0f * (float) i - 14.0f;
        g.fillRoundedRectangle (5.0f * b - 16.0f, y, 20.0f - 5.0f * b, 3.2f, 1.4f);
        g.fillRoundedRectangle (7.0f, y, 10.0f - 3.0f * b, 3.2f, 1.4f);
    }

    drawRingArc (g, juce::MathConstants<float>::halfPi);
}

// The pitch readout's card, under its columns.
void paintReadoutCard (juce::Graphics& g)
{
    const juce::Rectangle<float> card { 870.0f, 6.0f, 254.0f, 58.0f };

    g.setColour (Palette::insetFill);
    g.fillRoundedRectangle (card, 11.0f);
    g.setGradientFill (juce::ColourGradient (Palette::warning.withAlpha (0.13f), 870.0f, 35.0f,
                                             Palette::accent.withAlpha (0.13f), 1124.0f, 35.0f, false));
    g.fillRoundedRectangle (card, 11.0f);
    g.setGradientFill (juce::ColourGradient (Palette::warning.withAlpha (0.8f), 882.0f, 0.0f,
                                             Palette::accent.withAlpha (0.8f), 1112.0f, 0.0f, false));
    g.fillRoundedRectangle (882.0f, 62.0f, 230.0f, 2.0f, 1.0f);
    g.setColour (Palette::gridLine);
    g.drawRoundedRectangle (card, 11.0f, 1.0f);
}
} // namespace

//==============================================================================
namespace
{
// Everything paintHeaderLive reads of a readout.
auto shownOf (const HeaderReadout& r)
{
    // Without a pitch only the placeholder counts. Both returns must build the same tuple type, or
    // the lambda's return type cannot be deduced.
    const auto column = [] (float hz, const juce::String& placeholder) {
        if (hz <= 0.0f)
            return std::tuple { placeholder, 0, juce::String(), juce::String() };
        const auto p = readPitch (hz);
        return std::tuple { p.note, p.cents, p.frequency, p.centsText };
    };
    const auto interval = intervalText (r.kickPitchHz, r.bassPitchHz);
    return std::tuple { r.kickPresent, r.bassPitchHz > 0.0f, column (r.kickPitchHz, kickPlaceholder (r.kickProbeOnset)),
                        column (r.bassPitchHz, "Listening"), interval.valid, interval.number,
                        std::string (interval.name), interval.consonant };
}
} // namespace

bool HeaderReadout::operator== (const HeaderReadout& o) const
{
    return shownOf (*this) == shownOf (o);
}

// Needs hz above 0, as the logarithm has no finite value at 0; callers test for that first. 100 Hz
// gives m = 43.35, so note 43, G2, at +35 cents.
PitchReading readPitch (float hz)
{
    PitchReading p;
    const double m = 12.0 * std::log2 ((double) hz / 440.0) + 69.0;
    const double nearest = std::round (m); // halves away from zero
    p.midiNote = (int) nearest;
    p.cents = (int) std::round ((m - nearest) * 100.0);

    // In C++ the remainder of a negative number is negative or zero, so 12 is added and the
    // remainder taken again: note -1 gives 11. The index stays within noteNames.
    const int pitchClass = ((p.midiNote % 12) + 12) % 12;
    p.note = juce::String (noteNames[pitchClass]) + juce::String (p.midiNote / 12 - 1);
    p.frequency = juce::String (hz, 1) + " Hz";
    p.centsText = signedNumber (p.cents) + " ct";
    return p;
}

// A version without a dot is kept whole.
juce::String versionLabel (const juce::String& version)
{
    return "V" + version.upToLastOccurrenceOf (".", false, false);
}

// Only -1 means waiting; an onset of 0 is a held kick like any other.
juce::String kickPlaceholder (int64_t kickProbeOnset)
{
    return kickProbeOnset == -1 ? "Waiting" : "No pitch";
}

juce::Rectangle<float> centsMarkerBounds (float x, int cents)
{
    const float c = (float) juce::jlimit (-50, 50, cents);
    // The marker's centre runs along the 84 pixel rail that drawPitchColumn draws from x + 10. The
    // 8.5 is that 10 less half the marker's width: 0 cents puts the centre at x + 52, on the
    // middle tick, and -50 and 50 put it on the rail's ends.
    return { (c / 100.0f + 0.5f) * 84.0f + x + 8.5f, 48.0f, 3.0f, 8.0f };
}

juce::Colour centsMarkerColour (int cents, juce::Colour columnColour)
{
    // The limit counts on both sides: -10 and 10 are still good, 11 is not.
    return std::abs (cents) <= 10 ? Palette::good : columnColour;
}

//==============================================================================
namespace
{
void drawRingArc (juce::Graphics& g, float a)
{
    juce::Path ring;
    ring.addCentredArc (0.0f, 0.0f, 35.0f, 12.0f, -0.31f, a, a + juce::MathConstants<float>::pi, true);

    g.setColour (juce::Colour (0xff070b0e));
    g.strokePath (ring, juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The narrower stroke leaves 0.9 pixels of the dark one showing along each edge. The gradient
    // is fixed to the emblem and not to the arc, so the two halves match in colour where they
    // meet.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff458abc), -32.0f, 0.0f, juce::Colour (0xffa4deff), 30.0f, 0.0f, false));
    g.strokePath (ring, juce::PathStrokeType (3.2f));
}

void drawPitchColumn (juce::Graphics& g, float x, const juce::String& label, float hz, juce::Colour colour,
                      bool lit, const juce::String& placeholder);

void paintHeaderBase (juce::Graphics& g)
{
    drawPanel (g, headerBand.toFloat());
    drawEmblem (g);
    drawWordMark (g);
    drawUiText (g, versionLabel (JucePlugin_VersionString), { 310.0f, 29.0f, 85.0f, 23.0f }, 14.0f,
                Palette::textSecondary, left);
    paintReadoutCard (g);
}

void paintHeaderLive (juce::Graphics& g, const HeaderReadout& readout)
{
    drawPitchColumn (g, kickColumnX, "KICK", readout.kickPitchHz, Palette::warning, readout.kickPresent,
                     kickPlaceholder (readout.kickProbeOnset));
    // The bass has no presence flag, so its dot follows the pitch, while the kick's dot can be lit
    // with no pitch found.
    drawPitchColumn (g, bassColumnX, "BASS", readout.bassPitchHz, Palette::accent, readout.bassPitchHz > 0.0f,
                     "Listening");

    const auto interval = intervalText (readout.kickPitchHz, readout.bassPitchHz);

    if (readout.kickPitchHz > 0.0f && readout.bassPitchHz > 0.0f && interval.valid)
    {
        const auto colour = interval.consonant ? Palette::good : Palette::warning;
        g.setColour (colour.withAlpha (0.14f));
        g.fillRoundedRectangle (intervalBadge, 10.0f);
        g.setColour (colour.withAlpha (0.6f));
        g.drawRoundedRectangle (intervalBadge, 10.0f, 1.0f);
        drawTextStyled (g, juce::String (interval.number), intervalBadge, 11.0f, colour, centred, true);
        drawUiText (g, interval.name, { 971.0f, 36.0f, 52.0f, 14.0f }, 10.0f, Palette::textSecondary, centred);
    }
    else
    {
        g.setColour (Palette::gridLine);
        // The dash is centred on x = 997, like the badge and the interval's name it replaces.
        g.drawLine (987.0f, 30.0f, 1007.0f, 30.0f, 1.0f);
    }
}

void drawPitchColumn (juce::Graphics& g, float x, const juce::String& label, float hz, juce::Colour colour,
                      bool lit, const juce::String& placeholder)
{
    // Text boxes start from the rounded x, the dot, rail and marker from x itself.
    const float xi = (float) juce::roundToInt (x);

    g.setColour (lit ? colour : Palette::textMuted);
    g.fillEllipse (x + 10.0f, 13.0f, 5.0f, 5.0f);

    drawTextStyled (g, label, juce::Rectangle<float> (xi + 19.0f, 8.0f, 70.0f, 15.0f), 10.0f, colour.withAlpha (0.9f),
                    left, true);

    // Returning here keeps a missing pitch away from readPitch and leaves out the cents rail.
    if (hz <= 0.0f)
    {
        drawUiText (g, placeholder, { xi + 8.0f, 26.0f, 88.0f, 24.0f }, 12.0f, Palette::textSecondary, left);
        return;
    }

    const auto p = readPitch (hz);
    drawTextStyled (g, p.note, juce::Rectangle<float> (xi + 8.0f, 21.0f, 52.0f, 26.0f), 22.0f, colour, left, true);
    drawUiText (g, p.frequency, { xi + 50.0f, 25.0f, 48.0f, 18.0f }, 11.0f, Palette::textPrimary.withAlpha (0.85f), right);

    g.setColour (Palette::gridLine);
    g.fillRoundedRectangle (x + 10.0f, 51.0f, 84.0f, 2.0f, 1.0f);
    g.setColour (Palette::textPrimary.withAlpha (0.4f));
    g.fillRect (x + 51.5f, 49.0f, 1.0f, 6.0f);
    g.setColour (centsMarkerColour (p.cents, colour));
    g.fillRoundedRectangle (centsMarkerBounds (x, p.cents), 1.5f);

    drawUiText (g, p.centsText, { xi + 50.0f, 38.0f, 48.0f, 12.0f }, 9.5f, Palette::textSecondary, right);
}
} // namespace

void paintHeader (juce::Graphics& g, const HeaderReadout& readout)
{
    paintHeaderBase (g);
    paintHeaderLive (g, readout);
}
} // namespace Quillon
