#include "Processor.h"

#include "JuceCompat.h"
#include "ParameterLayout.h"
#include "editor/Editor.h"
#include "engine/CurveFile.h"
#include "engine/DspMath.h"

#include <cmath>

namespace Quillon
{
namespace
{
constexpr uint64_t noPosition = ~uint64_t (0);

float sanitiseZoom (float value, float lo, float hi) noexcept
{
    if (! std::isfinite (value))
        return 1.0f;
    return clampValue (value, lo, hi);
}

// MessageManager::existsAndIsCurrentThread takes a mutex, and this is asked on
// the audio thread; reading the recorded thread id is enough here.
bool isMessageThread() noexcept
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}
} // namespace

Processor::Processor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Bass", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Bass", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Kick", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Lumo Vell phase analysis"),
      parameters (*this, nullptr, "QuillonState", createParameterLayout())
{
    // The ring is the one big allocation; everything the audio thread touches
    // later is already in place.
    captureRing.reset (new CaptureSlot[captureRingSize]);
    for (auto& h : kickOnsetHistory)
        h.store (noPosition);

    curve = EnvelopeCurve {};
    curveDirty = true;

    shiftParam = parameters.getRawParameterValue ("shift");
    frequencyParam = parameters.getRawParameterValue ("frequency");
    depthParam = parameters.getRawParameterValue ("depth");
    thresholdParam = parameters.getRawParameterValue ("threshold");
    attackParam = parameters.getRawParameterValue ("attack");
    releaseParam = parameters.getRawParameterValue ("release");
    invertParam = parameters.getRawParameterValue ("invert");
    rotationParam = parameters.getRawParameterValue ("rotation");
    followParam = parameters.getRawParameterValue ("follow");
    mixParam = parameters.getRawParameterValue ("mix");
    followModeParam = parameters.getRawParameterValue ("followMode");
    lookaheadParam = parameters.getRawParameterValue ("lookahead");

    parameters.addParameterListener ("follow", this);
    parameters.addParameterListener ("lookahead", this);

    suppressParamListener = true;
    primeParameterListeners (*this);
    suppressParamListener = false;
}

Processor::~Processor()
{
    parameters.removeParameterListener ("follow", this);
    parameters.removeParameterListener ("lookahead", this);
    stopAnalysisThread();
    // After the thread: it may have been about to hand a lookahead raise over.
    cancelPendingUpdate();
    captureRing.reset();
}

//==============================================================================
void Processor::stopAnalysisThread()
{
    signalThreadShouldExit();
    wakeAnalysis();
    stopThread (-1);
    forwardLookaheadRaise();
}

// The lookahead raise asked for off the message thread travels through the
// analysis thread, because posting a message to the message thread takes a
// lock and may call the system, which the audio thread must never do.
void Processor::forwardLookaheadRaise()
{
    if (lookaheadRaiseWanted.exchange (false))
        triggerAsyncUpdate();
}

void Processor::prepareToPlay (double sampleRate, int)
{
    stopAnalysisThread();

    beatCheckRequest = -1;
    kickWindowRequestStart = -1;
    autoApplied = false;
    measurementValid = false;

    {
        const juce::SpinLock::ScopedLockType lock (correctionLock);
        pending.valid = false;
        pending.manual = false;
        applied.appliedAt = 0;
    }

    engine.prepare (sampleRate, makeEngineSettings());

    EnvelopeCurve installed;
    {
        const juce::SpinLock::ScopedLockType lock (curveLock);
        installed = curve;
    }
    engine.installCurve (installed);

    setLatencySamples (engine.getLatency());

    decimation = juce::jmax (1, (int) std::round (sampleRate / 4000.0));
    captureRate = (float) (sampleRate / (double) decimation);

    resetBlockBookkeeping (sampleRate);

    startThread();
}

void Processor::resetBlockBookkeeping (double sampleRate) noexcept
{
    frameCounter = 0;
    nextFollowCheck = noPosition;
    envelopePosition = -1.0f;
    decimationPhase = 0;
    kickMeterState = 0.0f;
    kickMeterDecay = (float) std::exp (-1.0 / (sampleRate * 0.18));
    slotKickPeak = 0.0f;
    kickWindowStart = -1;
    intervalStart = -1;
    kickActiveStart = -1;
    kickLastLoud = 0;
    kickOnsetLevel = 0.0f;
    lastKickWindowStart = -1;
    lastKickWindowLength = 0;
    lastKickOnset = -1;
    kickOnsetHistoryNext = 0;
    for (auto& h : kickOnsetHistory)
        h.store (noPosition);
    kickDurationMs = 0.0f;
    kickIntervalEnd = 0;
    captureWritePos = 0;
    nextPitchPoll = 0;
    pitchSearchStart = 0;
    meterKickLevel = 0.0f;
    meterGainReductionDb = 0.0f;
}

