#pragma once

// lumo-render's command line: what the user asked for, and the run that does it.

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace Quillon::Host
{
struct RenderRequest
{
    juce::File bass, kick, out;
    juce::File plugin;                 // empty: the bundle of this build
    juce::File stateIn, stateOut, report;
    juce::File demoDir;
    std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in order
    int blockSize = 512;
    std::optional<double> tempo;       // --tempo: play a song at this tempo to the plug-in
    double startBeats = 0.0;           // --position: where input sample 0 lies, in beats
    bool hasPosition = false;
    bool bypass = false;
    bool keepLatency = false;
    bool realtime = false;
    bool help = false;

    bool hasKick() const { return kick != juce::File(); }
    bool isDemo() const { return demoDir != juce::File(); }
};

// Exit codes: 0 done, 2 refused (bad arguments, unreadable input, unknown or
// out-of-range parameter, unwritable output).
inline constexpr int exitOk = 0;
inline constexpr int exitRefused = 2;

juce::String usage();

// Fills `request` from the arguments (program name excluded); false with a
// one-line reason.
bool parseArguments (const juce::StringArray& args, RenderRequest& request, juce::String& error);

// Runs the render on the calling (message) thread; the audio itself is processed
// on a worker while this thread keeps the message loop turning, as in a DAW.
// Problems are printed as one line on stderr; returns the exit code.
int runRender (const RenderRequest& request);
} // namespace Quillon::Host
