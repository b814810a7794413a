// Saving and restoring the plug-in's state: what a host project brings back,
// what a damaged project cannot break, and restores while audio is running.

#include "ProcessorFixture.h"
#include "shell/PackedFloats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>

using namespace Quillon;
using namespace Quillon::test;

namespace
{
using Xml = std::unique_ptr<juce::XmlElement>;

// Returns the blob just as a host would store it: an 8-byte header, the XML text and one
// terminator byte. Tests that cut or patch bytes rely on that layout.
juce::MemoryBlock saveState (Processor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// The result is null when the framework does not recognise the blob as wrapped XML, so a test that
// is unsure of the blob has to check before it dereferences.
Xml toXml (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

// Puts the header back around edited XML, so that a test can change single attributes and still go
// in through setStateInformation, the way a host does.
juce::MemoryBlock toBlob (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

// The bytes go in a heap block of exactly their size, so that any read past the
// end is a sanitizer report rather than a silent look at someone else's memory.
void restoreBytes (Processor& p, const void* bytes, size_t size)
{
    // An empty vector or block may hand out a null pointer, so there is nothing to copy from. The
    // processor gets null with size 0, the emptiest call a host can make.
    if (size == 0)
    {
        p.setStateInformation (nullptr, 0);
        return;
    }

    // The copy is freed when this function returns, so a processor that kept the pointer instead
    // of reading the bytes during the call would also be caught.
    std::unique_ptr<char[]> exact (new char[size]);
    std::memcpy (exact.get(), bytes, size);
    p.setStateInformation (exact.get(), (int) size);
}

void restore (Processor& p, const juce::MemoryBlock& blob) { restoreBytes (p, blob.getData(), blob.getSize()); }
void restore (Processor& p, const juce::XmlElement& xml) { restore (p, toBlob (xml)); }

// The text form is the size in bytes, a dot and then the payload digits. The 256 floats of a shape
// table therefore start with "1024.".
juce::String packed (const std::vector<float>& values) { return encodePackedFloats (values.data(), values.size()); }

// Builds a curve the way the tests need it, with its table already matching its points. The number
// of points is not checked here and must not exceed EnvelopeCurve::maxPoints, because each one is
// written straight into the next slot.
EnvelopeCurve makeCurve (std::initializer_list<CurvePoint> points, bool rounded = false, bool active = true)
{
    EnvelopeCurve c;
    for (const auto& p : points)
        c.points[(size_t) c.pointCount++] = p;
    c.rounded = rounded;
    c.active = active;
    // The table is derived from what was set above, so this call comes last. Without it the curve
    // would carry points with a table that does not belong to them.
    c.rebuildShape();
    return c;
}

// Bit for bit: a curve that comes back "nearly" the same is a different sound.
::testing::AssertionResult sameCurve (const EnvelopeCurve& a, const EnvelopeCurve& b)
{
    // The counts must agree before the points are compared, since the byte comparison further down
    // takes its length from a.pointCount alone. The message prints these fields because they are
    // the ones a reader can judge at a glance.
    if (a.pointCount != b.pointCount || a.rounded != b.rounded || a.active != b.active || a.onGrid != b.onGrid)
        return ::testing::AssertionFailure() << "points " << a.pointCount << " vs " << b.pointCount << ", rounded "
                                             << a.rounded << " vs " << b.rounded << ", active " << a.active << " vs "
                                             << b.active << ", grid " << a.onGrid << " vs " << b.onGrid;

    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, while
    // two NaNs with the same bits count as equal.
    if (std::memcmp (a.shape.data(), b.shape.data(), sizeof (a.shape)) != 0)
        return ::testing::AssertionFailure() << "shapes differ";

    // Slots past pointCount are left out on purpose, as they are not part of the curve and may
    // hold anything.
    if (a.pointCount > 0 && std::memcmp (a.points.data(), b.points.data(), sizeof (CurvePoint) * (size_t) a.pointCount) != 0)
        return ::testing::AssertionFailure() << "point values differ";

    return ::testing::AssertionSuccess();
}

// What every restore must leave behind, whatever it was given.
::testing::AssertionResult isValidState (Processor& p)
{
    const auto c = p.getCurve();

    // The range is tested as "not inside" rather than "below or above". Any comparison with NaN is
    // false, so a NaN fails here, where "v < 0 || v > 1" would let it through. The other range
    // checks in this function are written the same way.
    for (float v : c.shape)
        if (! (v >= 0.0f && v <= 1.0f))
            return ::testing::AssertionFailure() << "shape value " << v;

    // With no points there is just one legal curve: inactive, not rounded and with a flat table.
    // Anything else would be an envelope that plays but cannot be shown or edited through its
    // points.
    if (c.pointCount == 0)
    {
        if (c.active || c.rounded || c.hasAnyShape())
            return ::testing::AssertionFailure() << "a curve without points must be the empty one";
    }
    else if (! c.pointsAreValid())
    {
        return ::testing::AssertionFailure() << "curve points break the rules (" << c.pointCount << " points)";
    }

    if (c.onGrid)
        return ::testing::AssertionFailure() << "grid flag set";

    // 0 stands for "no fundamental known"; otherwise the value lies within 24 to 180 Hz, both ends
    // included. The cases in FundamentalOutsideTheBassRangeRestartsDetection probe the same
    // limits.
    const float hz = p.bassFundamentalHz.load();
    if (! (hz == 0.0f || (hz >= 24.0f && hz <= 180.0f)))
        return ::testing::AssertionFailure() << "fundamental " << hz;

    // These are the limits the restore clamps to: 0.25 to 8 for time, 0.5 to 4 for the other two.
    // Kick sync is a plain switch, so both of its values are valid.
    const auto view = p.getScopeSettings();
    if (! (view.timeZoom >= 0.25f && view.timeZoom <= 8.0f && view.heightZoom >= 0.5f && view.heightZoom <= 4.0f
           && view.bassZoom >= 0.5f && view.bassZoom <= 4.0f))
        return ::testing::AssertionFailure() << "zoom " << view.timeZoom << " " << view.heightZoom << " " << view.bassZoom;

    for (auto* param : p.AudioProcessor::getParameters())
    {
        // The result is used without a null check, so each parameter of the processor has to be a
        // RangedAudioParameter.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float v = param->getValue();
        // The normalised value and this raw one, in the parameter's own units, are held
        // separately, so one can be right while the other is not. Both are checked.
        const float raw = p.parameters.getRawParameterValue (ranged->paramID)->load();
        const auto range = ranged->getNormalisableRange();

        if (! (v >= 0.0f && v <= 1.0f) || ! (raw >= range.start && raw <= range.end))
            return ::testing::AssertionFailure() << ranged->paramID << " normalised " << v << " raw " << raw;

        // A switch at 0.7 would pass the range check above, yet code that tests for "on" in
        // different ways could disagree about it. Exactly 0 or 1 is demanded in both places.
        if (param->isBoolean() && ((v != 0.0f && v != 1.0f) || (raw != 0.0f && raw != 1.0f)))
            return ::testing::AssertionFailure() << ranged->paramID << " is half on: " << v << " raw " << raw;
    }

    return ::testing::AssertionSuccess();
}

// A processor that differs from a fresh one in everything the state carries.
void makeDistinctive (Processor& p)
{
    // The values are in the parameters' own units, not 0..1. "release" and "lookahead" are among
    // those left alone, so a test that needs them away from their defaults sets them itself.
    setParam (p, "shift", 3.25f);
    setParam (p, "frequency", 81.0f);
    setParam (p, "depth", 12.5f);
    setParam (p, "invert", 1.0f);
    setParam (p, "rotation", 47.3f);
    setParam (p, "mix", 62.5f);
    setParam (p, "rate", 3.0f);
    setParam (p, "timing", -37.5f);
    setParam (p, "length", 250.0f);
    setParam (p, "followMode", 2.0f);
    setParam (p, "showIn", 0.0f);
    setParam (p, "snap", 1.0f);

    // Five points with bends of both signs, up to the limits of 1 and -1, and rounding switched
    // on, so that losing any one of these shows in a comparison.
    p.setCurve (makeCurve ({ { 0.0f, 1.0f, 0.5f }, { 0.2f, 0.6f, -0.25f }, { 0.5f, 0.3f, 1.0f }, { 0.8f, 0.1f, -1.0f },
                             { 1.0f, 0.0f, 0.0f } },
                           true));
    // 61.5 lies inside the accepted 24 to 180 Hz, so a restore keeps it. It is also exact in
    // binary, which lets the round-trip test compare with plain equality.
    p.fundamentalTrack().restartFrom (p.captureRing().writePos(), 61.5f);
    // The order is time zoom, height zoom, bass zoom, kick sync. Each zoom lies within its limits,
    // so that a restore brings it back unclamped.
    p.setScopeSettings ({ 2.5f, 3.0f, 0.75f, false });
}

// Everything observable that a restore may change, to tell "kept" from "taken".
struct Snapshot
{
    juce::MemoryBlock blob;
    // Goes up by one with an accepted restore. It is needed beside the blob: taking the same state
    // a second time leaves an identical blob, and only this number shows that the restore was
    // carried out and not refused.
    int32_t generation = 0;

    explicit Snapshot (Processor& p) : blob (saveState (p)), generation (p.analysisEpochs().stateGeneration()) {}
    bool operator== (const Snapshot& o) const { return blob == o.blob && generation == o.generation; }
};
} // namespace

//==============================================================================
TEST (State, RoundTripRestoresEverythingIntoAFreshProcessor)
{
    // Between them the curves cover a plain ramp, bends with rounding, and a curve that is
    // switched off but keeps its points, so the active flag has to be stored on its own and cannot
    // be inferred from the points.
    const EnvelopeCurve curves[] = {
        makeCurve ({ { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } }),
        makeCurve ({ { 0.0f, 1.0f, 0.5f }, { 0.2f, 0.6f, -0.25f }, { 0.5f, 0.3f, 1.0f }, { 1.0f, 0.0f, 0.0f } }, true),
        makeCurve ({ { 0.0f, 0.0f, 0.0f }, { 0.4f, 0.0f, 0.0f }, { 0.5f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } }, true, false),
        [] {
            // The fullest curve allowed, 32 points. Times step by 1/31, depths alternate between 0
            // and 1 and bends run through 0, 0.1 and 0.2. The last time is written as 1 instead of
            // being computed, because a curve has to end at exactly 1.
            EnvelopeCurve c;
            c.pointCount = EnvelopeCurve::maxPoints;
            for (int i = 0; i < c.pointCount; ++i)
                c.points[(size_t) i] = { i == c.pointCount - 1 ? 1.0f : (float) i / 31.0f, (float) (i % 2), 0.1f * (float) (i % 3) };
            c.active = true;
            c.rebuildShape();
            return c;
        }(),
    };

    for (const auto& curve : curves)
    {
        SCOPED_TRACE (curve.pointCount);
        Processor a;
        makeDistinctive (a);
        // Must follow makeDistinctive, which sets a curve of its own and would otherwise replace
        // the one under test.
        a.setCurve (curve);

        Processor b;
        // The target is fresh, so a value the restore forgets stays at its default and differs
        // from the distinctive one in the source.
        restore (b, saveState (a));

        for (auto* param : a.AudioProcessor::getParameters())
        {
            auto* id = dynamic_cast<juce::RangedAudioParameter*> (param);
            // Both views of a parameter are compared exactly, here the normalised value and next
            // the one that getParam reads. A value such as 47.3 must survive the trip through text
            // without losing its last bit.
            EXPECT_EQ (b.parameters.getParameter (id->paramID)->getValue(), param->getValue()) << id->paramID;
            EXPECT_EQ (getParam (b, id->paramID.toRawUTF8()), getParam (a, id->paramID.toRawUTF8())) << id->paramID;
        }

        EXPECT_TRUE (sameCurve (b.getCurve(), curve));
        EXPECT_EQ (b.bassFundamentalHz.load(), 61.5f);
        const auto view = b.getScopeSettings();
        EXPECT_EQ (view.timeZoom, 2.5f);
        EXPECT_EQ (view.heightZoom, 3.0f);
        EXPECT_EQ (view.bassZoom, 0.75f);
        EXPECT_FALSE (view.kickSync);

        EXPECT_EQ (toXml (saveState (b))->toString(), toXml (saveState (a))->toString()) << "saving the restored state must give the same blob";
    }
}

// A state that lacks an entry, or holds a value the parameter clamps, still
// saves afterwards as the parameters really are.
TEST (State, SaveAfterAnIncompleteRestoreHoldsEveryParameterValue)
{
    Processor source;
    auto xml = toXml (saveState (source));
    // The second argument deletes the element as well as detaching it. Without an entry the
    // restore has no value in the state to take for "release".
    xml->removeChildElement (xml->getChildByAttribute ("id", "release"), true);
    xml->getChildByAttribute ("id", "rate")->setAttribute ("value", "110.0");

    Processor p;
    // This start is the hard case: clamping "110" to 3 changes nothing, so a save that relied on
    // change notices could keep the text "110.0" in the tree.
    makeDistinctive (p); // "rate" already at its top choice, which "110" clamps to
    // Moves "release" off its default, so that the missing entry meets a parameter with a live
    // value of its own. The test does not say which value it must end with, just that the later
    // save agrees with the parameter.
    setParam (p, "release", 321.0f);
    restore (p, *xml);

    const auto saved = saveState (p);
    const auto resaved = toXml (saved);
    ASSERT_NE (resaved, nullptr);

    for (auto* param : p.AudioProcessor::getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto* entry = resaved->getChildByAttribute ("id", ranged->paramID);
        ASSERT_NE (entry, nullptr) << ranged->paramID;
        ASSERT_TRUE (entry->hasAttribute ("value")) << ranged->paramID;
        // The attribute is read as a double, while the parameter works in float. Narrowing first
        // compares like with like; otherwise a value such as 47.3 would differ by its rounding.
        EXPECT_EQ ((float) entry->getDoubleAttribute ("value"), ranged->convertFrom0to1 (param->getValue())) << ranged->paramID;
    }

    // Names the clamped result outright, so that an entry still holding 110 fails here with a
    // clear number.
    EXPECT_EQ (resaved->getChildByAttribute ("id", "rate")->getDoubleAttribute ("value"), 3.0);

    Processor fresh;
    // Closes the circle: what was saved after the incomplete restore must give another processor
    // the same parameters, including the one whose entry had been missing.
    restore (fresh, saved);

    for (auto* param : p.AudioProcessor::getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_EQ (fresh.parameters.getParameter (ranged->paramID)->getValue(), param->getValue()) << ranged->paramID;
    }
}

// An unusable value is not clamped to the nearest limit. 180.5 becomes 0, which means unknown, and
// not 180. The restart itself happens in each case, with the stored frequency when it is usable
// and with 0 when it is not.
TEST (State, FundamentalOutsideTheBassRangeRestartsDetection)
{
    struct Case
    {
        const char* stored; // nullptr: attribute absent
        float expected;
    };
    // 24 and 180 are still accepted, 23.9 and 180.5 are not. Text has to be a number to its end:
    // "6.15e1" gives 61.5, but "61.5abc" gives 0 rather than the 61.5 it starts with.
    const Case cases[] = {
        { "23.9", 0.0f }, { "24", 24.0f }, { "180", 180.0f }, { "180.5", 0.0f }, { "-60", 0.0f },
        { "nan", 0.0f },  { "inf", 0.0f }, { "1e300", 0.0f }, { nullptr, 0.0f },
        { "6.15e1", 61.5f }, { "61.5abc", 0.0f }, { "1E354838728904724", 0.0f }, { "0.E354838728904724", 0.0f },
    };

    Processor source;
    const auto base = toXml (saveState (source));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "(absent)");
        // Each case damages its own copy, so base stays intact for the next one.
        auto xml = std::make_unique<juce::XmlElement> (*base);
        if (c.stored != nullptr)
            xml->setAttribute ("bassFundamentalHz", c.stored);
        else
            xml->removeAttribute ("bassFundamentalHz");

        Processor p;
        // 99 is a legal frequency that no case expects, so a value left over from before the
        // restore cannot pass for a restored one.
        p.fundamentalTrack().restartFrom (p.captureRing().writePos(), 99.0f);
        // Moves the capture position on after the restart above. A search start of 4321 can then
        // only come from the restart that the restore makes.
        CaptureWriter (p.captureRing()).publish (4321);
        // Read after the setup's own restart, so the expected step of one belongs to the restore
        // alone.
        const auto generation = p.fundamentalTrack().generation();

        restore (p, *xml);

        EXPECT_EQ (p.bassFundamentalHz.load(), c.expected);
        EXPECT_EQ (p.fundamentalTrack().searchStart(), 4321u) << "detection restarts from the current capture position";
        EXPECT_EQ (p.fundamentalTrack().generation(), generation + 1);
    }
}

// Two kinds of bad value are told apart. A finite number outside the limits is clamped, so "8"
// gives a height zoom of 4 and "1e300" a bass zoom of 4. Text that is not a usable number, and
// infinities too, give the default: "-inf" ends at 1, not at the lower limit of 0.25.
TEST (State, ScopeZoomsAreClampedAndKickSyncDefaultsOn)
{
    struct Case
    {
        const char* attribute;
        const char* stored; // nullptr: attribute absent
        // The whole view is expected, not just the changed part, so damage to one attribute must
        // leave the other three as stored.
        ScopeSettings expected;
    };
    // The stored view is 2, 2, 2 with kick sync off; each case changes one attribute.
    const Case cases[] = {
        { "scopeHeightZoom", "8", { 2.0f, 4.0f, 2.0f, false } },
        { "scopeTimeZoom", "0.1", { 0.25f, 2.0f, 2.0f, false } },
        { "scopeTimeZoom", "20", { 8.0f, 2.0f, 2.0f, false } },
        { "scopeBassZoom", "0.2", { 2.0f, 2.0f, 0.5f, false } },
        { "scopeBassZoom", "1e300", { 2.0f, 2.0f, 4.0f, false } },
        { "scopeHeightZoom", "nan", { 2.0f, 1.0f, 2.0f, false } },
        { "scopeTimeZoom", "-inf", { 1.0f, 2.0f, 2.0f, false } },
        { "scopeTimeZoom", nullptr, { 1.0f, 2.0f, 2.0f, false } },
        { "scopeKickSync", nullptr, { 2.0f, 2.0f, 2.0f, true } },
        { "scopeKickSync", "1", { 2.0f, 2.0f, 2.0f, true } },
        { "scopeTimeZoom", "1E354838728904724", { 1.0f, 2.0f, 2.0f, false } },
        { "scopeHeightZoom", "0.E354838728904724", { 2.0f, 1.0f, 2.0f, false } },
        { "scopeBassZoom", "3 x", { 2.0f, 2.0f, 1.0f, false } },
        { "scopeBassZoom", "3e-0", { 2.0f, 2.0f, 3.0f, false } },
    };

    Processor source;
    source.setScopeSettings ({ 2.0f, 2.0f, 2.0f, false });
    const auto base = toXml (saveState (source));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.attribute) + " = " + (c.stored != nullptr ? c.stored : "(absent)"));
        auto xml = std::make_unique<juce::XmlElement> (*base);
        if (c.stored != nullptr)
            xml->setAttribute (c.attribute, c.stored);
        else
            xml->removeAttribute (c.attribute);

        Processor p;
        // The view starts at 3, 3, 3 with kick sync on, so the stored 2s, the default of 1 and a
        // switched-off kick sync must all have been put there by the restore.
        p.setScopeSettings ({ 3.0f, 3.0f, 3.0f, true });
        restore (p, *xml);

        const auto view = p.getScopeSettings();
        EXPECT_EQ (view.timeZoom, c.expected.timeZoom);
        EXPECT_EQ (view.heightZoom, c.expected.heightZoom);
        EXPECT_EQ (view.bassZoom, c.expected.bassZoom);
        EXPECT_EQ (view.kickSync, c.expected.kickSync);
    }
}

