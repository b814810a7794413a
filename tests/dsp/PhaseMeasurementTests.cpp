#include "analysis/Fft.h"
#include "analysis/PhaseMeasurement.h"
#include "engine/BassEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The capture the measurement sees: about 4 kHz, a kick window of 152 ms
// opening at the kick's onset, with plenty of capture before and after it.
constexpr float captureRate = 4000.0f;
constexpr int captureFrames = 8000;
constexpr int onset = 3000;
constexpr int windowFrames = 608;
constexpr double kickHz = 55.0;
constexpr double kickDecayMs = 80.0;

// A tonal kick: a decaying sine from its onset.
double kickAt (double secondsSinceOnset)
{
    if (secondsSinceOnset < 0.0)
        return 0.0;
    return 0.8 * std::sin (2.0 * pi * kickHz * secondsSinceOnset) * std::exp (-secondsSinceOnset * 1000.0 / kickDecayMs);
}

// The rotation filter exactly as the engine runs it.
void runAllpass (std::vector<double>& x, float coeff)
{
    RotationAllpass<double> allpass { coeff };
    for (auto& v : x)
        v = allpass (v);
}

// The all-pass has unit gain everywhere, so running it backwards in time
// undoes it: the result is a bass that the rotation turns back into x.
std::vector<double> unrotated (std::vector<double> x, float rotationDeg)
{
    if (rotationDeg <= 0.0f)
        return x;
    std::reverse (x.begin(), x.end());
    runAllpass (x, allpassCoefficient (rotationDeg, (float) kickHz, captureRate));
    std::reverse (x.begin(), x.end());
    return x;
}

std::vector<float> toFloat (const std::vector<double>& x)
{
    return std::vector<float> (x.begin(), x.end());
}

struct Capture
{
    std::vector<float> kick, bass;
};

struct Correction
{
    float shiftMs = 0.0f;
    float rotationDeg = 0.0f; // 0, or at least 0.5 (fully rotated)
    bool invert = false;
};

// A kick and a bass that the engine lines up exactly when it plays the bass
// with `needed`: the bass comes shiftMs early, leads by the rotation at the
// kick's frequency and is inverted when asked.
Capture captureNeeding (const Correction& needed, int kickOnset = onset)
{
    std::vector<double> kick ((size_t) captureFrames), bass ((size_t) captureFrames);
    for (int n = 0; n < captureFrames; ++n)
    {
        const double t = (n - kickOnset) / (double) captureRate;
        kick[(size_t) n] = kickAt (t);
        bass[(size_t) n] = kickAt (t + needed.shiftMs * 0.001);
    }

    bass = unrotated (bass, needed.rotationDeg);
    if (needed.invert)
        for (auto& v : bass)
            v = -v;

    return { toFloat (kick), toFloat (bass) };
}

// What the processor does for one kick window: plan the frames, hand them over.
MeasureInput inputFor (const Capture& capture, const MeasureWindow& window, bool invert)
{
    MeasureInput in;
    in.kick = capture.kick.data() + window.start;
    in.kickCount = window.kickCount;
    in.bass = capture.bass.data() + window.bassStart();
    in.bassCount = window.bassCount();
    in.pre = window.pre;
    in.post = window.post;
    in.rate = captureRate;
    in.polarity = invert ? -1.0f : 1.0f;
    in.focusHz = (float) kickHz;
    return in;
}

MeasureWindow windowAt (int64_t start = onset, int32_t length = windowFrames)
{
    return planMeasureWindow ((uint64_t) captureFrames, start, length, captureRate);
}

MeasureResult measure (const Capture& capture, bool invert, const Correction* current = nullptr,
                       int64_t start = onset)
{
    const auto window = windowAt (start);
    if (! window.valid)
        return {};
    MeasureInput in = inputFor (capture, window, invert);
    if (current != nullptr)
    {
        in.hasCurrent = true;
        in.currentShiftMs = current->shiftMs;
        in.currentRotationDeg = current->rotationDeg;
    }
    return measureAlignment (in);
}

