// What a DAW learns about Lumo Vell before it plays a note: who made it, its
// buses and the layouts it takes, its parameters, its latency.

#include "HostSupport.h"

#include <cmath>
#include <iterator>

using namespace HostTest;

// Each test loads its own instance through loadLumo and compares what the host reports with values
// written here, so no setting leaks from one test into another. The identity tests and the
// parameter test read the plug-in as loaded, before any layout or value is set. The layout and
// latency tests then change it and look again, table row by table row. A failed load stops a test
// at its ASSERT_NE, because the lines after it dereference the host.
TEST (HostIdentity, NameVendorVersionAndCategory)
{
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);

    const auto& description = host->description();
    EXPECT_EQ (description.name, "Lumo Vell");
    EXPECT_EQ (host->instance().getName(), "Lumo Vell");
    EXPECT_EQ (description.manufacturerName, "Corvane Audio");
    EXPECT_EQ (description.version, "1.1.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    // A substring check, so the category may carry more text around this part.
    EXPECT_TRUE (description.category.contains ("Fx|Dynamics")) << description.category;
    EXPECT_FALSE (host->instance().acceptsMidi());
    EXPECT_FALSE (host->instance().producesMidi());
}

// Nothing calls setLayout here, so these are the buses a host finds right after loading: all three
// enabled and stereo.
TEST (HostIdentity, BassInAndOutWithAKickSidechain)
{
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->instance();

    // The counts are asserted before getBus is called with fixed indices below. Input 0 is the
    // bass and input 1 the kick, an order the layout test relies on as well.
    ASSERT_EQ (plugin.getBusCount (true), 2);
    ASSERT_EQ (plugin.getBusCount (false), 1);

    struct Bus { bool input; int index; const char* name; };

    for (const Bus bus : { Bus { true, 0, "Bass" }, Bus { true, 1, "Kick" }, Bus { false, 0, "Bass" } })
    {
        SCOPED_TRACE (bus.name);
        auto* b = plugin.getBus (bus.input, bus.index);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->getName(), bus.name);
        EXPECT_EQ (b->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (b->isEnabled());
    }
}

//==============================================================================
namespace
{
// One row of the table below. Rows are matched to the plug-in's parameters by position, so a new
// parameter needs its row at the same place in the order.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* unit;
    // For a choice, end is the number of names minus one: "Grid Rate" has four names and runs from
    // 0 to 3. Its skew is not used.
    float start, end, skew, defaultValue; // plain range, skew and default; for choices the index range and index
    const char* choices;                   // discrete parameters: the names a host lists, "|" between; "" when continuous
    const char* defaultText;
};

// Host order, as a DAW's automation list shows them.
const ExpectedParameter expectedParameters[] = {
    { "shift",      "Bass Offset",           "ms",  -12.0f, 12.0f,  1.0f,  0.0f,   "", "0.00" },
    { "frequency",  "Phase Focus",           "Hz",   35.0f, 140.0f, 0.7f,  55.0f,  "", "55" },
    { "depth",      "Ducking Depth",         "dB",    0.0f, 30.0f,  1.0f,  0.0f,   "", "0.0" },
    { "threshold",  "Ducking Threshold",     "dB",  -60.0f, 0.0f,   1.0f,  -30.0f, "", "-30.0" },
    { "attack",     "Ducking Attack",        "ms",    0.1f, 30.0f,  0.4f,  1.0f,   "", "1.0" },
    { "release",    "Ducking Release",       "ms",   20.0f, 500.0f, 0.45f, 110.0f, "", "110" },
    { "invert",     "Invert Polarity",       "",      0.0f, 1.0f,   1.0f,  0.0f,   "Off|On", "Off" },
    { "rotation",   "Phase Rotation",        "deg",   0.0f, 180.0f, 1.0f,  0.0f,   "", "0.0" },
    { "follow",     "Auto Phase Correction", "",      0.0f, 1.0f,   1.0f,  0.0f,   "Off|On", "Off" },
    { "mix",        "Ducking Mix",           "%",     0.0f, 100.0f, 1.0f,  100.0f, "", "100.0" },
    { "lowBand",    "Low Band",              "",      0.0f, 1.0f,   1.0f,  0.0f,   "Off|On", "Off" },
    { "rate",       "Grid Rate",             "",      0.0f, 3.0f,   1.0f,  1.0f,   "1/2|1/4|1/8|1/16", "1/4" },
    { "timing",     "Grid Fine Offset",      "ms", -100.0f, 100.0f, 1.0f,  0.0f,   "", "0.0" },
    { "length",     "Audio Curve Length",    "ms",   20.0f, 600.0f, 0.55f, 420.0f, "", "420" },
    { "gridOffset", "Grid Note Offset",      "",      0.0f, 3.0f,   1.0f,  0.0f,   "0|1/8|1/4|1/2", "0" },
    { "followMode", "Follow Mode",           "",      0.0f, 2.0f,   1.0f,  0.0f,   "Hold|Beat|Note", "Hold" },
    { "lookahead",  "Lookahead",             "",      0.0f, 1.0f,   1.0f,  0.0f,   "Off|On", "Off" },
    { "post",       "Post Duck Measurement", "",      0.0f, 1.0f,   1.0f,  0.0f,   "Off|On", "Off" },
    { "snap",       "Snap",                  "",      0.0f, 1.0f,   1.0f,  0.0f,   "Off|On", "Off" },
    { "showKick",   "Show Kick",             "",      0.0f, 1.0f,   1.0f,  1.0f,   "Off|On", "On" },
    { "showIn",     "Show Bass In",          "",      0.0f, 1.0f,   1.0f,  1.0f,   "Off|On", "On" },
    { "showOut",    "Show Bass Out",         "",      0.0f, 1.0f,   1.0f,  1.0f,   "Off|On", "On" },
    { "trigger",    "Ducking Trigger",       "",      0.0f, 1.0f,   1.0f,  0.0f,   "Kick|Grid", "Kick" },
};

