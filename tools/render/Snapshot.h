#pragma once

// `lumo-render --in-process ... --snapshot FILE.png`: renders with the plug-in's
// own code instead of the built bundle, and then paints the editor as a user
// would see it at the end of the render into a 1148 x 965 PNG.
//
// The in-process side is its own small program (lumo-render-inprocess, beside
// lumo-render), built on the plug-in's shared code. lumo-render itself is built
// on a JUCE with VST3 hosting, and one program cannot hold both copies of
// JUCE, so lumo-render hands an --in-process command line to that program and
// passes back its output and exit code.

#include <juce_core/juce_core.h>

namespace Quillon::Snapshot
{
// lumo-render's side: true when the command line asks for the in-process
// path (--in-process, or --snapshot, which needs it).
bool wantsInProcess (const juce::StringArray& args);

// lumo-render's side: runs lumo-render-inprocess with the same arguments.
int forwardToInProcess (const juce::StringArray& args);

// lumo-render-inprocess's side.
juce::String usage();
int runInProcess (const juce::StringArray& args);
} // namespace Quillon::Snapshot
