#pragma once

#include "AnalysisWake.h"
#include "core/CaptureTypes.h"
#include "analysis/PhaseMeasurement.h"
#include "engine/BassEngine.h"
#include "engine/EnvelopeCurve.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

namespace Quillon
{
// The plug-in: buses, parameters, lifecycle and every value the audio thread,
// the analysis thread and the editor exchange. The analysis thread is this
// object's own juce::Thread base.
class Processor : public juce::AudioProcessor,
                  public juce::Thread,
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
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void run() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void handleAsyncUpdate() override;

    //==========================================================================
    // Operations for the editor and the analysis thread.
    EngineSettings makeEngineSettings() const noexcept;
    CaptureStatus getCaptureStatus() const noexcept;
    uint64_t copyCapture (const CaptureStatus& status, uint64_t start, uint64_t end, std::vector<ScopeSample>& frames) const;
    int copyLastKickWindow (std::vector<ScopeSample>& frames) const;
    int64_t findOnsetBefore (const CaptureStatus& status, uint64_t minAge, double& precise) const noexcept;
    float focusFrequency() const noexcept;

    // A (shift, rotation) pair as the correction logic passes it around.
    struct Correction
    {
        float shiftMs = 0.0f;
        float rotationDeg = 0.0f;
        bool operator== (const Correction& o) const noexcept { return shiftMs == o.shiftMs && rotationDeg == o.rotationDeg; }
    };
    struct KickMeasurement
    {
        float shiftMs = 0.0f;    // clamped to -12..12 ms
        float rotationDeg = 0.0f; // clamped to 0..180 degrees
        bool valid = false;
        // The window was there to read and, where asked, opened on a kick's
        // attack: an invalid result then means the kick gave nothing to go on.
        bool heard = false;
    };
    struct DisplayedCorrection
    {
        float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 55.0f;
        bool preview = false, automatic = false;
    };

    // Measures one kick window of the capture. `given` replaces the correction in
    // force as the current one; the focus used is written to `focusUsed` when valid.
    KickMeasurement measureKickWindow (int64_t start, int32_t length, bool useCurrent, bool ahead,
                                       const Correction* given, float& focusUsed, bool fromAttack = false) const;

    bool analyzeNow();
    DisplayedCorrection getDisplayedCorrection (int64_t kickStart) const;
    bool captureKickShape();

    // The correction the follow logic compares against: the automatic one while
    // it is in force, else the "shift" and "rotation" parameters.
    Correction currentCorrection() const noexcept;

    // Offline renders wait for the analysis of each block's kick (bounded), so
    // that a render does not depend on how fast the host pushes blocks.
    std::atomic<uint64_t> analysisWorkPosted { 0 };          // audio thread, with each wake
    std::atomic<uint64_t> analysisWorkDone { 0 };            // analysis thread, at the end of a pass
    juce::WaitableEvent analysisPassFinished;
    // Stops the analysis thread and waits for it (prepareToPlay restarts it).
    void stopAnalysisThread();
    AnalysisWake analysisWake;                               // audio thread and message thread -> analysis thread
    bool isAutoCorrectionActive() const noexcept;
    void requestPitchRedetect();

    EnvelopeCurve getCurve() const;
    void setCurve (const EnvelopeCurve& newCurve);
    void activateCurve();
    void ensureAudibleDepth();
    bool saveCurveFile (const juce::File& file) const;
    bool loadCurveFile (const juce::File& file);

    ScopeSettings getScopeSettings() const;
    void setScopeSettings (const ScopeSettings& settings);

    int getEngineLatency() const noexcept { return engine.getLatency(); }

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;

    // Raw parameter values: the only way the audio and analysis threads read parameters.
    std::atomic<float>* shiftParam = nullptr;
    std::atomic<float>* frequencyParam = nullptr;
    std::atomic<float>* depthParam = nullptr;
    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* invertParam = nullptr;
    std::atomic<float>* rotationParam = nullptr;
    std::atomic<float>* followParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* followModeParam = nullptr;
    std::atomic<float>* lookaheadParam = nullptr;

    //==========================================================================
    // Shared state. Each line says who writes it.
    std::atomic<float> captureRate { 4000.0f };              // prepareToPlay
    int32_t decimation = 1;                                  // prepareToPlay
    std::atomic<uint64_t> captureWritePos { 0 };             // audio thread, end of every block

    std::atomic<int64_t> lastKickWindowStart { -1 };         // audio thread (length stored first)
    std::atomic<int32_t> lastKickWindowLength { 0 };
    std::atomic<int64_t> kickWindowRequestStart { -1 };      // audio thread posts, analysis takes by exchange
    std::atomic<int32_t> kickWindowRequestLength { 0 };
    std::atomic<int64_t> beatCheckRequest { -1 };            // audio thread posts, analysis takes by exchange
    std::atomic<uint64_t> kickIntervalStart { 0 };           // audio thread: end = 0, start, end
    std::atomic<uint64_t> kickIntervalEnd { 0 };
    std::atomic<int64_t> lastKickOnset { -1 };               // audio thread
    std::atomic<float> kickDurationMs { 0.0f };              // audio thread
    std::atomic<uint64_t> kickOnsetHistory[64];              // audio thread: onsets in 16.16 fixed point
    std::atomic<int32_t> kickOnsetHistoryNext { 0 };         // audio thread

    std::atomic<float> envelopePosition { -1.0f };           // audio thread
    std::atomic<float> meterGainReductionDb { 0.0f };        // audio thread
    std::atomic<float> meterKickLevel { 0.0f };              // audio thread

