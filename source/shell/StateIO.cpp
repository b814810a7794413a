// Saving and restoring everything a host project remembers about Lumo Vell:
// the parameters, the ducking envelope, the detected bass fundamental and the
// scope view and the window's size. The blob comes back from the host's project file, so every byte
// of it is treated as untrusted.

#include "PackedFloats.h"
#include "Processor.h"
#include "WindowScale.h"
#include "engine/SafeXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Quillon
{
namespace
{
namespace Attr
{
const char* const bassFundamental = "bassFundamentalHz";
const char* const timeZoom = "scopeTimeZoom";
const char* const heightZoom = "scopeHeightZoom";
const char* const bassZoom = "scopeBassZoom";
const char* const kickSync = "scopeKickSync";
const char* const windowScale = "windowScale";
const char* const kickShape = "kickShape";
const char* const curveActive = "curveActive";
const char* const curveGrid = "curveGrid";
const char* const curveBends = "curveBends";
const char* const curvePoints = "curvePoints";
const char* const curveRounded = "curveRounded";
const char* const windowPercent = "windowPercent"; // written by older versions, no longer used
const char* const stateVersion = "stateVersion";

const char* const curveAttributes[] = { kickShape, curveActive, curveGrid, curveBends, curvePoints, curveRounded };
const char* const viewAttributes[] = { bassFundamental, windowPercent, timeZoom, heightZoom, bassZoom, kickSync, windowScale,
                                       stateVersion };
} // namespace Attr

// States carry the version of what their controls mean. Before version 2,
// "Low Band" and "Audio Curve Length" were saved but did nothing: such a
// project played the whole bass ducked, under an envelope of 420 ms, whatever
// they said. It opens with them at those values, so it plays as it always did.
constexpr int currentStateVersion = 2;
constexpr int firstVersionWithLowBandAndLength = 2;

constexpr float fundamentalMinHz = 24.0f;
constexpr float fundamentalMaxHz = 180.0f;

// The framework's XML reader, and everything that later walks or frees the
// tree, recurses once per nesting level. A project file holding a few hundred
// kilobytes of "<a>" would run the message thread out of stack, so the text is
// refused before parsing when it could nest deeper than this. Nesting can never
// exceed the number of '<' in the text; our own state uses one per parameter
// plus three, far below the limit.
constexpr int maxMarkupOpenings = 256;

// Document types are refused outright: our writer never produces one, and
// their entities are the only way XML text can expand into more markup. So are
// processing instructions once an element has opened: the parser spins forever
// on one followed by text inside an element, and our declaration only ever
// comes first. So is text that is not strictly valid UTF-8: we never write it,
// the parser's character stepping can run past the end of a malformed last
// character, and a malformed name taken into the tree can be saved as text
// that no longer reads back.
bool isSafeToParse (const char* text, size_t length) noexcept
{
    if (! isStrictUtf8 (text, length))
        return false;

    int openings = 0;
    bool insideElement = false;

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;

        if (++openings > maxMarkupOpenings)
            return false;

        const auto rest = length - i;
        const char next = rest >= 2 ? text[i + 1] : '\0';

        if (next == '!'
            && ! (rest >= 4 && std::memcmp (text + i, "<!--", 4) == 0)
            && ! (rest >= 9 && std::memcmp (text + i, "<![CDATA[", 9) == 0))
            return false;

        if (next == '?' && insideElement)
            return false;

        if (next != '?' && next != '!' && next != '/')
            insideElement = true;
    }

    return true;
}

// getXmlFromBinary, with the wrapper and the text checked first. The framework
// writes a magic number, the text length, the text and a terminating zero. Its
// reader takes a shorter blob up to wherever it ends, and its XML parser accepts
// a document cut off just after an opening quote; together they would turn a
// truncated project into an almost empty state that wipes the current one. So
// the text must be complete: as long as declared, without a zero inside it, and
// followed by the terminator. Bytes after the terminator are the host's business.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8; // magic number, then the text length

    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    // A private copy with zeros after it: the framework's text conversion can
    // look a few bytes past a malformed last character.
    constexpr size_t padding = 8;
    juce::HeapBlock<char> copy ((size_t) sizeInBytes + padding, true);
    std::memcpy (copy.get(), data, (size_t) sizeInBytes);

    const auto declared = (int64_t) juce::ByteOrder::littleEndianInt (copy.get() + 4);

    if (declared <= 0 || declared > (int64_t) sizeInBytes - headerSize - 1)
        return {};

    const auto* text = copy.get() + headerSize;
    const auto textLength = (size_t) declared;

    if (text[textLength] != '\0' || std::find (text, text + textLength, '\0') != text + textLength)
        return {};

    if (! isSafeToParse (text, textLength))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (copy.get(), sizeInBytes);
}

