// A project saved with one Lumo Vell and opened in another, through the built
// VST3 bundle exactly as a DAW does it: same parameters, same envelope, same
// bass fundamental, and the same sound from the same input.

#include "HostSupport.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Quillon;

namespace
{
using Xml = std::unique_ptr<juce::XmlElement>;
using HostTest::pluginXml;
using HostTest::withPluginXml;

// Saves one plug-in instance's state, loads it into a second, and compares the two by parameter
// value, state XML and rendered audio. Parameters go in through the host, while the envelope,
// fundamental and scope settings are written into the state XML and pushed back with setState. A
// third instance gets the parameters alone and acts as the control. All three render the same two
// seconds of bass and kick, so a difference in output can only come from what each instance holds.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A failed load is only recorded here and a null pointer still comes back, so each caller asserts
// on the result before using it.
std::unique_ptr<Host::PluginHost> loadPlugin()
{
    juce::String error;
    auto host = Host::PluginHost::load (Host::defaultBundle(), error, sampleRate, blockSize);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

juce::String packedFloats (const std::vector<float>& values)
{
    juce::MemoryBlock bytes;
    {
        // The inner scope matters: the stream trims the block to the bytes written only when it is
        // destroyed. Encoding while it is still alive could include spare capacity in the text.
        juce::MemoryOutputStream out (bytes, false);
        for (float v : values)
            out.writeFloat (v);
    }
    return bytes.toBase64Encoding();
}

void setAll (Host::PluginHost& host, std::initializer_list<std::pair<const char*, double>> values)
{
    for (const auto& [id, value] : values)
    {
        juce::String error;
        EXPECT_TRUE (host.setParameterPlain (id, value, error)) << error;
    }
}

juce::AudioBuffer<float> stereo (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> b (2, (int) mono.size());
    for (int ch = 0; ch < 2; ++ch)
        b.copyFrom (ch, 0, mono.data(), (int) mono.size());
    return b;
}

// Loops over a's channels and samples, so b must be at least as large as a.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}
} // namespace

TEST (HostState, StateSavedByOneInstanceSoundsTheSameInAFreshOne)
{
    auto original = loadPlugin();
    ASSERT_NE (original, nullptr);

    // Follow stays off, so the sound depends only on what the state carries.
    const std::initializer_list<std::pair<const char*, double>> settings = {
        { "depth", 14.0 }, { "threshold", -36.0 }, { "release", 180.0 }, { "mix", 80.0 }, { "shift", 2.5 },
        { "rotation", 65.0 }, { "frequency", 90.0 }, { "invert", 1.0 }, { "followMode", 1.0 }, { "showIn", 0.0 },
    };
    setAll (*original, settings);

    // An envelope and a detected fundamental, as a session would have left them.
    auto xml = pluginXml (original->getState());
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasTagName ("QuillonState"));

    // Triples, with position first and level second; the interpolation below leaves the third
    // value unread.
    const std::vector<float> points { 0.0f, 1.0f, 0.0f, 0.3f, 0.8f, 0.0f, 0.7f, 0.1f, 0.0f, 1.0f, 0.0f, 0.0f };
    std::vector<float> shape (256);
    for (size_t j = 0; j < shape.size(); ++j)
    {
        const float t = (float) j / 255.0f;
        // k is the start of the triple that ends the current segment. The search stops at the last
        // triple, so t = 1 still has a segment. For j = 128, t is about 0.502, k moves from 3 to
        // 6, u is about 0.505 and the level is 0.8 - 0.505 * 0.7, about 0.447.
        size_t k = 3;
        while (k < points.size() - 3 && t > points[k])
            k += 3;
        const float u = (t - points[k - 3]) / (points[k] - points[k - 3]);
        shape[j] = points[k - 2] + u * (points[k + 1] - points[k - 2]);
    }

