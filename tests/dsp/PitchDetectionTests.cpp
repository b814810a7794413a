#include "analysis/IntervalText.h"
#include "analysis/PitchDetection.h"
#include "analysis/PitchProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Quillon;

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

double centsOff (double hz, double reference)
{
    return 1200.0 * std::abs (std::log2 (hz / reference));
}

// A tone given as the amplitude of each harmonic (index 0 = fundamental).
std::vector<float> harmonicTone (const std::vector<double>& amplitudes, double hz, double rate, int n,
                                 double phase = 0.3)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (size_t k = 0; k < amplitudes.size(); ++k)
            v += amplitudes[k] * std::sin ((double) (k + 1) * (twoPi * hz * i / rate + phase));
        x[(size_t) i] = (float) v;
    }
    return x;
}

std::vector<float> sine (double hz, double rate, int n, double amplitude = 0.8, double phase = 0.3)
{
    return harmonicTone ({ amplitude }, hz, rate, n, phase);
}

// Sawtooth with every harmonic below 0.45 of the rate, level 1/k.
std::vector<float> bandLimitedSaw (double hz, double rate, int n)
{
    std::vector<double> amplitudes;
    for (int k = 1; k * hz < 0.45 * rate; ++k)
        amplitudes.push_back (0.5 / k);
    return harmonicTone (amplitudes, hz, rate, n);
}

// A darker sawtooth, harmonics at 1/k^2: closer to a played bass through an amp.
std::vector<float> warmSaw (double hz, double rate, int n)
{
    std::vector<double> amplitudes;
    for (int k = 1; k * hz < 0.45 * rate; ++k)
        amplitudes.push_back (0.7 / (k * k));
    return harmonicTone (amplitudes, hz, rate, n);
}

// Naive sawtooth read straight at the capture rate: the capture decimates
// without a filter, so the detector sees harmonics folded back like these.
std::vector<float> aliasedSaw (double hz, double rate, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = hz * i / rate + 0.13;
        x[(size_t) i] = (float) (0.7 * (2.0 * (t - std::floor (t)) - 1.0));
    }
    return x;
}

// A sine bending exponentially by semitonesPerSecond.
std::vector<float> slide (double startHz, double semitonesPerSecond, double rate, int n)
{
    std::vector<float> x ((size_t) n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        x[(size_t) i] = (float) (0.6 * std::sin (twoPi * phase));
        phase += startHz * std::pow (2.0, semitonesPerSecond * (i / rate) / 12.0) / rate;
    }
    return x;
}

std::vector<float> noise (int n, double amplitude, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> uniform (-amplitude, amplitude);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = (float) uniform (generator);
    return x;
}

// A kick: a fast downward sweep (the click) settling on a decaying body tone.
std::vector<float> kick (double bodyHz, double rate, int n)
{
    std::vector<float> x ((size_t) n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double hz = bodyHz + 150.0 * std::exp (-t / 0.008);
        x[(size_t) i] = (float) (0.9 * std::exp (-t / 0.3) * std::sin (twoPi * phase));
        phase += hz / rate;
    }
    return x;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

int frames (double rate, double seconds)
{
    return (int) (rate * seconds);
}

//==============================================================================
// A stand-in for the processor's capture: every position kept, read with the
// same clamping as copyCapture.
struct FakeCapture
{
    std::vector<ScopeSample> frames;
    std::vector<int64_t> onsets;

    uint64_t copy (uint64_t writePos, uint64_t start, uint64_t end, std::vector<ScopeSample>& out) const
    {
        const uint64_t oldest = writePos > 15360 ? writePos - 15360 : 0;
        start = std::clamp (start, oldest, writePos);
        end = std::clamp (end, start, writePos);
        out.assign (frames.begin() + (long) start, frames.begin() + (long) end);
        return start;
    }

    int64_t onsetBefore (uint64_t writePos, uint64_t minAge) const
    {
        int64_t found = -1;
        for (const int64_t s : onsets)
            if (writePos >= minAge && s <= (int64_t) (writePos - minAge) && s >= (int64_t) writePos - 15360)
                found = std::max (found, s);
        return found;
    }

    int64_t latestOnset (uint64_t writePos) const
    {
        int64_t found = -1;
        for (const int64_t s : onsets)
            if (s < (int64_t) writePos)
                found = std::max (found, s);
        return found;
    }
};

std::vector<ScopeSample> scopeFrames (const std::vector<float>& bass, const std::vector<float>& kickSignal = {})
{
    std::vector<ScopeSample> out (std::max (bass.size(), kickSignal.size()));
    for (size_t i = 0; i < bass.size(); ++i)
        out[i].bassDry = bass[i];
    for (size_t i = 0; i < kickSignal.size(); ++i)
        out[i].kickAligned = kickSignal[i];
    return out;
}
} // namespace

