#pragma once

namespace Quillon
{
// The per-block snapshot of everything the engine needs; the block routine fills
// it from the parameters (or from the automatic correction in force).
struct EngineSettings
{
    float shiftMs = 0.0f;       // bass time offset, positive = later
    float depthDb = 0.0f;       // full ducking depth
    float thresholdDb = -30.0f; // kick level at which ducking begins
    float attackMs = 1.0f;
    float releaseMs = 110.0f;
    bool invert = false;
    float rotationDeg = 0.0f;   // phase rotation at focusHz
    float focusHz = 55.0f;
    float mix = 1.0f;           // wet amount 0..1
    float curveSeconds = 0.42f; // the time the ducking envelope spans once started
    bool lookahead = false;

    // The host's tempo grid starts the envelope (at the samples the block
    // routine hands over with each run) instead of the kick, and the reduction
    // is the depth times the envelope, whatever the kick's level.
    bool gridTrigger = false;

    // Ducking takes only the bass below lowBandHz; the upper band passes.
    bool lowBand = false;
    float lowBandHz = 110.0f;
};

// What one processSample call hands back: the output pair and the smoothed
// readouts that feed the capture ring, meters and analysis.
struct EngineFrame
{
    float outLeft = 0.0f;
    float outRight = 0.0f;
    float kickAligned = 0.0f;
    float bassDry = 0.0f;
    float bassAligned = 0.0f;
    float gainDb = 0.0f;
    float kickPeakAligned = 0.0f;
    bool kickOnset = false;
    float bassOut = 0.0f;
    float kickIn = 0.0f;
    float bassIn = 0.0f;
    float curvePhase = -1.0f;
};
} // namespace Quillon
