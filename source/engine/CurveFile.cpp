#include "CurveFile.h"

#include "engine/SafeXml.h"

#include <cmath>
#include <limits>

namespace Quillon
{
namespace
{
constexpr const char* rootTag = "LumoVellCurve";
constexpr const char* pointTag = "Point";

// A curve document is a few kilobytes at most; anything far bigger is not ours.
constexpr int maxFileBytes = 65536;

// Bounds how deep JUCE's recursive XML reader can nest: a real document has the
// root and at most 32 points, so this leaves ample room for commented-out tags.
constexpr int maxElementTags = 256;

//==============================================================================
// Reads the whole file, provided it exists and fits the size limit. One byte
// more than the limit is requested so a file that grew after the size check is
// refused as well.
bool readSmallFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return false;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return false;

    in.readIntoMemoryBlock (bytes, maxFileBytes + 1);
    return bytes.getSize() <= (size_t) maxFileBytes;
}

// Curve files come from anywhere, and JUCE's XML reader is not hardened against
// hostile input: it recurses once per nesting level, expands entities declared
// in a document type declaration without limit, and spins forever on a
// processing instruction followed by text inside an element. A curve document
// needs none of that, so such text is refused before it reaches the parser.
bool isSafeToParse (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;

    int elementTags = 0;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p != '<')
            continue;

        const char next = p[1];

        if (next == '?')
        {
            // Instructions are only harmless ahead of the root element.
            if (elementTags > 0)
                return false;

            continue;
        }

        if (next == '/' || next == '!' || next == 0)
            continue;

        if (++elementTags > maxElementTags)
            return false;
    }

    return true;
}

juce::String prepareForParser (juce::MemoryBlock& bytes)
{
    // JUCE's text decoding peeks one byte past the data when nothing follows a
    // byte-order mark, so the buffer carries a zero after the file's bytes.
    const auto size = bytes.getSize();
    bytes.ensureSize (size + 1, true);
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) size);

    // The trailing newline keeps the parser's character-reference scan from
    // stepping past the end when a file stops in the middle of "&#x...".
    return text + "\n";
}

// Narrows a parsed number without undefined behaviour for values beyond float
// range: they become infinities, which every range check refuses. NaN stays NaN.
float toFloat (double value) noexcept
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    if (value > largest)
        return infinity;

    if (value < -largest)
        return -infinity;

    return (float) value;
}

// A point's coordinate: the fallback when the attribute is missing, false when
// it is there but not a plain decimal number (the framework's own number
// reader is not safe on every text it accepts).
bool readCoordinate (const juce::XmlElement& point, const char* name, double fallback, float& result)
{
    double value = fallback;

    if (point.hasAttribute (name) && ! readPlainNumber (point, name, value))
        return false;

    result = toFloat (value);
    return true;
}

bool isBlankText (const juce::XmlElement& element)
{
    return element.isTextElement() && ! element.getText().containsNonWhitespaceChars();
}

// Every comparison is written so that a NaN fails it.
bool acceptsPoint (const CurvePoint& p, int index, const CurvePoint* previous) noexcept
{
    if (! (p.time <= 1.0f))
        return false;

    if (index == 0 ? ! (p.time == 0.0f) : ! (p.time > previous->time))
        return false;

    if (! (p.depth >= 0.0f && p.depth <= 1.0f))
        return false;

    return std::abs (p.bend) <= 1.0f;
}
} // namespace

//==============================================================================
bool writeCurveFile (const EnvelopeCurve& curve, const juce::File& file)
{
    if (curve.pointCount < 2 || curve.pointCount > EnvelopeCurve::maxPoints)
        return false;

    juce::XmlElement root (rootTag);
    root.setAttribute ("rounded", curve.rounded ? 1 : 0);

    for (int i = 0; i < curve.pointCount; ++i)
    {
        const auto& p = curve.points[(size_t) i];
        auto* point = root.createNewChildElement (pointTag);

        // Written as doubles: enough digits that every float reads back bit-exact.
        point->setAttribute ("time", (double) p.time);
        point->setAttribute ("depth", (double) p.depth);
        point->setAttribute ("bend", (double) p.bend);
    }

    return file.replaceWithText (root.toString(), false, false, "\r\n");
}

bool readCurveFile (const juce::File& file, EnvelopeCurve& result)
{
    juce::MemoryBlock bytes;

    if (! readSmallFile (file, bytes))
        return false;

    const auto text = prepareForParser (bytes);

    if (! isSafeToParse (text))
        return false;

    const auto xml = juce::parseXML (text);

    if (xml == nullptr || xml->getTagName() != rootTag)
        return false;

    EnvelopeCurve curve;
    curve.active = true;
    curve.rounded = xml->getBoolAttribute ("rounded", false);

    int count = 0;

    for (auto* child : xml->getChildIterator())
    {
        // Comments never reach here; blank text between points is only layout.
        if (isBlankText (*child))
            continue;

        if (child->getTagName() != pointTag || count >= EnvelopeCurve::maxPoints)
            return false;

        CurvePoint p;

        if (! readCoordinate (*child, "time", -1.0, p.time)
            || ! readCoordinate (*child, "depth", -1.0, p.depth)
            || ! readCoordinate (*child, "bend", 0.0, p.bend))
            return false;

        if (! acceptsPoint (p, count, count > 0 ? &curve.points[(size_t) count - 1] : nullptr))
            return false;

        curve.points[(size_t) count++] = p;
    }

    if (count < 2 || curve.points[(size_t) count - 1].time != 1.0f)
        return false;

    curve.pointCount = count;
    curve.rebuildShape();
    result = curve;
    return true;
}
} // namespace Quillon