//==============================================================================
// Both estimators on the basses a user plays, at the three capture rates the
// plug-in runs at (48/96 kHz, 44.1 kHz and 22.05 kHz hosts), over the window
// lengths the product uses: the fundamental search's 132 ms and the live
// readout's 160 ms.
TEST (PitchEstimators, FindKnownBassPitches)
{
    using Generator = std::vector<float> (*) (double hz, double rate, int n);
    struct Wave
    {
        const char* name;
        Generator make;
    };
    const Wave waves[] = {
        { "sine", [] (double hz, double rate, int n) { return sine (hz, rate, n); } },
        { "warm saw", warmSaw },
    };

    // B0, E1, A1, D2, G2, C3, F3
    const double pitches[] = { 30.87, 41.2, 55.0, 73.42, 98.0, 130.81, 174.61 };

    for (const double rate : { 4000.0, 4009.0909, 3675.0 })
        for (const auto& wave : waves)
            for (const double hz : pitches)
            {
                SCOPED_TRACE (std::string (wave.name) + " " + std::to_string (hz) + " Hz at " + std::to_string (rate));

                const auto searchWindow = wave.make (hz, rate, frames (rate, 0.132));
                const float detected = detectFundamental (searchWindow.data(), (int) searchWindow.size(), (float) rate);
                EXPECT_LT (centsOff (detected, hz), 1.0) << detected; // the readout's 0.1 Hz at the top of the range

                const auto readoutWindow = wave.make (hz, rate, frames (rate, 0.16));
                const float estimated = estimateWindowPitch (readoutWindow.data(), (int) readoutWindow.size(), (float) rate,
                                                             windowPitchMinHz, windowPitchMaxHz);
                EXPECT_LT (centsOff (estimated, hz), 10.0) << estimated;
            }
}

// A sawtooth whose period is a whole number of samples correlates perfectly
// at one, two, three... periods: the detector must take the shortest.
TEST (PitchEstimators, DetectorTakesTheShortestOfEqualPeriods)
{
    const double rate = 4000.0;
    const int n = frames (rate, 0.132);

    for (const int period : { 25, 32, 40, 50, 64, 80 })
        for (const auto make : { bandLimitedSaw, aliasedSaw })
        {
            const double hz = rate / period;
            SCOPED_TRACE (hz);
            const auto x = make (hz, rate, n);
            EXPECT_LT (centsOff (detectFundamental (x.data(), n, (float) rate), hz), 3.0);
        }
}

// Bright basses (a raw synth saw, the same aliased by the capture, a tone led
// by its second harmonic) across the whole range, in quarter-tone steps. The
// careful detector may decline some of them, but whatever either estimator
// names is the note played, never an octave or a sub-multiple of it.
TEST (PitchEstimators, BrightBassesAreNeverReadInAnotherOctave)
{
    using Generator = std::vector<float> (*) (double hz, double rate, int n);
    const Generator waves[] = {
        bandLimitedSaw,
        aliasedSaw,
        [] (double hz, double rate, int n) { return harmonicTone ({ 0.3, 0.9 }, hz, rate, n); },
    };

    for (const double rate : { 4000.0, 4009.0909, 3675.0 })
        for (size_t w = 0; w < std::size (waves); ++w)
        {
            int detectedCount = 0, tried = 0;
            for (double hz = 30.0; hz <= 180.0; hz *= std::pow (2.0, 1.0 / 24.0), ++tried)
            {
                SCOPED_TRACE ("wave " + std::to_string (w) + " " + std::to_string (hz) + " Hz at " + std::to_string (rate));

                const auto searchWindow = waves[w] (hz, rate, frames (rate, 0.132));
                const float detected = detectFundamental (searchWindow.data(), (int) searchWindow.size(), (float) rate);
                if (detected > 0.0f)
                {
                    ++detectedCount;
                    EXPECT_LT (centsOff (detected, hz), 15.0) << detected;
                }

                const auto readoutWindow = waves[w] (hz, rate, frames (rate, 0.16));
                const float estimated = estimateWindowPitch (readoutWindow.data(), (int) readoutWindow.size(), (float) rate,
                                                             windowPitchMinHz, windowPitchMaxHz);
                EXPECT_LT (centsOff (estimated, hz), 15.0) << estimated;
            }

            EXPECT_GT (detectedCount * 2, tried) << "most of these notes are clear enough to read";
        }
}