    std::atomic<int32_t> analysisEpoch { 0 };                // audio thread, listener, state restore, re-detect
    std::atomic<int32_t> stateGeneration { 0 };              // state restore
    std::atomic<float> bassFundamentalHz { 0.0f };           // analysis, state restore, re-detect
    std::atomic<uint64_t> pitchSearchStart { 0 };            // under pitchLock: state restore, re-detect
    std::atomic<int32_t> pitchGeneration { 0 };

    struct PendingCorrection
    {
        float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 55.0f;
        bool valid = false, afterKick = false, manual = false;
    };
    struct AppliedCorrection
    {
        float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 55.0f;
        uint64_t appliedAt = 0;
    };
    PendingCorrection pending;                               // under correctionLock: analysis, Analyze
    std::atomic<bool> applyPendingNow { false };             // with pending, by the analysis thread
    AppliedCorrection applied;                               // audio thread (read by others under correctionLock)
    std::atomic<bool> autoApplied { false };                 // audio thread
    std::atomic<bool> measurementValid { false };            // analysis, Analyze
    std::atomic<bool> lookaheadLatch { false };              // parameterChanged
    std::atomic<bool> lookaheadRaiseWanted { false };        // parameterChanged off the message thread; analysis thread
    std::atomic<bool> suppressParamListener { false };       // state restore

    std::atomic<float> scopeTimeZoom { 1.0f };               // setScopeSettings (editor, state restore)
    std::atomic<float> scopeHeightZoom { 1.0f };
    std::atomic<float> scopeBassZoom { 1.0f };
    std::atomic<bool> scopeKickSync { true };

    EnvelopeCurve curve;                                     // under curveLock: message thread
    std::atomic<bool> curveDirty { true };                   // set with curve, cleared by the audio thread

    juce::SpinLock correctionLock, curveLock, pitchLock;

protected:
    //==========================================================================
    // The block routine and its private bookkeeping (audio thread only).
    void renderBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    void resetBlockBookkeeping (double sampleRate) noexcept;

    struct BlockConstants;
    struct BlockState;
    void runOnsetSteps (float kickPeakAligned, const BlockConstants& k, BlockState& b) noexcept;
    void runSlotSteps (const EngineReadouts& tap, const BlockConstants& k, BlockState& b) noexcept;
    void closeKickWindow (int64_t length, const BlockConstants& k, BlockState& b) noexcept;
    void publishKickInterval (uint64_t start, uint64_t end) noexcept;

    BassEngine engine;

    uint64_t frameCounter = 0;
    int32_t decimationPhase = 0;
    float slotKickPeak = 0.0f;
    float kickMeterState = 0.0f;
    float kickMeterDecay = 0.0f;
    int64_t kickActiveStart = -1;
    uint64_t kickLastLoud = 0;
    float kickOnsetLevel = 0.0f;
    int64_t kickWindowStart = -1;
    int64_t intervalStart = -1;
    uint64_t nextFollowCheck = ~uint64_t (0);
    uint64_t nextPitchPoll = 0;

protected:
    // The analysis thread's steps, one wake-up's worth each (protected so that
    // tests can drive them one at a time).
    struct AnalysisState;
    void trackFundamental (AnalysisState& state, uint64_t writePos);
    void runBeatRecheck (AnalysisState& state, uint64_t writePos, int32_t generation);
    void runNoteRecheck (AnalysisState& state, int64_t kickStart, uint64_t writePos, int32_t generation);
    // A kick window measured before, for checking a new correction against it.
    struct MeasuredWindow
    {
        int64_t start = -1;
        int32_t length = 0;
        bool ahead = false;
    };
    // Whether, on that earlier window, `candidate` lays kick and bass together
    // at least as loud as `inForce` and as no correction at all. True when the
    // window is gone from the capture or cannot be judged.
    bool holdsOnEarlierKick (const MeasuredWindow& earlier, const Correction& candidate, const Correction& inForce) const;
    // The last few kick windows of one kind, newest first: a correction is in
    // force from late in the kick it was measured on until the next kick has
    // been measured, so it plays mostly on kicks to come, and the kicks before
    // stand for them.
    struct RecentKicks
    {
        std::array<MeasuredWindow, 3> windows {};
        int64_t latestOnset = -1;
        void remember (int64_t onset, const MeasuredWindow& window) noexcept
        {
            if (onset != latestOnset)
            {
                std::rotate (windows.rbegin(), windows.rbegin() + 1, windows.rend());
                latestOnset = onset;
            }
            windows.front() = window;
        }
    };
    // holdsOnEarlierKick on each of them.
    bool holdsOnRecentKicks (const RecentKicks& recent, const Correction& candidate, const Correction& inForce) const;
    MeasureInput measureInputFor (const MeasureWindow& window, bool ahead, std::vector<float>& kick,
                                  std::vector<float>& bass) const;
    void runFollowStep (AnalysisState& state, int64_t start, int32_t length, int32_t generation);
    void runHoldFollowStep (AnalysisState& state, int64_t start, int32_t length, int32_t generation);
    void applyStoredCorrection (const Correction& pair, float focus, int32_t generation);
    // Fills the pending correction for the audio thread to adopt; the caller holds correctionLock.
    void postPending (const Correction& pair, float focus, bool afterKick) noexcept;

private:
    void waitForAnalysisIfOffline (uint64_t workTicket) noexcept;
    void wakeAnalysis() noexcept { analysisWake.signal(); }
    void forwardLookaheadRaise();
    void raiseLookaheadIfLatched();
    void publishCurve (EnvelopeCurve c);
    void setParameterAsGesture (const char* id, float plainValue);

public:
    // Declared last so that it is released first, before the engine and the parameters.
    std::unique_ptr<CaptureSlot[]> captureRing; // audio thread; read lock-free by analysis and editor

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};
} // namespace Quillon
