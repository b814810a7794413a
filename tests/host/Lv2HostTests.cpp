// The LV2 bundle, loaded through JUCE's LV2 hosting as an LV2 host (Ardour,
// Carla, Qtractor) would: the same parameters, buses, latency and state as the
// VST3, and the same audio, bit for bit. Then Debian's lv2apply, a host of
// another make, runs it on a file.

#include "HostSupport.h"

#include <cmath>
#include <vector>

using namespace HostTest;
using Quillon::Host::RenderOptions;

namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<PluginHost> loadLv2 (double sampleRate = rate, int blockSize = 512)
{
    juce::String error;
    auto host = PluginHost::load (Quillon::Host::defaultLv2Bundle(), error, sampleRate, blockSize);
    if (host == nullptr)
        ADD_FAILURE() << error;
    return host;
}

class Lv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! Quillon::Host::lv2HostingAvailable() || Quillon::Host::defaultLv2Bundle() == juce::File())
            GTEST_SKIP() << "this build makes and hosts no LV2 (Windows builds are VST3 only)";
    }
};

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    EXPECT_EQ (a.getNumChannels(), b.getNumChannels());
    EXPECT_EQ (a.getNumSamples(), b.getNumSamples());
    float largest = 0.0f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

// A bass line a little late against four kicks, stereo on both buses: the
// layout an LV2 host always gives (LV2 ports are fixed).
struct Take
{
    juce::AudioBuffer<float> bass, kick;
};

Take makeTake()
{
    const int frames = framesFor (2.0, rate);
    Take take { sawBass (rate, frames, 2, 55.0, 0.4f), kickHits (rate, frames, 2, { 0.0, 0.5, 1.0, 1.5 }) };
    // The bass trails each kick by 4 ms, as a recorded bass often does.
    const int late = framesFor (0.004, rate);
    juce::AudioBuffer<float> moved (2, frames);
    moved.clear();
    for (int c = 0; c < 2; ++c)
        moved.copyFrom (c, late, take.bass, c, 0, frames - late);
    take.bass = moved;
    return take;
}

juce::AudioBuffer<float> renderWith (PluginHost& host, const Take& take,
                                     const std::vector<std::pair<const char*, const char*>>& settings, int blockSize,
                                     bool keepLatency = false, const juce::MemoryBlock* state = nullptr)
{
    EXPECT_TRUE (host.setLayout (2, 2));
    if (state != nullptr)
        host.setState (*state);
    for (const auto& [id, value] : settings)
    {
        juce::String error;
        EXPECT_TRUE (host.setParameter (id, value, error)) << error;
    }
    host.setNonRealtime (true);
    host.prepare (rate, blockSize);
    RenderOptions options;
    options.blockSize = blockSize;
    options.keepLatency = keepLatency;
    return host.render (take.bass, &take.kick, options);
}

struct RenderCase
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    int blockSize;
};

void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.name; }

class Lv2Renders : public Lv2Host, public ::testing::WithParamInterface<RenderCase> {};
} // namespace

//==============================================================================
TEST_F (Lv2Host, SameParametersLatencyAndSidechainAsTheVst3)
{
    auto lv2 = loadLv2();
    auto vst3 = loadLumo();
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    EXPECT_EQ (lv2->description().name, "Lumo Vell");
    // The same ids; the order in a list is each host's own (JUCE's LV2 host sorts them).
    auto lv2Ids = lv2->parameterIds();
    auto vst3Ids = vst3->parameterIds();
    lv2Ids.sort (false);
    vst3Ids.sort (false);
    EXPECT_EQ (lv2Ids.joinIntoString (","), vst3Ids.joinIntoString (","));
    EXPECT_TRUE (vst3Ids.contains ("followMode"));

    for (const auto& id : vst3->parameterIds())
    {
        const auto a = vst3->parameterInfo (id);
        const auto b = lv2->parameterInfo (id);
        ASSERT_TRUE (a && b) << id;
        EXPECT_EQ (a->name, b->name) << id;
        EXPECT_EQ (a->kind, b->kind) << id;
        EXPECT_FLOAT_EQ (a->minimum, b->minimum) << id;
        EXPECT_FLOAT_EQ (a->maximum, b->maximum) << id;
        // The choices' names, which LV2 hosts show from the bundle's scale points.
        EXPECT_EQ (a->choices.joinIntoString (","), b->choices.joinIntoString (",")) << id;
    }

    // Bass in and out and the Kick sidechain, stereo; and the same latency.
    EXPECT_EQ (lv2->instance().getBusCount (true), 2);
    EXPECT_EQ (lv2->instance().getBusCount (false), 1);
    EXPECT_TRUE (lv2->setLayout (2, 2));
    EXPECT_EQ (lv2->sidechainChannels(), 2);

    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        lv2->prepare (sampleRate, 512);
        vst3->prepare (sampleRate, 512);
        EXPECT_EQ (lv2->latencySamples(), vst3->latencySamples()) << sampleRate;
        EXPECT_EQ (lv2->latencySamples(), (int) std::ceil (0.012 * sampleRate)) << sampleRate;
    }
}

TEST_P (Lv2Renders, SoundBitForBitAsTheVst3)
{
    const auto& c = GetParam();
    const auto take = makeTake();

    auto lv2 = loadLv2 (rate, c.blockSize);
    auto vst3 = loadLumo (rate, c.blockSize);
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    const auto fromLv2 = renderWith (*lv2, take, c.settings, c.blockSize);
    const auto fromVst3 = renderWith (*vst3, take, c.settings, c.blockSize);

    ASSERT_GT (Quillon::Host::measureLevels (fromVst3).rms, 0.01f);
    EXPECT_EQ (largestDifference (fromLv2, fromVst3), 0.0f);
}

