#pragma once

// The editor's look-and-feel: its own dial and button face, and the fonts of
// buttons, combo boxes, labels and menus. Colours come from the controls (the
// editor sets them), everything else is LookAndFeel_V4's.

#include <juce_gui_basics/juce_gui_basics.h>


namespace Quillon
{
class DialLook : public juce::LookAndFeel_V4
{
public:
    DialLook() = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getLabelFont (juce::Label& label) override;
    juce::Font getPopupMenuFont() override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // The brushed-metal face printed on every knob cap, 144 x 144, made once per process.
    static const juce::Image& dialTexture();

    // The component id that gives a button the green "From Kick" face.
    static constexpr const char* fromKickId = "fromKick";

private:
    void paintDial (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                    float endAngle, const juce::String& name);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialLook)
};
} // namespace Quillon