// The window's size comes back as saved; a project without one, or with one
// that is not a plain number within 60 .. 200 %, opens at 100 %.
TEST (State, TheWindowSizeComesBackOrOpensAt100Percent)
{
    // Unlike the scope zooms, a size outside its limits is not clamped: "2.01" opens at 1.0 and
    // not at 2.0. The limits themselves, 0.6 and 2, are accepted.
    struct Case
    {
        const char* stored; // nullptr: attribute absent, as in a 1.1.0 project
        double expected;
    };
    // Exponents are fine, so "15e-1" is 1.5, but hexadecimal, a percent sign or anything after the
    // number makes the whole text unusable. "1.5 x" gives 1.0, not 1.5.
    const Case cases[] = {
        { "1.5", 1.5 },   { "0.6", 0.6 },    { "2", 2.0 },          { "1.37", 1.37 },  { "15e-1", 1.5 },
        { nullptr, 1.0 }, { "0.59", 1.0 },   { "2.01", 1.0 },       { "0", 1.0 },      { "-1.5", 1.0 },
        { "nan", 1.0 },   { "inf", 1.0 },    { "1e999", 1.0 },      { "1E354838728904724", 1.0 },
        { "", 1.0 },      { "1.5 x", 1.0 },  { "150%", 1.0 },       { "0x1", 1.0 },
    };

    Processor source;
    source.setWindowScale (1.25);
    const auto base = toXml (saveState (source));
    // A missing attribute reads as 0, so this fails too when the size is not saved at all. It is
    // an assertion because the cases below would prove little without a stored size to change.
    ASSERT_EQ (base->getDoubleAttribute ("windowScale"), 1.25) << "the size is saved";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "(absent)");
        auto xml = std::make_unique<juce::XmlElement> (*base);
        if (c.stored != nullptr)
            xml->setAttribute ("windowScale", c.stored);
        else
            xml->removeAttribute ("windowScale");

        Processor p;
        // No case expects 1.75, so a restore that left the current size alone would fail, also in
        // the cases that fall back to 1.0.
        p.setWindowScale (1.75);
        restore (p, *xml);

        EXPECT_EQ (p.getWindowScale(), c.expected);
        EXPECT_FALSE (p.parameters.state.hasProperty ("windowScale")) << "the size is no parameter";
    }
}

