#pragma once

#include "analysis/AnalysisWorker.h"
#include "core/AnalysisEpochs.h"
#include "core/CaptureRing.h"
#include "core/CaptureTypes.h"
#include "core/Correction.h"
#include "engine/AnalysisHandoff.h"
#include "engine/BlockMeters.h"
#include "engine/BlockRoutine.h"
#include "engine/CorrectionExchange.h"
#include "engine/CurveExchange.h"
#include "engine/EnvelopeCurve.h"
#include "engine/FundamentalTrack.h"
#include "engine/KickTracker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace Quillon
{
// The plug-in shell: buses, parameters, lifecycle, state, and the wiring of
// the parts that share state across threads. The audio thread runs the block
// routine, which alone holds the writing sides of the capture, the kick
// mailbox, the meters and the correction in force; the analysis worker runs
// the analysis thread; the editor reads through the operations here.
class Processor : public juce::AudioProcessor,
                  public juce::AudioProcessorValueTreeState::Listener,
                  public juce::AsyncUpdater
{
public:
    Processor();
    ~Processor() override;

    //==========================================================================
    const juce::String getName() const override { return "Lumo Vell"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.025; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override; // editor/EditorFactory.cpp
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void handleAsyncUpdate() override;

    //==========================================================================
    // Operations for the editor and the tools.
    using Correction = Quillon::Correction;
    using DisplayedCorrection = Quillon::DisplayedCorrection;

    EngineSettings makeEngineSettings() const noexcept;
    CaptureStatus getCaptureStatus() const noexcept;
    uint64_t copyCapture (const CaptureStatus& status, uint64_t start, uint64_t end, std::vector<ScopeSample>& frames) const;
    int copyLastKickWindow (std::vector<ScopeSample>& frames) const;
    int64_t findOnsetBefore (const CaptureStatus& status, uint64_t minAge, double& precise) const noexcept;
    float focusFrequency() const noexcept;

    bool analyzeNow();
    DisplayedCorrection getDisplayedCorrection (int64_t kickStart) const;
    bool captureKickShape();

    // The correction the follow logic compares against: the automatic one while
    // it is in force, else the "shift" and "rotation" parameters.
    Correction currentCorrection() const noexcept;

    // Stops the analysis thread and waits for it (prepareToPlay restarts it).
    void stopAnalysisThread();
    bool isAutoCorrectionActive() const noexcept;
    void requestPitchRedetect();
    // Follow was just switched on and the host's lookahead has not caught up yet.
    bool isLookaheadLatched() const noexcept { return lookaheadLatch.load(); }

    EnvelopeCurve getCurve() const;
    void setCurve (const EnvelopeCurve& newCurve);
    void activateCurve();
    void ensureAudibleDepth();
    bool saveCurveFile (const juce::File& file) const;
    bool loadCurveFile (const juce::File& file);

    ScopeSettings getScopeSettings() const;
    void setScopeSettings (const ScopeSettings& settings);

    // The editor window's size as a share of its design size (WindowScale.h),
    // kept with the project; one outside the window's range reads as 100 %.
    double getWindowScale() const noexcept { return windowScale.load(); }
    void setWindowScale (double scale) noexcept;

    int getEngineLatency() const noexcept { return routine.getLatency(); }

    // The time the drawn envelope spans once started (the length, or one grid
    // step), and whether the host's grid is starting it; the audio thread
    // publishes both with every block.
    float getEnvelopeSpanMs() const noexcept { return meters.envelopeSpanMs(); }
    GridStatus getGridStatus() const noexcept { return meters.gridStatus(); }

    //==========================================================================
    // The parts, for tests and tools that drive or inspect one of them. Their
    // writing sides stay with the block routine; a test that builds one of
    // its own stands in for the audio thread.
    const CaptureRing& captureRing() const noexcept { return capture; }
    CaptureRing& captureRing() noexcept { return capture; }
    KickMailbox& kickMailbox() noexcept { return kicks; }
    const KickMailbox& kickMailbox() const noexcept { return kicks; }
    CorrectionExchange& correctionExchange() noexcept { return corrections; }
    CurveExchange& curveExchange() noexcept { return curves; }
    BlockMeters& blockMeters() noexcept { return meters; }
    FundamentalTrack& fundamentalTrack() noexcept { return fundamental; }
    AnalysisEpochs& analysisEpochs() noexcept { return epochs; }
    const AnalysisEpochs& analysisEpochs() const noexcept { return epochs; }
    AnalysisHandoff& analysisHandoff() noexcept { return handoff; }
    AnalysisWorker& analysisWorker() noexcept { return worker; }
    const BlockRoutine& blockRoutine() const noexcept { return routine; }

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;

    // The editor's direct reads of two switches.
    std::atomic<float>* const followParam;
    std::atomic<float>* const invertParam;

private:
    void renderBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    void forwardLookaheadRaise();
    void raiseLookaheadIfLatched();
    void publishCurve (EnvelopeCurve c);
    void setParameterAsGesture (const char* id, float plainValue);

    // The shell's own switches (message thread, and the host's automation thread).
    std::atomic<bool> lookaheadLatch { false };        // parameterChanged; read by the audio and analysis threads
    std::atomic<bool> lookaheadRaiseWanted { false };  // parameterChanged off the message thread; analysis thread
    std::atomic<bool> suppressParamListener { false }; // state restore

    std::atomic<float> scopeTimeZoom { 1.0f };         // setScopeSettings (editor, state restore)
    std::atomic<float> scopeHeightZoom { 1.0f };
    std::atomic<float> scopeBassZoom { 1.0f };
    std::atomic<bool> scopeKickSync { true };
    std::atomic<double> windowScale { 1.0 };           // setWindowScale (editor, state restore)

    const ParameterReadings params; // the raw parameter values, for the shell and its parts

    // State shared across threads; each part says who writes it.
    AnalysisEpochs epochs;
    CaptureRing capture;
    KickMailbox kicks;
    CorrectionExchange corrections;
    CurveExchange curves;
    BlockMeters meters;
    FundamentalTrack fundamental;
    AnalysisHandoff handoff;

    BlockRoutine routine; // the audio thread
    AnalysisWorker worker; // the analysis thread

public:
    // The published values the editor reads, as they stand in their parts.
    const std::atomic<float>& bassFundamentalHz;
    const std::atomic<bool>& measurementValid;
    const std::atomic<float>& envelopePosition;
    const std::atomic<float>& meterGainReductionDb;
    const std::atomic<float>& meterKickLevel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};
} // namespace Quillon
