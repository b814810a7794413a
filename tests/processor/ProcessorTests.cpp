/*
 * Drives the processor directly, with no host and no audio played, and checks what it reports and
 * how its parameters turn into engine settings. Each test builds its own processor, so nothing
 * carries over between tests. State that would normally come from the audio or analysis thread,
 * such as a correction in force, a tracked pitch or a capture position, is put in place through
 * the processor's own exchange objects. The tests that prepare the processor start its analysis
 * thread and release it again at the end. Where one call should cause one change, counters are
 * read just before it and compared afterwards.
 */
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
    // Both branches are int members, so the conditional yields the member itself and the increment
    // lands in the chosen counter.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace

TEST (Processor, PrepareSetsCaptureRateDecimationAndLatency)
{
    // The decimation is the whole number that brings the capture rate nearest 4 kHz, but at least
    // 1: 22050 / 4000 = 5.5 gives 6 and 3675 Hz, while 2000 Hz is kept as it is. The latency is 12
    // ms rounded up: 44100 * 0.012 = 529.2 gives 530.
    const RateCase cases[] = {
        { 44100.0, 11, 4009.0908f, 530 },
        { 48000.0, 12, 4000.0f, 576 },
        { 22050.0, 6, 3675.0f, 265 },
        { 96000.0, 24, 4000.0f, 1152 },
        { 2000.0, 1, 2000.0f, 24 },
    };

    // One processor goes through all the rates without a release in between, so each prepare has
    // to replace what the last one set.
    Processor p;
    for (const auto& c : cases)
    {
        p.prepareToPlay (c.sampleRate, 512);
        EXPECT_EQ (p.captureRing().getDecimation(), c.decimation) << c.sampleRate;
        EXPECT_FLOAT_EQ (p.captureRing().rate(), c.captureRate) << c.sampleRate;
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
    // There is a single program, so choosing another index or renaming it has no effect.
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
    // Main input and output must match and be mono or stereo. The kick bus is judged apart from
    // them and may be mono, stereo or disabled, so a mono kick beside a stereo bass is accepted.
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
        // The order matters: the first input bus is the bass and the second the kick.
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

    // The middle of the knob is not the middle of the range: these ranges are skewed to give the
    // low values more travel.
    EXPECT_NEAR (plainAt ("frequency", 0.5f), 74.0f, 0.5f);
    EXPECT_NEAR (plainAt ("attack", 0.5f), 5.39f, 0.1f);
    EXPECT_NEAR (plainAt ("release", 0.5f), 123.0f, 0.5f);
    EXPECT_NEAR (p.parameters.getParameterRange ("frequency").convertTo0to1 (55.0f), 0.313f, 0.001f);

    // Each value lies between two legal steps and must land on the nearer one: 0.01 for shift, 0.1
    // for rotation and 1 for the others.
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
    // These are defaults, as nothing above has touched the switches.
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

    // Follow and lookahead both change below, yet the epoch may move only once for the pair.
    const int epoch = p.analysisEpochs().epoch();
    setParam (p, "follow", 1.0f);
    EXPECT_EQ (getParam (p, "lookahead"), 1.0f);
    EXPECT_EQ (lookaheadHost.begins, 1);
    EXPECT_EQ (lookaheadHost.ends, 1);
    // Here the raise happens within the call itself, so no latch is left waiting for the message
    // thread.
    EXPECT_FALSE (p.isLookaheadLatched());
    EXPECT_EQ (p.analysisEpochs().epoch(), epoch + 1);

    // Off again by hand: honoured, and switching follow off and on raises it once more.
    setParam (p, "lookahead", 0.0f);
    setParam (p, "follow", 0.0f);
    EXPECT_EQ (getParam (p, "lookahead"), 0.0f);

    setParam (p, "lookahead", 1.0f);
    // Read after lookahead was set by hand, so that only gestures caused by follow are counted.
    const int gesturesBefore = lookaheadHost.begins;
    setParam (p, "follow", 1.0f);
    EXPECT_EQ (lookaheadHost.begins, gesturesBefore) << "lookahead already on: left alone";

    // The recorder is declared after the processor and so is destroyed first; the parameter must
    // not keep a pointer to it.
    lookahead->removeListener (&lookaheadHost);
}

TEST (Processor, FollowFromAnotherThreadLatchesAndRaisesLater)
{
    Processor p;
    // Waits up to 200 * 5 ms = 1 s for the other thread's change to show, and goes on as soon as
    // it does.
    juce::Thread::launch ([&] { setParam (p, "follow", 1.0f); });
    // Until the message loop runs, the latch stands in for the parameter.
    for (int i = 0; i < 200 && getParam (p, "follow") < 0.5f; ++i)
        juce::Thread::sleep (5);
    EXPECT_TRUE (p.isLookaheadLatched() || getParam (p, "lookahead") == 1.0f);
    EXPECT_TRUE (p.makeEngineSettings().lookahead);

    // The message thread delivers the deferred raise.
    p.handleUpdateNowIfNeeded();
    // Runs a pending update on the spot, so the test needs no message loop; with nothing pending
    // it does nothing.
    EXPECT_EQ (getParam (p, "lookahead"), 1.0f);
    EXPECT_FALSE (p.isLookaheadLatched());
}

TEST (Processor, PreparingTwiceLeavesOneRunningAnalysisThread)
{
    Processor p;
    EXPECT_FALSE (p.analysisWorker().isRunning());
    p.prepareToPlay (48000.0, 512);
    // A second prepare with no release before it must leave the thread running, and the single
    // release below must still be enough to stop it.
    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (p.analysisWorker().isRunning());
    p.releaseResources();
    EXPECT_FALSE (p.analysisWorker().isRunning());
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
    // The parameter is in percent, the engine takes a fraction: 25 becomes 0.25.
    EXPECT_FLOAT_EQ (s.mix, 0.25f);
    EXPECT_TRUE (s.invert);
    EXPECT_FLOAT_EQ (s.curveSeconds, 0.42f);
    EXPECT_FLOAT_EQ (p.focusFrequency(), 70.0f);

    putCorrectionInForce (p, { -2.0f, 120.0f }, 48.0f);
    s = p.makeEngineSettings();
    EXPECT_FLOAT_EQ (s.shiftMs, 3.5f) << "the automatic correction only counts with follow on";

    setParam (p, "follow", 1.0f);
    // With follow on, shift, rotation and focus all come from the correction, while the parameters
    // keep their own values underneath.
    s = p.makeEngineSettings();
    EXPECT_FLOAT_EQ (s.shiftMs, -2.0f);
    EXPECT_FLOAT_EQ (s.rotationDeg, 120.0f);
    EXPECT_FLOAT_EQ (s.focusHz, 48.0f);
    EXPECT_FLOAT_EQ (p.focusFrequency(), 48.0f);

    // A tracked fundamental outranks the correction's focus: 82.4 Hz replaces 48 Hz, which had
    // itself replaced the parameter's 70 Hz.
    p.fundamentalTrack().restartFrom (0, 82.4f);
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

    // Values that are not finite fall back to 1 and are not clamped: infinity gives a height zoom
    // of 1, where the finite 8 above gave the limit of 4.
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

    takeCurveAsTheAudioThread (p);
    p.activateCurve();
    const auto c = p.getCurve();
    EXPECT_TRUE (c.active);
    ASSERT_EQ (c.pointCount, 3);
    EXPECT_FLOAT_EQ (c.points[1].time, 0.61f);
    // The default shape runs from 1 at the start down to 0 at index 255.
    EXPECT_FLOAT_EQ (c.shape[0], 1.0f);
    EXPECT_FLOAT_EQ (c.shape[255], 0.0f);
    EXPECT_TRUE (p.curveExchange().isDirty());
    EXPECT_FLOAT_EQ (getParam (p, "depth"), 9.0f);
    EXPECT_EQ (depthHost.begins, 1);

    // A depth the user chose stays.
    Processor q;
    // A fresh processor is needed, since the curve of the first one is already active.
    setParam (q, "depth", 3.0f);
    q.activateCurve();
    EXPECT_FLOAT_EQ (getParam (q, "depth"), 3.0f);

    p.parameters.getParameter ("depth")->removeListener (&depthHost);
}

TEST (Processor, RedetectRestartsPitchSearchFromTheWritePosition)
{
    Processor p;
    // Moves the write position without any audio, so that the search start below can only match if
    // it was taken from there.
    CaptureWriter (p.captureRing()).publish (1234);
    p.fundamentalTrack().restartFrom (0, 55.0f);
    // Both counters are read after the setup, because the restart above may itself have moved the
    // generation.
    const int generation = p.fundamentalTrack().generation();
    const int epoch = p.analysisEpochs().epoch();

    p.requestPitchRedetect();
    EXPECT_EQ (p.fundamentalTrack().searchStart(), 1234u);
    EXPECT_EQ (p.fundamentalTrack().generation(), generation + 1);
    // Zero stands for no pitch, so the 55 Hz set above must not outlive the request.
    EXPECT_EQ (p.bassFundamentalHz.load(), 0.0f);
    EXPECT_EQ (p.analysisEpochs().epoch(), epoch + 1);
}

