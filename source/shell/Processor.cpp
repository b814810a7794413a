/*
 * Connects the host's callbacks to the audio routine, the analysis thread and the editor's
 * operations. Each audio block is turned into channel pointers and a transport reading and passed
 * to the block routine, while the worker analyses captured audio on its own thread, woken through
 * the handoff. Preparing to play stops the worker before shared state is reset and restarts it
 * last. Switching follow on also raises lookahead, first through a latch and then as a real
 * parameter change on the message thread. Envelope edits from the editor are made on a copy and
 * published whole.
 */
#include "Processor.h"

#include "JuceCompat.h"
#include "ParameterLayout.h"
#include "WindowScale.h"
#include "analysis/KickShapeCapture.h"
#include "engine/CurveFile.h"
#include "engine/DspMath.h"

#include <cmath>

namespace Quillon
{
namespace
{
// A NaN compares false with both limits and could slip through a plain clamp, so non-finite values
// become the neutral zoom of 1. Finite ones go to the nearest limit: a time zoom of 10 becomes 8.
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
    // Without a message manager the answer is false, and the caller then takes one of its deferred
    // routes.
    return manager != nullptr && manager->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

// Raw parameter values: the only way the audio and analysis threads read parameters.
ParameterReadings readingsOf (juce::AudioProcessorValueTreeState& parameters, const std::atomic<bool>& lookaheadLatch)
{
    // These are pointers to live atomics, not copies: they follow each later change and stay valid
    // only as long as the parameter tree. An id that the layout does not define would leave a null
    // pointer here.
    ParameterReadings r;
    r.shift = parameters.getRawParameterValue ("shift");
    r.frequency = parameters.getRawParameterValue ("frequency");
    r.depth = parameters.getRawParameterValue ("depth");
    r.threshold = parameters.getRawParameterValue ("threshold");
    r.attack = parameters.getRawParameterValue ("attack");
    r.release = parameters.getRawParameterValue ("release");
    r.invert = parameters.getRawParameterValue ("invert");
    r.rotation = parameters.getRawParameterValue ("rotation");
    r.follow = parameters.getRawParameterValue ("follow");
    r.mix = parameters.getRawParameterValue ("mix");
    r.followMode = parameters.getRawParameterValue ("followMode");
    r.lookahead = parameters.getRawParameterValue ("lookahead");
    // The latch travels with the readings so that the audio path can treat lookahead as on before
    // the parameter itself has changed.
    r.lookaheadLatch = &lookaheadLatch;
    r.lowBand = parameters.getRawParameterValue ("lowBand");
    r.rate = parameters.getRawParameterValue ("rate");
    r.timing = parameters.getRawParameterValue ("timing");
    r.length = parameters.getRawParameterValue ("length");
    r.gridOffset = parameters.getRawParameterValue ("gridOffset");
    r.trigger = parameters.getRawParameterValue ("trigger");
    return r;
}
} // namespace

// Members are built in the order the header declares them, not in the order of this list. The
// readings take their pointers from the parameter tree, the routine and the worker take references
// to the shared parts, and the published values come out of those parts. A declaration moved ahead
// of what it uses would read a member that is not built yet.
Processor::Processor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Bass", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Bass", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Kick", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "QuillonState", createParameterLayout()),
      followParam (parameters.getRawParameterValue ("follow")),
      invertParam (parameters.getRawParameterValue ("invert")),
      params (readingsOf (parameters, lookaheadLatch)),
      routine (BlockLinks { capture, kicks, corrections, curves, meters, fundamental, epochs, handoff, params }),
      worker (AnalysisLinks { capture, kicks, corrections, fundamental, epochs, handoff, params },
              [this] { forwardLookaheadRaise(); }),
      bassFundamentalHz (fundamental.published()),
      measurementValid (worker.measurementValidity()),
      envelopePosition (meters.envelopePosition()),
      meterGainReductionDb (meters.gainReductionDb()),
      meterKickLevel (meters.kickLevel())
{
    parameters.addParameterListener ("follow", this);
    parameters.addParameterListener ("lookahead", this);

    // Callbacks caused by the priming must not pass for the user switching follow on, which would
    // latch lookahead in a fresh instance.
    suppressParamListener = true;
    primeParameterListeners (*this);
    suppressParamListener = false;
}

Processor::~Processor()
{
    // The listeners go first, so that no parameter change can ask for another lookahead raise
    // while the rest is being taken down.
    parameters.removeParameterListener ("follow", this);
    parameters.removeParameterListener ("lookahead", this);
    stopAnalysisThread();
    // After the thread: it may have been about to hand a lookahead raise over.
    cancelPendingUpdate();
}

//==============================================================================
void Processor::stopAnalysisThread()
{
    worker.stop(); // and forwards a lookahead raise it was about to hand over
}

// The lookahead raise asked for off the message thread travels through the
// analysis thread, because posting a message to the message thread takes a
// lock and may call the system, which the audio thread must never do.
void Processor::forwardLookaheadRaise()
{
    // The exchange takes the request and clears it in one step, so repeated calls post one message
    // for one request.
    if (lookaheadRaiseWanted.exchange (false))
        triggerAsyncUpdate();
}

void Processor::prepareToPlay (double sampleRate, int)
{
    // The analysis thread must be at rest before the routine is prepared and the shared parts are
    // reset, since it works on the same objects.
    stopAnalysisThread();

    // Requests, corrections and the validity mark left from the previous run are cleared, so that
    // playback does not start on old measurements.
    kicks.withdrawRequests();
    corrections.withdraw();
    worker.setMeasurementValid (false);

    routine.prepare (sampleRate);
    // The latency is asked for after prepare, so the host is told the figure that belongs to the
    // new sample rate.
    setLatencySamples (routine.getLatency());
    fundamental.rewind();

    worker.start();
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
    // A bypassed block still goes through the routine with the flag set, rather than returning
    // early, so the routine sees an unbroken run of blocks.
    renderBlock (buffer, true);
}

void Processor::renderBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    // 1. Channels: the main bus carries the bass in and out, bus 1 the kick.
    const int bufferChannels = buffer.getNumChannels();
    // The bus layout and the buffer can disagree, so the smaller count decides which channels may
    // be touched. Mono bass leaves the right pointer null.
    const int mainChannels = juce::jmin (getMainBusNumOutputChannels(), bufferChannels);