// The engine at the capture rate playing the bass with a correction; returns
// how much of the kick is left over after subtracting the aligned bass, as a
// fraction of the kick's energy over the window.
double residualAfterEngine (const Capture& capture, const Correction& correction)
{
    EngineSettings settings;
    settings.shiftMs = correction.shiftMs;
    settings.rotationDeg = correction.rotationDeg;
    settings.invert = correction.invert;
    settings.focusHz = (float) kickHz;

    BassEngine engine;
    engine.prepare (captureRate, settings);
    const int latency = engine.getLatency();

    std::vector<float> aligned;
    for (int n = 0; n < captureFrames; ++n)
        aligned.push_back (engine.processSample (capture.bass[(size_t) n], capture.bass[(size_t) n], 0.0f, 0.0f, false).outLeft);

    double error = 0.0, energy = 0.0;
    for (int n = onset; n < onset + windowFrames; ++n)
    {
        const double k = capture.kick[(size_t) n];
        const double d = aligned[(size_t) (n + latency)] - k;
        error += d * d;
        energy += k * k;
    }
    return error / energy;
}

std::string describe (const Correction& c)
{
    return "shift " + std::to_string (c.shiftMs) + " ms, rotation " + std::to_string (c.rotationDeg)
         + (c.invert ? ", inverted" : "");
}

// ---------------------------------------------------------------------------
// FFT

TEST (Fft, MatchesTheDirectFourierSumAndInvertsItself)
{
    for (int size : { 1, 2, 4, 8, 64, 1024 })
    {
        std::vector<std::complex<double>> x ((size_t) size);
        for (int n = 0; n < size; ++n)
            x[(size_t) n] = { std::sin (0.37 * n * n + 1.0), std::cos (1.3 * n) - 0.2 };

        const Fft fft (size);
        ASSERT_EQ (fft.getSize(), size);

        for (int sign : { -1, +1 })
        {
            auto y = x;
            fft.transform (y.data(), sign);

            double worst = 0.0;
            for (int k = 0; k < size; ++k)
            {
                std::complex<double> direct;
                for (int n = 0; n < size; ++n)
                    direct += x[(size_t) n] * std::polar (1.0, sign * 2.0 * pi * (double) ((n * k) % size) / size);
                worst = std::max (worst, std::abs (direct - y[(size_t) k]));
            }
            EXPECT_LT (worst, 1e-11 * size) << "size " << size << ", sign " << sign;
        }

        auto roundTrip = x;
        fft.transform (roundTrip.data(), -1);
        fft.transform (roundTrip.data(), +1);
        for (int n = 0; n < size; ++n)
            EXPECT_NEAR (std::abs (roundTrip[(size_t) n] / (double) size - x[(size_t) n]), 0.0, 1e-12) << "size " << size;
    }

    EXPECT_EQ (nextPowerOfTwo (0), 1);
    EXPECT_EQ (nextPowerOfTwo (3), 4);
    EXPECT_EQ (nextPowerOfTwo (1), 1);
    EXPECT_EQ (nextPowerOfTwo (1025), 2048);
    EXPECT_EQ (nextPowerOfTwo (4096), 4096);
}