// A project saved before "Low Band" and "Audio Curve Length" did anything
// played the whole bass ducked under a 420 ms envelope, whatever they said; it
// opens with them at those values. A project saved since keeps its own.
TEST (State, LowBandAndLengthComeBackAsTheProjectPlayedThem)
{
    // From version 2 on, the two values are taken as stored. A version that is absent, lower or
    // not a clean number counts as old and replaces them by 0 and 420; "2x" is therefore old, not
    // version 2.
    struct Case
    {
        const char* version; // nullptr: no version, as in a 1.1.0 project
        float lowBand, length;
    };
    const Case cases[] = {
        { "2", 1.0f, 250.0f }, { "3", 1.0f, 250.0f },   { nullptr, 0.0f, 420.0f }, { "1", 0.0f, 420.0f },
        { "", 0.0f, 420.0f },  { "nan", 0.0f, 420.0f }, { "2x", 0.0f, 420.0f },
    };

    Processor source;
    // Both values differ from the ones an old project gets, 0 and 420, so the two outcomes cannot
    // be confused.
    setParam (source, "lowBand", 1.0f);
    setParam (source, "length", 250.0f);
    // The rate and the trigger are the control group. They are stored the same way, but must come
    // back unchanged whatever the version says.
    setParam (source, "rate", 3.0f);
    setParam (source, "trigger", 1.0f);
    const auto base = toXml (saveState (source));
    ASSERT_TRUE (base->hasAttribute ("stateVersion")) << "new states carry their version";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version != nullptr ? c.version : "(absent)");
        auto xml = std::make_unique<juce::XmlElement> (*base);
        if (c.version != nullptr)
            xml->setAttribute ("stateVersion", c.version);
        else
            xml->removeAttribute ("stateVersion");

        Processor p;
        restore (p, *xml);
        EXPECT_EQ (getParam (p, "lowBand"), c.lowBand);
        EXPECT_EQ (getParam (p, "length"), c.length);
        EXPECT_EQ (getParam (p, "rate"), 3.0f) << "the grid's own settings open as saved";
        EXPECT_EQ (getParam (p, "trigger"), 1.0f);
        EXPECT_FALSE (p.parameters.state.hasProperty ("stateVersion")) << "the version is no parameter";
    }
}