// A double from the state as a float, saturating instead of overflowing;
// NaN and infinities pass through for the caller's own rule.
float toFloatSaturated (double v) noexcept
{
    constexpr double largest = (double) std::numeric_limits<float>::max();

    if (v > largest && std::isfinite (v))
        return std::numeric_limits<float>::max();
    if (v < -largest && std::isfinite (v))
        return -std::numeric_limits<float>::max();

    return (float) v;
}

void removeAllOf (juce::XmlElement& xml, const char* name)
{
    // A damaged file may repeat an attribute; none of the copies may survive.
    while (xml.hasAttribute (name))
        xml.removeAttribute (name);
}

// A number from the state's root, or the fallback when it is missing or is
// not a plain decimal number.
double readNumber (const juce::XmlElement& xml, const char* name, double fallback)
{
    double v = fallback;
    return readPlainNumber (xml, name, v) ? v : fallback;
}

int countAttributes (const juce::XmlElement& xml, const juce::String& name)
{
    int n = 0;

    for (int i = 0; i < xml.getNumAttributes(); ++i)
        if (xml.getAttributeName (i) == name)
            ++n;

    return n;
}

//==============================================================================
// The envelope.

bool readPoints (const juce::XmlElement& xml, EnvelopeCurve& c)
{
    const bool withBends = xml.getBoolAttribute (Attr::curveBends, false);
    const size_t perPoint = withBends ? 3 : 2;

    std::vector<float> values;

    if (! decodePackedFloats (xml.getStringAttribute (Attr::curvePoints),
                              perPoint * (size_t) EnvelopeCurve::maxPoints, values))
        return false;

    if (values.size() % perPoint != 0 || values.size() < 2 * perPoint)
        return false;

    const auto n = values.size() / perPoint;
    std::array<CurvePoint, EnvelopeCurve::maxPoints> points {};

    for (size_t i = 0; i < n; ++i)
    {
        CurvePoint p;
        p.time = values[i * perPoint];
        p.depth = values[i * perPoint + 1];
        p.bend = withBends ? values[i * perPoint + 2] : 0.0f;

        // Written so that a NaN fails every test.
        if (! std::isfinite (p.time) || ! std::isfinite (p.depth))
            return false;
        if (! (p.depth >= 0.0f && p.depth <= 1.0f))
            return false;
        if (! (std::abs (p.bend) <= 1.0f))
            return false;
        if (i == 0 ? p.time != 0.0f : ! (p.time > points[i - 1].time && p.time <= 1.0f))
            return false;

        points[i] = p;
    }

    if (points[n - 1].time != 1.0f)
        return false;

    c.points = points;
    c.pointCount = (int32_t) n;
    return true;
}

// The curve a state describes. Whatever is wrong with it, the result keeps the
// curve's invariants: either no points at all, or points that pass every rule.
EnvelopeCurve readCurve (const juce::XmlElement& xml)
{
    EnvelopeCurve c; // empty and inactive: a state without a usable shape clears the envelope

    std::vector<float> shape;

    if (! decodePackedFloats (xml.getStringAttribute (Attr::kickShape), EnvelopeCurve::shapeSize, shape)
        || shape.size() != (size_t) EnvelopeCurve::shapeSize)
        return c;

    c.active = xml.getBoolAttribute (Attr::curveActive, true);
    c.onGrid = false;

    for (size_t j = 0; j < shape.size(); ++j)
        c.shape[j] = std::isfinite (shape[j]) ? juce::jlimit (0.0f, 1.0f, shape[j]) : 0.0f;

    if (readPoints (xml, c))
        c.rounded = xml.getBoolAttribute (Attr::curveRounded, false);

    // Points that did not survive are rebuilt from the table the engine plays,
    // so the envelope sounds as it was saved.
    if (c.pointCount < 2)
        c.fitPoints();

    return c;
}

