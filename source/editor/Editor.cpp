#include "Editor.h"

#include "shell/Processor.h"

namespace Quillon
{
Editor::Editor (Processor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setResizable (false, false);
    setSize (editorWidth, editorHeight);
}

Editor::~Editor() = default;

void Editor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101318));
}
} // namespace Quillon