//==============================================================================
// The stored points are taken only when the whole block obeys the rules;
// otherwise the envelope comes back as points fitted to the stored table, so it
// still sounds as saved.
TEST (State, PointBlocksAreTakenWholeOrRefittedFromTheShape)
{
    // Makes n records of time, depth and bend that obey all the rules apart from the count. 32
    // records are 96 floats or 384 bytes and fit; 33 are 396 bytes and must fail for their number
    // alone.
    auto points = [] (int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i)
            v.insert (v.end(), { i == n - 1 ? 1.0f : (float) i / (float) (n - 1), (float) (i % 2), 0.0f });
        return v;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* what;
        // Decides whether the curveBends attribute is present, and with it whether the block is
        // read as three floats to a point or as two.
        bool withBends;
        std::vector<float> block;
        bool taken;
    };
    // The same nine floats appear with both readings: as threes they are three points, as twos
    // they leave one float over and the block is refused. Most other refused blocks break a single
    // rule, so that a check that goes missing shows up by name.
    const Case cases[] = {
        { "36 bytes: three points with bends", true, { 0, 1, 0.5f, 0.4f, 0.2f, -0.5f, 1, 0, 0 }, true },
        { "40 bytes: not whole records", true, { 0, 1, 0.5f, 0.4f, 0.2f, -0.5f, 1, 0, 0, 0 }, false },
        { "384 bytes: 32 points", true, points (32), true },
        { "396 bytes: 33 points", true, points (33), false },
        { "one point", true, { 0, 1, 0 }, false },
        { "records of two floats without bends", false, { 0, 0.8f, 0.3f, 0.2f, 1, 0 }, true },
        { "records of three floats read as two", false, { 0, 1, 0.5f, 0.4f, 0.2f, -0.5f, 1, 0, 0 }, false },
        { "last time 0.999", true, { 0, 1, 0, 0.999f, 0, 0 }, false },
        { "first time above 0", true, { 0.001f, 1, 0, 1, 0, 0 }, false },
        { "times not increasing", true, { 0, 1, 0, 0.5f, 0.5f, 0, 0.5f, 0.2f, 0, 1, 0, 0 }, false },
        { "time beyond 1 before the end", true, { 0, 1, 0, 1.5f, 0.5f, 0, 1, 0, 0 }, false },
        { "depth above 1", true, { 0, 1.01f, 0, 1, 0, 0 }, false },
        { "negative depth", true, { 0, -0.01f, 0, 1, 0, 0 }, false },
        { "bend beyond 1", true, { 0, 1, 1.01f, 1, 0, 0 }, false },
        { "NaN time", true, { 0, 1, 0, nan, 0.5f, 0, 1, 0, 0 }, false },
        { "infinite depth", true, { 0, inf, 0, 1, 0, 0 }, false },
        { "NaN bend", true, { 0, 1, nan, 1, 0, 0 }, false },
    };

    // A saved table that is not a straight line, so a refit is told from the stored points.
    const auto stored = makeCurve ({ { 0.0f, 1.0f, 0.5f }, { 0.3f, 0.2f, 0.0f }, { 0.6f, 0.9f, -0.5f }, { 1.0f, 0.0f, 0.0f } });
    Processor source;
    source.setCurve (stored);
    const auto base = toXml (saveState (source));

    // The expected result of a refusal: points fitted to the saved table, and no rounding even
    // though each case stores curveRounded as 1. A rounded curve would no longer follow the table
    // that the points were fitted to.
    auto refitted = stored;
    refitted.fitPoints();
    refitted.rounded = false;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto xml = std::make_unique<juce::XmlElement> (*base);
        xml->setAttribute ("curvePoints", packed (c.block));
        // The saved curve is not rounded, so the flag is forced on here. It then tells the
        // outcomes apart: it comes back with a block that is taken and is dropped with one that is
        // refused.
        xml->setAttribute ("curveRounded", 1);
        if (c.withBends)
            xml->setAttribute ("curveBends", 1);
        else
            xml->removeAttribute ("curveBends");

        Processor p;
        restore (p, *xml);
        const auto got = p.getCurve();

        ASSERT_TRUE (isValidState (p));
        EXPECT_TRUE (got.active);
        // This holds for blocks that are taken as well. Their points describe other curves than
        // the stored table, and still the table must not be rebuilt from them, since the table is
        // what the project sounded like.
        EXPECT_EQ (std::memcmp (got.shape.data(), stored.shape.data(), sizeof (stored.shape)), 0) << "the table is kept as saved";

        if (c.taken)
        {
            // Finds the floats of point i in the block. Without bends, point 1 starts at index 2;
            // with bends, at index 3.
            const size_t perPoint = c.withBends ? 3 : 2;
            ASSERT_EQ ((size_t) got.pointCount, c.block.size() / perPoint);
            for (size_t i = 0; i < (size_t) got.pointCount; ++i)
            {
                EXPECT_EQ (got.points[i].time, c.block[i * perPoint]);
                EXPECT_EQ (got.points[i].depth, c.block[i * perPoint + 1]);
                EXPECT_EQ (got.points[i].bend, c.withBends ? c.block[i * perPoint + 2] : 0.0f);
            }
            EXPECT_TRUE (got.rounded);
        }
        else
        {
            EXPECT_TRUE (sameCurve (got, refitted));
        }
    }
}

