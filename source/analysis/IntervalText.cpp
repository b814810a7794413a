/*
 * Names the distance between two pitches in equal-tempered semitones, leaving the result invalid
 * when either frequency is unusable.
 */
#include "IntervalText.h"

#include <cmath>

namespace Quillon
{
IntervalText intervalText (float kickHz, float bassHz)
{
    static const char* const names[12] = { "Unison", "m2", "M2", "m3", "M3", "4th",
                                           "Tritone", "5th", "m6", "M6", "m7", "M7" };

    IntervalText result;
    if (! (kickHz > 0.0f && bassHz > 0.0f) || ! std::isfinite (kickHz) || ! std::isfinite (bassHz))
        return result;

    // 50 Hz against 75 Hz gives 12 * log2(1.5) = 7.02, hence 7.
    const int k = (int) std::lround (12.0 * std::log2 ((double) bassHz / (double) kickHz));
    // C++ keeps the sign in %, so -5 becomes 7 rather than a negative index.
    const int pitchClass = ((k % 12) + 12) % 12;

    result.valid = true;
    result.semitones = k;
    result.number = (k > 0 ? "+" : "") + std::to_string (k) + " st";
    result.name = (k != 0 && pitchClass == 0) ? "Octave" : names[pitchClass];
    result.consonant = pitchClass == 0 || pitchClass == 5 || pitchClass == 7;
    return result;
}
} // namespace Quillon
