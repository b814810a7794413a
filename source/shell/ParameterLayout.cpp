/*
 * Builds the parameters that the processor hands to its value tree state at construction. Small
 * helpers turn an id, a display name, a range or choice list and a default into JUCE parameter
 * objects, and one function adds them in the order the host sees. The ids tie this to the rest:
 * the processor fetches raw values by the same strings and saved projects store them, so renaming
 * an id breaks both.
 */
#include "ParameterLayout.h"

namespace Quillon
{
namespace
{
// A skew below 1 gives more of the control's travel to the low values, because JUCE maps a
// position p to start + (end - start) * p^(1 / skew). The attack runs from 0.1 to 30 with skew
// 0.4, so its halfway point is 0.1 + 29.9 * 0.177, about 5.4 ms.
std::unique_ptr<juce::AudioParameterFloat> floatParam (const char* id, const char* name, float start, float end,
                                                       float interval, float skew, float defaultValue,
                                                       const char* unit)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (start, end, interval, skew),
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}

std::unique_ptr<juce::AudioParameterBool> boolParam (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

// The raw value of a choice is its index as a float, so reordering the strings changes what a
// saved value means. Default index 1 starts the grid rate at "1/4".
std::unique_ptr<juce::AudioParameterChoice> choiceParam (const char* id, const char* name,
                                                         const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (floatParam ("shift", "Bass Offset", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "ms"),
                floatParam ("frequency", "Phase Focus", 35.0f, 140.0f, 1.0f, 0.7f, 55.0f, "Hz"),
                floatParam ("depth", "Ducking Depth", 0.0f, 30.0f, 0.1f, 1.0f, 0.0f, "dB"),
                floatParam ("threshold", "Ducking Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -30.0f, "dB"),
                floatParam ("attack", "Ducking Attack", 0.1f, 30.0f, 0.1f, 0.4f, 1.0f, "ms"),
                floatParam ("release", "Ducking Release", 20.0f, 500.0f, 1.0f, 0.45f, 110.0f, "ms"),
                boolParam ("invert", "Invert Polarity", false),
                floatParam ("rotation", "Phase Rotation", 0.0f, 180.0f, 0.1f, 1.0f, 0.0f, "deg"),
                boolParam ("follow", "Auto Phase Correction", false),
                floatParam ("mix", "Ducking Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%"),
                boolParam ("lowBand", "Low Band", false),
                choiceParam ("rate", "Grid Rate", { "1/2", "1/4", "1/8", "1/16" }, 1),
                floatParam ("timing", "Grid Fine Offset", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "ms"),
                floatParam ("length", "Audio Curve Length", 20.0f, 600.0f, 1.0f, 0.55f, 420.0f, "ms"),
                choiceParam ("gridOffset", "Grid Note Offset", { "0", "1/8", "1/4", "1/2" }, 0),
                choiceParam ("followMode", "Follow Mode", { "Hold", "Beat", "Note" }, 0));

    // The view and editing switches: the lane toggles start on, the rest off.
    static const std::pair<const char*, const char*> switches[] = {
        { "lookahead", "Lookahead" },
        { "post", "Post Duck Measurement" },
        { "snap", "Snap" },
        { "showKick", "Show Kick" },
        { "showIn", "Show Bass In" },
        { "showOut", "Show Bass Out" },
    };

    // The default comes from the id itself: "showKick" begins with "show" and starts on, "snap"
    // does not and starts off. A new switch given such a prefix would start on too.
    for (const auto& [id, name] : switches)
        layout.add (boolParam (id, name, juce::String (id).startsWith ("show")));

    // Added after the first 22, so that their ids, order and defaults stay as
    // saved projects know them: what starts the drawn envelope.
    layout.add (choiceParam ("trigger", "Ducking Trigger", { "Kick", "Grid" }, 0));

    return layout;
}
} // namespace Quillon