    BlockChannels channels;
    channels.bassLeft = mainChannels >= 1 ? buffer.getWritePointer (0) : nullptr;
    channels.bassRight = mainChannels == 2 ? buffer.getWritePointer (1) : nullptr;

    if (getBusCount (true) > 1)
    {
        if (auto* kickBus = getBus (true, 1); kickBus != nullptr && kickBus->isEnabled())
        {
            const int kickChannels = kickBus->getNumberOfChannels();
            const int first = kickBus->getChannelIndexInProcessBlockBuffer (0);
            // The kick is used only if all its channels lie inside the buffer. With stereo bass
            // and stereo kick, first is 2 and 2 + 2 fits a buffer of 4; in a buffer of 2 the kick
            // is left unset. A mono kick serves as both left and right.
            if (kickChannels >= 1 && first + kickChannels <= bufferChannels)
            {
                channels.kickLeft = buffer.getReadPointer (first);
                channels.kickRight = kickChannels == 2 ? buffer.getReadPointer (first + 1) : channels.kickLeft;
            }
        }
    }

    channels.numSamples = buffer.getNumSamples();

    // The host's tempo, position and transport, for the grid trigger.
    HostTransport transport;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            const auto bpm = position->getBpm();
            const auto ppq = position->getPpqPosition();
            // The grid needs both tempo and position. A host that reports 120 bpm but no position
            // gives hasTempo false, and the position of 0 is then just a filler.
            transport.hasTempo = bpm.hasValue() && ppq.hasValue();
            transport.bpm = bpm.orFallback (0.0);
            transport.ppqPosition = ppq.orFallback (0.0);
            transport.playing = position->getIsPlaying();
        }
    }

    // Rendering offline, each block waits (briefly) for the analysis it posts,
    // so that a render does not depend on how fast the host pushes blocks.
    routine.render (channels, bypassed, isNonRealtime() && worker.isRunning(), transport);
}