void writeCurve (const EnvelopeCurve& c, juce::XmlElement& xml)
{
    const bool anyShape = std::any_of (c.shape.begin(), c.shape.end(), [] (float v) { return v > 0.0f; });

    if (! (c.active || c.pointCount >= 2 || anyShape))
        return;

    xml.setAttribute (Attr::kickShape, encodePackedFloats (c.shape.data(), c.shape.size()));
    xml.setAttribute (Attr::curveActive, c.active ? 1 : 0);
    xml.setAttribute (Attr::curveGrid, c.onGrid ? 1 : 0);

    if (c.pointCount > 1)
    {
        const auto n = (size_t) juce::jmin (c.pointCount, EnvelopeCurve::maxPoints);
        std::vector<float> values;
        values.reserve (n * 3);

        for (size_t i = 0; i < n; ++i)
            values.insert (values.end(), { c.points[i].time, c.points[i].depth, c.points[i].bend });

        xml.setAttribute (Attr::curveBends, 1);
        xml.setAttribute (Attr::curvePoints, encodePackedFloats (values.data(), values.size()));
        xml.setAttribute (Attr::curveRounded, c.rounded ? 1 : 0);
    }
}

//==============================================================================
// The parameter entries.

// The framework hands a stored parameter value to the parameter without
// checking it: a NaN would reach the engine, and an attribute named
// "base64:..." is decoded with whatever byte count it claims. Our own entries
// are flat PARAM elements (an id and a value), so only those are kept; a value
// that is not a plain, finite number is dropped and the parameter falls back
// to its default. So is a repeated value: the tree takes the last copy, while
// the check here would read the first.
void cleanParameterEntries (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();

    for (int i = xml.getNumAttributes(); --i >= 0;)
        if (xml.getAttributeName (i).startsWith ("base64:"))
            xml.removeAttribute (xml.getAttributeName (i));

    // Anything else would be kept in the tree and written into every later save.
    std::vector<juce::XmlElement*> foreign;

    for (auto* entry : xml.getChildIterator())
        if (! entry->hasTagName ("PARAM"))
            foreign.push_back (entry);

    for (auto* entry : foreign)
        xml.removeChildElement (entry, true);

    for (auto* entry : xml.getChildIterator())
    {
        entry->deleteAllChildElements();

        for (int i = entry->getNumAttributes(); --i >= 0;)
        {
            const auto name = entry->getAttributeName (i);

            if (name != "id" && name != "value")
                entry->removeAttribute (name);
        }

        if (! entry->hasAttribute ("value"))
            continue;

        double v = 0.0;

        if (countAttributes (*entry, "value") != 1 || ! readPlainNumber (*entry, "value", v)
            || ! std::isfinite (v) || std::abs (v) > (double) std::numeric_limits<float>::max())
            removeAllOf (*entry, "value");
    }
}

// The state's entry for a parameter gets this value: every entry of that id
// has its value replaced, and an entry is added where there is none.
void setParameterEntry (juce::XmlElement& xml, const juce::String& id, double value)
{
    bool found = false;
    for (auto* entry : xml.getChildWithTagNameIterator ("PARAM"))
    {
        if (entry->getStringAttribute ("id") != id)
            continue;
        removeAllOf (*entry, "value");
        entry->setAttribute ("value", value);
        found = true;
    }

    if (! found)
    {
        auto* entry = xml.createNewChildElement ("PARAM");
        entry->setAttribute ("id", id);
        entry->setAttribute ("value", value);
    }
}

