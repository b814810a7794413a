#include "RenderCommand.h"
#include "Snapshot.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // --in-process runs the plug-in's own code (and can picture its editor).
    if (Quillon::Snapshot::wantsInProcess (args))
        return Quillon::Snapshot::forwardToInProcess (args);

    Quillon::Host::RenderRequest request;
    juce::String error;

    if (args.isEmpty())
    {
        std::cerr << Quillon::Host::usage().toStdString();
        return Quillon::Host::exitRefused;
    }

    if (! Quillon::Host::parseArguments (args, request, error))
    {
        std::cerr << "lumo-render: " << error.toStdString() << std::endl;
        return Quillon::Host::exitRefused;
    }

    if (request.help)
    {
        std::cout << Quillon::Host::usage().toStdString();
        return Quillon::Host::exitOk;
    }

    // Hosting a VST3 needs JUCE's message manager on this thread, as in a DAW.
    juce::ScopedJuceInitialiser_GUI juce;
    return Quillon::Host::runRender (request);
}