void Processor::releaseResources()
{
    stopAnalysisThread();
}

void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Envelopes and filter memories decay into denormals during silence.
    const juce::ScopedNoDenormals noDenormals;
    renderBlock (buffer, false);
}

void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    renderBlock (buffer, true);
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);

    if (mainIn != mainOut || (mainIn != mono && mainIn != stereo))
        return false;

    const auto kick = layouts.inputBuses.size() > 1 ? layouts.inputBuses.getReference (1) : juce::AudioChannelSet();
    return kick.isDisabled() || kick == mono || kick == stereo;
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new Editor (*this);
}

//==============================================================================
void Processor::parameterChanged (const juce::String& parameterId, float newValue)
{
    if (suppressParamListener)
        return;

    if (parameterId == "lookahead")
    {
        lookaheadLatch = false;
        return;
    }

    ++analysisEpoch;

    // Auto correction measures ahead of the kick, so switching it on brings
    // lookahead with it: at once for the audio path through the latch, and in
    // the host's automation as soon as we are on the message thread.
    if (newValue >= 0.5f && ! lookaheadLatch && lookaheadParam->load() < 0.5f)
    {
        lookaheadLatch = true;

        if (isMessageThread())
            raiseLookaheadIfLatched();
        else if (isThreadRunning())
        {
            lookaheadRaiseWanted = true;
            wakeAnalysis();
        }
        else
            triggerAsyncUpdate(); // not playing, so not the audio thread
    }
}

void Processor::handleAsyncUpdate()
{
    if (suppressParamListener)
        return;

    raiseLookaheadIfLatched();
}

void Processor::raiseLookaheadIfLatched()
{
    if (! lookaheadLatch || suppressParamListener)
        return;

    setParameterAsGesture ("lookahead", 1.0f);
    lookaheadLatch = false;
}

