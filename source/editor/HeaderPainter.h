#pragma once

// The top strip: the emblem, the LUMO VELL word mark, the version label and
// the pitch readout card with the kick and bass columns and their interval.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Quillon
{
// What the header shows: the header's model.
struct HeaderReadout
{
    float kickPitchHz = 0.0f;     // 0 = no kick pitch found
    int64_t kickProbeOnset = -1;  // -1 while no kick is held: the column waits
    bool kickPresent = false;     // a kick is sounding: lights the KICK dot
    float bassPitchHz = 0.0f;     // 0 = none known

    // Equal when they paint the same: the same lit dots, words and marks. A
    // pitch's last digits and a new kick's onset change nothing shown until
    // a column's reading or its placeholder does, and only then does the
    // editor repaint the readout.
    bool operator== (const HeaderReadout& o) const;
    bool operator!= (const HeaderReadout& o) const { return ! operator== (o); }
};

// One pitch as a column writes it.
struct PitchReading
{
    int midiNote = 0;
    int cents = 0;               // -50 .. 50
    juce::String note;           // "A1"
    juce::String frequency;      // "55.0 Hz"
    juce::String centsText;      // "+7 ct", "0 ct", "-50 ct"
};

PitchReading readPitch (float hz);

// "V" and the version up to its last dot: "1.1.0" reads "V1.1".
juce::String versionLabel (const juce::String& version);

// The KICK column's text while it has no pitch.
juce::String kickPlaceholder (int64_t kickProbeOnset);

// Where a cents marker sits and how it is coloured, for a column at x.
juce::Rectangle<float> centsMarkerBounds (float columnX, int cents);
juce::Colour centsMarkerColour (int cents, juce::Colour columnColour);

constexpr float kickColumnX = 870.0f;
constexpr float bassColumnX = 1014.0f;
inline const juce::Rectangle<int> headerBand { 0, 0, 1148, 70 };
inline const juce::Rectangle<int> pitchReadoutArea { 865, 2, 263, 66 };
inline const juce::Rectangle<float> intervalBadge { 976.0f, 14.0f, 42.0f, 20.0f };

// The whole strip: card, emblem, word mark, version and the pitch readout
// card with its columns. When only the readout changed the editor repaints
// pitchReadoutArea alone.
void paintHeader (juce::Graphics& g, const HeaderReadout& readout);
} // namespace Quillon
