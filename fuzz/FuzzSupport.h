#pragma once

// What every fuzz target checks after each input: the curve and the state keep
// the invariants the engine, the editor and the next save rely on. A broken
// invariant aborts with a message, so libFuzzer keeps the input as a crash.

#include "engine/EnvelopeCurve.h"
#include "shell/Processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace Quillon::fuzz
{
[[noreturn]] inline void fail (const char* file, int line, const char* what)
{
    std::fprintf (stderr, "\n%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush (stderr);
    std::abort();
}

#define LUMO_FUZZ_CHECK(condition) \
    do { if (! (condition)) ::Quillon::fuzz::fail (__FILE__, __LINE__, #condition); } while (false)

inline bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Field by field, so padding bytes never count; floats by their bits, so a
// NaN or a changed sign of zero is a difference too.
inline bool identical (const EnvelopeCurve& a, const EnvelopeCurve& b) noexcept
{
    for (int j = 0; j < EnvelopeCurve::shapeSize; ++j)
        if (! sameBits (a.shape[(size_t) j], b.shape[(size_t) j]))
            return false;

    for (int i = 0; i < EnvelopeCurve::maxPoints; ++i)
    {
        const auto& p = a.points[(size_t) i];
        const auto& q = b.points[(size_t) i];

        if (! sameBits (p.time, q.time) || ! sameBits (p.depth, q.depth) || ! sameBits (p.bend, q.bend))
            return false;
    }

    return a.pointCount == b.pointCount && a.rounded == b.rounded && a.active == b.active && a.onGrid == b.onGrid;
}

// Spelled out here rather than through pointsAreValid(), so that a mistake in
// the product's own check cannot hide a bad curve.
inline void checkCurve (const EnvelopeCurve& c)
{
    LUMO_FUZZ_CHECK (! c.onGrid);

    for (float v : c.shape)
        LUMO_FUZZ_CHECK (std::isfinite (v) && v >= 0.0f && v <= 1.0f);

    if (c.pointCount == 0)
    {
        // Only the empty curve has no points: inactive, straight, silent.
        LUMO_FUZZ_CHECK (! c.active);
        LUMO_FUZZ_CHECK (! c.rounded);
        for (float v : c.shape)
            LUMO_FUZZ_CHECK (v == 0.0f);
        return;
    }

    LUMO_FUZZ_CHECK (c.pointCount >= 2 && c.pointCount <= EnvelopeCurve::maxPoints);

    const auto n = (size_t) c.pointCount;
    LUMO_FUZZ_CHECK (c.points[0].time == 0.0f);
    LUMO_FUZZ_CHECK (c.points[n - 1].time == 1.0f);

    for (size_t i = 0; i < n; ++i)
    {
        const auto& p = c.points[i];
        LUMO_FUZZ_CHECK (std::isfinite (p.time) && std::isfinite (p.depth) && std::isfinite (p.bend));
        LUMO_FUZZ_CHECK (p.depth >= 0.0f && p.depth <= 1.0f);
        LUMO_FUZZ_CHECK (p.bend >= -1.0f && p.bend <= 1.0f);

        if (i > 0)
            LUMO_FUZZ_CHECK (p.time > c.points[i - 1].time);
    }

    LUMO_FUZZ_CHECK (c.pointsAreValid());
}

inline void checkProcessorState (Processor& p)
{
    checkCurve (p.getCurve());

    const auto view = p.getScopeSettings();
    LUMO_FUZZ_CHECK (std::isfinite (view.timeZoom) && view.timeZoom >= 0.25f && view.timeZoom <= 8.0f);
    LUMO_FUZZ_CHECK (std::isfinite (view.heightZoom) && view.heightZoom >= 0.5f && view.heightZoom <= 4.0f);
    LUMO_FUZZ_CHECK (std::isfinite (view.bassZoom) && view.bassZoom >= 0.5f && view.bassZoom <= 4.0f);

    const float hz = p.bassFundamentalHz.load();
    LUMO_FUZZ_CHECK (hz == 0.0f || (hz >= 24.0f && hz <= 180.0f));

    const double windowScale = p.getWindowScale();
    LUMO_FUZZ_CHECK (std::isfinite (windowScale) && windowScale >= 0.6 && windowScale <= 2.0);

    for (auto* param : static_cast<juce::AudioProcessor&> (p).getParameters())
    {
        const float v = param->getValue();
        LUMO_FUZZ_CHECK (std::isfinite (v) && v >= 0.0f && v <= 1.0f);

        if (param->isBoolean())
            LUMO_FUZZ_CHECK (v == 0.0f || v == 1.0f);

        // What the audio thread reads must be a number too.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            LUMO_FUZZ_CHECK (std::isfinite (p.parameters.getRawParameterValue (ranged->getParameterID())->load()));
    }
}

// The framework's wrapper around an XML text, as copyXmlToBinary writes it:
// magic number, text length, the text, a terminating zero.
inline juce::MemoryBlock wrapStateText (const void* text, size_t length)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) length);
    out.write (text, length);
    out.writeByte (0);
    return blob;
}

inline bool looksWrapped (const uint8_t* data, size_t size) noexcept
{
    return size >= 4 && juce::ByteOrder::littleEndianInt (data) == 0x21324356u;
}
} // namespace Quillon::fuzz
