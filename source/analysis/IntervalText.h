#pragma once

#include <string>

namespace Quillon
{
// The interval between the kick's and the bass's pitch, as the header shows it.
struct IntervalText
{
    bool valid = false;       // both pitches known; otherwise the header shows a dash
    int semitones = 0;        // positive when the bass is above the kick
    std::string number;       // "+7 st", "0 st", "-12 st"
    const char* name = "";    // "5th", "Tritone", "Octave", ...
    bool consonant = false;   // unison/octave, fourth or fifth: shown in the good colour
};

IntervalText intervalText (float kickHz, float bassHz);
} // namespace Quillon
