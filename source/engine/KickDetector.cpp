#include "KickDetector.h"

#include "FloatLanes.h"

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

// Or its last 16 ms are two and a half times as loud as the 32 ms before
// them, on the low band's peak over each 2 ms: a soft, low kick whose body
// swells for 20 ms or more out of the tail of the last, too slowly for 4 ms to
// show it and with no click to give it away. Over so long a span no kick
// sample swells by itself more than 2.1 times (every kick and velocity layer
// of the Debian kits, from 40 ms after its start on), while a new hit that
// builds slowly on a tail rises 2.9 to 6.3 times; the threshold sits between.
// Such a hit began anywhere in those 48 ms, so its attack is looked for over
// all of them, though never within the last hit's 40 ms and the 20 ms that
// teach the prediction: those must hear the last hit's tail, not its attack.
constexpr float slowRise = 2.5f;
constexpr float slowRecentMs = 16.0f;
constexpr float slowBeforeMs = 32.0f;
constexpr int slowGroupBlocks = 4;

// A surprise can be a hit again once 2 ms have gone by without one.
constexpr float calmMs = 2.0f;

// An edge is a change 30 % sharper than any in the last 12 ms and a tenth of
// the sharpest recent one, heard while the low band is at least at 30 % of the
// loudest recent kick: a kick landing on the tail of the last one.
constexpr float edgeRise = 1.3f;
constexpr float edgeShare = 0.1f;
constexpr float edgeLoudShare = 0.3f;

// What began becomes a hit when the low band, over its last 4 ms, reaches an
// eighth of the loudest recent kick (18 dB down) within 8 ms. Snare and hats
// leaking into the kick's microphone 20 dB down stay out with room to spare,
// even an electronic snare whose thump reaches as low as the kick's; a gate
// at exactly 20 dB let that thump through whenever it came in a little hot.
constexpr float memoryShare = 0.125f;
constexpr float memoryMs = 1000.0f;
constexpr float confirmMs = 8.0f;
constexpr float recentMs = 4.0f;
constexpr float stillSoundingMs = 2.0f;
constexpr float stillSoundingShare = 0.1f;

// Below -66 dBFS there is no kick to speak of, only noise.
constexpr float floorLevel = 0.0005f;

constexpr float minimumGapMs = 40.0f;

// The attack is looked for up to 10 ms back, against a prediction of the kick
// from its last eight samples taught on the 20 ms before that (a half-cycle of
// a 25 Hz tail): the first sample that strays from it 1.6 times more than
// anything there did, and by at least 1 % of the most any sample since did.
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

namespace
{
// The windows are short and judged every half millisecond: their peaks are
// worth having in line rather than called.
#if defined(_MSC_VER)
 #define QUILLON_IN_LINE __forceinline
#else
 #define QUILLON_IN_LINE inline __attribute__ ((always_inline))
#endif

// Lanes whose largest is the peak of v[from] .. v[to - 1]. The values are
// levels, never negative and never NaN, so the order they are taken in, and
// taking some twice, changes nothing: a run that is no whole number of fours
// ends on four that overlap the ones before.
QUILLON_IN_LINE Lanes4 peakLanes (const float* v, int from, int to) noexcept
{
    if (to - from < 4)
    {
        float p = 0.0f;
        for (int i = from; i < to; ++i)
            p = std::max (p, v[i]);
        return splat (p);
    }
    Lanes4 peaks = loadLanes (v + to - 4);
    for (int i = from; i < to - 4; i += 4)
        peaks = maxOf (peaks, loadLanes (v + i));
    return peaks;
}

QUILLON_IN_LINE float largest (Lanes4 x) noexcept
{
    return std::max (std::max (lane0 (x), lane1 (x)), std::max (lane2 (x), lane3 (x)));
}

// The largest lane of each of four at once, as the lanes of one.
QUILLON_IN_LINE Lanes4 largestOfEach (Lanes4 a, Lanes4 b, Lanes4 c, Lanes4 d) noexcept
{
    transpose (a, b, c, d);
    return maxOf (maxOf (a, b), maxOf (c, d));
}
} // namespace