TEST (Fft, QuadratureIsTheAnalyticSignalsImaginaryPart)
{
    // Against the plain recipe on one full-length complex FFT, and against the
    // Hilbert pair cos -> sin well inside a long tone.
    for (int n : { 1, 2, 5, 64, 777, 1557 })
    {
        std::vector<double> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = std::cos (2.0 * pi * 55.0 * i / 4000.0) + 0.3 * std::sin (0.05 * i * i) - 0.1;

        const Fft fft (2 * n);
        const int size = fft.getSize();
        std::vector<std::complex<double>> z ((size_t) size);
        for (int i = 0; i < n; ++i)
            z[(size_t) i] = x[(size_t) i];
        fft.transform (z.data(), -1);
        for (int k = 1; k < size / 2; ++k)
            z[(size_t) k] *= 2.0;
        for (int k = size / 2 + 1; k < size; ++k)
            z[(size_t) k] = 0.0;
        fft.transform (z.data(), +1);

        const auto quadrature = analyticQuadrature (x);
        ASSERT_EQ (quadrature.size(), x.size());
        for (int i = 0; i < n; ++i)
        {
            EXPECT_NEAR (quadrature[(size_t) i], z[(size_t) i].imag() / size, 1e-12) << n << " samples, at " << i;
            EXPECT_NEAR (x[(size_t) i], z[(size_t) i].real() / size, 1e-12) << n << " samples, at " << i;
        }
    }

    std::vector<double> tone (4000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::cos (2.0 * pi * 100.0 * (double) i / 4000.0);
    const auto quadrature = analyticQuadrature (tone);
    for (size_t i = 1500; i < 2500; ++i)
        EXPECT_NEAR (quadrature[i], std::sin (2.0 * pi * 100.0 * (double) i / 4000.0), 0.01) << i;

    EXPECT_TRUE (analyticQuadrature ({}).empty());
}

// ---------------------------------------------------------------------------
// The rotation filter the measurement assumes is the one the engine plays.

TEST (PhaseMeasurementCoefficient, IsTheEnginesAndLagsTheFocusByTheRotation)
{
    struct Case
    {
        float rotationDeg, focusHz, rate;
    };
    const Case cases[] = { { 90.0f, 55.0f, 4000.0f }, { 10.0f, 55.0f, 48000.0f }, { 37.5f, 140.0f, 4009.0909f },
                           { 150.0f, 35.0f, 44100.0f }, { 0.0f, 55.0f, 4000.0f }, { 180.0f, 80.0f, 96000.0f },
                           { 179.0f, 140.0f, 3675.0f } };

    for (const auto& c : cases)
    {
        const float coeff = allpassCoefficient (c.rotationDeg, c.focusHz, c.rate);

        EngineSettings settings;
        settings.rotationDeg = c.rotationDeg;
        settings.focusHz = c.focusHz;
        BassEngine engine;
        engine.prepare (c.rate, settings);
        EXPECT_EQ (coeff, engine.getTargetSet().allpassCoeff) << c.rotationDeg << " deg at " << c.focusHz << " Hz, " << c.rate;

        // Phase lag of (a + z^-1) / (1 + a z^-1) at the focus.
        const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * c.focusHz / c.rate);
        const double lagDeg = -std::arg (((double) coeff + z1) / (1.0 + (double) coeff * z1)) * 180.0 / pi;
        const double expected = std::clamp ((double) c.rotationDeg, 0.01, 179.99);
        if (std::abs (coeff) < 0.99999f)
            EXPECT_NEAR (lagDeg, expected, 0.01) << c.rotationDeg << " deg at " << c.focusHz << " Hz, " << c.rate;
        else
            EXPECT_GT (lagDeg, 170.0) << "a clamped coefficient still lags nearly half a turn";
    }
}

// ---------------------------------------------------------------------------
// Window planning: what the processor reads from the ring.

TEST (PhaseMeasurementWindow, PlansCompleteRecentWindowsOnly)
{
    struct Case
    {
        const char* what;
        float rate;
        uint64_t writePos;
        int64_t start;
        int32_t length;
        int32_t kickCount, pre, post;
        bool valid;
    };

    // At 4000 Hz: 480 frames of pre-roll, 12 ms (+ margin) of post-roll,
    // at least 120 kick frames.
    const Case cases[] = {
        { "complete window", 4000.0f, 10000, 3000, 608, 608, 480, 53, true },
        { "post-roll not yet written cuts the window", 4000.0f, 3400, 3000, 608, 347, 480, 53, true },
        { "too little written", 4000.0f, 3000 + 53 + 119, 3000, 608, 119, 480, 53, false },
        { "just enough written", 4000.0f, 3000 + 53 + 120, 3000, 608, 120, 480, 53, true },
        { "start of the capture limits the pre-roll", 4000.0f, 10000, 60, 608, 608, 60, 53, true },
        { "long windows are cut to 1024", 4000.0f, 10000, 3000, 2000, 1024, 480, 53, true },
        { "oldest frame still in reach", 4000.0f, 3000 + 15360 - 480, 3000, 608, 608, 480, 53, true },
        { "oldest frame out of reach", 4000.0f, 3000 + 15360 - 479, 3000, 608, 608, 480, 53, false },
        { "window in the future", 4000.0f, 2000, 3000, 608, 0, 480, 53, false },
        { "44.1 kHz capture", 4009.0909f, 10000, 3000, 609, 609, 481, 53, true },
    };

    for (const auto& c : cases)
    {
        const auto w = planMeasureWindow (c.writePos, c.start, c.length, c.rate);
        EXPECT_EQ (w.valid, c.valid) << c.what;
        if (c.kickCount > 0)
            EXPECT_EQ (w.kickCount, c.kickCount) << c.what;
        EXPECT_EQ (w.pre, c.pre) << c.what;
        EXPECT_EQ (w.post, c.post) << c.what;
        EXPECT_EQ (w.bassStart(), c.start - c.pre) << c.what;
        if (w.valid)
            EXPECT_LE ((uint64_t) (w.start + w.kickCount + w.post), c.writePos) << c.what << ": reads unwritten frames";
    }
}

