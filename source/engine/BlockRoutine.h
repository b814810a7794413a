#pragma once

#include "AnalysisHandoff.h"
#include "BassEngine.h"
#include "BlockMeters.h"
#include "CorrectionExchange.h"
#include "CurveExchange.h"
#include "FundamentalTrack.h"
#include "GridSchedule.h"
#include "KickTracker.h"
#include "ParameterReadings.h"
#include "core/AnalysisEpochs.h"
#include "core/CaptureRing.h"

#include <cstdint>

namespace Quillon
{
// The shared state the block routine works on, owned by the plug-in shell.
// The routine writes the capture, the kick mailbox, the meters and the
// correction in force through sides only it holds.
struct BlockLinks
{
    CaptureRing& capture;
    KickMailbox& kicks;
    CorrectionExchange& corrections;
    CurveExchange& curves;
    BlockMeters& meters;
    const FundamentalTrack& fundamental;
    AnalysisEpochs& epochs;
    AnalysisHandoff& handoff;
    ParameterReadings params;
};

// One block's channels: the bass in and out on the main bus (the right
// channel nullptr on a mono bus), the kick from the sidechain (both nullptr
// without one; a mono kick passes its one channel twice).
struct BlockChannels
{
    float* bassLeft = nullptr;
    float* bassRight = nullptr;
    const float* kickLeft = nullptr;
    const float* kickRight = nullptr;
    int numSamples = 0;
};

// The audio thread's block routine: runs the engine sample by sample, tracks
// kicks on the capture time base, fills the capture ring and posts work for
// the analysis thread. Never blocks, never allocates.
class BlockRoutine
{
public:
    explicit BlockRoutine (const BlockLinks& links) noexcept;

    // While the audio and analysis threads are stopped.
    void prepare (double sampleRate);

    // `waitForAnalysis`: rendering offline with the analysis running, so the
    // block waits (bounded) for the analysis of what it posts. `transport`:
    // the host's play head at the block's first sample.
    void render (const BlockChannels& channels, bool bypassed, bool waitForAnalysis,
                 const HostTransport& transport = {}) noexcept;

    // The engine's settings from the parameters and the correction in force.
    // The audio thread's, or any thread's while it does not run.
    EngineSettings makeEngineSettings() const noexcept;

    // The time the envelope spans once started: the length, or one grid step
    // at the host's tempo.
    float envelopeSpanMs() const noexcept;

    int getLatency() const noexcept { return engine.getLatency(); }
    const BassEngine& getEngine() const noexcept { return engine; }
    float getKickMeterDecay() const noexcept { return kickMeterDecay; }

private:
    struct BlockState;
    void resetBookkeeping (double sampleRate) noexcept;
    void runOnsetSteps (float kickPeakAligned, int samplesEarly, const BlockConstants& k, BlockState& b) noexcept;
    void runSlotSteps (const EngineReadouts& tap, const BlockConstants& k, BlockState& b) noexcept;

    const FundamentalTrack& fundamental;
    AnalysisHandoff& handoff;
    const ParameterReadings params;

    CaptureWriter capture;
    KickTracker tracker;
    CorrectionExchange::AudioSide corrections;
    CurveExchange::AudioSide curves;
    BlockMeters::Writer meters;

    BassEngine engine;
    GridSchedule grid;
    HostTransport transport; // the current block's; makeEngineSettings reads it
    double rate = 48000.0;

    int32_t decimation = 1;
    uint64_t frameCounter = 0;
    int32_t decimationPhase = 0;
    // Nothing has been played since prepare: the first block starts on its own
    // settings, not on a glide from those prepare saw.
    bool nothingPlayed = true;
    float slotKickPeak = 0.0f;
    float kickMeterState = 0.0f;
    float kickMeterDecay = 0.0f;
    uint64_t nextPitchPoll = 0;
};
} // namespace Quillon
