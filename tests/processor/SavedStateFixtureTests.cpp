// A project saved by the released plug-in, kept as the exact bytes a host
// stores (tests/fixtures/state-1.1.0.bin). Projects saved with that release
// must keep opening as they were saved: the same controls, the same drawn
// envelope and the same sound. A change to the saved format, or to how a saved
// state is read back, shows up here as a difference from that release.
//
// The file was written once, by the released code, with
//     LUMO_WRITE_STATE_FIXTURE=1 build/tests/lumo_tests --gtest_filter='SavedStateFixture.*'
// It is never rewritten to make this test pass: a failure means projects
// saved with that release would open differently. Fix the restore, or, where
// the difference is meant, change the expectation here and say why.

#include "ProcessorFixture.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// What the project opens with, written by hand: what it was saved with, with
// two exceptions. Auto Phase Correction is off so that the sound depends on
// the settings alone. A parameter added after that release is listed with its
// default, which is what old projects must bring it back at. And the release
// saved "Low Band" on and "Audio Curve Length" at 305 ms while neither did
// anything: it ducked the whole bass under a 420 ms envelope. Those two open
// at what the project played, off and 420, or the project would sound
// different from the day it was saved. (The grid's own settings open as saved:
// they act only with the grid trigger, which an old project never has.)
struct Setting
{
    const char* id;
    float value;
};
const Setting savedSettings[] = {
    { "shift", -4.25f },     { "frequency", 72.0f },   { "depth", 14.5f },     { "threshold", -22.5f },
    { "attack", 2.5f },      { "release", 185.0f },    { "invert", 1.0f },     { "rotation", 118.5f },
    { "follow", 0.0f },      { "mix", 71.5f },         { "lowBand", 0.0f },    { "rate", 2.0f },
    { "timing", 23.5f },     { "length", 420.0f },     { "gridOffset", 2.0f }, { "followMode", 1.0f },
    { "lookahead", 1.0f },   { "post", 1.0f },         { "snap", 1.0f },       { "showKick", 0.0f },
    { "showIn", 0.0f },      { "showOut", 1.0f },
    { "trigger", 0.0f }, // saved before the grid trigger existed: the kick starts the envelope
};

const CurvePoint drawnPoints[] = {
    { 0.0f, 0.95f, 0.5f }, { 0.0625f, 1.0f, -0.625f }, { 0.25f, 0.5f, 0.75f },
    { 0.5f, 0.625f, -0.25f }, { 0.75f, 0.125f, 1.0f }, { 1.0f, 0.0f, 0.0f },
};

constexpr float savedFundamentalHz = 58.5f;
const ScopeSettings savedView { 2.5f, 1.75f, 0.75f, false };

EnvelopeCurve drawnCurve()
{
    EnvelopeCurve c;
    for (const auto& p : drawnPoints)
        c.points[(size_t) c.pointCount++] = p;
    c.rounded = true;
    c.active = true;
    c.rebuildShape();
    return c;
}

// The same project made by hand, as a user would set it up: controls, drawing.
void configureDirectly (Processor& p)
{
    for (const auto& s : savedSettings)
        setParam (p, s.id, s.value);
    p.setCurve (drawnCurve());
    p.fundamentalTrack().restartFrom (p.captureRing().writePos(), savedFundamentalHz);
    p.setScopeSettings (savedView);
}

juce::File fixtureFile()
{
    return juce::File (juce::String (LUMO_STATE_FIXTURE));
}

bool writingFixture()
{
    const char* flag = std::getenv ("LUMO_WRITE_STATE_FIXTURE");
    return flag != nullptr && std::string (flag) == "1";
}

juce::MemoryBlock loadFixture()
{
    juce::MemoryBlock bytes;

    if (writingFixture())
    {
        Processor source;
        configureDirectly (source);
        source.getStateInformation (bytes);
        fixtureFile().getParentDirectory().createDirectory();
        if (! fixtureFile().replaceWithData (bytes.getData(), bytes.getSize()))
            ADD_FAILURE() << "could not write " << fixtureFile().getFullPathName();
        bytes.reset();
    }

    if (! fixtureFile().loadFileAsData (bytes))
        ADD_FAILURE() << "no saved state at " << fixtureFile().getFullPathName();
    return bytes;
}

