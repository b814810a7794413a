// The header's pitch readout as the user reads it: note names, frequencies,
// cents and their colours, the interval badge, and the placeholders.

#include "EditorTestSupport.h"
#include "GoldenImage.h"
#include "ProcessorFixture.h"
#include "analysis/IntervalText.h"
#include "editor/Editor.h"
#include "editor/HeaderPainter.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillon;
using Quillon::test::colourDistance;
using Quillon::test::writePicture;

namespace
{
juce::Image paintHeaderImage (const HeaderReadout& readout)
{
    // The pixel coordinates written out in the tests below, such as (997, 29) and the word mark's
    // rectangles, hold only for this 1148 by 70 size. The background goes down first because
    // `paintHeader` is checked against it as the user would see it, not against black.
    juce::Image image (juce::Image::RGB, 1148, 70, true);
    juce::Graphics g (image);
    g.fillAll (Palette::background);
    paintHeader (g, readout);
    return image;
}

// The closest any pixel of `area` comes to `colour`.
int closestTo (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // An empty `area` leaves this 255, which fails an "at most" check but passes a "greater than"
    // one, so a check that a colour is absent means something only over an area that holds pixels.
    int best = 255;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::min (best, colourDistance (image.getPixelAt (x, y), colour));
    return best;
}

// A frequency `cents` away from MIDI note `note`.
float hzAt (int note, double cents)
{
    // MIDI note 69 is 440 Hz and each 12 notes double it. For note 33 and 10 cents the exponent is
    // (33 + 0.1 - 69) / 12 = -2.9917, which gives 55.32 Hz. The sum runs in double and narrows to
    // float only at the end.
    return (float) (440.0 * std::pow (2.0, (note + cents / 100.0 - 69.0) / 12.0));
}

juce::Colour markerPixel (const juce::Image& image, float columnX, int cents)
{
    // Sampling the middle of the marker keeps its blended edges out of the colour check.
    const auto marker = centsMarkerBounds (columnX, cents);
    return image.getPixelAt ((int) std::floor (marker.getCentreX()), (int) std::floor (marker.getCentreY()));
}
} // namespace