    xml->setAttribute ("bassFundamentalHz", 52.0);
    xml->setAttribute ("scopeTimeZoom", 2.0);
    xml->setAttribute ("scopeKickSync", 0);
    xml->setAttribute ("kickShape", packedFloats (shape));
    xml->setAttribute ("curveActive", 1);
    xml->setAttribute ("curveGrid", 0);
    xml->setAttribute ("curveBends", 1);
    xml->setAttribute ("curvePoints", packedFloats (points));
    xml->setAttribute ("curveRounded", 1);
    original->setState (withPluginXml (original->getState(), *xml));

    // Read back from the plug-in after setState, so the second instance receives what the plug-in
    // itself writes, not the hand-edited XML.
    const auto saved = original->getState();

    auto reopened = loadPlugin();
    ASSERT_NE (reopened, nullptr);
    reopened->setState (saved);

    for (const auto& id : original->parameterIds())
    {
        EXPECT_EQ (reopened->parameter (id)->getValue(), original->parameter (id)->getValue()) << id;
        EXPECT_EQ (reopened->textValue (id), original->textValue (id)) << id;
    }

    const auto fromOriginal = pluginXml (saved);
    const auto fromReopened = pluginXml (reopened->getState());
    ASSERT_NE (fromOriginal, nullptr);
    ASSERT_NE (fromReopened, nullptr);
    // The false makes attribute order count as well.
    EXPECT_TRUE (fromReopened->isEquivalentTo (fromOriginal.get(), false))
        << fromOriginal->toString().toStdString() << "\n" << fromReopened->toString().toStdString();
    // Checked against the source values too, since two states that had both dropped an attribute
    // would still match each other.
    EXPECT_EQ (fromReopened->getStringAttribute ("curvePoints"), packedFloats (points));
    EXPECT_EQ (fromReopened->getStringAttribute ("kickShape"), packedFloats (shape));
    EXPECT_TRUE (fromReopened->getBoolAttribute ("curveRounded"));
    EXPECT_EQ (fromReopened->getDoubleAttribute ("bassFundamentalHz"), 52.0);

    // The same bass and kick through both. A third instance with the same
    // parameters but none of the saved envelope or fundamental shows that what
    // the state carries is audible.
    auto parametersOnly = loadPlugin();
    ASSERT_NE (parametersOnly, nullptr);
    setAll (*parametersOnly, settings);

    const int length = (int) (2.0 * sampleRate);
    std::vector<float> bass ((size_t) length), kick ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        const double t = (double) n / sampleRate;
        // Restarts the kick every 0.5 s, giving four in the render. Each is cut at 0.25 s, after
        // 15 whole cycles of 60 Hz and with the decay near 0.002, so it ends without a click.
        const double sinceKick = std::fmod (t, 0.5);
        bass[(size_t) n] = (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 52.0 * t));
        kick[(size_t) n] = sinceKick < 0.25
                               ? (float) (0.9 * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * sinceKick)
                                          * std::exp (-sinceKick * 25.0))
                               : 0.0f;
    }
    const auto bassIn = stereo (bass);
    const auto kickIn = stereo (kick);

    Host::RenderOptions options;
    options.blockSize = blockSize;

    std::vector<juce::AudioBuffer<float>> outputs;
    // The order fixes the indices used below: 0 original, 1 reopened, 2 parameters only.
    for (auto* host : { original.get(), reopened.get(), parametersOnly.get() })
    {
        host->prepare (sampleRate, blockSize);
        outputs.push_back (host->render (bassIn, &kickIn, options));
        host->release();
    }

    // Lengths are settled first because the comparison indexes both buffers by the first one's
    // size.
    ASSERT_EQ (outputs[0].getNumSamples(), length);
    ASSERT_EQ (outputs[1].getNumSamples(), length);
    EXPECT_EQ (largestDifference (outputs[0], outputs[1]), 0.0f) << "the reopened project must sound identical";
    EXPECT_GT (largestDifference (outputs[0], outputs[2]), 0.01f) << "the envelope and fundamental must be audible";
}