// A row without choice names gives 0, which the callers take to mean a continuous parameter;
// "Off|On" gives 2.
int choiceCount (const ExpectedParameter& p)
{
    return juce::StringArray::fromTokens (p.choices, "|", "").size();
}

// Where the default sits on the host's 0..1 scale: skewed ranges map the
// proportion p to p^skew; choices sit at index / (count - 1).
float expectedNormalisedDefault (const ExpectedParameter& p)
{
    // Phase Focus: (55 - 35) / (140 - 35) is about 0.190, and 0.190^0.7 is about 0.313, the value
    // the host should report. With a skew of 1 the proportion stays as it is, so Bass Offset sits
    // at 0.5.
    const float proportion = (p.defaultValue - p.start) / (p.end - p.start);
    // Choice ranges start at 0, so the proportion already is index / (count - 1): "1/4", index 1
    // of 0 to 3, gives 1/3.
    return choiceCount (p) > 0 ? proportion : std::pow (proportion, p.skew);
}
} // namespace

TEST (HostParameters, InHostOrderWithNamesUnitsAndDefaults)
{
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->instance();
    // The host adds a bypass switch of its own; everything else is the plug-in's.
    auto* bypass = host->bypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getValue(), 0.0f);

    juce::Array<juce::AudioProcessorParameter*> listed;
    // Leaving out the bypass by pointer keeps the others in host order, so index i here meets row
    // i of the table.
    for (auto* p : plugin.getParameters())
        if (p != bypass)
            listed.add (p);

    // Has to stop the test on a mismatch: the loop below indexes the table with i, and a longer
    // list would read past its end.
    ASSERT_EQ (listed.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < listed.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* p = listed[i];

        EXPECT_EQ (p->getName (100), expected.name);
        EXPECT_EQ (p->getLabel(), expected.unit);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_NEAR (p->getDefaultValue(), expectedNormalisedDefault (expected), 1.0e-4);
        // Nothing has been set since loading, so the current value must still be the default.
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), expected.defaultText);

        const int choices = choiceCount (expected);
        EXPECT_EQ (p->isDiscrete(), choices > 0);

        // The step count is checked for choices alone; a continuous parameter's count is left
        // open.
        if (choices > 0)
            EXPECT_EQ (p->getNumSteps(), choices);

        // The id lumo-render and the tests use reaches this very parameter; its
        // range and choices read from the texts a host shows.
        EXPECT_EQ (host->parameter (expected.id), p);
        const auto info = host->parameterInfo (expected.id);
        ASSERT_TRUE (info.has_value());
        // The range is in plain units, not 0..1: Ducking Release reads 20 to 500. A choice reads
        // as its indices, so "Hold|Beat|Note" gives 0 to 2.
        EXPECT_FLOAT_EQ (info->minimum, choices > 0 ? 0.0f : expected.start);
        EXPECT_FLOAT_EQ (info->maximum, choices > 0 ? (float) (choices - 1) : expected.end);
        EXPECT_EQ (info->choices.joinIntoString ("|"), expected.choices);
    }
}

