/*
 * Measures how kick and bass add up in the low band before and after processing, and reads the
 * bass fundamental back out of a saved plug-in state. The onsets from findKickOnsets go into
 * measureKickBassFigures, which passes its three signals through the same zero-phase filter and
 * gathers sums over a window after each onset. figuresToVar then packs the result for output. The
 * state search is independent of the measuring, and nothing is kept between calls.
 */
#include "KickBassFigures.h"

#include "analysis/KickBassSums.h"
#include "engine/KickDetector.h"

#include <cmath>
#include <cstring>

namespace Quillon::Host
{
// Returns exactly `length` samples: the channels are averaged, longer audio is cut and shorter
// audio is padded with zeros, so signals of different lengths can be indexed together.
std::vector<double> monoLowBand (const juce::AudioBuffer<float>& audio, int length, double sampleRate)
{
    std::vector<double> x ((size_t) std::max (0, length), 0.0);
    const int channels = audio.getNumChannels();
    const int available = std::min (length, audio.getNumSamples());

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < available; ++i)
            x[(size_t) i] += audio.getSample (c, i) / (double) channels;

    // Second-order Butterworth low-pass (bilinear transform), forward then
    // backward, so the band limit moves neither signal in time.
    const double k = std::tan (juce::MathConstants<double>::pi * lowBandHz / sampleRate);
    const double q = std::sqrt (0.5);
    // Dividing by the leading denominator term gives a gain of one at 0 Hz, so levels well inside
    // the band are kept.
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;

    // Filters in place from a zero state. The input is copied to `in` before *it is overwritten,
    // since x1 needs it for the next sample.
    auto run = [&] (auto begin, auto end)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto it = begin; it != end; ++it)
        {
            const double in = *it;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = in; y2 = y1; y1 = out;
            *it = out;
        }
    };

    run (x.begin(), x.end());
    // The second pass cancels the phase shift of the first but repeats its attenuation: 3 dB down
    // at the band edge becomes 6 dB.
    run (x.rbegin(), x.rend());
    return x;
}

std::vector<int> findKickOnsets (const juce::AudioBuffer<float>& kick, double sampleRate)
{
    KickDetector detector;
    detector.prepare ((float) sampleRate);

    std::vector<int> onsets;
    const int channels = kick.getNumChannels();
    for (int i = 0; i < kick.getNumSamples(); ++i)
    {
        float mid = 0.0f;
        for (int c = 0; c < std::min (channels, 2); ++c)
            mid += kick.getSample (c, i);
        // Two or more channels give the mean of the first two; mono passes at full level.
        if (channels >= 2)
            mid *= 0.5f;

        // The detector fires some samples after the kick began, and its age leads back: firing at
        // 1000 with an age of 40 stores 960.
        if (detector.step (mid))
            onsets.push_back (i - detector.onsetAge());
    }
    return onsets;
}

KickBassFigures measureKickBassFigures (const juce::AudioBuffer<float>& kick, const juce::AudioBuffer<float>& bassIn,
                                       const juce::AudioBuffer<float>& bassOut, double sampleRate,
                                       const std::vector<int>& onsets)
{
    KickBassFigures f;
    const int length = bassIn.getNumSamples();
    const auto k = monoLowBand (kick, length, sampleRate);
    const auto before = monoLowBand (bassIn, length, sampleRate);
    const auto after = monoLowBand (bassOut, length, sampleRate);
    const int window = (int) std::lround (kickWindowSeconds * sampleRate);

    double energyBefore = 0.0, energyAfter = 0.0, correlationBefore = 0.0, correlationAfter = 0.0;
    juce::int64 samples = 0;

    for (const int onset : onsets)
    {
        const int end = std::min (length, onset + window);
        // An onset before the start or past the end is skipped; one near the end gets a shorter
        // window that still counts.
        if (onset < 0 || end <= onset)
            continue;

        KickBassSums dry, processed;
        for (int i = onset; i < end; ++i)
        {
            const double kv = k[(size_t) i];
            dry.add (kv, before[(size_t) i]);
            processed.add (kv, after[(size_t) i]);
        }

        ++f.windows;
        samples += end - onset;
        // Correlation is averaged per window, so each kick weighs the same; energy is pooled and
        // divided by the sample count later.
        correlationBefore += dry.correlation();
        correlationAfter += processed.correlation();
        energyBefore += dry.summed;
        energyAfter += processed.summed;
    }

    // Without a usable window the defaults stand, and the divisions below are never reached.
    if (f.windows == 0)
        return f;

    constexpr double floor = 1.0e-20;
    f.correlationBefore = correlationBefore / f.windows;
    f.correlationAfter = correlationAfter / f.windows;
    f.sumEnergyBeforeDb = 10.0 * std::log10 (std::max (floor, energyBefore / (double) samples));
    f.sumEnergyAfterDb = 10.0 * std::log10 (std::max (floor, energyAfter / (double) samples));
    // Both energies cover the same samples, so the count cancels out: doubled energy reads about
    // +3 dB, and silence on both sides reads 0 dB.
    f.sumEnergyChangeDb = 10.0 * std::log10 (std::max (floor, energyAfter) / std::max (floor, energyBefore));
    return f;
}

