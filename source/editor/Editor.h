#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Quillon
{
class Processor;

// The plug-in window: a fixed 1148 x 965 surface with the header, scope,
// control panel and envelope bands.
class Editor : public juce::AudioProcessorEditor
{
public:
    explicit Editor (Processor& processor);
    ~Editor() override;

    void paint (juce::Graphics& g) override;

    static constexpr int editorWidth = 1148;
    static constexpr int editorHeight = 965;

private:
    Processor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace Quillon
