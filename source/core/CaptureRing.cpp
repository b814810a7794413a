/*
 * Copies stretches of the capture for readers and keeps the history of kick onsets. The writer
 * fills slots and then publishes a position; readers take that position and copy only frames below
 * it, no further back than captureReadSpan. Onsets go round a separate small ring, each packed as
 * a frame number and a 16-bit fraction.
 */
#include "CaptureRing.h"

#include <algorithm>

namespace Quillon
{
CaptureRing::CaptureRing()
    // The ring is the one big allocation; everything the audio thread touches
    // later is already in place.
    : slots (new CaptureSlot[captureRingSize])
{
    // An entry of 0 would read as a kick at frame 0, so empty ones need their own value.
    for (auto& h : kickOnsetHistory)
        h.store (noOnset);
}

uint64_t CaptureRing::copyCapture (uint64_t writePos, uint64_t start, uint64_t end, std::vector<ScopeSample>& frames) const
{
    const uint64_t oldest = writePos > (uint64_t) captureReadSpan ? writePos - (uint64_t) captureReadSpan : 0;

    // The end is clamped against the already clamped start, so the size can't go negative. A
    // request wholly older than the span yields no frames and returns the oldest position.
    start = std::clamp (start, oldest, writePos);
    end = std::clamp (end, start, writePos);

    frames.resize ((size_t) (end - start));
    for (uint64_t p = start; p < end; ++p)
    {
        const auto& slot = at (p);
        frames[(size_t) (p - start)] = { slot.kickAligned, slot.bassDry, slot.bassAligned, slot.bassOut, slot.curvePhase };
    }
    return start;
}

int CaptureRing::copyWithPreRoll (int64_t start, int32_t length, std::vector<ScopeSample>& frames) const
{
    // Loaded once, so both window checks judge the same moment.
    const uint64_t writePos = captureWritePos.load();
    const int preRoll = (int) (captureRate.load() * 0.032f);

    if (start < 0 || length <= 0)
        return -1;
    if ((uint64_t) start + (uint64_t) length > writePos)
        return -1;
    // The pre-roll must fit in the readable span too, hence the shorter limit.
    if (writePos - (uint64_t) start > (uint64_t) (captureReadSpan - preRoll))
        return -1;

    frames.resize ((size_t) (preRoll + length));
    for (int i = 0; i < preRoll + length; ++i)
    {
        const int64_t p = start - preRoll + i;
        // With start 100 and a pre-roll of 128, the first 28 frames are zeros, which keeps the
        // kick at index preRoll.
        if (p < 0)
        {
            frames[(size_t) i] = ScopeSample {};
            continue;
        }
        const auto& slot = at ((uint64_t) p);
        frames[(size_t) i] = { slot.kickAligned, slot.bassDry, slot.bassAligned, slot.bassOut, slot.curvePhase };
    }
    return preRoll;
}

int64_t CaptureRing::findOnsetBefore (uint64_t writePos, uint64_t minAge, double& precise) const noexcept
{
    precise = -1.0;
    // Without this the unsigned subtraction below would wrap.
    if (writePos < minAge)
        return -1;

    const uint64_t newest = writePos - minAge;
    const uint64_t oldest = writePos > (uint64_t) captureReadSpan ? writePos - (uint64_t) captureReadSpan : 0;

    int64_t best = -1;
    for (const auto& h : kickOnsetHistory)
    {
        const uint64_t entry = h.load();
        if (entry == noOnset)
            continue;

        const uint64_t frame = entry >> 16;
        // The whole history is scanned and the highest frame in range wins, whatever the slot
        // order.
        if (frame < oldest || frame > newest || (int64_t) frame <= best)
            continue;

        best = (int64_t) frame;
        // The low 16 bits count back from the frame: frame 1000 with 0x4000 gives 999.75.
        precise = (double) frame - (double) (entry & 0xFFFF) / 65536.0;
    }
    return best;
}

//==============================================================================
void CaptureWriter::setFormat (int32_t samplesPerFrame, float rate) noexcept
{
    target.decimation = samplesPerFrame;
    target.captureRate = rate;
}

void CaptureWriter::reset() noexcept
{
    target.kickOnsetHistoryNext = 0;
    for (auto& h : target.kickOnsetHistory)
        h.store (CaptureRing::noOnset);
    // Old samples stay in the slots, but at position 0 the copy functions can't reach them.
    target.captureWritePos = 0;
}

void CaptureWriter::recordOnset (uint64_t entry) noexcept
{
    // The separate load and store rely on a single writer.
    const int slot = target.kickOnsetHistoryNext.load();
    target.kickOnsetHistory[slot] = entry;
    target.kickOnsetHistoryNext = (slot + 1) % CaptureRing::onsetHistorySize;
}
} // namespace Quillon
