/*
 * Synthetic 55 Hz tones with known phases check how far a bass leads or lags a kick at a chosen
 * focus frequency, first as one angle, then as errors before and after alignment. A helper builds
 * the tones, and expected angles follow directly from the phases given to it. Results carry a
 * weight along with the angle, and zero weight means nothing could be measured, so the tests look
 * at the weight as well as the degrees. The plain-array results are first checked against known
 * angles, then serve as the reference for the ring and scope forms, which read the same samples
 * from other storage.
 */
#include "analysis/PhaseErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float rate = 4000.0f;
// One focus period is 4000 / 55, about 72.7 frames. It is not a whole number, so windows cut by
// frame count do not hold whole cycles and the angle checks need a tolerance.
constexpr float focus = 55.0f;

using Signal = std::vector<float>;

// amplitude sin(2 pi f n / rate + phase) with an optional exponential decay,
// the phase in degrees (positive = leading).
Signal tone (int count, double hz, double phaseDeg, double amplitude = 0.5, double decayMs = 0.0)
{
    Signal s ((size_t) count);
    for (int n = 0; n < count; ++n)
    {
        const double t = n / (double) rate;
        // decayMs is a time constant: with 80, the level has dropped to 1/e, about 0.37, after 320
        // frames. Zero or less keeps the tone steady.
        const double envelope = decayMs > 0.0 ? std::exp (-t * 1000.0 / decayMs) : 1.0;
        // The phase moves only the sine, while the envelope still starts at frame 0. A tone made
        // this way is therefore turned, not delayed; a real delay has to move the envelope too.
        s[(size_t) n] = (float) (amplitude * envelope * std::sin (2.0 * pi * hz * t + phaseDeg * pi / 180.0));
    }
    return s;
}

// The window the scope's local lane uses: two times 0.85 of a focus period.
constexpr int laneWindow = 2 * (int) (rate / focus * 0.85f);

// ---------------------------------------------------------------------------
// focusPhase

TEST (PhaseErrorsFocusPhase, IsTheBassLeadOverTheKickAtTheFocus)
{
    struct Case
    {
        // The expected angle is the wrapped one: 350 degrees of lead reads as 10 of lag, and -300
        // reads as 60 of lead.
        double bassPhaseDeg, expectedDeg;
    };
    const Case cases[] = { { 0.0, 0.0 }, { -90.0, -90.0 }, { 45.0, 45.0 }, { 170.0, 170.0 }, { -170.0, -170.0 },
                           { 350.0, -10.0 }, { -300.0, 60.0 } };

    for (const auto& c : cases)
    {
        // Both tones share a 20 degree offset and differ in level, so a result that depended on
        // absolute phase or loudness would miss the expected angle. The window is 2 * 61 = 122
        // frames, about 1.7 focus periods.
        const Signal kick = tone (laneWindow, focus, 20.0, 0.8);
        const Signal bass = tone (laneWindow, focus, 20.0 + c.bassPhaseDeg, 0.3);
        const auto phase = focusPhase (kick.data(), bass.data(), laneWindow, rate, focus);
        EXPECT_GT (phase.weight, 0.0f) << c.bassPhaseDeg;
        EXPECT_NEAR (phase.angleDeg, c.expectedDeg, 1.0) << c.bassPhaseDeg;
    }

    // A decaying kick and the same kick a quarter of a focus period later:
    // the bass lags by about 90 degrees.
    const int count = 600;
    const Signal kick = tone (count, focus, 0.0, 0.8, 80.0);
    Signal late ((size_t) count, 0.0f);
    // A quarter period is about 18.18 frames, so the late kick is computed from the formula at a
    // fractional time instead of being copied from whole-frame positions.
    const double quarter = rate / focus / 4.0;
    for (int n = 0; n < count; ++n)
    {
        const double t = (n - quarter) / rate;
        // Before its delayed start the copy must be silent; without the test for negative t the
        // exponential would be above 1 there and add a louder lead-in.
        late[(size_t) n] = t < 0.0 ? 0.0f : (float) (0.8 * std::exp (-t * 1000.0 / 80.0) * std::sin (2.0 * pi * focus * t));
    }
    EXPECT_NEAR (focusPhase (kick.data(), late.data(), count, rate, focus).angleDeg, -90.0, 3.0);
}