//==============================================================================
namespace
{
struct LayoutCase
{
    // Also becomes the suffix of the test's name, so it must be unique in the table and hold no
    // spaces or punctuation.
    const char* name;
    juce::AudioChannelSet mainIn, mainOut, sidechain;
    bool accepted;
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HostLayouts : public ::testing::TestWithParam<LayoutCase> {};
} // namespace

TEST_P (HostLayouts, AcceptsOrRefusesAsADawAsks)
{
    const auto& c = GetParam();
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);

    juce::AudioProcessor::BusesLayout layout;
    // The order of the add calls sets the bus index: main input first, sidechain second.
    layout.inputBuses.add (c.mainIn);
    layout.inputBuses.add (c.sidechain);
    layout.outputBuses.add (c.mainOut);

    // Asked before setBusesLayout, so the answer comes from the layout the plug-in was loaded
    // with. Both calls must agree with the row.
    EXPECT_EQ (host->supportsLayout (layout), c.accepted);
    EXPECT_EQ (host->instance().setBusesLayout (layout), c.accepted);

    if (c.accepted)
    {
        // And it really runs that way: a prepared block of the layout goes through.
        EXPECT_EQ (host->mainChannels(), c.mainOut.size());
        EXPECT_EQ (host->sidechainChannels(), c.sidechain.size());
        host->prepare (48000.0, 256);
        // One buffer carries main and kick channels side by side and takes the output in place:
        // stereo bass with a stereo kick needs 4 channels, mono bass with the kick disabled needs
        // 1.
        juce::AudioBuffer<float> block (std::max (1, c.mainIn.size() + c.sidechain.size()), 256);
        block.clear();
        host->processBlock (block, false);
        // Silence in must give silence out, measured over all the buffer's channels.
        EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    }
}

// The accepted rows have equal main input and output, mono or stereo, with a mono, stereo or
// disabled kick. Each refused row breaks one of these conditions.
INSTANTIATE_TEST_SUITE_P (
    Buses, HostLayouts,
    ::testing::Values (
        LayoutCase { "monoMainStereoKick", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
        LayoutCase { "stereoMainMonoKick", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true },
        LayoutCase { "stereoMainStereoKick", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        LayoutCase { "monoMainKickDisabled", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled(), true },
        LayoutCase { "stereoInMonoOut", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        LayoutCase { "monoInStereoOut", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), false },
        LayoutCase { "threeChannelKick", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::createLCR(), false },
        LayoutCase { "threeChannelMain", juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::stereo(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct LatencyCase
{
    double sampleRate;
    // 44100 Hz gives 529.2, so 530; rounding to nearest would give 529. 22050 Hz gives 264.6, so
    // 265, where cutting off the fraction would give 264. 48000 Hz gives exactly 576.
    int samples; // 12 ms, rounded up to a whole sample
};

void PrintTo (const LatencyCase& c, std::ostream* os) { *os << c.sampleRate << " Hz"; }

class HostLatency : public ::testing::TestWithParam<LatencyCase> {};
} // namespace

TEST_P (HostLatency, TwelveMillisecondsRoundedUpWhateverTheSettings)
{
    const auto c = GetParam();
    auto host = loadLumo (c.sampleRate);
    ASSERT_NE (host, nullptr);

    host->prepare (c.sampleRate, 512);
    EXPECT_EQ (host->latencySamples(), c.samples);

    // The alignment moves the bass within the latency; it never changes it.
    juce::String error;
    // Each text is split at its first "=", so "shift=12" sets "shift" to "12". The settings add
    // up, with shift, rotation and attack at the top of their ranges; a shift of 12 ms is as long
    // as the whole latency.
    for (const auto* setting : { "shift=12", "rotation=180", "follow=on", "lookahead=on", "attack=30" })
        ASSERT_TRUE (host->setParameter (juce::String (setting).upToFirstOccurrenceOf ("=", false, false),
                                         juce::String (setting).fromFirstOccurrenceOf ("=", false, false), error))
            << error;

    // Prepared again so that the new settings could show in the latency, and with blocks of 128
    // instead of 512, so the block size must not matter either.
    host->prepare (c.sampleRate, 128);
    EXPECT_EQ (host->latencySamples(), c.samples);
}

INSTANTIATE_TEST_SUITE_P (Rates, HostLatency,
                          ::testing::Values (LatencyCase { 44100.0, 530 }, LatencyCase { 48000.0, 576 },
                                             LatencyCase { 96000.0, 1152 }, LatencyCase { 22050.0, 265 }),
                          [] (const auto& info) { return std::to_string ((int) info.param.sampleRate); });