TEST (PhaseMeasurementWindow, PositiveLagsAreLimitedByThePreRoll)
{
    AlignmentObjective full (inputFor (captureNeeding ({ 2.0f, 0.0f, false }), windowAt(), false));
    ASSERT_TRUE (full.isUsable());
    EXPECT_DOUBLE_EQ (full.lowestLag(), -48.0);
    EXPECT_DOUBLE_EQ (full.highestLag(), 48.0);

    // A kick 60 frames into the capture: 30 frames stay for the filter to settle,
    // so no more than 7 ms of delay can be found, even when 9 ms are needed.
    const auto early = captureNeeding ({ 9.0f, 0.0f, false }, 60);
    AlignmentObjective limited (inputFor (early, windowAt (60), false));
    ASSERT_TRUE (limited.isUsable());
    EXPECT_DOUBLE_EQ (limited.highestLag(), 28.0);
    EXPECT_DOUBLE_EQ (limited.lowestLag(), -48.0);

    const auto result = measure (early, false, nullptr, 60);
    ASSERT_TRUE (result.valid);
    EXPECT_LE (result.shiftMs, 7.0f);
}

// ---------------------------------------------------------------------------
// The objective: its fast sweeps against the plain definition.

// The plain definition: delay the bass by `lag` frames with Catmull-Rom
// interpolation, run the rotation filter from rest through the pre-roll, blend
// by the rotation mix and correlate with the centred kick, normalised by the
// energies of the kick and of that blended bass over the window, the bass's
// taken about its mean there (the centred kick cannot see that mean).
double plainScore (const MeasureInput& in, double lag, double rotationDeg)
{
    const int m = in.kickCount, pre = in.pre;
    double km = 0.0, bm = 0.0;
    for (int i = 0; i < m; ++i)
        km += in.kick[i];
    for (int j = 0; j < in.bassCount; ++j)
        bm += in.bass[j];
    km /= m;
    bm /= in.bassCount;

    auto k = [&] (int i) { return in.kick[i] - km; };
    auto b = [&] (int j) { return in.bass[j] - bm; };
    double ek = 0.0;
    for (int i = 0; i < m; ++i)
        ek += k (i) * k (i);

    const double a = allpassCoefficient ((float) rotationDeg, in.focusHz, in.rate);
    const double mix = std::clamp (2.0 * rotationDeg, 0.0, 1.0);
    double x1 = 0.0, y1 = 0.0, sum = 0.0, eo = 0.0, so = 0.0;
    for (int i = std::min ((int) std::ceil (1 - pre + lag), 0); i < m; ++i)
    {
        const double t = i - lag + pre;
        const int j = (int) std::floor (t);
        const double u = t - j;
        const double P = b (j - 1), A = b (j), B = b (j + 1), C = b (j + 2);
        const double w = A + 0.5 * u * ((B - P) + u * ((2 * P - 5 * A + 4 * B - C) + u * (3 * (A - B) + C - P)));
        const double y = a * w + x1 - a * y1;
        const double o = w + mix * (y - w);
        if (i >= 0)
        {
            sum += k (i) * in.polarity * o;
            eo += o * o;
            so += o;
        }
        x1 = w;
        y1 = y;
    }
    return sum / std::sqrt (ek * (eo - so * so / m));
}

TEST (PhaseMeasurementObjective, BothSweepsEqualThePlainDefinition)
{
    // A bass with harmonics and a slow wobble, so that every lag and rotation
    // gives a different answer; the kick sits over it.
    std::vector<float> kick ((size_t) captureFrames), bass ((size_t) captureFrames);
    for (int n = 0; n < captureFrames; ++n)
    {
        const double t = n / (double) captureRate;
        kick[(size_t) n] = (float) kickAt (t - onset / (double) captureRate);
        bass[(size_t) n] = (float) (0.5 * std::sin (2 * pi * 52.0 * t) + 0.2 * std::sin (2 * pi * 104.0 * t + 0.4)
                                    + 0.1 * std::sin (2 * pi * 156.0 * t + 1.1) + 0.05 * std::sin (2 * pi * 3.0 * t));
    }
    const Capture capture { kick, bass };

    for (bool invert : { false, true })
    {
        const MeasureInput in = inputFor (capture, windowAt(), invert);
        AlignmentObjective objective (in);
        ASSERT_TRUE (objective.isUsable());

        for (double rotation : { 0.0, 0.2, 3.0, 30.0, 90.0, 150.0, 179.9 })
            for (double lag : { -48.0, -31.3, -0.5, 0.0, 0.25, 7.77, 29.01, 48.0 })
            {
                const double expected = plainScore (in, lag, rotation);
                EXPECT_NEAR (objective.score (lag, rotation), expected, 1e-9) << "lag " << lag << ", rotation " << rotation;
                EXPECT_NEAR (objective.scoreAcrossLags (lag, rotation), expected, 1e-9) << "lag " << lag << ", rotation " << rotation;
            }
    }
}

