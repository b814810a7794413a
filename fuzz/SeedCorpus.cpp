// Writes the fuzzers' starting corpus from the product code itself, so the
// seeds always match what the current version saves:
//   <dir>/state/          state texts and blobs, with and without a curve
//   <dir>/curve_file/     curve files of every preset and a 32-point curve
//   <dir>/packed_floats/  size limit (2 bytes) + packed-float text
// Usage: lumo_fuzz_seeds <dir>

#include "FuzzSupport.h"

#include "engine/CurveFile.h"
#include "shell/PackedFloats.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
using namespace Quillon;

// Counts files written, for the summary main prints. Both writeSeed and writeCurveFiles add to it.
int written = 0;

// Replaces a file of the same name, so a second run into the same directory overwrites its seeds.
// A failed write ends the program with code 1, leaving the seeds written so far in place.
void writeSeed (const juce::File& dir, const juce::String& name, const void* data, size_t size)
{
    if (! dir.getChildFile (name).replaceWithData (data, size))
    {
        std::cerr << "lumo_fuzz_seeds: cannot write " << dir.getChildFile (name).getFullPathName() << "\n";
        std::exit (1);
    }
    ++written;
}

// The state both as the XML text (what the state fuzzer wraps itself) and as
// the host's blob.
void writeState (Processor& p, const juce::File& dir, const juce::String& name)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    writeSeed (dir, name + ".blob", blob.getData(), blob.getSize());

    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
    {
        std::cerr << "lumo_fuzz_seeds: the processor saved a state it cannot read back\n";
        std::exit (1);
    }
    // The byte count leaves out the terminating zero, so the seed holds the text alone.
    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    writeSeed (dir, name + ".xml", text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A zigzag with every point slot in use: depths alternate between 1 and 0.2, and bends step
// through -1, -0.5, 0, 0.5 and 1, then start again at the sixth point.
EnvelopeCurve busyCurve()
{
    EnvelopeCurve c;
    c.pointCount = EnvelopeCurve::maxPoints;
    for (int i = 0; i < c.pointCount; ++i)
    {
        auto& pt = c.points[(size_t) i];
        // The last time is set to 1 outright because checkCurve compares it with 1.0f exactly.
        pt.time = i == c.pointCount - 1 ? 1.0f : (float) i / (float) (c.pointCount - 1);
        pt.depth = (i % 2) == 0 ? 1.0f : 0.2f;
        pt.bend = (float) ((i % 5) - 2) * 0.5f;
    }
    c.rounded = true;
    c.active = true;
    // Comes after the points and the rounding are set, since the table is worked out from them.
    c.rebuildShape();
    return c;
}

// One processor serves every seed, so changes pile up: the pitch, view and follow settings made
// for the second seed stay in the later ones. The default state must therefore be written first.
void writeStates (const juce::File& dir)
{
    Processor p;
    writeState (p, dir, "default_no_curve");

    // No audio runs here, so the track is given its 55 Hz directly, at the ring's current write
    // position.
    p.fundamentalTrack().restartFrom (p.captureRing().writePos(), 55.0f);
    p.setScopeSettings ({ 2.0f, 0.5f, 4.0f, false });
    p.parameters.getParameter ("follow")->setValueNotifyingHost (1.0f);
    writeState (p, dir, "view_and_pitch_no_curve");

    p.activateCurve();
    writeState (p, dir, "default_curve");

    // Takes presets 0, 3, 6 and 9, saved as preset_1, 4, 7 and 10. The even ones, 0 and 6, are
    // active and the other two are not.
    for (int i = 0; i < 10; i += 3)
    {
        auto c = makePresetCurve (i);
        c.active = (i % 2) == 0;
        p.setCurve (c);
        writeState (p, dir, "preset_" + juce::String (i + 1));
    }

    p.setCurve (busyCurve());
    writeState (p, dir, "curve_32_points");

    // A table without points: the restore has to fit them.
    auto tableOnly = busyCurve();
    // The table is not rebuilt after this, so it still holds the shape of the points just dropped.
    tableOnly.pointCount = 0;
    p.setCurve (tableOnly);
    writeState (p, dir, "curve_table_only");

    // An older project, with the attribute that is no longer read.
    juce::MemoryBlock blob;
    // The processor still holds the table-only curve, so this seed carries it too.
    p.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    xml->setAttribute ("windowPercent", 40.0);
    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    writeSeed (dir, "older_window_percent.xml", text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void writeCurveFiles (const juce::File& dir)
{
    for (int i = 0; i < 10; ++i)
    {
        const auto file = dir.getChildFile ("preset_" + juce::String (i + 1) + ".lvcurve");
        if (! writeCurveFile (makePresetCurve (i), file))
            std::exit (1);
        ++written;
    }

    if (! writeCurveFile (busyCurve(), dir.getChildFile ("curve_32_points.lvcurve")))
        std::exit (1);
    ++written;
}

// The limit goes in low byte first, as the packed-float fuzzer reads it: 300 becomes 44 then 1,
// and 44 + 1 * 256 = 300. Only its low 16 bits are kept.
void writePacked (const juce::File& dir, const juce::String& name, size_t maxFloats, const juce::String& text)
{
    juce::MemoryBlock seed;
    seed.append ("\0\0", 2);
    static_cast<uint8_t*> (seed.getData())[0] = (uint8_t) (maxFloats & 0xff);
    static_cast<uint8_t*> (seed.getData())[1] = (uint8_t) (maxFloats >> 8);
    seed.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    writeSeed (dir, name, seed.getData(), seed.getSize());
}

void writePackedFloats (const juce::File& dir)
{
    const auto c = busyCurve();
    // The limit equals the table's size, the smallest that still lets the text decode.
    writePacked (dir, "shape", EnvelopeCurve::shapeSize, encodePackedFloats (c.shape.data(), c.shape.size()));

    // Three floats a point, in the order time, depth, bend: 9 in all, well under the limit of 96.
    std::vector<float> points;
    for (int i = 0; i < 3; ++i)
        points.insert (points.end(), { c.points[(size_t) i].time, c.points[(size_t) i].depth, c.points[(size_t) i].bend });
    writePacked (dir, "points_with_bends", 96, encodePackedFloats (points.data(), points.size()));

    // Negative zero and NaN show up a decoder that keeps values but not bits, because the fuzzer
    // compares results byte by byte.
    const float odd[] = { 0.0f, -0.0f, 1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min(), -1.0f };
    writePacked (dir, "special_values", 64, encodePackedFloats (odd, std::size (odd)));
    writePacked (dir, "empty", 4, encodePackedFloats (nullptr, 0));
}

// A directory that already exists counts as success, and missing parents are created.
juce::File makeDir (const juce::File& root, const char* name)
{
    auto dir = root.getChildFile (name);
    if (! dir.createDirectory())
    {
        std::cerr << "lumo_fuzz_seeds: cannot create " << dir.getFullPathName() << "\n";
        std::exit (1);
    }
    return dir;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: lumo_fuzz_seeds <dir>\n";
        return 2;
    }

    // Must be in place before writeStates makes its Processor, and outlives it.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is used as it
    // is.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    writeStates (makeDir (root, "state"));
    writeCurveFiles (makeDir (root, "curve_file"));
    writePackedFloats (makeDir (root, "packed_floats"));

    std::cout << "lumo_fuzz_seeds: " << written << " seeds in " << root.getFullPathName() << "\n";
    return 0;
}
