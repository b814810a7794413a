// Every kick heard once, through the whole processor: the onsets it records in
// its capture (which the analysis windows, the scope's kick sync and From Kick
// start from) and the restarts of the drawn ducking envelope.

#include "ProcessorFixture.h"
#include "Signals.h"
#include "engine/KickDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Quillon::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// A kick: a sine sweeping from 3x its frequency down to it over its first
// 10 ms, with a 1 ms attack, an exponential decay and a 20 ms fade at its end,
// as a sample's end is.
void addSweptKick (Signals::Signal& s, int start, float amplitude, double hz, double decayMs, double lengthMs = 600.0)
{
    const int length = (int) (rate * lengthMs / 1000.0);
    double phase = 0.0;
    for (int i = 0; i < length && start + i < (int) s.size(); ++i)
    {
        const double t = i / rate;
        phase += twoPi * hz * (1.0 + 2.0 * std::exp (-t / 0.010)) / rate;
        const double fade = std::min (1.0, (length - i) / (rate * 0.02));
        const double envelope = std::min (1.0, t / 0.001) * std::exp (-t * 1000.0 / decayMs) * fade;
        s[(size_t) (start + i)] += (float) (amplitude * envelope * std::sin (phase));
    }
}

// A soft kick with no click: a sine whose body swells for `swellMs` (a raised
// cosine) before it decays, as a felt beater on a loose head sounds.
void addSwelledKick (Signals::Signal& s, int start, float amplitude, double hz, double swellMs, double decayMs)
{
    const int length = (int) (rate * 0.6);
    for (int i = 0; i < length && start + i < (int) s.size(); ++i)
    {
        const double t = i / rate, swell = swellMs / 1000.0;
        const double envelope = t < swell ? 0.5 - 0.5 * std::cos (twoPi * 0.5 * t / swell)
                                          : std::exp (-(t - swell) * 1000.0 / decayMs);
        const double fade = std::min (1.0, (length - i) / (rate * 0.02));
        s[(size_t) (start + i)] += (float) (amplitude * envelope * fade * std::sin (twoPi * hz * t));
    }
}

// A soft kick with a faint start: a sine sweeping down from twice its frequency
// (10 ms time constant), reaching a tenth of its level in 2 ms and swelling on
// to all of it by `swellMs` before it decays.
void addFaintStartKick (Signals::Signal& s, int start, float amplitude, double hz, double swellMs, double decayMs)
{
    const int length = (int) (rate * 0.6);
    double phase = 0.0;
    for (int i = 0; i < length && start + i < (int) s.size(); ++i)
    {
        const double t = i / rate, swell = swellMs / 1000.0;
        phase += twoPi * hz * (1.0 + std::exp (-t / 0.010)) / rate;
        const double rise = 0.1 * std::min (1.0, t / 0.002) + 0.9 * std::clamp ((t - 0.002) / (swell - 0.002), 0.0, 1.0);
        const double envelope = t < swell ? rise : std::exp (-(t - swell) * 1000.0 / decayMs);
        const double fade = std::min (1.0, (length - i) / (rate * 0.02));
        s[(size_t) (start + i)] += (float) (amplitude * envelope * fade * std::sin (phase));
    }
}

// Bleed: a snare (noise and a 190 Hz body, 120 ms) or a closed hi-hat (high,
// bright noise, 40 ms), as a kick microphone hears them from across the kit.
void addSnare (Signals::Signal& s, int start, float amplitude, uint32_t seed)
{
    const auto noise = Signals::noise ((int) (0.12 * rate), 1.0f, seed);
    for (int i = 0; i < (int) noise.size() && start + i < (int) s.size(); ++i)
    {
        const double t = i / rate;
        const double body = std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.04);
        s[(size_t) (start + i)] += (float) (amplitude * (0.6 * noise[(size_t) i] * std::exp (-t / 0.03) + 0.4 * body));
    }
}

void addHat (Signals::Signal& s, int start, float amplitude, uint32_t seed)
{
    const auto noise = Signals::noise ((int) (0.04 * rate), 1.0f, seed);
    float previous = 0.0f;
    for (int i = 0; i < (int) noise.size() && start + i < (int) s.size(); ++i)
    {
        // The difference of white noise: its energy lies high, as a hat's does.
        const float bright = noise[(size_t) i] - previous;
        previous = noise[(size_t) i];
        s[(size_t) (start + i)] += amplitude * 0.5f * bright * (float) std::exp (-(i / rate) / 0.01);
    }
}

