#pragma once

#include "analysis/PhaseMeasurement.h"
#include "core/AnalysisEpochs.h"
#include "core/CaptureRing.h"
#include "core/Correction.h"
#include "engine/AnalysisHandoff.h"
#include "engine/CorrectionExchange.h"
#include "engine/FundamentalTrack.h"
#include "engine/KickTracker.h"
#include "engine/ParameterReadings.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace Quillon
{
// The shared state the analysis works on, owned by the plug-in shell.
struct AnalysisLinks
{
    const CaptureRing& capture;
    KickMailbox& kicks;
    CorrectionExchange& corrections;
    FundamentalTrack& fundamental;
    AnalysisEpochs& epochs;
    AnalysisHandoff& handoff;
    const ParameterReadings params;
};

// The analysis thread and what it decides: it tracks the bass fundamental,
// re-checks Beat- and Note-mode kicks and, with Auto Phase Correction on,
// measures the kick windows the audio thread posts and hands the results to
// the correction exchange. It reads the capture and the kick mailbox, and the
// parameters only through its ParameterReadings.
class AnalysisWorker : private juce::Thread,
                       private AnalysisLinks
{
public:
    struct KickMeasurement
    {
        float shiftMs = 0.0f;    // clamped to -12..12 ms
        float rotationDeg = 0.0f; // clamped to 0..180 degrees
        bool valid = false;
        // The window was there to read and, where asked, opened on a kick's
        // attack: an invalid result then means the kick gave nothing to go on.
        bool heard = false;
    };

    // A kick window measured before, for checking a new correction against it.
    struct MeasuredWindow
    {
        int64_t start = -1;
        int32_t length = 0;
        bool ahead = false;
    };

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

    // What the thread remembers between wake-ups (analysis/AnalysisState.h).
    struct AnalysisState;

    // `onWake` runs on the analysis thread after every wake-up, and once more
    // when the thread has been stopped.
    AnalysisWorker (const AnalysisLinks& links, std::function<void()> onWake);
    ~AnalysisWorker() override;

    // The message thread.
    void start();
    // Stops the thread and waits for it; start() begins again from nothing.
    void stop();
    bool isRunning() const noexcept { return isThreadRunning(); }

    // Whether the last kick measured gave a result. Written by the analysis
    // thread, by Analyze, and by the shell when it starts afresh.
    const std::atomic<bool>& measurementValidity() const noexcept { return measurementValid; }
    void setMeasurementValid (bool valid) noexcept { measurementValid = valid; }

    // Any thread. An automatic correction is in force only with follow on.
    bool isAutoCorrectionActive() const noexcept;
    // The correction the follow logic compares against: the automatic one while
    // it is in force, else the "shift" and "rotation" parameters.
    Correction currentCorrection() const noexcept;
    // The frequency the rotation turns about: the bass note found, else the
    // automatic correction's focus while it is in force, else the parameter.
    float focusFrequency() const noexcept;

    // Measures one kick window of the capture. `given` replaces the correction in
    // force as the current one; the focus used is written to `focusUsed` when valid.
    KickMeasurement measureKickWindow (int64_t start, int32_t length, bool useCurrent, bool ahead,
                                       const Correction* given, float& focusUsed, bool fromAttack = false) const;

    // Analyze, on the message thread: measures the last kick window. With
    // follow on the result is posted as a manual pending correction
    // (`posted`); with it off it is left in `forParameters` for the caller to
    // set. False when there was no complete window, or it gave no result.
    bool analyzeLastKick (Correction& forParameters, bool& posted);

    //==========================================================================
    // The thread's steps, one wake-up's worth each; public so that a test can
    // drive them one at a time while the thread is stopped.
    void trackFundamental (AnalysisState& state, uint64_t writePos);
    void runBeatRecheck (AnalysisState& state, uint64_t writePos, int32_t generation);
    void runNoteRecheck (AnalysisState& state, int64_t kickStart, uint64_t writePos, int32_t generation);
    void runFollowStep (AnalysisState& state, int64_t start, int32_t length, int32_t generation);
    void runHoldFollowStep (AnalysisState& state, int64_t start, int32_t length, int32_t generation);

    // Whether, on that earlier window, `candidate` lays kick and bass together
    // at least as loud as `inForce` and as no correction at all. True when the
    // window is gone from the capture or cannot be judged.
    bool holdsOnEarlierKick (const MeasuredWindow& earlier, const Correction& candidate, const Correction& inForce) const;
    // holdsOnEarlierKick on each of them.
    bool holdsOnRecentKicks (const RecentKicks& recent, const Correction& candidate, const Correction& inForce) const;

private:
    void run() override;
    MeasureInput measureInputFor (const MeasureWindow& window, bool ahead, std::vector<float>& kick,
                                  std::vector<float>& bass) const;
    void applyStoredCorrection (const Correction& pair, float focus, int32_t generation);

    const std::function<void()> onWake;

    std::atomic<bool> measurementValid { false };

    JUCE_DECLARE_NON_COPYABLE (AnalysisWorker)
};
} // namespace Quillon
