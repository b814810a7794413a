#include "KickDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillon
{
namespace
{
// The low band: two one-pole stages at 150 Hz. A kick's body (40-100 Hz) passes
// nearly whole, a snare's body is 9 dB down, its rattle and the hi-hats 30 dB
// and more.
constexpr float lowBandHz = 150.0f;

// The kick is judged every half millisecond.
constexpr float blockSeconds = 0.0005f;

// Levels are peaks over 12 ms, longer than the half-cycle of the lowest kick
// (a 42 Hz tail peaks every 12 ms), so a tail reads as one falling level.
constexpr float windowMs = 12.0f;
constexpr float errorWindowMs = 2.0f;

// The prediction follows the tail as it sounds now: fitted over 15 ms.
constexpr float fitMs = 15.0f;

// A hit strays from the prediction by a fifth of the level before it, and by
// three times what this kick's tail usually strays (tails of drums with several
// modes stray more than a clean electronic tone).
constexpr float surpriseShare = 0.2f;
constexpr float surpriseOverUsual = 3.0f;
constexpr float usualMs = 100.0f;

// Or the low band's last 4 ms are three times as loud as the 12 ms before
// them: a kick landing in step with the tone of the last, which the prediction
// follows as if it were the same tone.
constexpr float levelRise = 3.0f;

// A surprise can be a hit again once 2 ms have gone by without one.
constexpr float calmMs = 2.0f;

// An edge is a change 30 % sharper than any in the last 12 ms and a tenth of
// the sharpest recent one, heard while the low band is at least at 30 % of the
// loudest recent kick: a kick landing on the tail of the last one.
constexpr float edgeRise = 1.3f;
constexpr float edgeShare = 0.1f;
constexpr float edgeLoudShare = 0.3f;

// What began becomes a hit when the low band, over its last 4 ms, reaches a
// tenth of the loudest recent kick within 8 ms: bleed 20 dB down stays out.
constexpr float memoryShare = 0.1f;
constexpr float memoryMs = 1000.0f;
constexpr float confirmMs = 8.0f;
constexpr float recentMs = 4.0f;
constexpr float stillSoundingMs = 2.0f;
constexpr float stillSoundingShare = 0.1f;

// Below -66 dBFS there is no kick to speak of, only noise.
constexpr float floorLevel = 0.0005f;

constexpr float minimumGapMs = 40.0f;

// The attack is looked for up to 10 ms back, against the kick's change over
// the 20 ms before that (a half-cycle of a 25 Hz tail): the first sample 1.6 times sharper than anything
// there and at least 1 % of the sharpest change since.
constexpr float lookBackMs = 10.0f;
constexpr float beforeMs = 20.0f;
constexpr float attackClear = 1.6f;
constexpr float attackFraction = 0.01f;

float keepOver (float ms, float rate) noexcept
{
    return std::exp (-1000.0f / (rate * ms));
}

int blocksOf (float ms, float blockRate) noexcept
{
    return std::max (1, (int) std::lround (ms * 0.001f * blockRate));
}
} // namespace

void KickDetector::prepare (float sampleRate)
{
    lowBandKeep = std::exp (-2.0f * 3.14159265f * lowBandHz / sampleRate);
    lowBandTake = 1.0f - lowBandKeep;

    blockLength = std::max (1, (int) std::lround (sampleRate * blockSeconds));
    const float blockRate = sampleRate / (float) blockLength;

    fitKeep = keepOver (fitMs, blockRate);
    fitTake = 1.0f - fitKeep;
    memoryKeep = keepOver (memoryMs, blockRate);
    usualTake = 1.0f - keepOver (usualMs, blockRate);
    calmBlocks = blocksOf (calmMs, blockRate);
    gapBlocks = (int) std::ceil (minimumGapMs * 0.001f * blockRate);
    candidateBlocks = blocksOf (confirmMs, blockRate);

    windowBlocks = blocksOf (windowMs, blockRate);
    recentBlocks = std::min (blocksOf (recentMs, blockRate), windowBlocks);
    levels.assign ((std::size_t) (windowBlocks + recentBlocks), 0.0f);
    edges.assign ((std::size_t) windowBlocks, 0.0f);
    errors.assign ((std::size_t) blocksOf (errorWindowMs, blockRate), 0.0f);
    louds.assign ((std::size_t) blocksOf (stillSoundingMs, blockRate), 0.0f);

    lookBack = (int) (lookBackMs * 0.001f * sampleRate);
    before = (int) (beforeMs * 0.001f * sampleRate);

    std::size_t size = 1;
    while (size < (std::size_t) (lookBack + before + 2))
        size *= 2;
    changes.assign (size, 0.0f);
    changesMask = (uint64_t) size - 1;

    reset();
}

void KickDetector::reset() noexcept
{
    lowBand1 = lowBand2 = lastMid = blockSharp = 0.0f;
    blockLeft = blockLength;
    std::fill (changes.begin(), changes.end(), 0.0f);
    position = 0;

    y1 = y2 = c11 = c12 = c22 = r1 = r2 = predict1 = predict2 = 0.0f;
    for (auto* v : { &levels, &edges, &errors, &louds })
        std::fill (v->begin(), v->end(), 0.0f);
    blockLoud = candidateLoud = 0.0f;
    candidateAge = 0;

    memory = edgeMemory = usualError = 0.0f;
    armed = true;
    calmLeft = gapLeft = candidateLeft = 0;
    candidateGate = 0.0f;
    lastOnsetAge = 0;
}

// The low band's level over the windows the detector compares. The newest
// block is levels[0], the oldest the last.
KickDetector::Levels KickDetector::levelWindows() const noexcept
{
    const float* const v = levels.data();
    auto peak = [v] (int from, int to) noexcept
    {
        float p = 0.0f;
        for (int i = from; i < to; ++i)
            p = v[i] > p ? v[i] : p;
        return p;
    };
    const float recentAfterNewest = peak (1, recentBlocks);
    const float restOfWindow = peak (recentBlocks, windowBlocks);
    const float windowEdge = v[windowBlocks];
    const float beyond = peak (windowBlocks + 1, (int) levels.size());

    Levels l;
    l.recent = std::max (v[0], recentAfterNewest);                                  // ages 0 .. recent - 1
    l.window = std::max (l.recent, restOfWindow);                                   // ages 0 .. window - 1
    l.before = std::max (std::max (recentAfterNewest, restOfWindow), windowEdge);   // ages 1 .. window
    l.older = std::max (std::max (restOfWindow, windowEdge), beyond);               // ages recent .. window + recent - 1
    return l;
}

float KickDetector::windowPeak (const std::vector<float>& values) noexcept
{
    float peak = 0.0f;
    for (float v : values)
        peak = v > peak ? v : peak;
    return peak;
}

// Into a window kept newest first: the oldest value falls out.
void KickDetector::push (std::vector<float>& values, float value) noexcept
{
    std::memmove (values.data() + 1, values.data(), (values.size() - 1) * sizeof (float));
    values[0] = value;
}

// How far the low band strays from what its two previous values predict, and
// the prediction refitted for the next block. A decaying tone is predicted
// exactly by two such values, so a ringing tail strays little; a new hit
// brings a sound the prediction does not know.
float KickDetector::predictionError (float y) noexcept
{
    const float predicted = predict1 * y1 + predict2 * y2;
    const float error = y - predicted;

    c11 = c11 * fitKeep + y1 * y1 * fitTake;
    c12 = c12 * fitKeep + y1 * y2 * fitTake;
    c22 = c22 * fitKeep + y2 * y2 * fitTake;
    r1 = r1 * fitKeep + y * y1 * fitTake;
    r2 = r2 * fitKeep + y * y2 * fitTake;

    // In silence, or on a tone too pure to tell its two values apart, the fit
    // has no answer; the last one stands.
    const float det = c11 * c22 - c12 * c12;
    if (det > 1.0e-6f * (c11 * c22) && det > 0.0f)
    {
        const float inverse = 1.0f / det;
        predict1 = (r1 * c22 - r2 * c12) * inverse;
        predict2 = (r2 * c11 - r1 * c12) * inverse;
    }

    y2 = y1;
    y1 = y;

    return error < 0.0f ? -error : error;
}

bool KickDetector::judgeBlock() noexcept
{
    const float y = lowBand2;
    const float error = predictionError (y);

    push (levels, y < 0.0f ? -y : y);
    const Levels l = levelWindows();
    const float levelBefore = l.before, level = l.window, recent = l.recent, older = l.older;
    push (errors, error);
    const float surprise = windowPeak (errors) / std::max (levelBefore, 1.0e-9f);

    push (louds, blockLoud);
    const float stillLoud = windowPeak (louds);
    blockLoud = 0.0f;

    const float edgeBefore = windowPeak (edges);
    const float edge = blockSharp;
    blockSharp = 0.0f;
    push (edges, edge);

    const float memoryBefore = memory, edgeMemoryBefore = edgeMemory;
    memory = std::max (level, memory * memoryKeep);
    edgeMemory = std::max (edge, edgeMemory * memoryKeep);

    const float usualBefore = usualError;
    usualError += (std::min (surprise, 4.0f) - usualError) * usualTake;
    const float surpriseNeeded = std::max (surpriseShare, surpriseOverUsual * usualBefore);

    if (surprise < surpriseNeeded)
    {
        if (calmLeft > 0)
            --calmLeft;
        if (calmLeft == 0)
            armed = true;
    }
    else
    {
        calmLeft = calmBlocks;
    }

    if (gapLeft > 0)
        --gapLeft;
    if (candidateLeft > 0)
        --candidateLeft;

    const bool surprised = armed && surprise >= surpriseNeeded;
    const bool rose = recent >= levelRise * older;
    const bool freshEdge = edge >= edgeRise * edgeBefore && edge >= edgeShare * edgeMemoryBefore
                        && level >= edgeLoudShare * memoryBefore;

    if (candidateLeft == 0 && gapLeft == 0 && (surprised || freshEdge || rose))
    {
        candidateLeft = candidateBlocks;
        candidateGate = std::max (floorLevel, memoryShare * memoryBefore);
        candidateAge = 0;
        candidateLoud = 0.0f;
    }
    ++candidateAge;
    candidateLoud = std::max (candidateLoud, stillLoud);

    // A sound cut off short surprises the prediction as a hit does, and its
    // low band takes a few milliseconds to fade; but the kick itself has gone
    // silent. A hit is still sounding 2 ms after it began.
    if (candidateLeft == 0 || recent < candidateGate || candidateAge <= (int) louds.size()
        || stillLoud < stillSoundingShare * candidateLoud)
        return false;

    armed = false;
    candidateLeft = 0;
    calmLeft = calmBlocks;
    gapLeft = gapBlocks;
    lastOnsetAge = findAttack (candidateAge * blockLength - blockLength / 2);
    return true;
}

float KickDetector::changePeak (int fromAge, int toAge) const noexcept
{
    float peak = 0.0f;
    for (int age = fromAge; age <= toAge; ++age)
        peak = std::max (peak, changes[(std::size_t) ((position - 1 - (uint64_t) age) & changesMask)]);
    return peak;
}

// Where the hit began: the first sample of the look-back that stands clear of
// the kick's change before it. Where nothing does, as when a kick with no click
// lands in step on the tone of the last, the hit is taken to have begun where
// the detector first noticed it.
int KickDetector::findAttack (int foundAge) const noexcept
{
    const float changeBefore = changePeak (lookBack + 1, lookBack + before);
    const float changeSince = changePeak (0, lookBack);

    if (changeSince < attackClear * changeBefore)
        return std::min (foundAge, lookBack);

    const float clear = std::max (attackClear * changeBefore, attackFraction * changeSince);
    for (int age = lookBack; age > 0; --age)
        if (changes[(std::size_t) ((position - 1 - (uint64_t) age) & changesMask)] >= clear)
            return age;
    return 0;
}
} // namespace Quillon
