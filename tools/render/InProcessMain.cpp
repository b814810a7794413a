#include "Snapshot.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // The processor and the editor need JUCE's message manager on this thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return Quillon::Snapshot::runInProcess (args);
}