TEST (State, ShapeValuesAreCleanedAndAnUnusableShapeClearsTheEnvelope)
{
    Processor source;
    source.setCurve (makeCurve ({ { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } }));
    const auto base = toXml (saveState (source));

    {
        // Damaged table values: NaN and infinities become 0, the rest is clamped to 0..1.
        std::vector<float> shape (256, 0.5f);
        // Five damaged entries at the front of a table of 0.5. Plus infinity is expected to become
        // 0 like the NaN, not 1 like the 1.5 below, because anything that is not finite is
        // discarded before the clamping.
        shape[0] = std::numeric_limits<float>::quiet_NaN();
        shape[1] = std::numeric_limits<float>::infinity();
        shape[2] = -std::numeric_limits<float>::infinity();
        shape[3] = -0.25f;
        shape[4] = 1.5f;
        auto xml = std::make_unique<juce::XmlElement> (*base);
        xml->setAttribute ("kickShape", packed (shape));

        Processor p;
        restore (p, *xml);
        const auto got = p.getCurve();
        EXPECT_EQ (got.shape[0], 0.0f);
        EXPECT_EQ (got.shape[1], 0.0f);
        EXPECT_EQ (got.shape[2], 0.0f);
        EXPECT_EQ (got.shape[3], 0.0f);
        EXPECT_EQ (got.shape[4], 1.0f);
        // An undamaged neighbour keeps its value, so the cleaning works entry by entry and does
        // not throw the table away.
        EXPECT_EQ (got.shape[5], 0.5f);
        EXPECT_TRUE (isValidState (p));
    }

    // Without a table of exactly 256 floats, the stored points mean nothing either:
    // the restore leaves no envelope at all.
    const std::pair<const char*, std::function<void (juce::XmlElement&)>> unusable[] = {
        { "no curve attributes", [] (juce::XmlElement& x) {
             for (auto* a : { "kickShape", "curveActive", "curveGrid", "curveBends", "curvePoints", "curveRounded" })
                 x.removeAttribute (a);
         } },
        { "255 floats", [] (juce::XmlElement& x) { x.setAttribute ("kickShape", packed (std::vector<float> (255, 0.5f))); } },
        { "257 floats", [] (juce::XmlElement& x) { x.setAttribute ("kickShape", packed (std::vector<float> (257, 0.5f))); } },
        { "not base-64", [] (juce::XmlElement& x) { x.setAttribute ("kickShape", "nothing here"); } },
    };

    // In all but the first case the stored points and flags are still intact, so the restore has
    // to ignore them because of the table alone.
    for (const auto& [what, damage] : unusable)
    {
        SCOPED_TRACE (what);
        auto xml = std::make_unique<juce::XmlElement> (*base);
        damage (*xml);

        Processor p;
        // Gives the processor a live envelope, as there would otherwise be nothing to clear and
        // the comparison with an empty curve would hold from the start.
        p.activateCurve();
        ASSERT_TRUE (p.getCurve().active);
        // Lets the audio side pick up the activated curve before the restore. The dirty flag
        // checked below then speaks for the clearing and not for the activation.
        takeCurveAsTheAudioThread (p);
        restore (p, *xml);

        EXPECT_TRUE (sameCurve (p.getCurve(), EnvelopeCurve {}));
        EXPECT_TRUE (p.curveExchange().isDirty()) << "the cleared envelope must reach the engine";
    }
}

// The decoder sees attribute text straight from the host's project file.
TEST (State, PackedFloatsRoundTripBitForBitAndRefuseForeignText)
{
    // Values that a detour through decimal text or arithmetic would damage: a negative zero, the
    // smallest subnormal, one near the top of the float range, a NaN and an infinity.
    const std::vector<float> values { 0.0f, -0.0f, 1.0f, 0.999f, 1.0e-45f, 3.4e38f,
                                      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity() };
    // Starts out non-empty, so the size check below also shows that the decoder replaces the
    // content and does not append to it.
    std::vector<float> back { 42.0f };
    ASSERT_TRUE (decodePackedFloats (packed (values), values.size(), back));
    ASSERT_EQ (back.size(), values.size());
    // Compares bytes because == would reject the NaN, which never equals itself, and would accept
    // 0.0 in place of -0.0.
    EXPECT_EQ (std::memcmp (back.data(), values.data(), values.size() * sizeof (float)), 0);

    const auto good = packed ({ 0.25f, 0.5f, 0.75f }); // "12." and 16 digits
    // Three floats are 12 bytes or 96 bits, hence 16 digits of 6 bits. The entries for 13 and 16
    // bytes have payloads of the right length, 18 and 22 digits, so they can be refused only for
    // the count itself.
    const juce::String foreign[] = {
        "",
        "12",                                   // no payload marker
        ".AAAAAAAAAAAAAAAA",                    // no count
        "-12.AAAAAAAAAAAAAAAA",                 // negative count
        "+12.AAAAAAAAAAAAAAAA",
        " 12.AAAAAAAAAAAAAAAA",
        "4294967308.AAAAAAAAAAAAAAAA",          // 2^32 + 12: wraps to 12 in 32 bits
        "18446744073709551628.AAAAAAAAAAAAAAAA", // 2^64 + 12
        "99999999999999999999999999999999999.A",
        "13.AAAAAAAAAAAAAAAAAA",                // not whole floats
        "16.AAAAAAAAAAAAAAAAAAAAAA",            // more floats than allowed
        good.dropLastCharacters (1),            // payload cut short
        good + "A",                             // payload too long
        good.replaceSection (5, 1, "="),        // a character outside the alphabet
        good.replaceSection (5, 1, ","),        // one the framework would quietly read as zero
    };

    for (const auto& text : foreign)
    {
        SCOPED_TRACE (text.toStdString());
        std::vector<float> out { 42.0f };
        // The limit is 3 floats, the size of the intact text, so the 16-byte entry is one float
        // too many. On failure the output must be emptied; a caller that found the old 42 there
        // could take it for data.
        EXPECT_FALSE (decodePackedFloats (text, 3, out));
        EXPECT_TRUE (out.empty());
    }
}

//==============================================================================
TEST (State, BooleansComeBackExactlyOnOrOffAndOldAttributesStayOutOfTheTree)
{
    Processor source;
    auto xml = toXml (saveState (source));
    // 0.7 and 0.3 lie on either side of one half, so one switch has to come back on and the other
    // off. Neither may stay at the fraction that was stored.
    for (auto* entry : xml->getChildIterator())
    {
        if (entry->getStringAttribute ("id") == "invert")
            entry->setAttribute ("value", "0.7");
        if (entry->getStringAttribute ("id") == "showKick")
            entry->setAttribute ("value", "0.3");
    }
    xml->setAttribute ("windowPercent", 35);

    Processor p;
    restore (p, *xml);

    EXPECT_EQ (p.parameters.getParameter ("invert")->getValue(), 1.0f);
    EXPECT_EQ (p.parameters.getParameter ("showKick")->getValue(), 0.0f);
    EXPECT_EQ (getParam (p, "invert"), 1.0f) << "the audio thread must see the same switch";
    EXPECT_EQ (getParam (p, "showKick"), 0.0f);

    // Only the parameters live in the tree; the plug-in's own attributes never reach it.
    for (auto* name : { "windowPercent", "bassFundamentalHz", "scopeTimeZoom", "scopeHeightZoom", "scopeBassZoom",
                        "scopeKickSync", "kickShape", "curveActive", "curveGrid", "curveBends", "curvePoints",
                        "curveRounded" })
        EXPECT_FALSE (p.parameters.state.hasProperty (name)) << name;

    // Saving again shows what the restore really kept: whole switch values in place of 0.7 and
    // 0.3, and no trace of the foreign attribute.
    const auto resaved = toXml (saveState (p));
    EXPECT_FALSE (resaved->hasAttribute ("windowPercent"));
    EXPECT_EQ (resaved->getChildByAttribute ("id", "invert")->getDoubleAttribute ("value"), 1.0);
    EXPECT_EQ (resaved->getChildByAttribute ("id", "showKick")->getDoubleAttribute ("value"), 0.0);
}