EngineSettings Processor::makeEngineSettings() const noexcept
{
    return routine.makeEngineSettings();
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // A missing bus counts as a disabled channel set. For the main bus that fails the
    // mono-or-stereo test below, while for the kick it is accepted. The kick's width is
    // independent of the bass, so mono bass with a stereo kick is allowed.
    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);

    if (mainIn != mainOut || (mainIn != mono && mainIn != stereo))
        return false;

    const auto kick = layouts.inputBuses.size() > 1 ? layouts.inputBuses.getReference (1) : juce::AudioChannelSet();
    return kick.isDisabled() || kick == mono || kick == stereo;
}

//==============================================================================
void Processor::parameterChanged (const juce::String& parameterId, float newValue)
{
    if (suppressParamListener)
        return;

    if (parameterId == "lookahead")
    {
        // A change to lookahead itself, from the user, the host or our own raise, settles the
        // matter, so the latch gives way to the parameter.
        lookaheadLatch = false;
        return;
    }

    // Switching follow in either direction starts a new epoch, so that analysis begun under the
    // old setting counts as outdated.
    epochs.moveOn();

    // Auto correction measures ahead of the kick, so switching it on brings
    // lookahead with it: at once for the audio path through the latch, and in
    // the host's automation as soon as we are on the message thread.
    if (newValue >= 0.5f && ! lookaheadLatch && params.lookahead->load() < 0.5f)
    {
        lookaheadLatch = true;

        if (isMessageThread())
            raiseLookaheadIfLatched();
        else if (worker.isRunning())
        {
            // The flag is set before the signal, so that the analysis thread finds the request
            // when it wakes.
            lookaheadRaiseWanted = true;
            handoff.signal();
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
    // The latch is checked again because time may have passed since the message was posted: a
    // lookahead change or a state restore in between clears it, and the raise is then dropped.
    if (! lookaheadLatch || suppressParamListener)
        return;

    // The parameter goes up before the latch comes down. In the other order the audio thread could
    // see both off for a moment and drop lookahead.
    setParameterAsGesture ("lookahead", 1.0f);
    lookaheadLatch = false;
}

void Processor::setParameterAsGesture (const char* id, float plainValue)
{
    if (auto* p = parameters.getParameter (id))
    {
        // The gesture marks let the host record the change as one automation edit. The host takes
        // normalised values, so a depth of 9 dB in the range 0 to 30 is sent as 0.3. An unknown id
        // does nothing.
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        p->endChangeGesture();
    }
}

//==============================================================================
CaptureStatus Processor::getCaptureStatus() const noexcept
{
    CaptureStatus status;
    status.writePos = capture.writePos();
    const auto onset = kicks.lastOnset();
    // The write position was read first, so the audio thread may have marked a newer onset since.
    // With a position of 1000, an onset at 1200 is reported as -1, as is no onset at all. The sign
    // is tested before the cast, which would turn a negative onset into a huge number.
    status.lastOnset = (onset >= 0 && (uint64_t) onset < status.writePos) ? onset : -1;
    status.captureRate = capture.rate();
    status.kickDurationMs = kicks.kickDurationMs();
    return status;
}

uint64_t Processor::copyCapture (const CaptureStatus& status, uint64_t start, uint64_t end,
                                 std::vector<ScopeSample>& frames) const
{
    // The position comes from the caller's snapshot rather than the live ring, so that several
    // reads for one picture agree with each other.
    return capture.copyCapture (status.writePos, start, end, frames);
}

int Processor::copyLastKickWindow (std::vector<ScopeSample>& frames) const
{
    const auto window = kicks.lastKickWindow();
    return capture.copyWithPreRoll (window.start, window.length, frames);
}

int64_t Processor::findOnsetBefore (const CaptureStatus& status, uint64_t minAge, double& precise) const noexcept
{
    return capture.findOnsetBefore (status.writePos, minAge, precise);
}

float Processor::focusFrequency() const noexcept
{
    return worker.focusFrequency();
}

bool Processor::isAutoCorrectionActive() const noexcept
{
    return worker.isAutoCorrectionActive();
}

Processor::Correction Processor::currentCorrection() const noexcept
{
    return worker.currentCorrection();
}

void Processor::requestPitchRedetect()
{
    // Zero stands for no known fundamental: detection starts over from the audio that arrives
    // after the current write position.
    fundamental.restartFrom (capture.writePos(), 0.0f);
    epochs.moveOn();
}

bool Processor::analyzeNow()
{
    Correction found;
    bool posted = false;
    if (! worker.analyzeLastKick (found, posted))
        return false;

    // When the worker reports the result as posted, the parameters stay untouched. Otherwise the
    // result is written to them here, as two separate gestures.
    if (! posted)
    {
        setParameterAsGesture ("shift", found.shiftMs);
        setParameterAsGesture ("rotation", found.rotationDeg);
    }

    worker.setMeasurementValid (true);
    return true;
}

Processor::DisplayedCorrection Processor::getDisplayedCorrection (int64_t kickStart) const
{
    if (kickStart < 0)
        kickStart = kicks.lastKickWindowStart();

    const bool follow = params.followOn();
    const float fundamentalHz = fundamental.hz();

    // Without follow the display shows the user's own settings. The detected fundamental stands in
    // for the focus when there is one; at 0 the "frequency" parameter is used, 55 Hz by default.
    if (! follow)
        return { params.shift->load(), params.rotation->load(), fundamentalHz > 0.0f ? fundamentalHz : params.frequency->load(),
                 false, false };

    // The focus is worked out before the exchange takes its lock: it takes it too.
    const float focus = worker.focusFrequency();
    return corrections.displayed (kickStart, focus, fundamentalHz, params);
}

bool Processor::captureKickShape()
{
    EnvelopeCurve shaped;
    shaped.onGrid = getCurve().onGrid;
    // The kick's shape is laid over the time the envelope plays it in.
    if (! kickShapeFromCapture (kicks, capture, shaped, getEnvelopeSpanMs() * 0.001f))
        return false;

    publishCurve (shaped);
    ensureAudibleDepth();
    return true;
}

//==============================================================================
EnvelopeCurve Processor::getCurve() const
{
    return curves.get();
}

// Setting, activating, capturing and loading a curve all end here. The argument is a copy, so
// clearing its grid flag leaves the caller's curve alone, and the edit object holds the exchange
// until the function returns.
void Processor::publishCurve (EnvelopeCurve c)
{
    c.onGrid = false;
    CurveExchange::Edit edit (curves);
    edit.replace (c);
}

void Processor::setCurve (const EnvelopeCurve& newCurve)
{
    publishCurve (newCurve);
}

void Processor::activateCurve()
{
    auto c = getCurve();

    // An active curve needs at least two points. If only a shape table exists, points are fitted
    // to it; if there is neither, default points are set and the table is rebuilt from them, so
    // points and table agree in both cases.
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

// The limit of 0.05 lies below the parameter's 0.1 dB step, so a deliberate 0.1 dB is kept while 0
// is raised to 9 dB.
void Processor::ensureAudibleDepth()
{
    // An envelope with no depth would be drawn but never heard.
    if (params.depth->load() < 0.05f)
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
    // The file is read into a local curve, so a failed load leaves the current envelope as it was.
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
    // State restore comes through here as well as the editor, so a stored zoom outside the range
    // is limited before it can reach the scope.
    scopeTimeZoom = sanitiseZoom (settings.timeZoom, 0.25f, 8.0f);
    scopeHeightZoom = sanitiseZoom (settings.heightZoom, 0.5f, 4.0f);
    scopeBassZoom = sanitiseZoom (settings.bassZoom, 0.5f, 4.0f);
    scopeKickSync = settings.kickSync;
}

void Processor::setWindowScale (double scale) noexcept
{
    windowScale = WindowScale::orStandard (scale);
}
} // namespace Quillon

// The VST3 wrapper's factory entry.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor and deletes it.
    return new Quillon::Processor();
}
