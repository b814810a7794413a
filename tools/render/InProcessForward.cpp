/*
 * Runs a sibling executable with the caller's full argument list, relays its output and returns
 * its exit code. A refusal or a failed start returns 2 instead.
 */
#include "Snapshot.h"

#include <iostream>

namespace Quillon::Snapshot
{
bool wantsInProcess (const juce::StringArray& args)
{
    return args.contains ("--in-process") || args.contains ("--snapshot");
}

int forwardToInProcess (const juce::StringArray& args)
{
    constexpr int exitRefused = 2;

    // wantsInProcess() also accepts --snapshot alone, so that case arrives here and is turned
    // down.
    if (! args.contains ("--in-process"))
    {
        std::cerr << "lumo-render: --snapshot paints the editor of an in-process render: add --in-process" << std::endl;
        return exitRefused;
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Reusing this program's own extension makes the name work with and without ".exe".
    auto tool = self.getSiblingFile ("lumo-render-inprocess" + self.getFileExtension());

    if (! tool.existsAsFile())
    {
        std::cerr << "lumo-render: " << tool.getFullPathName().toStdString()
                  << ": not found (it is built with lumo-render)" << std::endl;
        return exitRefused;
    }

    juce::StringArray command (tool.getFullPathName());
    command.addArray (args);

    // Both streams are captured together, so the child's error messages come out on this program's
    // standard output.
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        std::cerr << "lumo-render: cannot start " << tool.getFullPathName().toStdString() << std::endl;
        return exitRefused;
    }

    // Relay as it comes, so progress shows while the render runs.
    char buffer[4096];
    for (;;)
    {
        const int n = child.readProcessOutput (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        std::cout.write (buffer, n);
        std::cout.flush();
    }

    // The output is drained first, since a child blocked on a full pipe would never exit; -1 then
    // waits without a time limit.
    child.waitForProcessToFinish (-1);
    return (int) child.getExitCode();
}
} // namespace Quillon::Snapshot