// ---------------------------------------------------------------------------
// Recovery: the measured correction is the one that lines the bass up.

TEST (PhaseMeasurementRecovery, FindsTheShiftThatLinesTheBassUp)
{
    const Correction cases[] = {
        { -2.0f, 0.0f, false }, // a bass 2 ms late is moved 2 ms earlier
        { 0.0f, 0.0f, true },   // the inverted kick with invert on needs nothing
        { 3.5f, 0.0f, false },
        { 0.8f, 0.0f, true },
        { -10.0f, 0.0f, false },
        { 11.0f, 0.0f, true },
    };

    for (const auto& needed : cases)
    {
        const auto capture = captureNeeding (needed);
        const auto result = measure (capture, needed.invert);

        ASSERT_TRUE (result.valid) << describe (needed);
        EXPECT_NEAR (result.shiftMs, needed.shiftMs, 0.01) << describe (needed);
        EXPECT_EQ (result.rotationDeg, 0.0f) << describe (needed);
        EXPECT_LT (residualAfterEngine (capture, { result.shiftMs, result.rotationDeg, needed.invert }), 1e-4)
            << describe (needed);
    }
}

TEST (PhaseMeasurementRecovery, BringsARotatedBassBackInPhaseAtTheFocus)
{
    // Around the focus the rotation filter acts much like a delay, so a
    // tonal kick lets shift and rotation trade against each other; what must
    // come out right is the total lag at the focus, and what the engine then
    // plays must cancel against the kick.
    //
    // A decaying tone read a period later has the same shape, only quieter,
    // and the window opens right at the kick, so an unrotated shift a whole
    // period away fits exactly as well as the rotation (and no rotation is
    // preferred): the phase at the focus is what the measurement can know,
    // so it is compared modulo a turn.
    const Correction cases[] = {
        { 0.0f, 90.0f, false },  { 1.25f, 60.0f, false }, { -4.0f, 120.0f, false }, { 2.0f, 135.0f, true },
        { -7.3f, 45.0f, false }, { 9.0f, 160.0f, false }, { 5.0f, 100.0f, true },
    };

    auto lagAtFocusDeg = [] (float shiftMs, float rotationDeg) {
        return shiftMs * 0.001 * kickHz * 360.0 + rotationDeg;
    };
    auto phaseDifferenceDeg = [] (double a, double b) { return std::remainder (a - b, 360.0); };

    for (const auto& needed : cases)
    {
        const auto capture = captureNeeding (needed);
        const auto result = measure (capture, needed.invert);

        ASSERT_TRUE (result.valid) << describe (needed);
        EXPECT_NEAR (phaseDifferenceDeg (lagAtFocusDeg (result.shiftMs, result.rotationDeg),
                                         lagAtFocusDeg (needed.shiftMs, needed.rotationDeg)),
                     0.0, 3.0)
            << describe (needed) << ", measured " << result.shiftMs << " ms, " << result.rotationDeg;

        const double untouched = residualAfterEngine (capture, { 0.0f, 0.0f, needed.invert });
        const double corrected = residualAfterEngine (capture, { result.shiftMs, result.rotationDeg, needed.invert });
        EXPECT_GT (untouched, 0.1) << describe (needed);
        EXPECT_LT (corrected, 0.05) << describe (needed) << ", measured " << result.shiftMs << " ms, " << result.rotationDeg;
    }
}