void KickDetector::prepare (float sampleRate)
{
    const double keep = std::exp (-2.0 * 3.141592653589793 * lowBandHz / sampleRate);
    const double take = 1.0 - keep;

    blockLength = std::max (1, (int) std::lround (sampleRate * blockSeconds));
    const float blockRate = sampleRate / (float) blockLength;

    // Over a block of L samples x[0] .. x[L - 1], with k the stages' keep and
    // t their take, each stage's end is its start times k^L plus
    //   stage 1:  t k^(L-1-i) x[i]
    //   stage 2:  t^2 (L - i) k^(L-1-i) x[i], and L t k^L times stage 1's start.
    const int length = blockLength;
    blockKeep = (float) std::pow (keep, length);
    blockCarry = (float) (length * take * std::pow (keep, length));
    weights1.assign ((std::size_t) length, 0.0f);
    weights2.assign ((std::size_t) length, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        const double held = std::pow (keep, length - 1 - i);
        weights1[(std::size_t) i] = (float) (take * held);
        weights2[(std::size_t) i] = (float) (take * take * (length - i) * held);
    }

    fitKeep = keepOver (fitMs, blockRate);
    fitTake = 1.0f - fitKeep;
    memoryKeep = keepOver (memoryMs, blockRate);
    usualTake = 1.0f - keepOver (usualMs, blockRate);
    calmBlocks = blocksOf (calmMs, blockRate);
    gapBlocks = (int) std::ceil (minimumGapMs * 0.001f * blockRate);
    candidateBlocks = blocksOf (confirmMs, blockRate);

    windowBlocks = blocksOf (windowMs, blockRate);
    recentBlocks = std::min (blocksOf (recentMs, blockRate), windowBlocks);
    levels.assign (windowBlocks + recentBlocks);
    edges.assign (windowBlocks);
    errors.assign (blocksOf (errorWindowMs, blockRate));
    louds.assign (blocksOf (stillSoundingMs, blockRate));
    const float groupRate = blockRate / (float) slowGroupBlocks;
    slowRecentGroups = blocksOf (slowRecentMs, groupRate);
    slowLevels.assign (slowRecentGroups - 1 + blocksOf (slowBeforeMs, groupRate));

    lookBack = (int) (lookBackMs * 0.001f * sampleRate);
    slowLookBack = std::max (lookBack, (int) ((slowRecentMs + slowBeforeMs) * 0.001f * sampleRate));
    before = (int) (beforeMs * 0.001f * sampleRate);

    // Whole blocks, so that a block never wraps.
    attackSamples.assign ((std::size_t) (slowLookBack + before + attackOrder), 0.0f);
    attackStrays.assign (attackSamples.size(), 0.0f);
    const int blocks = (slowLookBack + before + attackOrder + 2 + length - 1) / length;
    history.assign ((std::size_t) (blocks * length), 0.0f);

    reset();
}

void KickDetector::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    write = 0;
    blockFilled = 0;
    lastMid = lowBand1 = lowBand2 = blockSharp = blockLoud = 0.0f;

    y1 = y2 = c11 = c12 = c22 = r1 = r2 = predict1 = predict2 = 0.0f;
    for (auto* v : { &levels, &edges, &errors, &louds, &slowLevels })
        v->clear();
    groupPeak = slowRecentPeak = slowBeforePeak = 0.0f;
    groupFilled = 0;
    sinceHit = longAgo;
    candidateSlow = false;
    candidateLoud = 0.0f;
    candidateAge = 0;

    memory = edgeMemory = usualError = 0.0f;
    armed = true;
    calmLeft = gapLeft = candidateLeft = 0;
    candidateGate = 0.0f;
    lastOnsetAge = 0;
}

void KickDetector::Recent::assign (int newCount)
{
    count = std::max (1, newCount);
    values.assign ((std::size_t) (2 * count), 0.0f);
    head = 0;
}