TEST (State, RestoredFollowWithoutLookaheadStaysThatWay)
{
    Processor source;
    // Switching follow on brings lookahead with it, as the end of this test shows. So follow is
    // set first and lookahead second; the other way round the source could end up with both on.
    setParam (source, "follow", 1.0f);
    setParam (source, "lookahead", 0.0f); // the user turned it back off by hand
    ASSERT_EQ (getParam (source, "lookahead"), 0.0f);
    // Whatever order the entries come in: here "lookahead" is restored before "follow".
    auto xml = toXml (saveState (source));
    auto* lookahead = xml->getChildByAttribute ("id", "lookahead");
    ASSERT_NE (lookahead, nullptr);
    // The copy has to be made before the removal, which deletes the original element. release()
    // then hands the copy to the document, which owns its children.
    auto moved = std::make_unique<juce::XmlElement> (*lookahead);
    xml->removeChildElement (lookahead, true);
    xml->insertChildElement (moved.release(), 0);

    Processor p;
    restore (p, *xml);
    // Runs a pending asynchronous update at once, as no message loop delivers it here. Without
    // this call, a lookahead switch set off by the restore would still be waiting and the checks
    // below would pass too early.
    p.handleUpdateNowIfNeeded();

    EXPECT_EQ (getParam (p, "follow"), 1.0f);
    EXPECT_EQ (getParam (p, "lookahead"), 0.0f);
    EXPECT_FALSE (p.isLookaheadLatched());

    // The listener is live again after the restore: switching follow on by hand
    // still brings lookahead with it.
    setParam (p, "follow", 0.0f);
    setParam (p, "follow", 1.0f);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (getParam (p, "lookahead"), 1.0f);
}

TEST (State, RestoreDropsTheCorrectionInForceAndCancelsAnalysisWork)
{
    Processor source;
    const auto blob = saveState (source);

    Processor p;
    putCorrectionInForce (p, {}, 55.0f, 99);
    {
        // The braces end the Posting before the restore works on the same exchange.
        CorrectionExchange::Posting posting (p.correctionExchange());
        posting.postPending ({ 1.0f, 10.0f }, 55.0f, false);
        posting.markManual();
    }
    p.analysisWorker().setMeasurementValid (true);
    // Leaves requests standing in the mailbox. The restore has to bring them back to -1, the value
    // for "nothing asked".
    KickTracker (p.kickMailbox(), p.analysisEpochs()).postRequests ({ 5, 7, 100 });
    // These two assertions prove that there is something to drop. Without them the checks after
    // the restore could pass on a processor that had been empty all along.
    ASSERT_EQ (appliedOf (p).appliedAt, 99u);
    ASSERT_EQ (p.kickMailbox().windowRequest().start, 7);
    const auto epoch = p.analysisEpochs().epoch();
    const auto generation = p.analysisEpochs().stateGeneration();

    restore (p, blob);

    EXPECT_FALSE (pendingOf (p).valid);
    EXPECT_FALSE (pendingOf (p).manual);
    EXPECT_EQ (appliedOf (p).appliedAt, 0u);
    EXPECT_FALSE (p.correctionExchange().isAutomatic());
    EXPECT_FALSE (p.measurementValid.load());
    EXPECT_EQ (p.kickMailbox().beatCheckRequest(), -1);
    EXPECT_EQ (p.kickMailbox().windowRequest().start, -1);
    // The epoch merely has to differ, since work compares it with the one it started under. The
    // state generation is held to exactly one step, because Snapshot and the mutation test use it
    // to tell whether a restore was accepted.
    EXPECT_NE (p.analysisEpochs().epoch(), epoch) << "work in progress must be seen as stale";
    EXPECT_EQ (p.analysisEpochs().stateGeneration(), generation + 1);
}

//==============================================================================
// Damaged projects. A blob is either taken as a valid state or changes nothing.

TEST (StateGarbage, BlobsThatAreNotOurStateChangeNothing)
{
    Processor source;
    makeDistinctive (source);
    const auto good = saveState (source);
    const auto* goodBytes = static_cast<const char*> (good.getData());
    // Just the XML: it skips the 8 header bytes and also leaves off the terminator, which makes 9
    // bytes less than the blob.
    const std::string goodText (goodBytes + 8, good.getSize() - 9);

    auto bytes = [] (const void* data, size_t size) { return std::vector<char> ((const char*) data, (const char*) data + size); };
    auto withText = [] (const std::string& text) {
        // The framework's wrapper around any text: magic number, length, text, terminator.
        std::vector<char> b (8 + text.size() + 1, 0);
        // Both header words are stored in little-endian order whatever the machine, so the magic
        // number appears as the bytes 56 43 32 21. Wrapping altered text again keeps the length
        // correct, and the restore must then refuse the text for its content and not for its
        // header.
        const uint32_t header[] = { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                    juce::ByteOrder::swapIfBigEndian ((uint32_t) text.size()) };
        std::memcpy (b.data(), header, 8);
        std::memcpy (b.data() + 8, text.data(), text.size());
        return b;
    };
    auto replaced = [] (std::string text, const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text, so a replacement that contains the searched
        // word cannot make the loop run for ever.
        for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
            text.replace (at, from.size(), to);
        return text;
    };
    // Overwrites bytes in a copy of the good blob without changing its size. Offset 0 is the magic
    // number, offset 4 the length.
    auto patched = [&] (size_t at, std::initializer_list<unsigned char> newBytes) {
        auto b = bytes (goodBytes, good.getSize());
        size_t i = at;
        for (auto v : newBytes)
            b[i++] = (char) v;
        return b;
    };

    // The framework's XML reader takes a document that ends right after an
    // opening quote as complete.
    const auto insideQuote = goodText.find ("bassFundamentalHz=\"") + std::strlen ("bassFundamentalHz=\"");
    // The position is written into a single length byte in one of the cases below. At 256 or more
    // it would lose its upper bits and the text would be cut somewhere else.
    ASSERT_LT (insideQuote, 256u);

    // The tags are left open, and a recursive reader would go one call deeper for each of the
    // 200,000.
    std::string deep ("<QuillonState>");
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    // The UTF-8 cases hide characters in ways a lax decoder accepts: E0 81 A5 is an overlong form
    // of 65, the letter e, so "d..pth" would read as "depth". ED A0 80 is U+D800 and F4 90 80 80
    // is U+110000. The literal "P\xc3" "ARAM" is in two pieces because the A would otherwise be
    // read as another hex digit.
    const std::pair<const char*, std::vector<char>> cases[] = {
        { "empty", {} },
        { "four bytes", bytes (goodBytes, 4) },
        { "header only", bytes (goodBytes, 8) },
        { "header and one byte", bytes (goodBytes, 9) },
        { "cut among the root's attributes", bytes (goodBytes, 100) },
        { "cut in half", bytes (goodBytes, good.getSize() / 2) },
        { "cut before the closing tag", bytes (goodBytes, good.getSize() - 4) },
        { "without its terminator", bytes (goodBytes, good.getSize() - 1) },
        { "wrong magic number", patched (0, { 0x56, 0x43, 0x32, 0x22 }) },
        { "length zero", patched (4, { 0, 0, 0, 0 }) },
        { "negative length", patched (4, { 0xff, 0xff, 0xff, 0xff }) },
        { "length shorter than the text", patched (4, { 100, 0, 0, 0 }) },
        { "length ending just inside a quote", patched (4, { (unsigned char) insideQuote, 0, 0, 0 }) },
        { "cut just inside a quote", bytes (goodBytes, 8 + insideQuote) },
        { "length longer than the blob", patched (4, { 0xff, 0xff, 0xff, 0x7f }) },
        { "XML without the wrapper", bytes (goodText.data(), goodText.size()) },
        { "another tag", withText (replaced (goodText, "QuillonState", "SomeoneElsesState")) },
        { "not XML", withText ("Lumo Vell") },
        { "nested far too deep", withText (deep) },
        { "invalid UTF-8", withText (replaced (goodText, "PARAM", "P\xc3" "ARAM")) },
        { "UTF-8 cut off at the end", withText (goodText.substr (0, goodText.size() - 1) + "\xf0") },
        { "overlong UTF-8 in a tag", withText (replaced (goodText, "<PARAM id=\"attack\"", "<PAR\xc1\xb2 id=\"attack\"")) },
        { "overlong three-byte UTF-8", withText (replaced (goodText, "PARAM id=\"depth\"", "PARAM id=\"d\xe0\x81\xa5pth\"")) },
        { "a UTF-16 surrogate", withText (replaced (goodText, "PARAM id=\"depth\"", "PARAM id=\"d\xed\xa0\x80pth\"")) },
        { "beyond U+10FFFF", withText (replaced (goodText, "PARAM id=\"depth\"", "PARAM id=\"d\xf4\x90\x80\x80pth\"")) },
        { "a lead byte above F4", withText (replaced (goodText, "PARAM id=\"depth\"", "PARAM id=\"d\xf5\x80\x80\x80pth\"")) },
        { "a stray continuation byte", withText (replaced (goodText, "PARAM id=\"depth\"", "PARAM id=\"d\x80pth\"")) },
        { "an instruction followed by text inside the root",
          withText (replaced (goodText, "<PARAM id=\"attack\"", "<?lumo?>x<PARAM id=\"attack\"")) },
        { "a document type with entities", withText ("<!DOCTYPE QuillonState [<!ENTITY a \"<PARAM id='depth' value='30'/>\">]>"
                                                     "<QuillonState>&a;</QuillonState>") },
    };

    for (const auto& [what, blob] : cases)
    {
        SCOPED_TRACE (what);
        Processor p;
        // Starts from the distinctive state, so that a refusal which resets the processor to its
        // defaults shows up as a change too.
        restore (p, good);
        // Taken after the good restore, which raises the generation itself.
        const Snapshot before (p);

        restoreBytes (p, blob.data(), blob.size());

        EXPECT_TRUE (Snapshot (p) == before);
    }
}