TEST (PhaseMeasurementRecovery, ShortWindowsOnTheTailOfTheNoteFindTheLateBass)
{
    // Note mode measures short windows again and again while the kick sounds,
    // most of them on the tail of the note, where the bass read from earlier
    // is louder. A quieter copy of the kick 3 ms late must still come out as
    // 3 ms late and unrotated, not as the lag limit with a rotation that
    // happens to match the phase, and the score must stay a correlation.
    const Correction needed { -3.0f, 0.0f, false };
    Capture capture = captureNeeding (needed);
    for (auto& v : capture.bass)
        v *= 0.4f;

    struct Window
    {
        int afterOnset, frames;
    };
    const Window windows[] = { { 128, 320 }, { 256, 320 }, { 384, 320 }, { 112, 176 }, { 208, 176 }, { 304, 176 } };

    for (const auto& w : windows)
    {
        const auto window = planMeasureWindow ((uint64_t) captureFrames, onset + w.afterOnset, w.frames, captureRate);
        ASSERT_TRUE (window.valid);
        const auto result = measureAlignment (inputFor (capture, window, false));
        const std::string where =
            std::to_string (w.frames) + " frames from " + std::to_string (w.afterOnset) + " after the onset";

        ASSERT_TRUE (result.valid) << where;
        // The lag is placed where the two are in phase, to within a degree or so at the note.
        EXPECT_NEAR (result.shiftMs, needed.shiftMs, 0.05f) << where << ", rotation " << result.rotationDeg;
        EXPECT_EQ (result.rotationDeg, 0.0f) << where;
        EXPECT_LE (result.score, 1.0f + 1e-6f) << where;
    }
}

// ---------------------------------------------------------------------------
// Refusals

TEST (PhaseMeasurementGates, RefusesWhatCannotBeAligned)
{
    const auto good = captureNeeding ({ 1.0f, 0.0f, false });
    ASSERT_TRUE (measure (good, false).valid);

    auto withBass = [&] (auto bassAt) {
        Capture c = good;
        for (int n = 0; n < captureFrames; ++n)
            c.bass[(size_t) n] = (float) bassAt (n);
        return c;
    };
    auto withKick = [&] (auto kickAt) {
        Capture c = good;
        for (int n = 0; n < captureFrames; ++n)
            c.kick[(size_t) n] = (float) kickAt (n);
        return c;
    };

    struct Case
    {
        const char* what;
        Capture capture;
    };
    const Case cases[] = {
        { "silent bass", withBass ([] (int) { return 0.0; }) },
        { "silent kick", withKick ([] (int) { return 0.0; }) },
        { "bass that is only DC", withBass ([] (int) { return 0.3; }) },
        { "kick and bass at noise level", withKick ([&] (int n) { return 1e-5 * good.kick[(size_t) n]; }) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (measure (c.capture, false).valid) << c.what;

    // A bass a fifth above the kick has a pitch but never lines up with it.
    const auto fifth = withBass ([] (int n) { return 0.5 * std::sin (2 * pi * kickHz * 1.5 * n / captureRate); });
    MeasureInput in = inputFor (fifth, windowAt(), false);
    EXPECT_FALSE (measureAlignment (in).valid);
    in.minScore = -1.0f;
    const auto unchecked = measureAlignment (in);
    ASSERT_TRUE (unchecked.valid);
    EXPECT_LT (unchecked.score, 0.15f);
}

TEST (PhaseMeasurementGates, PitchGateRefusesAnUnpitchedBassThatWouldOtherwiseAlign)
{
    // A noise burst as kick and the same burst 1.5 ms late as bass: perfectly
    // alignable, but there is no note to keep in phase.
    std::vector<float> burst ((size_t) captureFrames, 0.0f);
    uint32_t state = 0x9e3779b9u;
    for (int n = onset; n < onset + 400; ++n)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        burst[(size_t) n] = (float) (((double) state / 4294967295.0 - 0.5) * std::exp (-(n - onset) / 120.0));
    }
    Capture capture { burst, std::vector<float> ((size_t) captureFrames, 0.0f) };
    for (int n = 6; n < captureFrames; ++n)
        capture.bass[(size_t) n] = burst[(size_t) (n - 6)];

    MeasureInput in = inputFor (capture, windowAt(), false);
    EXPECT_FALSE (measureAlignment (in).valid);

    in.requirePitch = false;
    const auto result = measureAlignment (in);
    ASSERT_TRUE (result.valid);
    EXPECT_NEAR (result.shiftMs, -1.5f, 0.03f);
}

TEST (PhaseMeasurementGates, PitchGateHearsTheNoteUnderTheKick)
{
    // The bass changes note 2 ms after the kick: before it, the pre-roll holds
    // another note a tritone away, and the new one opens with 25 ms of slap
    // (noise). Neither belongs to the note the kick meets, and neither may
    // keep it from being lined up.
    auto capture = captureNeeding ({ -2.0f, 0.0f, false });
    const int noteStart = onset + 8;
    uint32_t state = 0x2545f491u;
    for (int n = 0; n < captureFrames; ++n)
    {
        auto& b = capture.bass[(size_t) n];
        if (n < noteStart)
        {
            b = (float) (0.6 * std::sin (2.0 * pi * kickHz / std::sqrt (2.0) * n / captureRate));
            continue;
        }
        if (n < noteStart + 100)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b += (float) (((double) state / 4294967295.0 - 0.5) * 1.2 * (1.0 - (n - noteStart) / 100.0));
        }
    }

    const auto result = measure (capture, false);
    ASSERT_TRUE (result.valid);
    EXPECT_NEAR (result.shiftMs, -2.0f, 0.1f);
    EXPECT_EQ (result.rotationDeg, 0.0f);
}