struct Take
{
    std::string name;
    Signals::Signal kick;
    std::vector<int> hits; // where each kick begins
    float hitPeak = 0.0f;
    // How far from where a hit begins its onset and its restart may fall.
    int onsetWithin = 48, restartWithin = 96;
};

// Hits of one kick, evenly spaced; addHit (signal, start) plays one.
template <typename AddHit>
Take spacedTake (std::string name, float amplitude, double spacingMs, int hits, AddHit addHit)
{
    Take take { std::move (name), {}, {}, amplitude };
    const int spacing = (int) (rate * spacingMs / 1000.0);
    take.kick = Signals::silence (4800 + hits * spacing + 48000);
    for (int k = 0; k < hits; ++k)
    {
        take.hits.push_back (4800 + k * spacing);
        addHit (take.kick, take.hits.back());
    }
    return take;
}

Take kickTake (std::string name, float amplitude, double spacingMs, double hz, double decayMs, int hits)
{
    return spacedTake (std::move (name), amplitude, spacingMs, hits, [=] (Signals::Signal& s, int start)
                       { addSweptKick (s, start, amplitude, hz, decayMs); });
}

std::vector<Take> takes()
{
    std::vector<Take> all;
    all.push_back (kickTake ("a long tail into every next kick", 0.8f, 250.0, 45.0, 400.0, 8));
    // The low tail hovers about -45 dBFS for a while: it used to set a kick off twice.
    all.push_back (kickTake ("a low tail that used to fire twice", 0.02f, 500.0, 38.0, 120.0, 6));
    all.push_back (kickTake ("a quiet kick at -40 dBFS", 0.01f, 300.0, 55.0, 60.0, 6));

    Take doubles { "double kicks 60 ms apart", {}, {}, 0.8f };
    doubles.kick = Signals::silence (4800 + 4 * 24000 + 48000);
    for (int k = 0; k < 4; ++k)
        for (int d : { 0, (int) (0.06 * rate) })
        {
            doubles.hits.push_back (4800 + k * 24000 + d);
            addSweptKick (doubles.kick, doubles.hits.back(), 0.8f, 55.0, 80.0);
        }
    all.push_back (doubles);

    // Its body shows only once it has swelled over the tail of the last one,
    // well after the 12 ms the plug-in hears ahead: it is heard once, and the
    // envelope restarts late.
    Take swelled = spacedTake ("a soft kick swelling out of the last one's tail", 0.8f, 150.0, 8,
                               [] (Signals::Signal& s, int start) { addSwelledKick (s, start, 0.8f, 42.0, 25.0, 100.0); });
    swelled.onsetWithin = swelled.restartWithin = (int) (0.025 * rate);
    all.push_back (swelled);

    // Heard more than 12 ms after it began: its onset is placed back where the
    // detector puts it, not where the plug-in's lookahead ends.
    Take faint = spacedTake ("a soft kick heard long after its faint start", 0.8f, 150.0, 8,
                             [] (Signals::Signal& s, int start) { addFaintStartKick (s, start, 0.8f, 42.0, 22.0, 100.0); });
    faint.onsetWithin = faint.restartWithin = (int) (0.025 * rate);
    all.push_back (faint);

    // A beat at 120 BPM: kick on 1, 3 and the "and" of 3, snare on 2 and 4,
    // hi-hat on every eighth, the snare and hat 20 dB below the kick.
    Take beat { "snare and hi-hat bleed 20 dB down", {}, {}, 0.8f };
    const int eighth = (int) (0.25 * rate);
    beat.kick = Signals::silence (4800 + 4 * 8 * eighth + 48000);
    const float bleed = 0.8f * 0.1f;
    for (int bar = 0; bar < 4; ++bar)
        for (int e = 0; e < 8; ++e)
        {
            const int at = 4800 + (bar * 8 + e) * eighth;
            if (e == 0 || e == 4 || e == 5)
            {
                beat.hits.push_back (at);
                addSweptKick (beat.kick, at, 0.8f, 55.0, 90.0);
            }
            if (e == 2 || e == 6)
                addSnare (beat.kick, at, bleed, 17u + (uint32_t) (bar * 8 + e));
            addHat (beat.kick, at, bleed, 101u + (uint32_t) (bar * 8 + e));
        }
    all.push_back (beat);
    return all;
}