void restore (Processor& p, const juce::MemoryBlock& bytes)
{
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

// A bass line under a kick on every beat at 120 bpm, a few seconds of it.
struct Material
{
    Signals::Signal bass, kick;

    Material()
    {
        const int length = (int) (rate * 4.0);
        bass = Signals::sine (rate, length, savedFundamentalHz, 0.45f, 0.9);
        const auto upper = Signals::sine (rate, length, 2.0 * savedFundamentalHz, 0.12f, 0.3);
        for (size_t n = 0; n < bass.size(); ++n)
            bass[n] += upper[n];
        kick = Signals::kickTrain (rate, length, 1200, (int) (rate * 0.5), 8, 0.85f, 55.0, 60.0, 300.0);
    }
};

std::vector<float> render (Processor& p, const Material& m)
{
    p.prepareToPlay (rate, blockSize);
    stopAnalysis (p);

    BlockDriver driver (p, rate);
    driver.bass = [&m] (int64_t n) { return m.bass[(size_t) n]; };
    driver.kick = [&m] (int64_t n) { return m.kick[(size_t) n]; };
    driver.run ((int64_t) m.bass.size(), blockSize);

    p.releaseResources();
    return driver.outputLeft;
}

size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
        if (std::memcmp (&a[n], &b[n], sizeof (float)) != 0)
            return n;
    return a.size() == b.size() ? a.size() : std::min (a.size(), b.size());
}
} // namespace

TEST (SavedStateFixture, OpensWithTheControlsTheEnvelopeAndTheSoundItWasSavedWith)
{
    const auto bytes = loadFixture();
    ASSERT_GT (bytes.getSize(), 0u);

    Processor restored;
    restore (restored, bytes);
    ASSERT_EQ (restored.analysisEpochs().stateGeneration(), 1) << "the saved state was refused";

    // Every control at the value it was saved with.
    for (auto* param : restored.AudioProcessor::getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->paramID;
        const auto* setting = std::find_if (std::begin (savedSettings), std::end (savedSettings),
                                            [&] (const Setting& s) { return id == s.id; });
        ASSERT_NE (setting, std::end (savedSettings)) << id << " is missing from the table of saved values";
        EXPECT_EQ (getParam (restored, setting->id), setting->value) << id;
    }

    // The envelope exactly as drawn, and the table it plays.
    const auto expected = drawnCurve();
    const auto curve = restored.getCurve();
    ASSERT_EQ (curve.pointCount, (int) std::size (drawnPoints));
    for (size_t i = 0; i < std::size (drawnPoints); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (curve.points[i].time, drawnPoints[i].time);
        EXPECT_EQ (curve.points[i].depth, drawnPoints[i].depth);
        EXPECT_EQ (curve.points[i].bend, drawnPoints[i].bend);
    }
    EXPECT_TRUE (curve.rounded);
    EXPECT_TRUE (curve.active);
    EXPECT_FALSE (curve.onGrid);
    EXPECT_EQ (std::memcmp (curve.shape.data(), expected.shape.data(), sizeof (curve.shape)), 0)
        << "the restored envelope plays a different table from the drawn one";

    EXPECT_EQ (restored.bassFundamentalHz.load(), savedFundamentalHz);
    const auto view = restored.getScopeSettings();
    EXPECT_EQ (view.timeZoom, savedView.timeZoom);
    EXPECT_EQ (view.heightZoom, savedView.heightZoom);
    EXPECT_EQ (view.bassZoom, savedView.bassZoom);
    EXPECT_EQ (view.kickSync, savedView.kickSync);

    // The sound: the opened project against the same project set up by hand,
    // sample for sample, and both unlike a fresh plug-in so that the
    // comparison has something to lose.
    const Material material;
    Processor byHand;
    configureDirectly (byHand);
    for (const auto& s : savedSettings)
        ASSERT_EQ (getParam (byHand, s.id), s.value) << s.id << " is not a value the control can hold";

    Processor fresh;
    const auto fromState = render (restored, material);
    const auto fromHand = render (byHand, material);
    const auto untouched = render (fresh, material);

    ASSERT_EQ (fromState.size(), material.bass.size());
    EXPECT_EQ (firstDifference (fromState, fromHand), fromState.size()) << "first differing sample";
    EXPECT_LT (firstDifference (fromState, untouched), fromState.size()) << "the saved settings changed nothing audible";
}

// That release had a window of one size; its projects open at 100 %, even in
// a plug-in whose window was larger.
TEST (SavedStateFixture, OpensTheWindowAt100Percent)
{
    const auto bytes = loadFixture();
    ASSERT_GT (bytes.getSize(), 0u);

    Processor restored;
    restored.setWindowScale (1.5);
    restore (restored, bytes);
    ASSERT_EQ (restored.analysisEpochs().stateGeneration(), 1) << "the saved state was refused";

    EXPECT_EQ (restored.getWindowScale(), 1.0);
    std::unique_ptr<juce::AudioProcessorEditor> editor (restored.createEditor());
    EXPECT_EQ (editor->getWidth(), 1148);
    EXPECT_EQ (editor->getHeight(), 965);
}
