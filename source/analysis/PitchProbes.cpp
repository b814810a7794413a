/*
 * Decides on each tick which stretch of capture is worth copying, then turns the copied frames
 * into a kick pitch and a steadied bass pitch. A plan call updates the clock or write position in
 * its probe or tracker and returns a span. The caller copies that span and passes the frames to
 * the matching analysis call. The kick's analysed length moves on only there, so a refused copy is
 * asked for again.
 */
#include "PitchProbes.h"

#include "PitchDetection.h"

#include <algorithm>

namespace Quillon
{
namespace
{
uint64_t framesFor (float captureRate, double seconds) noexcept
{
    const double frames = (double) captureRate * seconds;
    // A negative or NaN rate gives 0, because converting such a double to an unsigned type is
    // undefined. Fractions are dropped.
    return frames > 0.0 ? (uint64_t) frames : 0;
}
} // namespace

//==============================================================================
uint64_t kickProbeMinAge (float captureRate) noexcept
{
    return framesFor (captureRate, 0.095);
}

CaptureSpan planKickPitchProbe (KickPitchProbe& probe, int64_t onset, int64_t nextOnset,
                                uint64_t writePos, float captureRate) noexcept
{
    // Both comparisons need the previous tick's position, so they come before it is overwritten.
    const bool wentBack = writePos < probe.lastWritePos;
    const bool stalled = writePos == probe.lastWritePos;
    probe.lastWritePos = writePos;

    // No kick in the capture (any more): the header waits for one.
    if (onset < 0 || (uint64_t) onset > writePos)
    {
        probe.onset = -1;
        probe.analysedLength = 0;
        probe.kickPitchHz = 0.0f;
        return {};
    }

    // A write position that went back means the capture restarted, so even an equal onset number
    // is a different kick. The old pitch stays up until the new body is analysed.
    if (onset != probe.onset || wentBack)
    {
        probe.onset = onset;
        probe.analysedLength = 0;
    }

    const uint64_t start = (uint64_t) onset;
    const bool closed = nextOnset > onset;
    const uint64_t open = closed ? std::min ((uint64_t) nextOnset, writePos) : writePos;
    const uint64_t end = std::min (open, start + framesFor (captureRate, 2.2));
    const int64_t length = (int64_t) (end - start);

    // Re-reading a kick on every tick would be wasted work: only when enough
    // new body has arrived, when the kick is complete, or when playback stopped.
    const bool grown = length - probe.analysedLength >= (int64_t) framesFor (captureRate, 0.045);

    // At 4000 Hz with 380 frames analysed, 500 frames must wait, as growth is below 180. If the
    // next tick sees the same write position, those 500 are read once, and the length test then
    // stops repeats.
    if (length > probe.analysedLength && (grown || closed || stalled))
        return { true, start, end };

    return {};
}

void probeKickPitch (KickPitchProbe& probe, const CaptureSpan& span, uint64_t copiedStart,
                     const ScopeSample* frames, int count, float captureRate) noexcept
{
    // A start that was moved up would lack the attack; returning here leaves the probe unchanged.
    if (! span.wanted || copiedStart != span.start || probe.onset != (int64_t) span.start)
        return;

    probe.analysedLength = (int64_t) (span.end - span.start);
    probe.kickPitchHz = detectFundamental (frames, count, &ScopeSample::kickAligned, captureRate);
}

//==============================================================================
CaptureSpan planBassPitchTrack (BassPitchTracker& tracker, double nowSeconds, uint64_t writePos,
                                float captureRate) noexcept
{
    if (nowSeconds - tracker.lastRunSeconds < 0.08)
        return {};

    tracker.lastRunSeconds = nowSeconds;

    if (writePos == 0)
        return {};

    const uint64_t frames = framesFor (captureRate, 0.16);
    // Early on, the span starts at 0 instead of letting the unsigned subtraction wrap.
    return { true, writePos > frames ? writePos - frames : 0, writePos };
}

void trackBassPitch (BassPitchTracker& tracker, double nowSeconds, const ScopeSample* frames,
                     int count, float captureRate) noexcept
{
    if (frames == nullptr || count <= 0 || (uint64_t) count < framesFor (captureRate, 0.1))
        return;

    double energy = 0.0;
    for (int i = 0; i < count; ++i)
        energy += (double) frames[i].bassDry * frames[i].bassDry;

    // Below a mean square of 1e-7, an rms near 0.0003, the window counts as having no pitch.
    const float hz = energy / count > 1.0e-7
                         ? estimateWindowPitch (frames, count, &ScopeSample::bassDry, captureRate,
                                                windowPitchMinHz, windowPitchMaxHz)
                         : 0.0f;

    if (hz > 0.0f)
    {
        tracker.lastSuccessSeconds = nowSeconds;
        const int note = midiNoteNumber (hz);

        // Within a note the readout moves 30% of the way: 55 Hz shown and 56 Hz measured gives
        // 55.3. A different note is first only remembered as the candidate.
        if (tracker.bassPitchHz > 0.0f && note == midiNoteNumber (tracker.bassPitchHz))
            tracker.bassPitchHz += (hz - tracker.bassPitchHz) * 0.3f;
        else if (tracker.bassPitchHz <= 0.0f)
            tracker.bassPitchHz = hz;
        else if (tracker.candidateHz > 0.0f && note == midiNoteNumber (tracker.candidateHz))
            tracker.bassPitchHz = hz;

        // Stored after the comparison above, which needs the previous estimate.
        tracker.candidateHz = hz;
        return;
    }

    // Shorter gaps keep the last pitch showing.
    if (nowSeconds - tracker.lastSuccessSeconds > 1.5)
    {
        tracker.bassPitchHz = 0.0f;
        tracker.candidateHz = 0.0f;
    }
}
} // namespace Quillon