void KickDetector::Recent::clear() noexcept
{
    std::fill (values.begin(), values.end(), 0.0f);
    head = 0;
}

// The oldest value falls out: the window starts one earlier, and the newest
// value goes both there and a window further on.
QUILLON_IN_LINE void KickDetector::Recent::push (float value) noexcept
{
    head = head == 0 ? count - 1 : head - 1;
    values[(std::size_t) head] = value;
    values[(std::size_t) (head + count)] = value;
}

// The window's peak once the value is in: read from what was there before,
// which the processor has long put away, rather than across the value just
// written.
QUILLON_IN_LINE float KickDetector::Recent::pushPeak (float value) noexcept
{
    const float peakBefore = largest (peakLanes (newestFirst(), 0, count - 1));
    push (value);
    return std::max (peakBefore, value);
}

// The low band's level over the windows the detector compares (the newest
// block is levels[0], the oldest the last), and the sharpest edge of the
// window before this block's.
QUILLON_IN_LINE KickDetector::Levels KickDetector::levelWindows() const noexcept
{
    const float* const v = levels.newestFirst();
    const Lanes4 peaks = largestOfEach (peakLanes (v, 1, recentBlocks),
                                        peakLanes (v, recentBlocks, windowBlocks),
                                        peakLanes (v, windowBlocks + 1, levels.size()),
                                        peakLanes (edges.newestFirst(), 0, edges.size()));
    const float recentAfterNewest = lane0 (peaks);
    const float restOfWindow = lane1 (peaks);
    const float windowEdge = v[windowBlocks];
    const float beyond = lane2 (peaks);

    Levels l;
    l.recent = std::max (v[0], recentAfterNewest);                                  // ages 0 .. recent - 1
    l.window = std::max (l.recent, restOfWindow);                                   // ages 0 .. window - 1
    l.before = std::max (std::max (recentAfterNewest, restOfWindow), windowEdge);   // ages 1 .. window
    l.older = std::max (std::max (restOfWindow, windowEdge), beyond);               // ages recent .. window + recent - 1
    l.edgeBefore = lane3 (peaks);
    return l;
}

int KickDetector::hear (const float* kickMid, int count, int* hitAt, int* hitAge) noexcept
{
    int hits = 0;
    float* const heard = history.data();
    for (int done = 0; done < count;)
    {
        float* const block = heard + write;
        const float* from = kickMid + done;
        if (blockFilled > 0 || count - done < blockLength)
        {
            // A block that a run starts or ends in the middle of is gathered
            // in the history first.
            const int part = std::min (count - done, blockLength - blockFilled);
            std::copy (from, from + part, block + blockFilled);
            done += part;
            blockFilled += part;
            if (blockFilled < blockLength)
                break;
            from = block;
        }
        else
        {
            done += blockLength;
        }

        blockFilled = 0;
        write += blockLength;
        if (write == (int) history.size())
            write = 0;
        hearBlock (from, block);
        if (judgeBlock())
        {
            hitAt[hits] = done - 1;
            hitAge[hits] = lastOnsetAge;
            ++hits;
        }
    }
    return hits;
}

