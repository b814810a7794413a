#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Quillon
{
// The 22 host parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace Quillon
