/*
 * Writes curves to a file and reads them back to pin down the format: what a saved document looks
 * like, which hand-made documents load and which are refused. Small builders assemble XML text
 * from points, and the fixture stores it in a temporary file and reads it through one checked
 * path. That path starts from a curve that already holds something else, so a refusal also has to
 * leave the caller's curve alone. Comparisons are bit for bit, because the format must give back
 * the exact floats.
 */
#include "engine/CurveFile.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Quillon
{
namespace
{
// Unlike ==, this tells 0 from -0 and lets a NaN equal itself, so a difference in the stored value
// cannot hide.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Every stored bit, unused points included: "left as it was" means exactly that.
::testing::AssertionResult identical (const EnvelopeCurve& a, const EnvelopeCurve& b)
{
    if (a.pointCount != b.pointCount || a.rounded != b.rounded || a.active != b.active || a.onGrid != b.onGrid)
        return ::testing::AssertionFailure() << "count or flags differ";

    for (size_t j = 0; j < a.shape.size(); ++j)
        if (! sameBits (a.shape[j], b.shape[j]))
            return ::testing::AssertionFailure() << "shape differs at step " << j;

    for (size_t i = 0; i < a.points.size(); ++i)
        if (! sameBits (a.points[i].time, b.points[i].time) || ! sameBits (a.points[i].depth, b.points[i].depth)
            || ! sameBits (a.points[i].bend, b.points[i].bend))
            return ::testing::AssertionFailure() << "point " << i << " differs";

    return ::testing::AssertionSuccess();
}

// Nine significant digits are enough to bring a float back exactly, and short values stay
// readable: 0.0001 is written just like that.
std::string number (double v)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.9g", v);
    return text;
}

// Takes the attributes as raw text, so a test can leave one out or give it a malformed number.
std::string point (const std::string& attributes)
{
    return "\r\n  <Point " + attributes + "/>";
}

std::string point (double time, double depth, double bend = 0.0)
{
    return point ("time=\"" + number (time) + "\" depth=\"" + number (depth) + "\" bend=\"" + number (bend) + "\"");
}

// n points evenly spread from 0 to exactly 1.
std::string evenPoints (int n)
{
    std::string body;
    // The spacing is 1 / (n - 1), so 33 points lie 1/32 apart. The last time is written as a plain
    // 1, because a file whose last point falls short of 1 is refused.
    for (int i = 0; i < n; ++i)
        body += point (i == n - 1 ? 1.0 : (double) i / (n - 1), 0.5);
    return body;
}

// rootAttributes follows the tag name directly and so must start with a space; an empty string
// leaves the root without attributes.
std::string document (const std::string& body, const std::string& rootAttributes = " rounded=\"0\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<LumoVellCurve" + rootAttributes + ">" + body
         + "\r\n</LumoVellCurve>\r\n";
}

const std::string twoPoints = point (0, 1) + point (1, 0);

// A curve that is clearly not what any test document holds, to see whether a
// failed read leaves it alone.
EnvelopeCurve bystander()
{
    // Has to give the same curve on each call, since read compares its result with a second one
    // made afresh.
    auto c = makePresetCurve (7);
    c.active = true;
    return c;
}

// Gives each test its own temporary path. No file exists there until a test stores or saves one,
// which the checks for a missing file rely on.
class CurveFile : public ::testing::Test
{
protected:
    juce::TemporaryFile temp { ".lvcurve" };

    juce::File file() const { return temp.getFile(); }

    // Writes the bytes as they are, with no text conversion, so byte order marks and malformed
    // bytes reach the reader.
    void store (const std::string& bytes)
    {
        ASSERT_TRUE (file().replaceWithData (bytes.data(), bytes.size()));
    }

    // Reads into a curve that already holds something else; on failure checks
    // that it was not touched.
    bool read (EnvelopeCurve& result)
    {
        result = bystander();
        const bool ok = readCurveFile (file(), result);

        if (! ok)
        {
            EXPECT_TRUE (identical (result, bystander()));
        }

        return ok;
    }
};

//==============================================================================
TEST_F (CurveFile, RoundTripIsBitExact)
{
    // Values that a short decimal form would round: thirds, the smallest
    // subnormal, neighbours of 0 and 1, and every bend limit.
    EnvelopeCurve dense;
    dense.rounded = true;
    dense.pointCount = EnvelopeCurve::maxPoints;
    dense.points[0] = { 0.0f, 1.0f, -1.0f };
    // Times must rise strictly, and this is the smallest step above 0 a float can make. A writer
    // that printed it as 0 would repeat the first time and have its file refused.
    dense.points[1] = { std::numeric_limits<float>::denorm_min(), std::nextafter (1.0f, 0.0f), 1.0f };
    dense.points[2] = { 1.0e-6f, FLT_EPSILON, -0.999999f };

    // Times are multiples of 1/31, depths cycle through about 0, 1/3 and 2/3, and the sine keeps
    // the bends within -1 and 1. Point 4, for example, gets time 4/31 and depth 1/3.
    for (int i = 3; i < 31; ++i)
        dense.points[(size_t) i] = { (float) i / 31.0f, (float) std::fmod (i / 3.0, 1.0), (float) std::sin (i * 1.7) };

    dense.points[31] = { 1.0f, std::numeric_limits<float>::denorm_min(), 1.0e-30f };
    ASSERT_TRUE (dense.pointsAreValid());

    auto plain = makePresetCurve (1);
    // Saved inactive to show that loading switches a curve on whatever it was when saved.
    plain.active = false;

    for (const auto* original : { &dense, &plain })
    {
        ASSERT_TRUE (writeCurveFile (*original, file()));

        EnvelopeCurve loaded;
        ASSERT_TRUE (read (loaded));

        // A loaded curve is active and off the grid, with its shape worked out again from the
        // points. Unused slots are compared as well, so points left over from the bystander would
        // show.
        auto expected = *original;
        expected.rebuildShape();
        expected.active = true;
        expected.onGrid = false;
        EXPECT_TRUE (identical (loaded, expected));
    }
}

TEST_F (CurveFile, WritesTheCurveDocumentLayout)
{
    auto c = makePresetCurve (3);
    ASSERT_TRUE (writeCurveFile (c, file()));

    const auto text = file().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // With each CR LF pair taken out, a line feed that remains must have stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "lines end in CR LF";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "LumoVellCurve");
    EXPECT_EQ (xml->getStringAttribute ("rounded"), "1");
    ASSERT_EQ (xml->getNumChildElements(), c.pointCount);

    for (int i = 0; i < c.pointCount; ++i)
    {
        const auto* p = xml->getChildElement (i);
        EXPECT_EQ (p->getTagName(), "Point");
        // The default of -1 lies outside the valid range, so a missing attribute fails here. The
        // text is read as a double and must round to exactly the float that was saved.
        EXPECT_EQ ((float) p->getDoubleAttribute ("time", -1.0), c.points[(size_t) i].time);
        EXPECT_EQ ((float) p->getDoubleAttribute ("depth", -1.0), c.points[(size_t) i].depth);
        EXPECT_TRUE (p->hasAttribute ("bend"));
    }

    // A straight curve has to be written with an explicit 0, although the reader takes a missing
    // attribute the same way.
    c.rounded = false;
    ASSERT_TRUE (writeCurveFile (c, file()));
    const auto straight = juce::parseXML (file());
    ASSERT_NE (straight, nullptr);
    EXPECT_EQ (straight->getStringAttribute ("rounded"), "0");
}

TEST_F (CurveFile, RefusesToSaveFewerThanTwoPoints)
{
    EnvelopeCurve one;
    one.pointCount = 1;
    one.points[0] = { 0.0f, 1.0f, 0.0f };

    EXPECT_FALSE (writeCurveFile (one, file()));
    EXPECT_FALSE (file().exists());

    // Now with a file already in place: a refused save must leave its content alone, not empty it
    // first.
    store ("keep me");
    EXPECT_FALSE (writeCurveFile (one, file()));
    EXPECT_FALSE (writeCurveFile (EnvelopeCurve {}, file()));
    EXPECT_EQ (file().loadFileAsString(), "keep me");
}

//==============================================================================
struct AcceptedDocument
{
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    std::string text;
    int pointCount;
    bool rounded;
};

class CurveFileAccepts : public CurveFile, public ::testing::WithParamInterface<AcceptedDocument> {};

TEST_P (CurveFileAccepts, LoadsAnActiveCurve)
{
    store (GetParam().text);

    EnvelopeCurve loaded;
    ASSERT_TRUE (read (loaded));

    EXPECT_EQ (loaded.pointCount, GetParam().pointCount);
    EXPECT_EQ (loaded.rounded, GetParam().rounded);
    EXPECT_TRUE (loaded.active);
    EXPECT_FALSE (loaded.onGrid);
    EXPECT_TRUE (loaded.pointsAreValid());

    auto expected = loaded;
    // Cleared first so that the comparison cannot pass on a shape merely copied from the loaded
    // curve.
    expected.shape = {};
    expected.rebuildShape();
    EXPECT_TRUE (identical (loaded, expected)) << "shape is rebuilt from the loaded points";
}

// An element inside a comment does not count, blank text may come as CDATA or a character
// reference, and numbers may have a sign, an exponent or a bare point. In NumberForms the times
// read 0, 0.5 and 1.
INSTANTIATE_TEST_SUITE_P (CurveFile, CurveFileAccepts, ::testing::Values (
    AcceptedDocument { "ThirtyTwoPoints", document (evenPoints (32)), 32, false },
    AcceptedDocument { "CommentsAndBlankText",
                       document ("\r\n<!-- hand edited -->\n\t " + point (0, 1) + "<!-- <Knot/> -->  \n  " + point (0.3, 0.2)
                                 + "<![CDATA[ \t ]]>&#32;" + point (1, 0) + "\n\n"),
                       3, false },
    AcceptedDocument { "RoundedAndNoDeclaration", "<LumoVellCurve rounded=\"1\">" + twoPoints + "</LumoVellCurve>", 2, true },
    AcceptedDocument { "RoundedMissingMeansStraight", document (twoPoints, ""), 2, false },
    AcceptedDocument { "ByteOrderMark", "\xEF\xBB\xBF" + document (twoPoints, " rounded=\"1\""), 2, true },
    AcceptedDocument { "NumberForms",
                       document (point ("time=\"0\" depth=\"+1\" bend=\"-.5\"") + point ("time=\"5e-1\" depth=\"2.5E-01\" bend=\"1e-05\"")
                                 + point ("time=\"1.0e0\" depth=\"0.\" bend=\"-1.0e-5\"")),
                       3, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (CurveFile, MissingBendIsStraight)
{
    // The first point carries a bend of 0.5, so a reader that kept the previous point's value
    // would give 0.5 where the second needs 0.
    store (document (point ("time=\"0\" depth=\"1\" bend=\"0.5\"") + point ("time=\"0.5\" depth=\"0.25\"") + point (1, 0)));

    EnvelopeCurve loaded;
    ASSERT_TRUE (read (loaded));
    EXPECT_EQ (loaded.points[0].bend, 0.5f);
    EXPECT_EQ (loaded.points[1].bend, 0.0f);
    EXPECT_EQ (loaded.points[1].depth, 0.25f);
}

//==============================================================================
struct RefusedDocument
{
    const char* name;
    std::string text;
};

class CurveFileRefuses : public CurveFile, public ::testing::WithParamInterface<RefusedDocument> {};

TEST_P (CurveFileRefuses, AndKeepsTheCurrentCurve)
{
    store (GetParam().text);

    EnvelopeCurve result;
    EXPECT_FALSE (read (result));
}

// Opens the elements and closes none. At 20000 levels the text has 15 + 3 * 20000 = 60015 bytes,
// below the limit of 65536, so the size check cannot be what refuses it.
std::string nested (int depth)
{
    std::string text = "<LumoVellCurve>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    return text;
}

// Times must start at 0, rise strictly and end at 1; depth is required and lies from 0 to 1; bend
// may be missing but not malformed and lies from -1 to 1. FourExponentDigits would read as 0.5, in
// its proper place between 0 and 1, so it fails for its form alone. Truncated is cut after 80
// bytes, inside the first point's tag.
std::vector<RefusedDocument> refusedDocuments()
{
    return {
        { "Empty", "" },
        { "NotXml", "time=0 depth=1\r\ntime=1 depth=0\r\n" },
        { "Truncated", document (twoPoints).substr (0, 80) },
        { "OtherRoot", "<LumoVellPreset>" + twoPoints + "</LumoVellPreset>" },
        { "RootInOtherCase", "<lumovellcurve>" + twoPoints + "</lumovellcurve>" },
        { "ForeignElement", document (point (0, 1) + "<Knot time=\"0.5\"/>" + point (1, 0)) },
        { "PointInOtherCase", document (point (0, 1) + "<point time=\"1\" depth=\"0\"/>") },
        { "NonBlankText", document (point (0, 1) + "x" + point (1, 0)) },
        { "NonBlankCData", document (point (0, 1) + "<![CDATA[x]]>" + point (1, 0)) },
        { "ThirtyThreePoints", document (evenPoints (33)) },
        { "NoPoints", document ("") },
        { "OnePoint", document (point (0, 1)) },
        { "FirstAfterZero", document (point (0.0001, 1) + point (1, 0)) },
        { "FirstMissingTime", document (point ("depth=\"1\"") + point (1, 0)) },
        { "LastShortOfOne", document (point (0, 1) + point (0.9999, 0)) },
        { "LastMissingTime", document (point (0, 1) + point ("depth=\"0\"")) },
        { "PastOne", document (point (0, 1) + point (1.0001, 0) + point (1, 0)) },
        { "RepeatedTime", document (point (0, 1) + point (0.5, 1) + point (0.5, 0) + point (1, 0)) },
        { "TimeGoesBack", document (point (0, 1) + point (0.6, 1) + point (0.4, 0) + point (1, 0)) },
        { "DepthBelowZero", document (point (0, 1) + point (1, -0.001)) },
        { "DepthAboveOne", document (point (0, 1.001) + point (1, 0)) },
        { "DepthMissing", document (point ("time=\"0\"") + point (1, 0)) },
        { "BendPastOne", document (point (0, 1, 1.001) + point (1, 0)) },
        { "BendPastMinusOne", document (point (0, 1, -1.001) + point (1, 0)) },
        { "NaNTime", document (point (0, 1) + point ("time=\"nan\" depth=\"0\"") + point (1, 0)) },
        { "NaNDepth", document (point ("time=\"0\" depth=\"NaN\"") + point (1, 0)) },
        { "NaNBend", document (point ("time=\"0\" depth=\"1\" bend=\"nan\"") + point (1, 0)) },
        { "InfiniteDepth", document (point ("time=\"0\" depth=\"inf\"") + point (1, 0)) },
        { "BeyondFloatRange", document (point ("time=\"0\" depth=\"1e300\"") + point (1, 0)) },
        { "BendBeyondFloatRange", document (point ("time=\"0\" depth=\"0\" bend=\"-1e300\"") + point (1, 0)) },
        { "ExponentTooLong", document (point (0, 1) + point ("time=\"0.E354838728904724\" depth=\"0.2\"") + point (1, 0)) },
        { "DepthExponentTooLong", document (point ("time=\"0\" depth=\"1E354838728904724\"") + point (1, 0)) },
        { "FourExponentDigits", document (point (0, 1) + point ("time=\"5e-0001\" depth=\"0.2\"") + point (1, 0)) },
        { "BendNotANumber", document (point ("time=\"0\" depth=\"1\" bend=\"\xfe\xff\xff\xfe\"") + point (1, 0)) },
        { "EmptyBend", document (point ("time=\"0\" depth=\"1\" bend=\"\"") + point (1, 0)) },
        { "TrailingText", document (point ("time=\"0\" depth=\"0.5 \"") + point (1, 0)) },
        { "ExponentWithoutDigits", document (point ("time=\"0\" depth=\"1e\"") + point (1, 0)) },
        { "PointAlone", document (point ("time=\"0\" depth=\".\"") + point (1, 0)) },

        // Hostile files: each of these crashes, hangs or overreads a naive reader.
        { "RecursiveEntity", "<!DOCTYPE LumoVellCurve [<!ENTITY x \"&&x;\">]><LumoVellCurve>&x;</LumoVellCurve>" },
        { "DeepNesting", nested (20000) },
        { "InstructionBeforeText", document (point (0, 1) + "<?note?>x" + point (1, 0)) },
        { "EndsInsideCharacterReference", "<LumoVellCurve>&#x41" },
        { "EndsInsideAttributeReference", "<LumoVellCurve><Point time=\"&#x4" },
        { "OnlyAByteOrderMark", "\xEF\xBB\xBF" },
        { "OnlyAWideByteOrderMark", "\xFF\xFE" },
    };
}

INSTANTIATE_TEST_SUITE_P (CurveFile, CurveFileRefuses, ::testing::ValuesIn (refusedDocuments()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (CurveFile, SizeLimitIncludes65536Bytes)
{
    // The padding sits in a comment ahead of the last point, so the document
    // only holds together when the file is read to its end.
    const auto withPadding = [] (size_t total)
    {
        const auto head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<LumoVellCurve rounded=\"0\">" + point (0, 1) + "<!--";
        const auto tail = "-->" + point (1, 0) + "</LumoVellCurve>";
        // total must be at least the length of head and tail together, or the unsigned subtraction
        // wraps round to a huge padding.
        return head + std::string (total - head.size() - tail.size(), ' ') + tail;
    };

    EnvelopeCurve loaded;

    store (withPadding (65536));
    ASSERT_EQ (file().getSize(), 65536);
    EXPECT_TRUE (read (loaded));
    EXPECT_EQ (loaded.pointCount, 2);

    // One more space in the comment is the only difference, so the refusal can come only from the
    // size.
    store (withPadding (65537));
    ASSERT_EQ (file().getSize(), 65537);
    EXPECT_FALSE (read (loaded));
}

TEST_F (CurveFile, OnlyReadsAFileThatExists)
{
    EnvelopeCurve result;
    ASSERT_FALSE (file().exists());
    EXPECT_FALSE (read (result));

    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    result = bystander();
    // Calls the reader directly, because read always goes to the fixture's own file; the check for
    // an untouched curve is therefore repeated by hand.
    EXPECT_FALSE (readCurveFile (folder.getFile(), result));
    EXPECT_TRUE (identical (result, bystander()));
    folder.getFile().deleteRecursively();
}
} // namespace
} // namespace Quillon