TEST (StateGarbage, DamagedValuesNeverReachTheEngine)
{
    Processor source;
    makeDistinctive (source);
    const auto base = toXml (saveState (source));

    // Returns a function that rewrites the value of each entry with the given id. It keeps the
    // bare pointers, so the strings must outlive it, as literals do.
    auto setEntry = [] (const char* id, const char* value) {
        return [id, value] (juce::XmlElement& x) {
            for (auto* entry : x.getChildIterator())
                if (entry->getStringAttribute ("id") == id)
                    entry->setAttribute ("value", value);
        };
    };

    // The parameter behind each damaged value falls back to its default.
    const std::tuple<const char*, const char*, const char*> values[] = {
        { "depth", "nan", "NaN" },          { "shift", "inf", "infinite" },         { "release", "-inf", "minus infinite" },
        { "frequency", "1e39", "beyond float" }, { "followMode", "nan", "NaN choice" }, { "invert", "nan", "NaN switch" },
        { "mix", "1E354838728904724", "exponent too long" }, { "timing", "0.E354838728904724", "exponent too long after a point" },
        { "length", "1e0300", "four exponent digits" }, { "rotation", "12.5 deg", "trailing text" }, { "shift", "", "empty" },
    };

    for (const auto& [id, value, what] : values)
    {
        SCOPED_TRACE (what);
        auto xml = std::make_unique<juce::XmlElement> (*base);
        setEntry (id, value) (*xml);

        Processor p;
        // Moves most of the tested parameters off their defaults beforehand, so that ignoring the
        // damaged entry and keeping the current value would fail as well.
        makeDistinctive (p);
        restore (p, *xml);

        auto* param = p.parameters.getParameter (id);
        EXPECT_EQ (param->getValue(), param->getDefaultValue());
        EXPECT_TRUE (isValidState (p));
    }

    // A repeated value: the tree would keep the last copy, so neither may pass.
    for (const char* second : { "1E354838728904724", "nan", "7.0" })
    {
        SCOPED_TRACE (second);
        // Works on the text because setting an attribute on an XmlElement replaces one of the same
        // name. A repeated attribute can only be made by writing it out and parsing it again.
        auto text = base->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        const auto start = text.indexOf ("<PARAM id=\"depth\"");
        const auto end = text.indexOf (start, "/>");
        ASSERT_TRUE (start >= 0 && end > start);
        // The closing "/>" lies outside the replaced stretch and stays where it is. The last of
        // the three second values, 7.0, is perfectly good: it is the repetition that makes the
        // entry unusable.
        text = text.replaceSection (start, end - start, "<PARAM id=\"depth\" value=\"5.0\" value=\"" + juce::String (second) + "\"");
        const auto xml = juce::parseXML (text);
        // The framework's parser accepts a repeated attribute, and the case depends on that. If it
        // did not, there would be no document to restore.
        ASSERT_NE (xml, nullptr);

        Processor p;
        makeDistinctive (p);
        restore (p, *xml);

        auto* param = p.parameters.getParameter ("depth");
        EXPECT_EQ (param->getValue(), param->getDefaultValue());
        EXPECT_TRUE (isValidState (p));
    }

    // Elements other than parameter entries never reach the tree or a later save.
    {
        auto xml = std::make_unique<juce::XmlElement> (*base);
        xml->createNewChildElement ("NOTE")->setAttribute ("value", "1E354838728904724");
        // Looks like a real entry but sits inside another one, so checking the tag name alone
        // would not be enough to keep it out.
        xml->getChildElement (0)->createNewChildElement ("PARAM")->setAttribute ("id", "inner");

        Processor p;
        restore (p, *xml);
        EXPECT_TRUE (isValidState (p));
        EXPECT_FALSE (p.parameters.state.getChildWithName ("NOTE").isValid());

        const auto resaved = toXml (saveState (p));
        ASSERT_NE (resaved, nullptr);
        EXPECT_EQ (resaved->getChildByName ("NOTE"), nullptr);
        EXPECT_EQ (resaved->getChildElement (0)->getNumChildElements(), 0);
    }

    // Attributes the framework would decode with whatever size they claim.
    for (const char* claim : { "-1.AAAA", "4294967295.AAAA", "2000000000.AAAA" })
    {
        SCOPED_TRACE (claim);
        auto xml = std::make_unique<juce::XmlElement> (*base);
        // The framework decodes an attribute with this prefix as binary data and stores it under
        // the rest of the name, which is why the checks below look for "blob". The number before
        // the dot is the size it claims, up to 4294967295 bytes, against four digits of payload,
        // which hold three bytes.
        xml->setAttribute ("base64:blob", claim);
        xml->getChildElement (0)->setAttribute ("base64:blob", claim);
        xml->setAttribute ("kickShape", claim);
        xml->setAttribute ("curvePoints", claim);

        Processor p;
        restore (p, *xml);
        EXPECT_TRUE (isValidState (p));
        EXPECT_FALSE (p.parameters.state.hasProperty ("blob"));
        EXPECT_FALSE (p.parameters.state.getChild (0).hasProperty ("blob"));
    }
}