TEST (HeaderPitch, ColumnsReadNoteFrequencyAndCents)
{
    struct Case
    {
        float hz;
        const char* note;
        const char* frequency;
        int cents;
        const char* centsText;
    };
    // The -11 row traces as 110 x 2^(-11/1200) = 109.30 Hz. 261.63 Hz is a rounded C4, off by a
    // small fraction of a cent, so it must still read 0 ct.
    const Case cases[] = {
        { 55.0f, "A1", "55.0 Hz", 0, "0 ct" },
        { 261.63f, "C4", "261.6 Hz", 0, "0 ct" },
        { hzAt (33, 10.0), "A1", "55.3 Hz", 10, "+10 ct" },
        { hzAt (45, -11.0), "A2", "109.3 Hz", -11, "-11 ct" },
        // Just past half-way between A1 and A#1 names the note above, 50 cents flat.
        { std::nextafter (hzAt (33, 50.0), 100.0f), "A#1", "56.6 Hz", -50, "-50 ct" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        const auto p = readPitch (c.hz);
        EXPECT_EQ (p.note, c.note);
        EXPECT_EQ (p.frequency, c.frequency);
        EXPECT_EQ (p.cents, c.cents);
        EXPECT_EQ (p.centsText, c.centsText);
    }
}

TEST (HeaderPitch, CentsMarkerIsGoodWithinTenCentsAndTakesTheColumnColourBeyond)
{
    // The limit itself counts as in tune, so 10 and 11 are tested on both sides of zero.
    const std::pair<int, bool> cases[] = { { 0, true }, { 10, true }, { -10, true }, { 11, false }, { -11, false }, { -50, false } };

    for (auto [cents, inTune] : cases)
    {
        SCOPED_TRACE (cents);
        HeaderReadout r;
        // Any onset of 0 or more means a kick is held; the value 100 has no other meaning here.
        r.kickProbeOnset = 100;
        r.kickPitchHz = hzAt (36, cents);
        r.bassPitchHz = hzAt (31, cents);
        const auto image = paintHeaderImage (r);
        // Beyond ten cents the two columns part: the kick's marker turns `warning` and the bass's
        // `accent`, so each needs its own check.
        EXPECT_LE (colourDistance (markerPixel (image, kickColumnX, cents), inTune ? Palette::good : Palette::warning), 1);
        EXPECT_LE (colourDistance (markerPixel (image, bassColumnX, cents), inTune ? Palette::good : Palette::accent), 1);
    }

    // -50 sits at the left end of the 84 px scale.
    EXPECT_FLOAT_EQ (centsMarkerBounds (bassColumnX, -50).getX(), bassColumnX + 8.5f);
    // From 8.5 to 92.5 is 84 px for 100 cents, or 0.84 px a cent.
    EXPECT_FLOAT_EQ (centsMarkerBounds (bassColumnX, 50).getX(), bassColumnX + 92.5f);
}

TEST (HeaderPitch, IntervalBadgeNamesTheIntervalAndColoursConsonanceGood)
{
    struct Case
    {
        float kick, bass;
        const char* number;
        const char* name;
        bool consonant;
    };
    // Semitones count from the kick to the bass: 82.5 / 55 = 1.5 is 7.02 semitones, shown as +7,
    // and a bass below the kick is negative. The -5 row is a 5th because -5 raised an octave is 7.
    // Twelve either way is an Octave, not a Unison.
    const Case cases[] = {
        { 55.0f, 55.0f, "0 st", "Unison", true },
        { 55.0f, 82.5f, "+7 st", "5th", true },
        { 55.0f, hzAt (39, 0.0), "+6 st", "Tritone", false },
        { 110.0f, 55.0f, "-12 st", "Octave", true },
        { 55.0f, 110.0f, "+12 st", "Octave", true },
        { 55.0f, hzAt (28, 0.0), "-5 st", "5th", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.number);
        const auto interval = intervalText (c.kick, c.bass);
        EXPECT_EQ (interval.number, c.number);
        // `name` is compared as a C string; `EXPECT_EQ` would compare two pointers.
        EXPECT_STREQ (interval.name, c.name);

        // The badge text is drawn in the interval's colour; the other colour is nowhere in it.
        HeaderReadout r;
        r.kickProbeOnset = 100;
        r.kickPitchHz = c.kick;
        r.bassPitchHz = c.bass;
        const auto image = paintHeaderImage (r);
        const auto badge = intervalBadge.toNearestInt();
        // Thin, smoothed text may have no pixel of the full colour, hence the allowance of 24. The
        // other colour must stay more than 60 away, and the gap between the limits keeps the two
        // outcomes apart.
        EXPECT_LE (closestTo (image, badge, c.consonant ? Palette::good : Palette::warning), 24);
        EXPECT_GT (closestTo (image, badge, c.consonant ? Palette::warning : Palette::good), 60);
    }
}

TEST (HeaderPitch, WithAPitchMissingTheIntervalIsADash)
{
    HeaderReadout r;
    r.kickProbeOnset = 100;
    // Only the bass gets a pitch; the kick is held but has none, so there is no interval to name.
    r.bassPitchHz = 55.0f;
    const auto image = paintHeaderImage (r);
    writePicture (image, "header-bass-only");

    EXPECT_LE (colourDistance (image.getPixelAt (997, 29), Palette::gridLine), 40);
    EXPECT_GT (closestTo (image, intervalBadge.toNearestInt(), Palette::good), 60);
}

TEST (HeaderPitch, KickColumnWaitsUntilAKickIsHeldThenSaysNoPitch)
{
    EXPECT_EQ (kickPlaceholder (-1), "Waiting");
    // Onset 0 is a real kick at the very first position, so the choice turns on the sign and not
    // on zero.
    EXPECT_EQ (kickPlaceholder (0), "No pitch");
    EXPECT_EQ (kickPlaceholder (12345), "No pitch");

    Processor processor;
    Editor editor (processor);
    EXPECT_EQ (editor.headerReadout().kickProbeOnset, -1) << "a new editor holds no kick";
    EXPECT_EQ (editor.headerReadout().kickPitchHz, 0.0f);
}

TEST (HeaderPitch, KickDotLightsWhileTheKickSoundsAndBassDotWhileAPitchIsShown)
{
    Processor processor;
    Editor editor (processor);
    const auto dot = [] (const juce::Image& image, float columnX) {
        return image.getPixelAt ((int) columnX + 12, 15);
    };

    // The level reaches the readout only when the editor's timer runs, so the test calls
    // `timerCallback` by hand after each change. 0.01 is -40 dBFS and must light the dot; 0.002 is
    // about -54 dBFS and must leave it dark.
    BlockMeters::Writer (processor.blockMeters()).setKickLevel (0.01f);
    editor.timerCallback();
    auto lit = paintHeaderImage (editor.headerReadout());
    EXPECT_LE (colourDistance (dot (lit, kickColumnX), Palette::warning), 1);
    EXPECT_LE (colourDistance (dot (lit, bassColumnX), Palette::textMuted), 1);

    BlockMeters::Writer (processor.blockMeters()).setKickLevel (0.002f);
    editor.timerCallback();
    auto dark = paintHeaderImage (editor.headerReadout());
    EXPECT_LE (colourDistance (dot (dark, kickColumnX), Palette::textMuted), 1);

    // This readout is filled in by hand, without the editor, so the bass dot depends on the pitch
    // alone.
    HeaderReadout withBass;
    withBass.bassPitchHz = 55.0f;
    EXPECT_LE (colourDistance (dot (paintHeaderImage (withBass), bassColumnX), Palette::accent), 1);
}

TEST (HeaderMark, VersionLabelDropsThePatchNumber)
{
    EXPECT_EQ (versionLabel ("1.1.0"), "V1.1");
    // A two-digit patch number shows that the label is cut at the dot and not by a fixed count of
    // characters.
    EXPECT_EQ (versionLabel ("2.0.13"), "V2.0");

    HeaderReadout r;
    r.kickProbeOnset = 100;
    r.kickPitchHz = 55.0f;
    r.bassPitchHz = 82.5f;
    writePicture (paintHeaderImage (r), "header-fifth");

    // The word mark: LUMO in amber, VELL in cyan.
    const auto image = paintHeaderImage (r);
    // Each rectangle is x, y, width, height and covers one half of the word, so swapped colours
    // would fail.
    EXPECT_LE (closestTo (image, { 107, 20, 90, 30 }, Palette::warning), 8);
    EXPECT_LE (closestTo (image, { 200, 20, 100, 30 }, Palette::accent), 8);
}

// The editor repaints the readout only when its readout is unequal to the
// last, so two readouts must be equal exactly when they paint the same.
TEST (HeaderReadout, EqualExactlyWhenTheyPaintTheSame)
{
    HeaderReadout held;
    held.kickProbeOnset = 4800;
    held.kickPresent = true;
    held.kickPitchHz = 50.02f; // G1 +36 ct
    held.bassPitchHz = 55.01f; // A1 0 ct

    struct Case
    {
        const char* change;
        void (*apply) (HeaderReadout&);
        bool showsTheSame;
    };
    // What counts is the text after rounding. 55.01 and 55.012 Hz both read 55.0 Hz and 0 ct,
    // while 55.04 Hz still reads 55.0 Hz but is 1.26 cents sharp and shows +1 ct. The onset shows
    // only through the placeholder, so a later kick changes nothing while a pitch is there.
    const Case cases[] = {
        { "the bass's last digits", [] (HeaderReadout& r) { r.bassPitchHz = 55.012f; }, true },
        { "the kick's last digits", [] (HeaderReadout& r) { r.kickPitchHz = 50.015f; }, true },
        { "a new kick with a pitch", [] (HeaderReadout& r) { r.kickProbeOnset = 28800; }, true },
        { "a tenth of a hertz", [] (HeaderReadout& r) { r.bassPitchHz = 55.2f; }, false },
        { "a cent", [] (HeaderReadout& r) { r.bassPitchHz = 55.04f; }, false },
        { "the kick falls silent", [] (HeaderReadout& r) { r.kickPresent = false; }, false },
        { "the kick loses its pitch", [] (HeaderReadout& r) { r.kickPitchHz = 0.0f; }, false },
        { "no kick held and none pitched", [] (HeaderReadout& r) { r.kickPitchHz = 0.0f; r.kickProbeOnset = -1; }, false },
        { "the bass an octave up", [] (HeaderReadout& r) { r.bassPitchHz = 110.02f; }, false },
    };

    const auto heldPicture = paintHeaderImage (held);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        auto r = held;
        c.apply (r);
        // Both checks use the same flag, which proves the rule in both directions: equal readouts
        // that paint differently would leave a stale header, and unequal ones that paint alike
        // would repaint for nothing.
        EXPECT_EQ (r == held, c.showsTheSame);

        const auto difference = test::imageDifference (paintHeaderImage (r), heldPicture);
        // No tolerance is needed, as the same painter draws both pictures; a single differing
        // channel counts as a change.
        EXPECT_EQ (difference.largest == 0, c.showsTheSame) << "largest channel difference " << difference.largest;
    }
}