// ---------------------------------------------------------------------------
// Choice: no rotation when it hardly helps, and the correction in force kept
// while it still fits.

TEST (PhaseMeasurementChoice, NoRotationUnlessRotatingGainsMoreThanAHundredth)
{
    for (float rotation : { 2.0f, 4.0f })
    {
        const Correction needed { 1.0f, rotation, false };
        const auto capture = captureNeeding (needed);
        const auto in = inputFor (capture, windowAt(), false);

        // Precondition: the exact rotated fit beats the best plain shift by at most 0.01.
        AlignmentObjective objective (in);
        double bestPlain = -1.0;
        for (double lag = 0.0; lag <= 8.0; lag += 0.01)
            bestPlain = std::max (bestPlain, objective.score (lag, 0.0));
        const double exact = objective.score (needed.shiftMs * 4.0, rotation);
        ASSERT_LE (exact - bestPlain, 0.01) << rotation;

        const auto result = measureAlignment (in);
        ASSERT_TRUE (result.valid);
        EXPECT_EQ (result.rotationDeg, 0.0f) << rotation;
        // The shift takes over the little rotation: a lead of r degrees at 55 Hz is r / 360 / 55 s.
        EXPECT_NEAR (result.shiftMs, needed.shiftMs + rotation / 360.0f / 55.0f * 1000.0f, 0.05f) << rotation;
    }
}

TEST (PhaseMeasurementChoice, KeepsTheCorrectionInForceWhileItScoresWithinTwoHundredths)
{
    const Correction needed { 2.0f, 0.0f, false };
    const auto capture = captureNeeding (needed);
    AlignmentObjective objective (inputFor (capture, windowAt(), false));
    const double best = objective.score (needed.shiftMs * 4.0, 0.0);

    struct Case
    {
        Correction current;
        bool kept;
    };
    const Case cases[] = {
        { { 2.2f, 0.0f, false }, true },
        { { 1.9f, 6.0f, false }, true },
        { { 1.7f, 8.0f, false }, true },
        { { 3.5f, 0.0f, false }, false },
        { { 2.0f, 50.0f, false }, false },
        { { -3.0f, 0.0f, false }, false },
    };

    for (const auto& c : cases)
    {
        const double currentScore = objective.score (c.current.shiftMs * 4.0, c.current.rotationDeg);
        ASSERT_EQ (currentScore >= best - 0.02, c.kept) << describe (c.current) << ": the case does not test what it says";

        const auto result = measure (capture, false, &c.current);
        ASSERT_TRUE (result.valid) << describe (c.current);
        if (c.kept)
        {
            EXPECT_EQ (result.shiftMs, c.current.shiftMs) << describe (c.current);
            EXPECT_EQ (result.rotationDeg, c.current.rotationDeg) << describe (c.current);
            EXPECT_NEAR (result.score, currentScore, 1e-6) << describe (c.current);
        }
        else
        {
            EXPECT_NEAR (result.shiftMs, needed.shiftMs, 0.01f) << describe (c.current);
            EXPECT_EQ (result.rotationDeg, 0.0f) << describe (c.current);
        }
    }
}
} // namespace
} // namespace Quillon