TEST (StateGarbage, TenThousandMutationsLeaveAValidStateOrTheCurrentOne)
{
    Processor source;
    makeDistinctive (source);
    const auto good = saveState (source);
    const auto* goodBytes = static_cast<const uint8_t*> (good.getData());

    // Fragments that steer mutations towards the parser's and reader's edges.
    const char* const fragments[] = { "<", ">", "/>", "\"", "'", "&", "&#0;", "nan", "inf", "-", "1e39", "0.7",
                                      "9999999999.", "<a>", "</", "<!--", "base64:", "\xf0", "\xc3", " ", "." };

    // The seed is fixed and the generator is specified by the standard, so for the same saved blob
    // a failing round number leads back to the same mutations.
    std::mt19937 random (20240611u);
    // Returns a number from 0 to n - 1. The case of n == 0 is caught because a remainder by zero
    // is undefined.
    auto below = [&] (size_t n) { return n == 0 ? (size_t) 0 : (size_t) (random() % n); };

    // One processor serves all rounds, so damaged blobs also meet the states that earlier accepted
    // ones left behind and not just a fresh start.
    Processor p;
    restore (p, good);
    int taken = 0;

    for (int round = 0; round < 10000; ++round)
    {
        std::vector<uint8_t> blob (goodBytes, goodBytes + good.getSize());

        // One to four mutations in a round, the count being drawn once at the start of the loop.
        // Several together can get past a check that would stop any one of them.
        for (int m = 0, count = 1 + (int) below (4); m < count; ++m)
        {
            const auto at = below (blob.size());
            switch (below (6))
            {
                case 0: blob[at] = (uint8_t) random(); break;
                case 1: blob[at] ^= (uint8_t) (1u << below (8)); break;
                // Removes 1 to 16 bytes. The end is capped at the size of the blob, since erasing
                // past it would be undefined.
                case 2: blob.erase (blob.begin() + (long) at, blob.begin() + (long) std::min (blob.size(), at + 1 + below (16))); break;
                // Cuts the tail off, as a half-written project would be. With at == 0 nothing is
                // left, which is why the loop checks for an empty blob before it picks another
                // position.
                case 3: blob.resize (at); break;
                case 4:
                {
                    const char* f = fragments[below (std::size (fragments))];
                    blob.insert (blob.begin() + (long) at, f, f + std::strlen (f));
                    break;
                }
                default:
                {
                    const auto from = below (blob.size());
                    const auto length = std::min (blob.size() - from, below (64));
                    // The piece is copied out first because a vector must not be given a range of
                    // itself to insert. It can be up to 63 bytes and lands anywhere, which repeats
                    // tags and attributes.
                    std::vector<uint8_t> copy (blob.begin() + (long) from, blob.begin() + (long) (from + length));
                    blob.insert (blob.begin() + (long) at, copy.begin(), copy.end());
                    break;
                }
            }
            if (blob.empty())
                break;
        }

        const Snapshot before (p);
        restoreBytes (p, blob.data(), blob.size());

        // An unchanged generation means the blob was refused, and then nothing else may have moved
        // either. Otherwise it was accepted, and whatever it held must have ended up as a valid
        // state.
        if (p.analysisEpochs().stateGeneration() == before.generation)
        {
            ASSERT_TRUE (Snapshot (p) == before) << "round " << round << ": refused, yet the state changed";
        }
        else
        {
            ++taken;
            ASSERT_TRUE (isValidState (p)) << "round " << round;
        }

        // Start often from the full state again, so that damage does not pile up.
        if (round % 8 == 0)
            restore (p, good);
    }

    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT (taken, 0);
    // At least one blob must have been refused. If all were accepted, the branch that demands an
    // unchanged state would not have run once.
    EXPECT_LT (taken, 10000);
}

//==============================================================================
TEST (StateConcurrency, SaveAndRestoreWhileAudioAndAnalysisRunNeverTearTheCurve)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    // The two curves differ in point count, rounding and table, so a mixture of halves from each
    // matches neither and is counted as torn.
    const auto curveA = makeCurve ({ { 0.0f, 1.0f, 0.0f }, { 0.61f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    const auto curveB = makeCurve ({ { 0.0f, 0.3f, 0.5f }, { 0.12f, 1.0f, 0.0f }, { 0.5f, 0.9f, -0.5f },
                                     { 0.65f, 0.0f, 0.0f }, { 0.75f, 0.75f, 1.0f }, { 1.0f, 0.0f, 0.0f } },
                                   true);

    juce::MemoryBlock blobA, blobB;
    {
        Processor source;
        makeDistinctive (source);
        setParam (source, "follow", 1.0f);
        setParam (source, "depth", 18.0f);
        source.setCurve (curveA);
        blobA = saveState (source);
        // The second blob differs in more than its curve: followMode goes from 2 to 1. Each
        // restore thus changes a parameter while the audio is running.
        setParam (source, "followMode", 1.0f);
        source.setCurve (curveB);
        blobB = saveState (source);
    }

    Processor p;
    // Done before the thread starts, so that the first block already finds curve A. The engine
    // would otherwise show an empty curve, which the check would count as torn.
    restore (p, blobA);
    p.prepareToPlay (rate, blockSize);

    std::atomic<bool> stop { false };
    // The audio thread just counts, and the main thread judges the totals after the join. Nothing
    // is asserted inside the thread itself.
    std::atomic<int> blocks { 0 }, tornCurves { 0 }, nonFinite { 0 };

    std::thread audio ([&] {
        // Channels 0 and 1 carry the bass and receive the output; channels 2 and 3 carry the kick.
        // processBlock overwrites the buffer, so the loop fills all four again for each block.
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;
        int64_t n = 0;

        while (! stop.load())
        {
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const double t = (double) (n % 24000) / rate; // a kick every half second
                // A 55 Hz tone that fades with exp(-25 t). By 0.25 s it is down to about 0.002 of
                // its start, so cutting it off there makes no audible step.
                const float kick = t < 0.25 ? (float) (0.9 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t) * std::exp (-t * 25.0)) : 0.0f;
                const float bass = (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) n / rate + 0.7));
                buffer.setSample (0, i, bass);
                buffer.setSample (1, i, bass);
                buffer.setSample (2, i, kick);
                buffer.setSample (3, i, kick);
            }

            p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++nonFinite;

            // Read on the thread that runs processBlock and between two blocks, so the engine
            // cannot be changing its curve meanwhile. The reference must not be kept beyond this
            // round.
            const auto& engineCurve = p.blockRoutine().getEngine().getCurve();
            if (! sameCurve (engineCurve, curveA) && ! sameCurve (engineCurve, curveB))
                ++tornCurves;

            ++blocks;
        }
    });

    int restores = 0;
    // Both counts must reach 400. Whichever side is faster keeps going until the other has caught
    // up, so restores and blocks really do overlap.
    while (restores < 400 || blocks.load() < 400)
    {
        // Even rounds load B and odd ones A. As the processor starts with A, each restore changes
        // the curve.
        restore (p, (restores++ % 2 == 0) ? blobB : blobA);
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto current = p.getCurve();
        // EXPECT and not ASSERT: an ASSERT would leave the test at once and destroy a thread that
        // is still joinable, which ends the whole program.
        EXPECT_TRUE (sameCurve (current, curveA) || sameCurve (current, curveB));
    }

    stop = true;
    // The main thread calls processBlock itself below, so the audio thread has to be finished
    // first; the two must not run it at the same time.
    audio.join();

    // The last restored curve reaches the engine with the next block.
    {
        juce::AudioBuffer<float> buffer (4, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        // The last restore may have come after the thread's final block. This extra one gives the
        // engine its chance to take that curve, even though the input is silent.
        p.processBlock (buffer, midi);
        EXPECT_TRUE (sameCurve (p.blockRoutine().getEngine().getCurve(), p.getCurve()));
    }
    // Comes after the last block, as processBlock may only be called between prepareToPlay and
    // this.
    p.releaseResources();

    EXPECT_EQ (tornCurves.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_TRUE (isValidState (p));
}