// A block just heard, into the history: the low band at its end, its sharpest
// change and its loudest sample.
QUILLON_IN_LINE void KickDetector::hearBlock (const float* block, float* kept) noexcept
{
    const int length = blockLength;
    Lanes4 sum1 = splat (0.0f), sum2 = splat (0.0f), sharp = splat (0.0f), loud = splat (0.0f);
    float previous = lastMid;
    // Each sample's predecessor comes from the four before, not from memory:
    // the block was often written just now, a lane out of step with this read.
    Lanes4 before = splat (previous);
    int i = 0;
    for (; i + 4 <= length; i += 4)
    {
        const Lanes4 x = loadLanes (block + i);
        storeLanes (kept + i, x);
        const Lanes4 change = x - oneLaneLater (before, x);
        before = x;
        sharp = maxOf (sharp, magnitudeOf (change));
        loud = maxOf (loud, magnitudeOf (x));
        sum1 = sum1 + loadLanes (weights1.data() + i) * x;
        sum2 = sum2 + loadLanes (weights2.data() + i) * x;
    }
    float s1 = (lane0 (sum1) + lane1 (sum1)) + (lane2 (sum1) + lane3 (sum1));
    float s2 = (lane0 (sum2) + lane1 (sum2)) + (lane2 (sum2) + lane3 (sum2));
    float sharpest = largest (sharp);
    float loudest = largest (loud);
    if (i > 0)
        previous = block[i - 1];
    for (; i < length; ++i)
    {
        const float x = block[i];
        kept[i] = x;
        sharpest = std::max (sharpest, std::abs (x - previous));
        loudest = std::max (loudest, std::abs (x));
        s1 += weights1[(std::size_t) i] * x;
        s2 += weights2[(std::size_t) i] * x;
        previous = x;
    }

    const float start1 = lowBand1;
    lowBand1 = blockKeep * start1 + s1;
    lowBand2 = (blockKeep * lowBand2 + blockCarry * start1) + s2;
    blockSharp = sharpest;
    blockLoud = loudest;
    lastMid = previous;
}

// How far the low band strays from what its two previous values predict, and
// the prediction refitted for the next block. A decaying tone is predicted
// exactly by two such values, so a ringing tail strays little; a new hit
// brings a sound the prediction does not know.
QUILLON_IN_LINE float KickDetector::predictionError (float y) noexcept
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

