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
// Whatever began must then grow, within 8 ms, to an eighth of the loudest kick
// of the last second or so: bleed 20 dB down does not. Two hits are at least 40 ms
// apart: room for double kicks, none for one hit being heard twice.
//
// The onset is the hit's attack, found by looking back for the first sample
// that the kick's sound just before could not have predicted.
// The detector runs on the newest kick sample, which the engine hears 12 ms
// later, so most onsets land where the hit began before the engine gets
// there; one found further back is placed back there all the same.
//
// Audio thread only; prepare() allocates and nothing else does.
class KickDetector
{
public:
    void prepare (float sampleRate);
    void reset() noexcept;

    // A run of kick samples, the mid of their channels. Writes where in the run
    // each hit was found (the index of the sample that made it a hit) and how
    // many samples before that sample it began (48 ms at the most), and
    // returns how many there were: at most one per half-millisecond block of
    // the run, so `count` + 1 entries are always room enough.
    int hear (const float* kickMid, int count, int* hitAt, int* hitAge) noexcept;

    // One kick sample: true when it made a hit, which then began onsetAge()
    // samples before it.
    bool step (float kickMid) noexcept
    {
        int at = 0, age = 0;
        return hear (&kickMid, 1, &at, &age) > 0;
    }

    int onsetAge() const noexcept { return lastOnsetAge; }

private:
    bool judgeBlock() noexcept;
    void hearBlock (const float* block, float* kept) noexcept;
    float predictionError (float y) noexcept;
    int findAttack (int foundAge, int reach) noexcept;

    struct Levels
    {
        float recent = 0.0f; // the last 4 ms
        float window = 0.0f; // the last 12 ms
        float before = 0.0f; // the 12 ms before this block
        float older = 0.0f;  // the 12 ms before the last 4 ms
        float edgeBefore = 0.0f; // the sharpest edge of the 12 ms before this block
    };
    Levels levelWindows() const noexcept;

    // A window of per-block values, newest first. Each value is kept twice, so
    // the window always reads as one run of memory without being moved along.
    class Recent
    {
    public:
        void assign (int count);
        void clear() noexcept;
        void push (float value) noexcept;
        const float* newestFirst() const noexcept { return values.data() + head; }
        int size() const noexcept { return count; }
        float pushPeak (float value) noexcept;

    private:
        std::vector<float> values;
        int count = 1, head = 0;
    };

    // Per sample: the kick as heard, whole blocks of it, back far enough for
    // finding an attack; the block being filled is the last.
    std::vector<float> history;
    int write = 0, blockFilled = 0, blockLength = 1;
    float lastMid = 0.0f;

    // The low band, brought forward a block at a time: its two stages at the
    // block's end are the stages at its start, decayed, plus the block's samples
    // weighted by how much of each the stages still hold.
    float lowBand1 = 0.0f, lowBand2 = 0.0f;
    float blockKeep = 0.0f, blockCarry = 0.0f;
    std::vector<float> weights1, weights2;
    float blockSharp = 0.0f, blockLoud = 0.0f;

    // Per block: the prediction of the low band from its two previous values,
    // fitted over the last 15 ms.
    float fitKeep = 0.0f, fitTake = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
    float c11 = 0.0f, c12 = 0.0f, c22 = 0.0f, r1 = 0.0f, r2 = 0.0f;
    float predict1 = 0.0f, predict2 = 0.0f;

    // Per block, newest first: the low band's level over the last 16 ms, the
    // sharpest change over the last 12 ms, the prediction errors and the full
    // band's level over the last 2 ms.
    Recent levels, edges, errors, louds;
    int windowBlocks = 1, recentBlocks = 1;

    // Per 2 ms, newest first: the low band's peak, for the slow rise.
    Recent slowLevels;
    int slowRecentGroups = 1, groupFilled = 0;
    float groupPeak = 0.0f, slowRecentPeak = 0.0f, slowBeforePeak = 0.0f;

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

    // Where a hit's attack is looked for, in samples (further back for a hit
    // heard by its slow rise), and the samples there; how long ago, in
    // samples, the last hit began.
    static constexpr int attackOrder = 8;
    int lookBack = 0, slowLookBack = 0, before = 0;
    static constexpr int longAgo = 1 << 30;
    int sinceHit = longAgo;
    bool candidateSlow = false;
    std::vector<float> attackSamples, attackStrays;
    int lastOnsetAge = 0;
};
} // namespace Quillon
