#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
struct RateCase
{
    double sampleRate;
    int decimation;
    float captureRate;
    int latency;
};

// Counts the gestures and value changes a host would see.
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0, changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace

TEST (Processor, PrepareSetsCaptureRateDecimationAndLatency)
{
    const RateCase cases[] = {
        { 44100.0, 11, 4009.0908f, 530 },
        { 48000.0, 12, 4000.0f, 576 },
        { 22050.0, 6, 3675.0f, 265 },
        { 96000.0, 24, 4000.0f, 1152 },
        { 2000.0, 1, 2000.0f, 24 },
    };

    Processor p;
    for (const auto& c : cases)
    {
        p.prepareToPlay (c.sampleRate, 512);
        EXPECT_EQ (p.decimation, c.decimation) << c.sampleRate;
        EXPECT_FLOAT_EQ (p.captureRate.load(), c.captureRate) << c.sampleRate;
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.sampleRate;
    }
    p.releaseResources();
}

TEST (Processor, IdentityAndPrograms)
{
    Processor p;
    EXPECT_EQ (p.getName(), "Lumo Vell");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.025);
    EXPECT_EQ (p.getNumPrograms(), 1);
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.changeProgramName (0, "renamed");
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Bass");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Bass");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Kick");
    for (auto* bus : { p.getBus (true, 0), p.getBus (false, 0), p.getBus (true, 1) })
    {
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }
}

TEST (Processor, BusLayoutRules)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out, kick;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::stereo(), Set::mono(), Set::stereo(), false },
        { Set::mono(), Set::stereo(), Set::stereo(), false },
        { Set::stereo(), Set::stereo(), Set::discreteChannels (3), false },
        { Set::createLCR(), Set::createLCR(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), Set::stereo(), false },
    };

    Processor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.kick);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.kick.getDescription();
    }

    juce::AudioProcessor::BusesLayout noSidechain;
    noSidechain.inputBuses.add (Set::stereo());
    noSidechain.outputBuses.add (Set::stereo());
    // A host that offers no sidechain bus at all is the same as a disabled one.
    EXPECT_TRUE (p.isBusesLayoutSupported (noSidechain));
}

TEST (Processor, ParameterRangesSnapAndSkew)
{
    Processor p;
    auto plainAt = [&] (const char* id, float normalised) {
        return p.parameters.getParameterRange (id).convertFrom0to1 (normalised);
    };
    auto snapped = [&] (const char* id, float plain) {
        return p.parameters.getParameterRange (id).snapToLegalValue (plain);
    };

    EXPECT_NEAR (plainAt ("frequency", 0.5f), 74.0f, 0.5f);
    EXPECT_NEAR (plainAt ("attack", 0.5f), 5.39f, 0.1f);
    EXPECT_NEAR (plainAt ("release", 0.5f), 123.0f, 0.5f);
    EXPECT_NEAR (p.parameters.getParameterRange ("frequency").convertTo0to1 (55.0f), 0.313f, 0.001f);

    EXPECT_FLOAT_EQ (snapped ("shift", 1.2345f), 1.23f);
    EXPECT_FLOAT_EQ (snapped ("rotation", 45.06f), 45.1f);
    EXPECT_FLOAT_EQ (snapped ("release", 110.4f), 110.0f);
    EXPECT_FLOAT_EQ (snapped ("length", 99.6f), 100.0f);
    EXPECT_FLOAT_EQ (snapped ("frequency", 60.6f), 61.0f);

    auto* rate = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("rate"));
    ASSERT_NE (rate, nullptr);
    rate->setValueNotifyingHost (1.0f);
    EXPECT_EQ (rate->getCurrentChoiceName(), "1/16");
    rate->setValueNotifyingHost (0.0f);
    EXPECT_EQ (rate->getCurrentChoiceName(), "1/2");

    struct Switch
    {
        const char* id;
        bool on;
    };
    for (auto [id, on] : { Switch { "lookahead", false }, Switch { "post", false }, Switch { "snap", false },
                           Switch { "showKick", true }, Switch { "showIn", true }, Switch { "showOut", true } })
        EXPECT_EQ (getParam (p, id) >= 0.5f, on) << id;
}