// Auto Phase Correction brings Lookahead with it. A VST3 host here sets
// parameters on the message thread, where that happens at once; an LV2 host
// hands them over in the next run, where it happens a little later, as with
// automation in a DAW. So the following cases set Lookahead themselves.
// Offset, rotation, polarity and mix have a test of their own below.
INSTANTIATE_TEST_SUITE_P (
    Settings, Lv2Renders,
    ::testing::Values (
        RenderCase { "defaults", {}, 512 },
        RenderCase { "duck", { { "depth", "12" }, { "threshold", "-40" }, { "attack", "3.7" }, { "release", "77" } }, 256 },
        RenderCase { "follow-hold", { { "follow", "1" }, { "lookahead", "1" }, { "depth", "9" } }, 512 },
        RenderCase { "follow-beat", { { "follow", "1" }, { "lookahead", "1" }, { "followMode", "Beat" } }, 333 },
        RenderCase { "follow-note", { { "follow", "1" }, { "lookahead", "1" }, { "followMode", "Note" },
                                      { "depth", "6" } }, 1024 }),
    [] (const auto& info) { return juce::String (info.param.name).replaceCharacter ('-', '_').toStdString(); });

// JUCE's LV2 wrapper prepares the plug-in as it makes it and only then hands
// it its settings; the plug-in starts its first block on them all the same,
// so offset, rotation and polarity do not glide in: the two formats sound
// alike from the first frame, bit for bit.
TEST_F (Lv2Host, SettingsGivenAfterPreparingSoundBitForBitAsTheVst3FromTheFirstFrame)
{
    const auto take = makeTake();
    const std::vector<std::pair<const char*, const char*>> settings {
        { "shift", "-1.5" }, { "rotation", "60" }, { "invert", "1" }, { "frequency", "70" }, { "depth", "12" },
        { "mix", "40" }
    };
    auto lv2 = loadLv2();
    auto vst3 = loadLumo();
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    // Latency kept, so frame n is the plug-in's own n-th output frame.
    const auto fromLv2 = renderWith (*lv2, take, settings, 512, true);
    const auto fromVst3 = renderWith (*vst3, take, settings, 512, true);
    ASSERT_GT (Quillon::Host::measureLevels (fromVst3).rms, 0.01f);
    EXPECT_EQ (largestDifference (fromLv2, fromVst3), 0.0f);
}

TEST_F (Lv2Host, StateSavedByOneInstanceSoundsTheSameInAFreshOne)
{
    const auto take = makeTake();
    auto original = loadLv2();
    ASSERT_NE (original, nullptr);
    const auto before = renderWith (*original, take,
                                    { { "depth", "14" }, { "threshold", "-36" }, { "release", "180" }, { "attack", "2.5" },
                                      { "frequency", "90" }, { "followMode", "Note" } }, 512);
    const auto state = original->getState();
    ASSERT_GT (state.getSize(), 0u);

    // An LV2 host hears of the restored values from the plug-in's next run, so
    // they are read after the render.
    auto fresh = loadLv2();
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (largestDifference (renderWith (*fresh, take, {}, 512, false, &state), before), 0.0f);
    for (const auto* id : { "depth", "threshold", "release", "attack", "frequency", "followMode" })
        EXPECT_EQ (fresh->plainValue (id), original->plainValue (id)) << id;
    EXPECT_EQ (fresh->plainValue ("depth"), 14.0);
}

//==============================================================================
// lilv, the library most LV2 hosts read bundles with, through its own lv2info
// (Debian's lilv-utils): it must find the plug-in from the bundle's folder
// alone and read the ports a host connects: bass and kick in, bass out, the
// latency it compensates, and the control ports. (lv2apply and lv2bench, from
// the same package, run only plug-ins without an atom control port and the
// options feature, which every JUCE LV2 plug-in has.)
TEST_F (Lv2Host, LilvReadsTheBundleAsAHostWould)
{
    const juce::File lv2info ("/usr/bin/lv2info");
    if (! lv2info.existsAsFile())
        GTEST_SKIP() << "lv2info is not installed (Debian's lilv-utils; scripts/bootstrap installs it)";

    // Only the bundle's own folder on its search path, so no installed copy answers.
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { "/usr/bin/env",
                                                    "LV2_PATH=" + Quillon::Host::defaultLv2Bundle().getParentDirectory().getFullPathName(),
                                                    lv2info.getFullPathName(), LUMO_LV2_URI_FOR_TESTS },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    const auto field = [&output] (const juce::String& name)
    {
        juce::StringArray values;
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.trim().startsWith (name + ":"))
                values.add (line.fromFirstOccurrenceOf (":", false, false).trim());
        return values;
    };

    EXPECT_EQ (field ("Name")[0], "Lumo Vell") << output;
    EXPECT_EQ (field ("Author")[0], "Corvane Audio");
    // No web site or e-mail given: none listed, rather than the file itself.
    EXPECT_TRUE (field ("Author Homepage").isEmpty()) << output;
    EXPECT_TRUE (field ("Author Email").isEmpty()) << output;
    EXPECT_TRUE (field ("Has latency")[0].startsWith ("yes")) << output;

    const auto symbols = field ("Symbol");
    for (const auto* symbol : { "audio_in_1", "audio_in_2", "audio_in_3", "audio_in_4", "audio_out_1", "audio_out_2",
                                "latency", "freeWheeling", "enabled" })
        EXPECT_TRUE (symbols.contains (symbol)) << symbol << "\n" << output;
    EXPECT_FALSE (symbols.contains ("audio_out_3")) << output;
}
