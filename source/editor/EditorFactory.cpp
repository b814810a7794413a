// The plug-in shell's editor, defined here so that the shell never includes the editor.

#include "Editor.h"
#include "shell/Processor.h"

namespace Quillon
{
juce::AudioProcessorEditor* Processor::createEditor()
{
    return new Editor (*this);
}
} // namespace Quillon