TEST (PhaseErrorsFocusPhase, NeedsAFairShareOfBothSignalsAtTheFocus)
{
    const Signal kick = tone (laneWindow, focus, 0.0, 0.8);
    struct Case
    {
        const char* what;
        Signal kick, bass;
        int count;
        // Measured means a weight above zero. The cases expect two separate limits: a bass of 2e-3
        // passes beside a kick of 0.8, so its share is not judged against the kick's level, while
        // 4e-4 fails on absolute level even though it is purely at the focus.
        bool measured;
    };
    const Case cases[] = {
        { "in tune", kick, tone (laneWindow, focus, -40.0), laneWindow, true },
        { "two frames", kick, tone (laneWindow, focus, -40.0), 2, false },
        { "silent bass", kick, Signal ((size_t) laneWindow, 0.0f), laneWindow, false },
        { "silent kick", Signal ((size_t) laneWindow, 0.0f), tone (laneWindow, focus, 0.0), laneWindow, false },
        { "bass far from the focus", kick, tone (laneWindow, 3.0 * focus, 0.0), laneWindow, false },
        { "bass buried in a louder tone", kick,
          [] { auto b = tone (laneWindow, focus, 0.0, 0.05); auto h = tone (laneWindow, 3.0 * focus, 0.0, 0.5);
               // The tone at three times the focus has ten times the amplitude, so the focus holds
               // only about 1 % of the bass's energy. The phase there is well defined, yet the
               // share is expected to be too small to count.
               for (size_t n = 0; n < b.size(); ++n) b[n] += h[n];
               return b; }(),
          laneWindow, false },
        { "quiet bass at the focus", kick, tone (laneWindow, focus, 0.0, 2e-3), laneWindow, true },
        { "bass below the absolute floor", kick, tone (laneWindow, focus, 0.0, 4e-4), laneWindow, false },
    };

    for (const auto& c : cases)
    {
        const auto phase = focusPhase (c.kick.data(), c.bass.data(), c.count, rate, focus);
        EXPECT_EQ (phase.weight > 0.0f, c.measured) << c.what << ": weight " << phase.weight;
        // A refused measurement must also leave the angle at exactly 0, so a caller that reads it
        // gets no leftover value.
        if (! c.measured)
            EXPECT_EQ (phase.angleDeg, 0.0f) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The ring and scope forms read the right fields and agree with the plain arrays.

TEST (PhaseErrorsForms, RingAndScopeFormsAgreeWithThePlainArrays)
{
    const int count = 560;
    const Signal kick = tone (count, focus, 0.0, 0.8, 80.0);
    const Signal dry = tone (count, focus, -75.0, 0.4);
    const Signal aligned = tone (count, focus, 12.0, 0.4);

    // A ring stretch that wraps past the end of the ring, at a position many turns in.
    std::vector<CaptureSlot> ring ((size_t) captureRingSize);
    // The start lies 200 slots before the end of the ring, so frames 0 to 199 fill its last slots
    // and the other 360 continue from slot 0. A reader that did not reduce the position modulo the
    // ring size would run outside the ring.
    const uint64_t first = 5u * (uint64_t) captureRingSize - 200u;
    for (int i = 0; i < count; ++i)
    {
        auto& slot = ring[(size_t) ((first + (uint64_t) i) % (uint64_t) captureRingSize)];
        slot.kickAligned = kick[(size_t) i];
        slot.bassDry = dry[(size_t) i];
        slot.bassAligned = aligned[(size_t) i];
        slot.kickIn = 0.3f; // fields that must not be read
        slot.bassIn = -0.3f;
        slot.bassOut = 0.7f;
    }

    // A start other than 0 exposes a form that ignores its index. The buffer ends exactly with the
    // stretch, at 9 + 560 = 569 entries, which the overlong read further down depends on.
    const int firstIndex = 9;
    std::vector<ScopeSample> scope ((size_t) (firstIndex + count));
    for (int i = 0; i < count; ++i)
        scope[(size_t) (firstIndex + i)] = { kick[(size_t) i], dry[(size_t) i], aligned[(size_t) i], 0.7f, 0.5f };

    // The dry and aligned basses are given clearly different angles, -75 and 12, so mixing up the
    // two channels cannot go unnoticed. Checking them here also keeps the comparisons below from
    // passing on two equally wrong results.
    const auto plainDry = focusPhase (kick.data(), dry.data(), count, rate, focus);
    const auto plainAligned = focusPhase (kick.data(), aligned.data(), count, rate, focus);
    ASSERT_GT (plainDry.weight, 0.0f);
    ASSERT_NEAR (plainDry.angleDeg, -75.0, 2.0);
    ASSERT_NEAR (plainAligned.angleDeg, 12.0, 2.0);

    // Equality is exact, without a tolerance: the forms have to feed the same samples through the
    // same arithmetic in the same order.
    auto same = [] (const FocusPhase& a, const FocusPhase& b, const std::string& what) {
        EXPECT_EQ (a.angleDeg, b.angleDeg) << what;
        EXPECT_EQ (a.weight, b.weight) << what;
    };
    same (focusPhase (ring.data(), first, count, rate, focus, BassChannel::dry), plainDry, "ring, dry");
    same (focusPhase (ring.data(), first, count, rate, focus, BassChannel::aligned), plainAligned, "ring, aligned");
    // localPhaseError takes no channel, and its result has to match the aligned bass, not the dry
    // one.
    same (localPhaseError (count, rate, focus, ring.data(), first), plainAligned, "ring, local");
    same (focusPhase (scope, firstIndex, count, rate, focus, BassChannel::dry), plainDry, "scope, dry");
    same (localPhaseError (count, rate, focus, scope, firstIndex), plainAligned, "scope, local");

    const auto plainErrors = kickWindowErrors (kick.data(), dry.data(), aligned.data(), count, rate, focus);
    ASSERT_GT (plainErrors.beforeWeight, 0.0f);
    for (const auto& e : { kickWindowErrors (count, rate, focus, ring.data(), first),
                           kickWindowErrors (count, rate, focus, scope, firstIndex) })
    {
        EXPECT_EQ (e.beforeRms, plainErrors.beforeRms);
        EXPECT_EQ (e.residualRms, plainErrors.residualRms);
        EXPECT_EQ (e.beforeWeight, plainErrors.beforeWeight);
        EXPECT_EQ (e.residualWeight, plainErrors.residualWeight);
        EXPECT_EQ (e.drifting, plainErrors.drifting);
    }

    // A scope stretch is never read past the buffer's end.
    same (focusPhase (scope, firstIndex, count + 500, rate, focus, BassChannel::dry), plainDry, "scope, overlong");
    // A start before the buffer or just past its last entry leaves nothing to read and must yield
    // zero weight.
    EXPECT_EQ (localPhaseError (count, rate, focus, scope, -1).weight, 0.0f);
    EXPECT_EQ (localPhaseError (count, rate, focus, scope, (int) scope.size()).weight, 0.0f);
}

// ---------------------------------------------------------------------------
// kickWindowErrors

TEST (PhaseErrorsKickWindow, BeforeAndResidualErrorsAcrossTheKick)
{
    const int count = 608; // a whole kick window at 4 kHz
    const Signal kick = tone (count, focus, 0.0, 0.8, 80.0);

    struct Case
    {
        const char* what;
        Signal dry, aligned;
        // The tolerance applies to the residual only. In the drifting case 1e9 switches that check
        // off: a semitone above 55 Hz is about 3.27 Hz faster, which over 152 ms adds up to
        // roughly 179 degrees, so no single residual describes it and only the drift flag matters.
        float before, residual, tolerance;
        bool drifting;
    };
    const Case cases[] = {
        { "aligned", tone (count, focus, -60.0), tone (count, focus, 0.0), 60.0f, 0.0f, 1.5f, false },
        { "aligned but much quieter", tone (count, focus, -60.0), tone (count, focus, 0.0, 0.02), 60.0f, 0.0f, 1.5f, false },
        { "residual lag", tone (count, focus, 100.0), tone (count, focus, -30.0), 100.0f, 30.0f, 1.5f, false },
        { "a residual of 350 degrees is 10 behind", tone (count, focus, 100.0), tone (count, focus, 350.0), 100.0f, 10.0f, 1.5f, false },
        { "aligned bass a semitone off wanders", tone (count, focus, -60.0), tone (count, focus * 1.0595, 0.0), 60.0f, 0.0f, 1e9f, true },
    };

    for (const auto& c : cases)
    {
        const auto e = kickWindowErrors (kick.data(), c.dry.data(), c.aligned.data(), count, rate, focus);
        ASSERT_GT (e.beforeWeight, 0.0f) << c.what;
        // The errors are magnitudes: a dry bass at -60 degrees is expected to read 60, so the
        // direction is lost here, unlike with focusPhase.
        EXPECT_NEAR (e.beforeRms, c.before, 1.5f) << c.what;
        EXPECT_NEAR (e.residualRms, c.residual, c.tolerance) << c.what;
        // Both readouts weigh the segments by the dry bass, however loud the aligned one is.
        EXPECT_EQ (e.residualWeight, e.beforeWeight) << c.what;
        EXPECT_EQ (e.drifting, c.drifting) << c.what;
    }
}

TEST (PhaseErrorsKickWindow, NothingToShowWithoutAUsableWindow)
{
    // 0.85 of a 55 Hz period is 61 frames at 4 kHz, so a window needs 60 frames.
    const int shortest = 2 * ((int) (rate / focus * 0.85f) / 2);
    const Signal kick = tone (shortest, focus, 0.0, 0.8);
    const Signal dry = tone (shortest, focus, -50.0);
    const Signal silent ((size_t) shortest, 0.0f);

    // At 59 frames, one below the limit, every readout must be zero and the drift flag off.
    const auto tooShort = kickWindowErrors (kick.data(), dry.data(), dry.data(), shortest - 1, rate, focus);
    EXPECT_EQ (tooShort.beforeWeight, 0.0f);
    EXPECT_EQ (tooShort.residualWeight, 0.0f);
    EXPECT_EQ (tooShort.beforeRms, 0.0f);
    EXPECT_EQ (tooShort.residualRms, 0.0f);
    EXPECT_FALSE (tooShort.drifting);

    // One segment of less than a period: shown, if only roughly right.
    const auto justEnough = kickWindowErrors (kick.data(), dry.data(), dry.data(), shortest, rate, focus);
    EXPECT_GT (justEnough.beforeWeight, 0.0f);
    // Sixty frames cover only about 0.83 of a period, hence 10 degrees of tolerance where longer
    // windows get 1.5.
    EXPECT_NEAR (justEnough.beforeRms, 50.0f, 10.0f);
    EXPECT_EQ (justEnough.residualWeight, justEnough.beforeWeight);

    // No usable aligned bass anywhere: the before error stands alone.
    const auto noResidual = kickWindowErrors (kick.data(), dry.data(), silent.data(), shortest, rate, focus);
    EXPECT_GT (noResidual.beforeRms, 0.0f);
    // Here the residual weight must drop to zero instead of copying the before weight, which tells
    // a missing residual apart from a perfect one of 0 degrees.
    EXPECT_EQ (noResidual.residualWeight, 0.0f);
    EXPECT_EQ (noResidual.residualRms, 0.0f);
    EXPECT_FALSE (noResidual.drifting);

    // A focus of 0 Hz has no period to size a segment by, so the result must be empty even though
    // the signals are usable.
    EXPECT_EQ (kickWindowErrors (kick.data(), dry.data(), dry.data(), shortest, rate, 0.0f).beforeWeight, 0.0f);
}
} // namespace
} // namespace Quillon
