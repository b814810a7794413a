// Fuzzes curve files: Processor::loadCurveFile and the reader behind it. A
// curve file can come from anyone, so each input is written to a file and
// loaded. A load that fails must leave the processor's curve exactly as it
// was; one that succeeds must give a valid, active curve whose table plays its
// points, and must survive being written and read back.

#include "FuzzSupport.h"

#include "engine/CurveFile.h"

#include <juce_events/juce_events.h>

namespace
{
using namespace Quillon;
using namespace Quillon::fuzz;

Processor* processor = nullptr;
juce::File* inputFile = nullptr;
juce::File* rewrittenFile = nullptr;

// A curve nothing valid can produce, to see whether a failed read wrote into it.
EnvelopeCurve sentinelCurve()
{
    EnvelopeCurve c;
    c.shape.fill (0.25f);
    for (auto& p : c.points)
        p = { -7.0f, 9.0f, 3.0f };
    c.pointCount = 99;
    c.rounded = c.active = c.onGrid = true;
    return c;
}

float depthParameter()
{
    return processor->parameters.getRawParameterValue ("depth")->load();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never torn down: JUCE's own statics go first at exit, and shutting the
    // framework down after them frees its shutdown list twice.
    juce::initialiseJuce_GUI();
    processor = new Processor();

    // Start from a busy curve, so "unchanged" is tested against something.
    auto start = makePresetCurve (7);
    start.active = true;
    processor->setCurve (start);

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // A name of its own, so fuzzers running side by side never share a file.
    const auto tag = juce::Uuid().toString();
    static juce::File in = dir.getChildFile ("lumo_fuzz_curve_" + tag + ".lvcurve");
    static juce::File out = dir.getChildFile ("lumo_fuzz_curve_" + tag + "_rewritten.lvcurve");
    inputFile = &in;
    rewrittenFile = &out;
    std::atexit ([] { inputFile->deleteFile(); rewrittenFile->deleteFile(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    inputFile->deleteFile();
    LUMO_FUZZ_CHECK (inputFile->replaceWithData (data, size)); // an empty input means no file

    // The reader alone: untouched on failure, deterministic on success.
    auto direct = sentinelCurve();
    const bool readOk = readCurveFile (*inputFile, direct);

    if (! readOk)
        LUMO_FUZZ_CHECK (identical (direct, sentinelCurve()));

    // Through the processor.
    const auto before = processor->getCurve();
    const float depthBefore = depthParameter();
    const bool loaded = processor->loadCurveFile (*inputFile);
    const auto after = processor->getCurve();

    LUMO_FUZZ_CHECK (loaded == readOk);
    checkProcessorState (*processor);

    if (! loaded)
    {
        LUMO_FUZZ_CHECK (identical (after, before));
        LUMO_FUZZ_CHECK (sameBits (depthParameter(), depthBefore));
        return 0;
    }

    LUMO_FUZZ_CHECK (identical (after, direct));
    LUMO_FUZZ_CHECK (after.active);
    LUMO_FUZZ_CHECK (after.pointCount >= 2);

    // The table is exactly what the points play.
    auto rebuilt = after;
    rebuilt.rebuildShape();
    LUMO_FUZZ_CHECK (identical (rebuilt, after));

    // A loaded envelope is audible.
    LUMO_FUZZ_CHECK (depthParameter() >= 0.05f);

    // Saving what was loaded gives a file that loads to the same curve.
    LUMO_FUZZ_CHECK (processor->saveCurveFile (*rewrittenFile));
    auto reread = sentinelCurve();
    LUMO_FUZZ_CHECK (readCurveFile (*rewrittenFile, reread));
    LUMO_FUZZ_CHECK (identical (reread, after));

    // Put a different curve back now and then, so the next failure is checked
    // against more than the last loaded file.
    if ((size & 7) == 0)
    {
        auto other = makePresetCurve ((int) (size / 8) % 10);
        other.active = (size & 8) != 0;
        processor->setCurve (other);
    }

    return 0;
}
