#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Hosting a VST3 needs JUCE's message manager on the test thread, as in a DAW.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
