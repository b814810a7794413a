#pragma once

// Curve files and presets on the editor side: the Save and Load buttons'
// chooser (Editor::choosePresetFile), what happens with the chosen file
// (Editor::curveFileChosen) and the Presets box (Editor::curvePresetChosen),
// all defined in CurvePresetFiles.cpp.

#include <juce_core/juce_core.h>

namespace Quillon
{
// Where a curve chosen under `chosen` is written: the file itself when it
// already carries the ".lvcurve" extension (in any case), else a sibling named
// after the whole chosen name with ".lvcurve" added ("pump.txt" becomes
// "pump.txt.lvcurve"), so a saved curve can always be found by Load.
juce::File curveSaveTarget (const juce::File& chosen);
} // namespace Quillon