// The onsets the processor recorded, in input samples.
std::vector<int> recordedOnsets (Processor& p, int recordedBefore)
{
    const auto& ring = p.captureRing();
    const int decimation = ring.getDecimation();
    std::vector<int> onsets;
    for (int i = recordedBefore; i != ring.nextOnsetEntry(); i = (i + 1) % CaptureRing::onsetHistorySize)
    {
        const auto entry = ring.onsetEntry (i);
        const double frame = (double) (entry >> 16) - (double) (entry & 0xffff) / 65536.0;
        onsets.push_back ((int) std::lround ((frame + 1.0) * decimation - 1.0) - p.getLatencySamples());
    }
    return onsets;
}

// Where the kick detector alone, sample by sample, finds each hit began.
std::vector<int> detectorOnsets (const Signals::Signal& kick)
{
    KickDetector detector;
    detector.prepare ((float) rate);
    std::vector<int> onsets;
    for (size_t n = 0; n < kick.size(); ++n)
        if (detector.step (kick[n]))
            onsets.push_back ((int) n - detector.onsetAge());
    return onsets;
}

// Where the envelope restarted (its phase jumped back), in input samples:
// the capture's new frames, read after every stretch of playing, as it keeps
// only the last four seconds.
struct RestartWatch
{
    uint64_t nextFrame = 0;
    float last = -1.0f;
    std::vector<int> restarts;

    void read (Processor& p)
    {
        const auto& ring = p.captureRing();
        for (; nextFrame < ring.writePos(); ++nextFrame)
        {
            const float phase = ring.at (nextFrame).curvePhase;
            if (phase >= 0.0f && (last < 0.0f || phase < last))
                restarts.push_back ((int) ((nextFrame + 1) * (uint64_t) ring.getDecimation()) - 1 - p.getLatencySamples());
            last = phase;
        }
    }
};

TEST (KickDetection, EveryKickOnceAtItsStartAndTheEnvelopeRestartsOnEach)
{
    juce::ScopedJuceInitialiser_GUI juce;

    for (const auto& take : takes())
    {
        SCOPED_TRACE (take.name);
        Processor p;
        p.prepareToPlay (rate, 480);
        stopAnalysis (p);
        setParam (p, "depth", 12.0f);
        setParam (p, "threshold", -30.0f);
        auto curve = p.getCurve();
        curve.setDefaultPoints();
        curve.active = true;
        p.setCurve (curve);

        BlockDriver driver (p, rate);
        driver.kick = [&take] (int64_t n) { return n < (int64_t) take.kick.size() ? take.kick[(size_t) n] : 0.0f; };
        driver.bass = [] (int64_t n) { return 0.3f * (float) std::sin (twoPi * 55.0 * (double) n / rate); };
        RestartWatch watch;
        for (int64_t left = (int64_t) take.kick.size(); left > 0; left -= 4800)
        {
            driver.run (std::min<int64_t> (left, 4800));
            watch.read (p);
        }

        // One onset per hit, within a millisecond of where it begins (unless the
        // take says otherwise), and none besides.
        const auto onsets = recordedOnsets (p, 0);
        ASSERT_EQ (onsets.size(), take.hits.size());
        for (size_t k = 0; k < onsets.size(); ++k)
            EXPECT_NEAR (onsets[k], take.hits[k], take.onsetWithin) << "hit " << k;

        // Each where the detector itself found it began, however long after
        // that it was sure: the analysis windows and the scope start there.
        const auto found = detectorOnsets (take.kick);
        ASSERT_EQ (found.size(), onsets.size());
        for (size_t k = 0; k < onsets.size(); ++k)
            EXPECT_NEAR (onsets[k], found[k], 1) << "hit " << k;

        // The envelope restarts on every hit that reaches the threshold, and
        // only the user's threshold decides: the quiet kick stays under it.
        const auto& restarts = watch.restarts;
        const float hitDb = 20.0f * std::log10 (take.hitPeak);
        if (hitDb < -30.0f)
        {
            EXPECT_TRUE (restarts.empty());
            continue;
        }
        ASSERT_GE (hitDb, -30.0f + 6.0f) << "a take between the threshold and 6 dB above it proves nothing";
        ASSERT_EQ (restarts.size(), take.hits.size());
        for (size_t k = 0; k < restarts.size(); ++k)
            EXPECT_NEAR (restarts[k], take.hits[k], take.restartWithin) << "hit " << k;
    }
}
} // namespace
} // namespace Quillon::test
