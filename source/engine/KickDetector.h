#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quillon
{
// Hears each kick once. Everything the plug-in does with the kick starts here:
// the analysis windows, the scope's kick sync and the envelope's restarts.
//
// A hit is judged against the kick's own recent sound, never against absolute
// levels, so a kick ringing into the next one, a long low tail, a quiet kit and
// a fast double kick are heard the same way. Twice a millisecond it asks:
// - does the low band (below about 150 Hz, where a kick lives and snare or
//   hi-hat bleed mostly does not) go on as a ringing tail would? Its next value
//   is predicted from the two before it, as a decaying tone continues; a new hit
//   breaks that prediction by a fifth of the level at least, and by three times
//   what this kick's tail usually strays;
// - or does a fresh edge appear in the full band (the beater, the click) while
//   the low band is loud, as when a kick lands on the ringing tail of the last?
// Whatever began must then grow, within 8 ms, to a tenth of the loudest kick of
// the last second or so: bleed 20 dB down does not. Two hits are at least 40 ms
// apart: room for double kicks, none for one hit being heard twice.
//
// The onset is the hit's attack, found by looking back over the kick's
// sample-to-sample change for where it first stood clear of what came before.
// The detector runs on the newest kick sample, which the engine hears 12 ms
// later, so each onset lands where the hit began.
//
// Audio thread only; prepare() allocates and nothing else does.
class KickDetector
{
public:
    void prepare (float sampleRate);
    void reset() noexcept;

    // One kick sample: the mid of its channels. True when a hit was found on
    // this sample; onsetAge() then says how many samples before this one it
    // began (10 ms at the most).
    bool step (float kickMid) noexcept
    {
        Running r = running();
        const bool hit = take (r, kickMid);
        resume (r);
        return hit;
    }

    // The per-sample values, for a caller's own sample loop that keeps them
    // in registers: running(), then take() for every sample, then resume().
    // The same arithmetic as step(), in the same order.
    struct Running
    {
        float band1, band2, previous, sharpest, loudest;
        int blockLeft;
        uint64_t position;
    };

    Running running() const noexcept { return { lowBand1, lowBand2, lastMid, blockSharp, blockLoud, blockLeft, position }; }

    void resume (const Running& r) noexcept
    {
        lowBand1 = r.band1;
        lowBand2 = r.band2;
        lastMid = r.previous;
        blockSharp = r.sharpest;
        blockLoud = r.loudest;
        blockLeft = r.blockLeft;
        position = r.position;
    }

    inline bool take (Running& r, float kickMid) noexcept
    {
        r.band1 = r.band1 * lowBandKeep + kickMid * lowBandTake;
        r.band2 = r.band2 * lowBandKeep + r.band1 * lowBandTake;

        const float change = kickMid - r.previous;
        r.previous = kickMid;
        const float sharp = change < 0.0f ? -change : change;
        changes[(std::size_t) (r.position & changesMask)] = sharp;
        ++r.position;
        r.sharpest = sharp > r.sharpest ? sharp : r.sharpest;
        const float magnitude = kickMid < 0.0f ? -kickMid : kickMid;
        r.loudest = magnitude > r.loudest ? magnitude : r.loudest;

        if (--r.blockLeft > 0)
            return false;
        r.blockLeft = blockLength;
        resume (r);
        const bool hit = judgeBlock();
        r.sharpest = blockSharp;
        r.loudest = blockLoud;
        return hit;
    }

    int onsetAge() const noexcept { return lastOnsetAge; }

private:
    bool judgeBlock() noexcept;
    float predictionError (float y) noexcept;
    int findAttack (int foundAge) const noexcept;
    float changePeak (int fromAge, int toAge) const noexcept;

    struct Levels
    {
        float recent = 0.0f; // the last 4 ms
        float window = 0.0f; // the last 12 ms
        float before = 0.0f; // the 12 ms before this block
        float older = 0.0f;  // the 12 ms before the last 4 ms
    };
    Levels levelWindows() const noexcept;

    static float windowPeak (const std::vector<float>& values) noexcept;
    static void push (std::vector<float>& values, float value) noexcept;

    // Per sample: the low band, and the kick's sample-to-sample change, kept
    // for finding the attack.
    float lowBandKeep = 0.0f, lowBandTake = 1.0f;
    float lowBand1 = 0.0f, lowBand2 = 0.0f, lastMid = 0.0f;
    float blockSharp = 0.0f, blockLoud = 0.0f;
    int blockLeft = 1, blockLength = 1;
    std::vector<float> changes;
    uint64_t position = 0, changesMask = 0;

    // Per block: the prediction of the low band from its two previous values,
    // fitted over the last 15 ms.
    float fitKeep = 0.0f, fitTake = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
    float c11 = 0.0f, c12 = 0.0f, c22 = 0.0f, r1 = 0.0f, r2 = 0.0f;
    float predict1 = 0.0f, predict2 = 0.0f;

    // Per block, newest first: the low band's level over the last 16 ms, the
    // sharpest change over the last 12 ms, the prediction errors and the full
    // band's level over the last 2 ms.
    std::vector<float> levels, edges, errors, louds;
    int windowBlocks = 1, recentBlocks = 1;

    float memoryKeep = 0.0f, usualTake = 0.0f;
    float memory = 0.0f;     // the loudest recent kick, fading over a second
    float edgeMemory = 0.0f; // the sharpest recent edge, fading the same way
    float usualError = 0.0f; // how far this kick's sound usually strays from the prediction

    bool armed = true;
    int calmLeft = 0, calmBlocks = 1;
    int gapLeft = 0, gapBlocks = 1;
    int candidateLeft = 0, candidateBlocks = 1, candidateAge = 0;
    float candidateLoud = 0.0f;
    float candidateGate = 0.0f;

    // Where a hit's attack is looked for, in samples.
    int lookBack = 0, before = 0;
    int lastOnsetAge = 0;
};
} // namespace Quillon