TEST (Processor, FollowRaisesLookaheadAsOneGestureOnlyWhenOff)
{
    Processor p;
    GestureRecorder lookaheadHost;
    auto* lookahead = p.parameters.getParameter ("lookahead");
    lookahead->addListener (&lookaheadHost);

    const int epoch = p.analysisEpoch.load();
    setParam (p, "follow", 1.0f);
    EXPECT_EQ (getParam (p, "lookahead"), 1.0f);
    EXPECT_EQ (lookaheadHost.begins, 1);
    EXPECT_EQ (lookaheadHost.ends, 1);
    EXPECT_FALSE (p.lookaheadLatch.load());
    EXPECT_EQ (p.analysisEpoch.load(), epoch + 1);

    // Off again by hand: honoured, and switching follow off and on raises it once more.
    setParam (p, "lookahead", 0.0f);
    setParam (p, "follow", 0.0f);
    EXPECT_EQ (getParam (p, "lookahead"), 0.0f);

    setParam (p, "lookahead", 1.0f);
    const int gesturesBefore = lookaheadHost.begins;
    setParam (p, "follow", 1.0f);
    EXPECT_EQ (lookaheadHost.begins, gesturesBefore) << "lookahead already on: left alone";

    lookahead->removeListener (&lookaheadHost);
}

TEST (Processor, FollowFromAnotherThreadLatchesAndRaisesLater)
{
    Processor p;
    juce::Thread::launch ([&] { setParam (p, "follow", 1.0f); });
    // Until the message loop runs, the latch stands in for the parameter.
    for (int i = 0; i < 200 && getParam (p, "follow") < 0.5f; ++i)
        juce::Thread::sleep (5);
    EXPECT_TRUE (p.lookaheadLatch.load() || getParam (p, "lookahead") == 1.0f);
    EXPECT_TRUE (p.makeEngineSettings().lookahead);

    // The message thread delivers the deferred raise.
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (getParam (p, "lookahead"), 1.0f);
    EXPECT_FALSE (p.lookaheadLatch.load());
}

TEST (Processor, PreparingTwiceLeavesOneRunningAnalysisThread)
{
    Processor p;
    EXPECT_FALSE (p.isThreadRunning());
    p.prepareToPlay (48000.0, 512);
    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (p.isThreadRunning());
    p.releaseResources();
    EXPECT_FALSE (p.isThreadRunning());
}

TEST (Processor, EngineSettingsFollowTheParametersUntilACorrectionIsInForce)
{
    Processor p;
    setParam (p, "shift", 3.5f);
    setParam (p, "rotation", 40.0f);
    setParam (p, "frequency", 70.0f);
    setParam (p, "mix", 25.0f);
    setParam (p, "invert", 1.0f);

    auto s = p.makeEngineSettings();
    EXPECT_FLOAT_EQ (s.shiftMs, 3.5f);
    EXPECT_FLOAT_EQ (s.rotationDeg, 40.0f);
    EXPECT_FLOAT_EQ (s.focusHz, 70.0f);
    EXPECT_FLOAT_EQ (s.mix, 0.25f);
    EXPECT_TRUE (s.invert);
    EXPECT_FLOAT_EQ (s.curveSeconds, 0.42f);
    EXPECT_FLOAT_EQ (p.focusFrequency(), 70.0f);

    p.applied.shiftMs = -2.0f;
    p.applied.rotationDeg = 120.0f;
    p.applied.focusHz = 48.0f;
    p.autoApplied = true;
    s = p.makeEngineSettings();
    EXPECT_FLOAT_EQ (s.shiftMs, 3.5f) << "the automatic correction only counts with follow on";

    setParam (p, "follow", 1.0f);
    s = p.makeEngineSettings();
    EXPECT_FLOAT_EQ (s.shiftMs, -2.0f);
    EXPECT_FLOAT_EQ (s.rotationDeg, 120.0f);
    EXPECT_FLOAT_EQ (s.focusHz, 48.0f);
    EXPECT_FLOAT_EQ (p.focusFrequency(), 48.0f);

    p.bassFundamentalHz = 82.4f;
    EXPECT_FLOAT_EQ (p.makeEngineSettings().focusHz, 82.4f);
    EXPECT_FLOAT_EQ (p.focusFrequency(), 82.4f);
}

TEST (Processor, ScopeSettingsAreClamped)
{
    Processor p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    p.setScopeSettings ({ 0.1f, 8.0f, 0.2f, false });
    auto s = p.getScopeSettings();
    EXPECT_FLOAT_EQ (s.timeZoom, 0.25f);
    EXPECT_FLOAT_EQ (s.heightZoom, 4.0f);
    EXPECT_FLOAT_EQ (s.bassZoom, 0.5f);
    EXPECT_FALSE (s.kickSync);

    p.setScopeSettings ({ nan, inf, -inf, true });
    s = p.getScopeSettings();
    EXPECT_FLOAT_EQ (s.timeZoom, 1.0f);
    EXPECT_FLOAT_EQ (s.heightZoom, 1.0f);
    EXPECT_FLOAT_EQ (s.bassZoom, 1.0f);
    EXPECT_TRUE (s.kickSync);
}