juce::var figuresToVar (const KickBassFigures& figures)
{
    auto o = std::make_unique<juce::DynamicObject>();
    o->setProperty ("bandHz", lowBandHz);
    o->setProperty ("windowMs", kickWindowSeconds * 1000.0);
    o->setProperty ("kickWindows", figures.windows);
    o->setProperty ("correlationBefore", figures.correlationBefore);
    o->setProperty ("correlationAfter", figures.correlationAfter);
    o->setProperty ("sumEnergyBeforeDb", figures.sumEnergyBeforeDb);
    o->setProperty ("sumEnergyAfterDb", figures.sumEnergyAfterDb);
    o->setProperty ("sumEnergyChangeDb", figures.sumEnergyChangeDb);
    // The var takes over the released object and counts references to it from here on.
    return juce::var (o.release());
}

namespace
{
// Returns -1.0 when nothing usable is found. The first occurrence of the attribute decides, even
// if its value turns out not to be a number.
double findFundamental (const juce::MemoryBlock& bytes, int depth)
{
    // The plug-in's own state is XML text; a host may wrap it (JUCE's VST3
    // hosting keeps it base64-encoded inside an XML of its own), so look for
    // the attribute itself, and otherwise inside any encoded text.
    const juce::String key = "bassFundamentalHz=\"";
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    // Compares raw bytes, so the block needs no terminating zero; the strict bound leaves at least
    // one byte after the key.
    for (size_t i = 0; i + (size_t) key.length() < size; ++i)
    {
        if (std::memcmp (data + i, key.toRawUTF8(), (size_t) key.length()) != 0)
            continue;

        juce::String number;
        for (size_t j = i + (size_t) key.length(); j < size && data[j] != '"' && number.length() < 40; ++j)
            number += juce::String::charToString ((juce::juce_wchar) (unsigned char) data[j]);
        // The character check turns text such as "nan" into -1.0 instead of a misleading number.
        return number.containsOnly ("0123456789.-+eE") && number.isNotEmpty() ? number.getDoubleValue() : -1.0;
    }

    constexpr juce::uint32 magic = 0x21324356; // JUCE's binary-wrapped XML
    // Eight header bytes and at least one of text are needed before anything is read. Blocks at
    // depth 2 are only scanned for the attribute and not unwrapped again, which bounds the
    // recursion.
    if (depth >= 2 || size < 9 || (juce::uint32) juce::ByteOrder::littleEndianInt (data) != magic)
        return -1.0;

    const auto length = (size_t) juce::ByteOrder::littleEndianInt (data + 4);
    // Comparing with size - 8 cannot wrap, as size is at least 9 here.
    if (length == 0 || length > size - 8)
        return -1.0;

    size_t textLength = length; // the stored length counts the terminating zero
    while (textLength > 0 && data[8 + textLength - 1] == 0)
        --textLength;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (data + 8, (int) textLength));
    if (xml == nullptr)
        return -1.0;

    for (auto* element : xml->getChildIterator())
    {
        juce::MemoryBlock decoded;
        // Children whose text does not decode are passed over, and the first one that yields a
        // value ends the search.
        if (decoded.fromBase64Encoding (element->getAllSubText().trim()))
            if (const double found = findFundamental (decoded, depth + 1); found >= 0.0)
                return found;
    }
    return -1.0;
}
} // namespace

double bassFundamentalFromState (const juce::MemoryBlock& state)
{
    return findFundamental (state, 0);
}
} // namespace Quillon::Host