// A bass whose fundamental is (nearly) missing repeats at the note's period,
// so the autocorrelation alone would name the note; the spectral test refuses
// it until the fundamental carries a fair share of the power.
TEST (PitchEstimators, DetectorNeedsAnAudibleFundamental)
{
    const double rate = 4000.0;
    const int n = frames (rate, 0.132);

    struct Case
    {
        double fundamental; // amplitude next to harmonics 2 and 3 at 0.5
        bool found;
    };
    const Case cases[] = { { 0.0, false }, { 0.02, false }, { 0.1, true }, { 0.3, true } };

    for (const double hz : { 45.0, 60.0, 82.4 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("fundamental " + std::to_string (c.fundamental) + " at " + std::to_string (hz) + " Hz");
            const auto x = harmonicTone ({ c.fundamental, 0.5, 0.5 }, hz, rate, n);
            const float detected = detectFundamental (x.data(), n, (float) rate);

            if (c.found)
                EXPECT_LT (centsOff (detected, hz), 3.0) << detected;
            else
                EXPECT_EQ (detected, 0.0f);
        }
}

TEST (PitchEstimators, NoPitchWithoutAClearPeriod)
{
    const float rate = 4000.0f;
    const int n = frames (rate, 0.132);

    struct Case
    {
        const char* name;
        std::vector<float> x;
        bool detectorHasNone;
        bool windowEstimatorHasNone;
    };

    const Case cases[] = {
        { "silence", std::vector<float> ((size_t) n, 0.0f), true, true },
        { "white noise", noise (n, 0.5, 7), true, true },
        // Below the detector's level floor; the window estimator has no level
        // floor of its own (its callers gate on level).
        { "tone too quiet to trust", sine (55.0, rate, n, 0.0004), true, false },
        // Still periodic enough at every instant, but its period at the start
        // and at the end of the window differ by far more than a quarter tone.
        { "a fast slide", slide (45.0, 20.0, rate, n), true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const float detected = detectFundamental (c.x.data(), (int) c.x.size(), rate);
        const float estimated = estimateWindowPitch (c.x.data(), (int) c.x.size(), rate, windowPitchMinHz, windowPitchMaxHz);

        if (c.detectorHasNone)
            EXPECT_EQ (detected, 0.0f);
        if (c.windowEstimatorHasNone)
            EXPECT_EQ (estimated, 0.0f);
    }
}

TEST (PitchEstimators, SettledPitchWaitsOutTheAttackButNotAChord)
{
    const float rate = 4000.0f;
    const int n = frames (rate, 0.16);

    // A 49 Hz note whose first 50 ms are slap noise over the tone.
    auto slapped = sine (49.0, rate, n, 0.5);
    const auto slap = noise (n / 3, 1.0, 11);
    for (size_t i = 0; i < slap.size(); ++i)
        slapped[i] += slap[i];

    // Two notes a tritone apart: no one period within the window.
    auto chord = sine (49.0, rate, n, 0.5);
    const auto other = sine (49.0 * std::sqrt (2.0), rate, n, 0.5, 1.1);
    for (size_t i = 0; i < chord.size(); ++i)
        chord[i] += other[i];

    EXPECT_EQ (estimateWindowPitch (slapped.data(), n, rate, windowPitchMinHz, windowPitchMaxHz), 0.0f);
    EXPECT_LT (centsOff (estimateSettledPitch (slapped.data(), n, rate, windowPitchMinHz, windowPitchMaxHz), 49.0), 10.0);
    EXPECT_EQ (estimateSettledPitch (chord.data(), n, rate, windowPitchMinHz, windowPitchMaxHz), 0.0f);
    EXPECT_EQ (estimateSettledPitch (noise (n, 0.5, 3).data(), n, rate, windowPitchMinHz, windowPitchMaxHz), 0.0f);
}

TEST (PitchEstimators, RefuseWindowsTooShortOrRatesTooLow)
{
    // 80 ms is the least the detector works with; the tone peaks on its last
    // sample so that no tail is trimmed away.
    const float rate = 4000.0f;
    auto toneEndingOnAPeak = [&] (int n) { return sine (100.0, rate, n, 0.8, twoPi * (0.25 - 100.0 * (n - 1) / rate)); };

    const auto enough = toneEndingOnAPeak (320);
    EXPECT_LT (centsOff (detectFundamental (enough.data(), 320, rate), 100.0), 3.0);

    const auto tooShort = toneEndingOnAPeak (319);
    EXPECT_EQ (detectFundamental (tooShort.data(), 319, rate), 0.0f);

    const auto tone = sine (55.0, 900.0, 200);
    EXPECT_EQ (detectFundamental (tone.data(), 200, 900.0f), 0.0f);

    // The window estimator needs room for its lag range: 30 samples hold no
    // 30..180 Hz period at 4 kHz.
    const auto shortWindow = sine (150.0, rate, 30);
    EXPECT_EQ (estimateWindowPitch (shortWindow.data(), 30, rate, windowPitchMinHz, windowPitchMaxHz), 0.0f);

    EXPECT_EQ (detectFundamental (nullptr, 600, rate), 0.0f);
    EXPECT_EQ (estimateWindowPitch (nullptr, 600, rate, windowPitchMinHz, windowPitchMaxHz), 0.0f);
    EXPECT_EQ (estimateWindowPitch (enough.data(), 320, rate, 0.0f, windowPitchMaxHz), 0.0f);
}

// What the detector reads of a longer stretch: the body, not the click in the
// first 18 ms, and not a tail that has decayed into the noise.
TEST (PitchEstimators, DetectorReadsTheBodyOfAStretch)
{
    const double rate = 4000.0;

    const auto toneThenHiss = concat (sine (60.0, rate, frames (rate, 0.3)), noise (frames (rate, 0.3), 0.01, 3));
    EXPECT_LT (centsOff (detectFundamental (toneThenHiss.data(), (int) toneThenHiss.size(), (float) rate), 60.0), 3.0);

    const auto kickStretch = kick (50.0, rate, frames (rate, 0.5));
    EXPECT_LT (centsOff (detectFundamental (kickStretch.data(), (int) kickStretch.size(), (float) rate), 50.0), 5.0);

    // A search window that still holds the end of the previous note: the
    // longer look fails, the shorter one reads the new note.
    const int n = frames (rate, 0.132), previousNote = frames (rate, 0.018) + 40;
    auto noteChange = sine (55.0, rate, n);
    const auto next = sine (82.41, rate, n);
    std::copy (next.begin() + previousNote, next.end(), noteChange.begin() + previousNote);
    EXPECT_LT (centsOff (detectFundamental (noteChange.data(), n, (float) rate), 82.41), 3.0);
}

TEST (PitchNotes, MidiNumbersOfKnownNotes)
{
    struct Case
    {
        float hz;
        int note;
    };
    const Case cases[] = { { 440.0f, 69 }, { 55.0f, 33 }, { 27.5f, 21 }, { 261.63f, 60 }, { 41.2f, 28 },
                           { 56.5f, 33 }, { 57.0f, 34 }, { 0.0f, -1 }, { -55.0f, -1 } };

    for (const auto& c : cases)
        EXPECT_EQ (midiNoteNumber (c.hz), c.note) << c.hz;
}

//==============================================================================
namespace
{
// The capture ring as the analysis thread sees it, fed a bass signal, with a
// wake-up every 16 ms of capture as the audio thread gives while searching.
struct SearchRig
{
    double rate = 4000.0;
    std::vector<CaptureSlot> ring = std::vector<CaptureSlot> ((size_t) captureRingSize);
    std::function<float (uint64_t position)> bassAt;
    FundamentalSearch search;
    FundamentalSearchInput input;

    void writeUpTo (uint64_t from, uint64_t to)
    {
        for (uint64_t p = from; p < to; ++p)
            ring[(size_t) (p % (uint64_t) captureRingSize)].bassDry = bassAt (p);
    }

    // Runs wake-ups from `from` until one publishes or `until` is reached.
    // Returns the write position of the publishing wake-up (0 = none).
    uint64_t runUntilFound (uint64_t from, uint64_t until, float& found)
    {
        const uint64_t wakeEvery = (uint64_t) (rate * 0.016);
        found = 0.0f;
        for (uint64_t n = from + wakeEvery; n <= until; n += wakeEvery)
        {
            writeUpTo (n - wakeEvery, n);
            input.writePos = n;
            input.captureRate = (float) rate;
            found = stepFundamentalSearch (search, input, ring.data());
            if (found > 0.0f)
                return n;
        }
        return 0;
    }
};

std::function<float (uint64_t)> sampled (std::vector<float> signal)
{
    return [signal = std::move (signal)] (uint64_t p) { return p < signal.size() ? signal[(size_t) p] : 0.0f; };
}
} // namespace

TEST (PitchSearch, PublishesASteadyBassOnceTwoWindowsAgree)
{
    for (const double rate : { 4000.0, 4009.0909, 3675.0 })
    {
        SCOPED_TRACE (rate);
        SearchRig rig;
        rig.rate = rate;
        rig.bassAt = sampled (aliasedSaw (55.0, rate, 16000));

        float found = 0.0f;
        const uint64_t at = rig.runUntilFound (0, 15000, found);

        EXPECT_LT (centsOff (found, 55.0), 5.0) << found;

        // Two full 132 ms windows 20 ms apart are the least it needs, and a
        // steady note gets no more than that plus one wake-up.
        const uint64_t window = (uint64_t) (rate * 0.132), hop = (uint64_t) (rate * 0.02);
        EXPECT_GE (at, window + hop);
        EXPECT_LE (at, window + hop + (uint64_t) (rate * 0.016));
        EXPECT_EQ (rig.search.searchGeneration, 0);
    }
}

TEST (PitchSearch, NeverPublishesASlidingBass)
{
    // 8 semitones a second: every window has a pitch of its own, but windows
    // 20 ms apart are 16 cents apart.
    const double rate = 4000.0;
    const int length = 10000;
    const auto bass = slide (35.0, 8.0, rate, length);

    const int window = frames (rate, 0.132);
    for (int end = window; end <= length; end += frames (rate, 0.02))
        ASSERT_GT (detectFundamental (bass.data() + end - window, window, (float) rate), 0.0f)
            << "the slide should be slow enough for each window to read, at " << end;

    SearchRig rig;
    rig.bassAt = sampled (bass);
    float found = 0.0f;
    EXPECT_EQ (rig.runUntilFound (0, (uint64_t) length, found), 0u);
    EXPECT_EQ (found, 0.0f);
}

// Whenever the search begins again it uses only audio it may trust: nothing
// from before a re-detect, nothing the writer may already have overwritten.
TEST (PitchSearch, BeginsAgainOnlyOnAudioItMayUse)
{
    const double rate = 4000.0;
    const uint64_t window = (uint64_t) (rate * 0.132), hop = (uint64_t) (rate * 0.02);
    const uint64_t change = 6000;

    const uint64_t late = change + (uint64_t) captureReadSpan;

    // An A (55 Hz) until `change`, an E (82.41 Hz) from there on, and an A
    // (110 Hz) in the last few thousand frames of the ring.
    const auto a1 = warmSaw (55.0, rate, 40000), e2 = warmSaw (82.41, rate, 40000), a2 = warmSaw (110.0, rate, 40000);
    auto bass = [&] (uint64_t p) { return p < change ? a1[(size_t) p] : p < late - 3000 ? e2[(size_t) p] : a2[(size_t) p]; };

    {
        SCOPED_TRACE ("re-detect at the change");
        SearchRig rig;
        rig.bassAt = bass;
        float found = 0.0f;
        ASSERT_GT (rig.runUntilFound (0, 3000, found), 0u);
        ASSERT_LT (centsOff (found, 55.0), 3.0);

        // The 55 Hz audio is still in the ring, right behind the restart point.
        rig.writeUpTo (0, change);
        rig.input.searchStart = change;
        rig.input.generation = 1;
        const uint64_t at = rig.runUntilFound (change, 12000, found);

        EXPECT_LT (centsOff (found, 82.41), 3.0) << found;
        EXPECT_GE (at, change + window + hop);
        EXPECT_EQ (rig.search.searchGeneration, 1) << "the publisher checks this against pitchGeneration";
    }

    {
        SCOPED_TRACE ("a first wake-up long after the note changed");
        SearchRig rig;
        rig.bassAt = bass;
        // The 55 Hz audio sits in the ring's guard band, out of reach.
        rig.writeUpTo (0, late);
        float found = 0.0f;
        ASSERT_GT (rig.runUntilFound (late - 64, late, found), 0u);
        EXPECT_LT (centsOff (found, 82.41), 3.0) << found;
    }

    {
        // Its window's ring entries now hold the 110 Hz audio; the search
        // must begin again on the oldest audio it may still read.
        SCOPED_TRACE ("a search left so far behind that its window was overwritten");
        SearchRig rig;
        rig.bassAt = bass;
        rig.search.anchor = change - 2000;
        rig.search.previousEstimate = 55.0f;
        rig.writeUpTo (0, late + 64);
        float found = 0.0f;
        ASSERT_GT (rig.runUntilFound (late, late + 64, found), 0u);
        EXPECT_LT (centsOff (found, 82.41), 3.0) << found;
    }
}

//==============================================================================
namespace
{
// The editor's tick for the kick probe: find the onset, plan, copy, analyse.
void tickKickProbe (KickPitchProbe& probe, const FakeCapture& capture, uint64_t writePos, float rate,
                    CaptureSpan* planned = nullptr)
{
    const int64_t onset = capture.onsetBefore (writePos, kickProbeMinAge (rate));
    const CaptureSpan span = planKickPitchProbe (probe, onset, capture.latestOnset (writePos), writePos, rate);
    if (planned != nullptr)
        *planned = span;

    if (span.wanted)
    {
        std::vector<ScopeSample> copied;
        const uint64_t first = capture.copy (writePos, span.start, span.end, copied);
        probeKickPitch (probe, span, first, copied.data(), (int) copied.size(), rate);
    }
}
} // namespace

TEST (PitchProbes, KickProbeReadsTheBodyOfTheLatestKick)
{
    const float rate = 4000.0f;
    const int64_t first = 1000, second = 5000;

    std::vector<float> kicks ((size_t) 9000, 0.0f);
    const auto low = kick (50.0, rate, (int) (second - first)), high = kick (62.0, rate, 4000);
    std::copy (low.begin(), low.end(), kicks.begin() + first);
    std::copy (high.begin(), high.end(), kicks.begin() + second);

    FakeCapture capture;
    capture.frames = scopeFrames ({}, kicks);
    capture.onsets = { first, second };

    KickPitchProbe probe;
    const uint64_t tick = 133; // ~30 ticks a second
    for (uint64_t writePos = tick; writePos < 9000; writePos += tick)
    {
        tickKickProbe (probe, capture, writePos, rate);

        if (writePos < (uint64_t) first + kickProbeMinAge (rate))
        {
            EXPECT_EQ (probe.onset, -1) << writePos;
            EXPECT_EQ (probe.kickPitchHz, 0.0f) << writePos;
        }
        else if (writePos >= 3000 && writePos < 5000)
        {
            EXPECT_EQ (probe.onset, first);
            EXPECT_LT (centsOff (probe.kickPitchHz, 50.0), 5.0) << writePos << ": " << probe.kickPitchHz;
        }
        else if (writePos >= 7000)
        {
            EXPECT_EQ (probe.onset, second);
            EXPECT_LT (centsOff (probe.kickPitchHz, 62.0), 5.0) << writePos << ": " << probe.kickPitchHz;
        }
    }

    // A long silence pushes every kick out of the capture: back to waiting.
    tickKickProbe (probe, capture, (uint64_t) second + 15361, rate);
    EXPECT_EQ (probe.onset, -1);
    EXPECT_EQ (probe.kickPitchHz, 0.0f);
}

TEST (PitchProbes, KickProbeRereadsOnlyWhenThereIsMoreToRead)
{
    const float rate = 4000.0f;
    const uint64_t onset = 1000, minAge = kickProbeMinAge (rate);
    const uint64_t growth = (uint64_t) (rate * 0.045);

    FakeCapture capture;
    capture.frames = scopeFrames ({}, concat (std::vector<float> ((size_t) onset, 0.0f), kick (50.0, rate, 12000)));
    capture.onsets = { (int64_t) onset };

    KickPitchProbe probe;
    CaptureSpan span;
    const uint64_t writePos = onset + minAge;
    tickKickProbe (probe, capture, writePos, rate, &span);
    ASSERT_TRUE (span.wanted);
    EXPECT_EQ (span.start, onset);
    EXPECT_EQ (span.end, writePos);
    EXPECT_EQ (probe.analysedLength, (int64_t) minAge);

    const uint64_t nextKick = onset + minAge + growth + 20;

    struct Step
    {
        const char* what;
        uint64_t writePos;
        bool reread;
    };
    const Step steps[] = {
        { "a little more of the kick", writePos + growth - 1, false },
        { "enough more of it", writePos + growth, true },
        { "a little more again", writePos + growth + 10, false },
        { "playback stopped", writePos + growth + 10, true },
        { "still stopped, nothing new", writePos + growth + 10, false },
        { "the next kick closes it", nextKick + 1, true },
        { "more audio after the closed kick", nextKick + growth, false },
        { "the capture started over", onset + minAge + 5, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const int64_t analysedBefore = probe.analysedLength;
        if (step.writePos > nextKick)
            capture.onsets = { (int64_t) onset, (int64_t) nextKick };
        else
            capture.onsets = { (int64_t) onset };

        tickKickProbe (probe, capture, step.writePos, rate, &span);
        EXPECT_EQ (span.wanted, step.reread);
        EXPECT_EQ (probe.onset, (int64_t) onset);

        if (step.reread)
        {
            EXPECT_EQ (probe.analysedLength, (int64_t) (span.end - span.start));
            EXPECT_EQ (span.end, step.writePos > nextKick ? nextKick : step.writePos)
                << "a closed kick ends at the next onset";
        }
        else
            EXPECT_EQ (probe.analysedLength, analysedBefore);
    }

    // A kick left ringing (or a long gap before the next one) is read over
    // its first 2.2 s at most.
    KickPitchProbe longKick;
    const CaptureSpan longest = planKickPitchProbe (longKick, (int64_t) onset, -1, onset + (uint64_t) (rate * 3.0), rate);
    EXPECT_TRUE (longest.wanted);
    EXPECT_EQ (longest.end - longest.start, (uint64_t) (rate * 2.2));
}

TEST (PitchProbes, KickProbeIgnoresACopyThatLostItsOnset)
{
    const float rate = 4000.0f;
    std::vector<ScopeSample> silence (400);

    KickPitchProbe probe;
    probe.kickPitchHz = 50.0f;
    const CaptureSpan span = planKickPitchProbe (probe, 1000, -1, 1400, rate);
    ASSERT_TRUE (span.wanted);

    // The writer overtook the onset: the copy begins later than asked.
    probeKickPitch (probe, span, 1010, silence.data(), 390, rate);
    EXPECT_EQ (probe.analysedLength, 0);
    EXPECT_EQ (probe.kickPitchHz, 50.0f);

    probeKickPitch (probe, span, 1000, silence.data(), 400, rate);
    EXPECT_EQ (probe.analysedLength, 400);
    EXPECT_EQ (probe.kickPitchHz, 0.0f) << "a kick without a pitch reads as none";
}

//==============================================================================
namespace
{
// One run of the live bass readout on 160 ms of the given bass.
void runBassReadout (BassPitchTracker& tracker, double now, const std::vector<float>& bass, float rate)
{
    const uint64_t writePos = 20000;
    const CaptureSpan span = planBassPitchTrack (tracker, now, writePos, rate);
    ASSERT_TRUE (span.wanted);
    ASSERT_EQ (span.end - span.start, (uint64_t) (rate * 0.16));

    const auto frames = scopeFrames (bass);
    trackBassPitch (tracker, now, frames.data(), (int) frames.size(), rate);
}
} // namespace

TEST (PitchProbes, BassReadoutChangesNoteOnlyAfterTwoAgreeingEstimates)
{
    const float rate = 4000.0f;
    const int n = frames (rate, 0.16);
    const double a1 = 55.0, a1Sharp = 55.6, e2 = 82.41;

    BassPitchTracker tracker;
    double now = 10.0;
    auto run = [&] (double hz) {
        now += 0.1;
        runBassReadout (tracker, now, bandLimitedSaw (hz, rate, n), rate);
    };

    run (a1);
    EXPECT_LT (centsOff (tracker.bassPitchHz, a1), 10.0);

    // Within the note the readout glides a third of the way.
    const float before = tracker.bassPitchHz;
    const auto sharp = bandLimitedSaw (a1Sharp, rate, n);
    const float estimate = estimateWindowPitch (sharp.data(), n, rate, windowPitchMinHz, windowPitchMaxHz);
    run (a1Sharp);
    EXPECT_NEAR (tracker.bassPitchHz, before + (estimate - before) * 0.3f, 1.0e-3f);

    // A single stray estimate on another note changes nothing...
    const float held = tracker.bassPitchHz;
    run (e2);
    EXPECT_EQ (tracker.bassPitchHz, held);
    run (a1);
    EXPECT_EQ (midiNoteNumber (tracker.bassPitchHz), midiNoteNumber ((float) a1));

    // ...two in a row move the readout to the new note.
    run (e2);
    EXPECT_EQ (midiNoteNumber (tracker.bassPitchHz), midiNoteNumber ((float) a1));
    run (e2);
    EXPECT_LT (centsOff (tracker.bassPitchHz, e2), 10.0);
}

TEST (PitchProbes, BassReadoutPacesItselfAndLetsGoAfterSilence)
{
    const float rate = 4000.0f;
    const int n = frames (rate, 0.16);
    BassPitchTracker tracker;

    // Runs at most every 80 ms, taking the time of the run even when it is
    // not given enough audio to work on.
    EXPECT_FALSE (planBassPitchTrack (tracker, 5.0, 0, rate).wanted) << "nothing captured yet";
    EXPECT_FALSE (planBassPitchTrack (tracker, 5.05, 1000, rate).wanted);
    EXPECT_TRUE (planBassPitchTrack (tracker, 5.08, 1000, rate).wanted);
    const CaptureSpan early = planBassPitchTrack (tracker, 5.2, 300, rate);
    EXPECT_TRUE (early.wanted);
    EXPECT_EQ (early.start, 0u);

    runBassReadout (tracker, 6.0, sine (55.0, rate, n), rate);
    ASSERT_GT (tracker.bassPitchHz, 0.0f);
    const float note = tracker.bassPitchHz;

    struct Step
    {
        const char* what;
        double at;
        std::vector<float> bass;
        bool stillShown;
    };
    const Step steps[] = {
        { "silence soon after", 6.5, std::vector<float> ((size_t) n, 0.0f), true },
        { "a tone too faint to count", 7.2, sine (55.0, rate, n, 0.0004), true },
        { "too little audio to judge, long after", 8.0, std::vector<float> ((size_t) (rate * 0.1) - 1, 0.0f), true },
        { "silence more than 1.5 s after the last pitch", 8.1, std::vector<float> ((size_t) n, 0.0f), false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        runBassReadout (tracker, step.at, step.bass, rate);
        EXPECT_EQ (tracker.bassPitchHz, step.stillShown ? note : 0.0f);
        if (! step.stillShown)
            EXPECT_EQ (tracker.candidateHz, 0.0f);
    }
}

//==============================================================================
TEST (IntervalText, NamesTheIntervalFromKickToBass)
{
    struct Case
    {
        float kickHz, bassHz;
        const char* number;
        const char* name;
        bool consonant;
    };

    const float tritone = 50.0f * std::pow (2.0f, 6.0f / 12.0f);
    const Case cases[] = {
        { 50.0f, 75.0f, "+7 st", "5th", true },
        { 50.0f, tritone, "+6 st", "Tritone", false },
        { 50.0f, 25.0f, "-12 st", "Octave", true },
        { 55.0f, 110.0f, "+12 st", "Octave", true },
        { 55.0f, 220.0f, "+24 st", "Octave", true },
        { 55.0f, 55.0f, "0 st", "Unison", true },
        { 55.0f, 55.0f * std::pow (2.0f, -5.0f / 12.0f), "-5 st", "5th", true },
        { 55.0f, 55.0f * std::pow (2.0f, 5.0f / 12.0f), "+5 st", "4th", true },
        { 55.0f, 55.0f * std::pow (2.0f, -1.0f / 12.0f), "-1 st", "M7", false },
        { 55.0f, 55.0f * std::pow (2.0f, 15.0f / 12.0f), "+15 st", "m3", false },
        { 55.0f, 56.0f, "0 st", "Unison", true }, // 31 cents: still the same note
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.kickHz) + " -> " + std::to_string (c.bassHz));
        const IntervalText text = intervalText (c.kickHz, c.bassHz);
        EXPECT_TRUE (text.valid);
        EXPECT_EQ (text.number, c.number);
        EXPECT_STREQ (text.name, c.name);
        EXPECT_EQ (text.consonant, c.consonant);
    }
}

TEST (IntervalText, NothingToNameWithoutBothPitches)
{
    for (const auto& [kickHz, bassHz] : { std::pair { 0.0f, 55.0f }, { 55.0f, 0.0f }, { -50.0f, 55.0f } })
    {
        const IntervalText text = intervalText (kickHz, bassHz);
        EXPECT_FALSE (text.valid);
        EXPECT_TRUE (text.number.empty());
    }
}