void Processor::setParameterAsGesture (const char* id, float plainValue)
{
    if (auto* p = parameters.getParameter (id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        p->endChangeGesture();
    }
}

//==============================================================================
CaptureStatus Processor::getCaptureStatus() const noexcept
{
    CaptureStatus status;
    status.writePos = captureWritePos.load();
    const auto onset = lastKickOnset.load();
    status.lastOnset = (onset >= 0 && (uint64_t) onset < status.writePos) ? onset : -1;
    status.captureRate = captureRate.load();
    status.kickDurationMs = kickDurationMs.load();
    return status;
}

uint64_t Processor::copyCapture (const CaptureStatus& status, uint64_t start, uint64_t end,
                                 std::vector<ScopeSample>& frames) const
{
    const uint64_t writePos = status.writePos;
    const uint64_t oldest = writePos > (uint64_t) captureReadSpan ? writePos - (uint64_t) captureReadSpan : 0;

    start = juce::jlimit (oldest, writePos, start);
    end = juce::jlimit (start, writePos, end);

    frames.resize ((size_t) (end - start));
    for (uint64_t p = start; p < end; ++p)
    {
        const auto& slot = captureRing[(size_t) (p % captureRingSize)];
        frames[(size_t) (p - start)] = { slot.kickAligned, slot.bassDry, slot.bassAligned, slot.bassOut, slot.curvePhase };
    }
    return start;
}

int Processor::copyLastKickWindow (std::vector<ScopeSample>& frames) const
{
    const int64_t start = lastKickWindowStart.load();
    const int32_t length = lastKickWindowLength.load();
    const uint64_t writePos = captureWritePos.load();
    const int preRoll = (int) (captureRate.load() * 0.032f);

    if (start < 0 || length <= 0)
        return -1;
    if ((uint64_t) start + (uint64_t) length > writePos)
        return -1;
    if (writePos - (uint64_t) start > (uint64_t) (captureReadSpan - preRoll))
        return -1;

    frames.resize ((size_t) (preRoll + length));
    for (int i = 0; i < preRoll + length; ++i)
    {
        const int64_t p = start - preRoll + i;
        if (p < 0)
        {
            frames[(size_t) i] = ScopeSample {};
            continue;
        }
        const auto& slot = captureRing[(size_t) (p % captureRingSize)];
        frames[(size_t) i] = { slot.kickAligned, slot.bassDry, slot.bassAligned, slot.bassOut, slot.curvePhase };
    }
    return preRoll;
}

int64_t Processor::findOnsetBefore (const CaptureStatus& status, uint64_t minAge, double& precise) const noexcept
{
    precise = -1.0;
    const uint64_t writePos = status.writePos;
    if (writePos < minAge)
        return -1;

    const uint64_t newest = writePos - minAge;
    const uint64_t oldest = writePos > (uint64_t) captureReadSpan ? writePos - (uint64_t) captureReadSpan : 0;

    int64_t best = -1;
    for (const auto& h : kickOnsetHistory)
    {
        const uint64_t entry = h.load();
        if (entry == noPosition)
            continue;

        const uint64_t frame = entry >> 16;
        if (frame < oldest || frame > newest || (int64_t) frame <= best)
            continue;

        best = (int64_t) frame;
        precise = (double) frame - (double) (entry & 0xFFFF) / 65536.0;
    }
    return best;
}

float Processor::focusFrequency() const noexcept
{
    const float fundamental = bassFundamentalHz.load();
    if (fundamental > 0.0f)
        return fundamental;

    if (isAutoCorrectionActive())
    {
        const juce::SpinLock::ScopedLockType lock (correctionLock);
        return applied.focusHz;
    }
    return frequencyParam->load();
}

bool Processor::isAutoCorrectionActive() const noexcept
{
    return followParam->load() >= 0.5f && autoApplied.load();
}

void Processor::requestPitchRedetect()
{
    const juce::SpinLock::ScopedLockType lock (pitchLock);
    pitchSearchStart = captureWritePos.load();
    ++pitchGeneration;
    bassFundamentalHz = 0.0f;
    ++analysisEpoch;
}

//==============================================================================
EnvelopeCurve Processor::getCurve() const
{
    const juce::SpinLock::ScopedLockType lock (curveLock);
    return curve;
}

void Processor::publishCurve (EnvelopeCurve c)
{
    c.onGrid = false;
    const juce::SpinLock::ScopedLockType lock (curveLock);
    curve = c;
    curveDirty = true;
}

void Processor::setCurve (const EnvelopeCurve& newCurve)
{
    publishCurve (newCurve);
}

void Processor::activateCurve()
{
    auto c = getCurve();

    if (c.pointCount < 2)
    {
        if (c.hasAnyShape())
        {
            c.fitPoints();
        }
        else
        {
            c.setDefaultPoints();
            c.rebuildShape();
        }
    }

    c.active = true;
    publishCurve (c);
    ensureAudibleDepth();
}

void Processor::ensureAudibleDepth()
{
    // An envelope with no depth would be drawn but never heard.
    if (depthParam->load() < 0.05f)
        setParameterAsGesture ("depth", 9.0f);
}

bool Processor::saveCurveFile (const juce::File& file) const
{
    const auto c = getCurve();
    if (c.pointCount < 2)
        return false;
    return writeCurveFile (c, file);
}

bool Processor::loadCurveFile (const juce::File& file)
{
    EnvelopeCurve loaded;
    if (! readCurveFile (file, loaded))
        return false;

    publishCurve (loaded);
    ensureAudibleDepth();
    return true;
}

ScopeSettings Processor::getScopeSettings() const
{
    return { scopeTimeZoom.load(), scopeHeightZoom.load(), scopeBassZoom.load(), scopeKickSync.load() };
}

void Processor::setScopeSettings (const ScopeSettings& settings)
{
    scopeTimeZoom = sanitiseZoom (settings.timeZoom, 0.25f, 8.0f);
    scopeHeightZoom = sanitiseZoom (settings.heightZoom, 0.5f, 4.0f);
    scopeBassZoom = sanitiseZoom (settings.bassZoom, 0.5f, 4.0f);
    scopeKickSync = settings.kickSync;
}
} // namespace Quillon

// The VST3 wrapper's factory entry.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Quillon::Processor();
}