QUILLON_IN_LINE bool KickDetector::judgeBlock() noexcept
{
    const float y = lowBand2;
    const float error = predictionError (y);

    const float magnitude = y < 0.0f ? -y : y;
    levels.push (magnitude);
    const Levels l = levelWindows();
    const float edgeBefore = l.edgeBefore;
    const float levelBefore = l.before, level = l.window, recent = l.recent, older = l.older;
    const float surprise = errors.pushPeak (error) / std::max (levelBefore, 1.0e-9f);

    const float stillLoud = louds.pushPeak (blockLoud);

    const float edge = blockSharp;
    edges.push (edge);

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
    if (sinceHit < longAgo)
        sinceHit += blockLength;
    if (candidateLeft > 0)
        --candidateLeft;

    const bool surprised = armed && surprise >= surpriseNeeded;
    const bool rose = recent >= levelRise * older;

    // The slow rise, on the low band's peak over each 2 ms: the 2 ms being
    // filled and the ones before it make the last 16 ms. The windows' whole
    // 2 ms change only as one is filled, so their peaks are taken then.
    groupPeak = std::max (groupPeak, magnitude);
    const bool roseSlowly = std::max (groupPeak, slowRecentPeak) >= slowRise * slowBeforePeak;
    if (++groupFilled == slowGroupBlocks)
    {
        slowLevels.push (groupPeak);
        groupPeak = 0.0f;
        groupFilled = 0;
        const float* const g = slowLevels.newestFirst();
        slowRecentPeak = largest (peakLanes (g, 0, slowRecentGroups - 1));
        slowBeforePeak = largest (peakLanes (g, slowRecentGroups - 1, slowLevels.size()));
    }
    const bool freshEdge = edge >= edgeRise * edgeBefore && edge >= edgeShare * edgeMemoryBefore
                        && level >= edgeLoudShare * memoryBefore;

    if (candidateLeft == 0 && gapLeft == 0 && (surprised || freshEdge || rose || roseSlowly))
    {
        candidateSlow = ! (surprised || freshEdge || rose);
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
    if (candidateLeft == 0 || recent < candidateGate || candidateAge <= louds.size()
        || stillLoud < stillSoundingShare * candidateLoud)
        return false;

    armed = false;
    candidateLeft = 0;
    calmLeft = calmBlocks;
    gapLeft = gapBlocks;
    // A slow hit's attack is looked for over the whole rise, short of the last
    // hit's 40 ms and of the 20 ms before the look-back.
    const int reach = candidateSlow ? std::clamp (sinceHit - gapBlocks * blockLength - before, lookBack, slowLookBack) : lookBack;
    lastOnsetAge = findAttack (candidateAge * blockLength - blockLength / 2, reach);
    sinceHit = lastOnsetAge;
    return true;
}

// Where the hit began, looked for over the last `reach` samples. The 20 ms
// before them teach a prediction of the kick from its last few samples, as a
// ringing tail continues; the hit begins at the first sample of the look-back
// that strays from it clearly more than anything in those 20 ms did. A tail
// that is still loud hides a new attack from the eye but not from its
// prediction. Where nothing strays, as when a kick with no click lands in step
// on the tone of the last, the hit is taken to have begun where the detector
// first noticed it.
int KickDetector::findAttack (int foundAge, int reach) noexcept
{
    static_assert (attackOrder == 8, "the prediction below is written out for eight terms");
    const int total = reach + before + attackOrder;
    const int size = (int) history.size();

    // The samples oldest first, x[total - 1] the newest, as the one or two runs
    // of the history they are.
    float* const x = attackSamples.data();
    int from = write - total;
    if (from < 0)
        from += size;
    const int firstRun = std::min (total, size - from);
    std::copy (history.data() + from, history.data() + from + firstRun, x);
    std::copy (history.data(), history.data() + (total - firstRun), x + firstRun);
    const int sinceFrom = total - 1 - reach; // the look-back: x[sinceFrom] .. x[total - 1]

    double r[attackOrder + 1] = {};
    for (int i = attackOrder; i < sinceFrom; ++i)
        for (int k = 0; k <= attackOrder; ++k)
            r[k] += (double) x[i] * (double) x[i - k];

    // The prediction's terms, from the 20 ms by Levinson's recursion; in
    // silence there are none and what strays is the sound itself.
    double terms[attackOrder + 1] = { 1.0 };
    double left = r[0] * (1.0 + 1.0e-6);
    for (int i = 1; i <= attackOrder && left > 1.0e-20; ++i)
    {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += terms[j] * r[i - j];
        const double reflection = -acc / left;
        double updated[attackOrder + 1];
        for (int j = 1; j < i; ++j)
            updated[j] = terms[j] + reflection * terms[i - j];
        for (int j = 1; j < i; ++j)
            terms[j] = updated[j];
        terms[i] = reflection;
        left *= 1.0 - reflection * reflection;
    }

    // How far each sample strays from its prediction; the sums are paired so
    // that the samples' predictions do not wait on one another's.
    float* const stray = attackStrays.data();
    const double t1 = terms[1], t2 = terms[2], t3 = terms[3], t4 = terms[4];
    const double t5 = terms[5], t6 = terms[6], t7 = terms[7], t8 = terms[8];
    for (int i = attackOrder; i < total; ++i)
    {
        const float* const p = x + i;
        const double near = (t1 * p[-1] + t2 * p[-2]) + (t3 * p[-3] + t4 * p[-4]);
        const double far = (t5 * p[-5] + t6 * p[-6]) + (t7 * p[-7] + t8 * p[-8]);
        stray[i] = (float) std::abs ((double) p[0] + (near + far));
    }

    float strayBefore = 0.0f, straySince = 0.0f;
    for (int i = attackOrder; i < sinceFrom; ++i)
        strayBefore = std::max (strayBefore, stray[i]);
    for (int i = sinceFrom; i < total; ++i)
        straySince = std::max (straySince, stray[i]);

    if (straySince < attackClear * strayBefore)
        return std::min (foundAge, reach);

    const float clear = std::max (attackClear * strayBefore, attackFraction * straySince);
    for (int i = sinceFrom; i < total - 1; ++i)
        if (stray[i] >= clear)
            return total - 1 - i;
    return 0;
}
} // namespace Quillon
