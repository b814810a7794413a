// The capture ring on its own: what readers get back across the ring's wrap,
// behind the guard band, and from the onset history.

#include "core/CaptureRing.h"

#include <gtest/gtest.h>

using namespace Quillon;

TEST (CaptureRing, ReadOutsRespectTheGuardBand)
{
    CaptureRing ring;
    CaptureWriter writer (ring);
    for (int i = 0; i < captureRingSize; ++i)
        writer.slot ((uint64_t) i).bassDry = (float) i;

    const uint64_t writePos = 20000;
    std::vector<ScopeSample> frames;

    // Too old a start is pulled forward to the oldest trusted frame; the end never passes the writer.
    const auto start = ring.copyCapture (writePos, 0, 30000, frames);
    EXPECT_EQ (start, 20000u - 15360u);
    ASSERT_EQ (frames.size(), 15360u);
    EXPECT_EQ (frames.front().bassDry, (float) ((20000 - 15360) % captureRingSize));
    EXPECT_EQ (frames.back().bassDry, (float) (19999 % captureRingSize));

    // Onsets: the newest one old enough wins, with its fractional position.
    writer.recordOnset ((uint64_t) 19000 * 65536 + 32768);
    writer.recordOnset ((uint64_t) 19900 * 65536);
    writer.recordOnset ((uint64_t) 1000 * 65536);
    double precise = 0.0;
    EXPECT_EQ (ring.findOnsetBefore (writePos, 200, precise), 19000);
    EXPECT_DOUBLE_EQ (precise, 18999.5);
    EXPECT_EQ (ring.findOnsetBefore (writePos, 50, precise), 19900);
    EXPECT_EQ (ring.findOnsetBefore (writePos, 20001, precise), -1);
    EXPECT_EQ (precise, -1.0);

    // A kick window comes with its pre-roll, zeros before position 0.
    writer.setFormat (12, 4000.0f);
    writer.publish (1000);
    EXPECT_EQ (ring.copyWithPreRoll (100, 400, frames), 128);
    ASSERT_EQ (frames.size(), 528u);
    EXPECT_EQ (frames[0].curvePhase, -1.0f);
    EXPECT_EQ (frames[0].bassDry, 0.0f);
    EXPECT_EQ (frames[128].bassDry, 100.0f);

    EXPECT_EQ (ring.copyWithPreRoll (700, 400, frames), -1); // not complete yet
    EXPECT_EQ (frames.size(), 528u) << "a refused copy leaves the frames alone";
}

TEST (CaptureRing, OnsetHistoryKeepsTheLast64AndAResetForgetsThem)
{
    CaptureRing ring;
    CaptureWriter writer (ring);

    // 70 onsets, 100 frames apart: the six oldest are overwritten in turn.
    for (uint64_t k = 0; k < 70; ++k)
        writer.recordOnset ((k * 100 + 50) * 65536);
    writer.publish (7100);

    EXPECT_EQ (ring.nextOnsetEntry(), 70 % CaptureRing::onsetHistorySize);
    double precise = 0.0;
    EXPECT_EQ (ring.findOnsetBefore (7100, 0, precise), 6950);
    // The oldest one still there is the 7th; an age that only the 6th would meet finds nothing.
    EXPECT_EQ (ring.findOnsetBefore (7100, 7100 - 650, precise), 650);
    EXPECT_EQ (ring.findOnsetBefore (7100, 7100 - 600, precise), -1);

    writer.reset();
    EXPECT_EQ (ring.writePos(), 0u);
    EXPECT_EQ (ring.nextOnsetEntry(), 0);
    writer.publish (7100);
    EXPECT_EQ (ring.findOnsetBefore (7100, 0, precise), -1) << "no onset survives a reset";
}