TEST (Processor, ActivatingAnEmptyCurveGivesTheDefaultDuckAndAnAudibleDepth)
{
    Processor p;
    GestureRecorder depthHost;
    p.parameters.getParameter ("depth")->addListener (&depthHost);

    p.curveDirty = false;
    p.activateCurve();
    const auto c = p.getCurve();
    EXPECT_TRUE (c.active);
    ASSERT_EQ (c.pointCount, 3);
    EXPECT_FLOAT_EQ (c.points[1].time, 0.61f);
    EXPECT_FLOAT_EQ (c.shape[0], 1.0f);
    EXPECT_FLOAT_EQ (c.shape[255], 0.0f);
    EXPECT_TRUE (p.curveDirty.load());
    EXPECT_FLOAT_EQ (getParam (p, "depth"), 9.0f);
    EXPECT_EQ (depthHost.begins, 1);

    // A depth the user chose stays.
    Processor q;
    setParam (q, "depth", 3.0f);
    q.activateCurve();
    EXPECT_FLOAT_EQ (getParam (q, "depth"), 3.0f);

    p.parameters.getParameter ("depth")->removeListener (&depthHost);
}

TEST (Processor, RedetectRestartsPitchSearchFromTheWritePosition)
{
    Processor p;
    p.captureWritePos = 1234;
    p.bassFundamentalHz = 55.0f;
    const int generation = p.pitchGeneration.load();
    const int epoch = p.analysisEpoch.load();

    p.requestPitchRedetect();
    EXPECT_EQ (p.pitchSearchStart.load(), 1234u);
    EXPECT_EQ (p.pitchGeneration.load(), generation + 1);
    EXPECT_EQ (p.bassFundamentalHz.load(), 0.0f);
    EXPECT_EQ (p.analysisEpoch.load(), epoch + 1);
}

TEST (Processor, CaptureReadOutsRespectTheGuardBand)
{
    Processor p;
    for (int i = 0; i < captureRingSize; ++i)
        p.captureRing[(size_t) i].bassDry = (float) i;

    CaptureStatus status;
    status.writePos = 20000;
    std::vector<ScopeSample> frames;

    // Too old a start is pulled forward to the oldest trusted frame; the end never passes the writer.
    const auto start = p.copyCapture (status, 0, 30000, frames);
    EXPECT_EQ (start, 20000u - 15360u);
    ASSERT_EQ (frames.size(), 15360u);
    EXPECT_EQ (frames.front().bassDry, (float) ((20000 - 15360) % captureRingSize));
    EXPECT_EQ (frames.back().bassDry, (float) (19999 % captureRingSize));

    // Onsets: the newest one old enough wins, with its fractional position.
    p.kickOnsetHistory[0] = (uint64_t) 19000 * 65536 + 32768;
    p.kickOnsetHistory[1] = (uint64_t) 19900 * 65536;
    p.kickOnsetHistory[2] = (uint64_t) 1000 * 65536;
    double precise = 0.0;
    EXPECT_EQ (p.findOnsetBefore (status, 200, precise), 19000);
    EXPECT_DOUBLE_EQ (precise, 18999.5);
    EXPECT_EQ (p.findOnsetBefore (status, 50, precise), 19900);
    EXPECT_EQ (p.findOnsetBefore (status, 20001, precise), -1);
    EXPECT_EQ (precise, -1.0);

    // The last kick window comes with its pre-roll, zeros before position 0.
    p.captureRate = 4000.0f;
    p.captureWritePos = 1000;
    p.lastKickWindowLength = 400;
    p.lastKickWindowStart = 100;
    EXPECT_EQ (p.copyLastKickWindow (frames), 128);
    ASSERT_EQ (frames.size(), 528u);
    EXPECT_EQ (frames[0].curvePhase, -1.0f);
    EXPECT_EQ (frames[0].bassDry, 0.0f);
    EXPECT_EQ (frames[128].bassDry, 100.0f);

    p.lastKickWindowStart = 700; // not complete yet
    EXPECT_EQ (p.copyLastKickWindow (frames), -1);
    EXPECT_EQ (frames.size(), 528u) << "a refused copy leaves the frames alone";
}