// The parameter entries of a project saved before the low band and the
// length worked, set to what that project played.
void settleControlsOfOlderState (juce::XmlElement& xml)
{
    const std::pair<const char*, double> played[] = { { "lowBand", 0.0 }, { "length", 420.0 } };

    for (const auto& [id, value] : played)
        setParameterEntry (xml, id, value);
}
} // namespace

//==============================================================================
void Processor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameters.copyState().createXml();

    if (xml == nullptr)
        return;

    // The tree alone can be behind the parameters: after a restore the framework
    // adds an entry without a value for a parameter the state did not carry, and
    // writes back only the values that changed, so an entry can still hold text
    // the parameter refused. Every entry gets the value the parameter holds now.
    for (auto* param : AudioProcessor::getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (ranged == nullptr)
            continue;

        setParameterEntry (*xml, ranged->getParameterID(), (double) ranged->convertFrom0to1 (ranged->getValue()));
    }

    const auto view = getScopeSettings();
    xml->setAttribute (Attr::bassFundamental, (double) fundamental.hz());
    xml->setAttribute (Attr::timeZoom, (double) view.timeZoom);
    xml->setAttribute (Attr::heightZoom, (double) view.heightZoom);
    xml->setAttribute (Attr::bassZoom, (double) view.bassZoom);
    xml->setAttribute (Attr::kickSync, view.kickSync ? 1 : 0);
    xml->setAttribute (Attr::windowScale, getWindowScale());
    xml->setAttribute (Attr::stateVersion, currentStateVersion);

    writeCurve (curves.get(), *xml);

    copyXmlToBinary (*xml, destData);
}

void Processor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    auto c = readCurve (*xml);

    for (auto* name : Attr::curveAttributes)
        removeAllOf (*xml, name);

    ScopeSettings view;
    view.timeZoom = toFloatSaturated (readNumber (*xml, Attr::timeZoom, 1.0));
    view.heightZoom = toFloatSaturated (readNumber (*xml, Attr::heightZoom, 1.0));
    view.bassZoom = toFloatSaturated (readNumber (*xml, Attr::bassZoom, 1.0));
    view.kickSync = xml->getBoolAttribute (Attr::kickSync, true);

    // A project saved before the window could be resized has no size: 100 %.
    // So has one whose size is not a plain number within the window's range.
    const double scale = WindowScale::orStandard (readNumber (*xml, Attr::windowScale, WindowScale::standard));

    {
        // A stored fundamental is used at once; otherwise detection starts
        // again from the audio that arrives from now on.
        const double storedHz = readNumber (*xml, Attr::bassFundamental, 0.0);
        fundamental.restartFrom (capture.writePos(),
                                 (storedHz >= fundamentalMinHz && storedHz <= fundamentalMaxHz) ? (float) storedHz : 0.0f);
    }

    // A state without a version, or with one that is not a plain number, is
    // taken for the oldest kind.
    const bool beforeLowBandAndLength = readNumber (*xml, Attr::stateVersion, 1.0) < (double) firstVersionWithLowBandAndLength;

    for (auto* name : Attr::viewAttributes)
        removeAllOf (*xml, name);

    // Whatever the analysis thread was measuring belongs to the old project.
    epochs.moveOn();
    epochs.newState();
    kicks.withdrawRequests();
    corrections.withdraw();
    worker.setMeasurementValid (false);

    cleanParameterEntries (*xml);
    if (beforeLowBandAndLength)
        settleControlsOfOlderState (*xml);

    // The restored "follow" and "lookahead" are the project's own choice: the
    // listener must not treat them as the user switching follow on.
    suppressParamListener = true;
    lookaheadLatch = false;

    parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // Any boolean left between its two states (one the state did not carry)
    // is settled, so the host never sees half a switch.
    for (auto* p : AudioProcessor::getParameters())
    {
        if (! p->isBoolean())
            continue;

        const float v = p->getValue();

        if (v != 0.0f && v != 1.0f)
            p->setValue (v >= 0.5f ? 1.0f : 0.0f);
    }

    suppressParamListener = false;

    setScopeSettings (view);
    setWindowScale (scale);

    c.onGrid = false;
    CurveExchange::Edit edit (curves);
    edit.replace (c);
}
} // namespace Quillon
