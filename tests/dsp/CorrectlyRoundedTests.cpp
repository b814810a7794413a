// The gain path's power of ten and the ducking amount's logarithm: the float
// nearest the exact value, and the same bits whether taken one at a time or
// four at a time.

#include "engine/LogTen.h"
#include "engine/PowerOfTen.h"

#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Quillon
{
namespace
{
// A long double's pow and log10 are good to far more bits than a float
// holds, so their values rounded to float are the correctly rounded ones.
float nearestToExact (float x)
{
    return (float) std::pow (10.0L, (long double) x);
}

float nearestLogTen (float x)
{
    return (float) std::log10 ((long double) x);
}

using test::bitsOf;
using test::floatOf;

// How many of the four lanes differ in any bit from `single` of their input.
template <typename Single>
int differingLanes (Lanes4 four, const float* inputs, Single single)
{
    const float got[4] = { lane0 (four), lane1 (four), lane2 (four), lane3 (four) };
    int differ = 0;
    for (int k = 0; k < 4; ++k)
        differ += bitsOf (got[k]) != bitsOf (single (inputs[k]));
    return differ;
}

TEST (PowerOfTen, RoundsToTheNearestFloatAcrossTheGainRange)
{
    // Floats from 0 to ±1.6 by bit pattern, a step that walks through every
    // table entry and every binade (30 dB of depth is -1.5).
    std::vector<float> xs;
    for (uint32_t sign : { 0u, 0x80000000u })
        for (uint32_t b = 0; floatOf (b) <= 1.6f; b += 2039)
            xs.push_back (floatOf (b | sign));

    int wrong = 0;
    for (float x : xs)
        if (bitsOf (powerOfTen (x)) != bitsOf (nearestToExact (x)) && ++wrong <= 5)
            ADD_FAILURE() << "10^" << std::hexfloat << x << ": " << powerOfTen (x) << ", nearest " << nearestToExact (x);
    EXPECT_EQ (wrong, 0) << "of " << xs.size();

    int differ = 0;
    for (size_t i = 0; i + 4 <= xs.size(); i += 4)
        differ += differingLanes (powerOfTen (loadLanes (xs.data() + i)), xs.data() + i, [] (float x) { return powerOfTen (x); });
    EXPECT_EQ (differ, 0);
}

TEST (PowerOfTen, EdgesOfTheFloatRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float x, expected;
    };
    const Case cases[] = {
        { 0.0f, 1.0f },     { -0.0f, 1.0f },    { 1.0f, 10.0f },   { 2.0f, 100.0f },
        { -1.0f, 0.1f },    { 7.0f, 1.0e7f },   { 38.0f, 1.0e38f }, { 38.6f, inf },
        { 60.0f, inf },     { inf, inf },       { -45.0f, nearestToExact (-45.0f) },
        { -40.0f, nearestToExact (-40.0f) },    { -46.0f, 0.0f },  { -inf, 0.0f },
        { -37.5f, nearestToExact (-37.5f) },    { 12.345f, nearestToExact (12.345f) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bitsOf (powerOfTen (c.x)), bitsOf (c.expected)) << "10^" << c.x;

    // The same cases four at a time, and not a number stays one, beside numbers.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values;
    for (const auto& c : cases)
        values.push_back (c.x);
    values.insert (values.end(), { 0.5f, nan, -0.25f, 1.0f });
    for (size_t i = 0; i + 4 <= values.size(); i += 4)
        EXPECT_EQ (differingLanes (powerOfTen (loadLanes (values.data() + i)), values.data() + i,
                                   [] (float x) { return powerOfTen (x); }),
                   0);
    EXPECT_TRUE (std::isnan (powerOfTen (nan)));
    EXPECT_TRUE (std::isnan (lane1 (powerOfTen (loadLanes (values.data() + values.size() - 4)))));
}

TEST (LogTen, RoundsToTheNearestFloatOverTheLevelsTheAmountIsTakenOf)
{
    // From 1e-9 to 64 by bit pattern, past the ends of what a threshold from
    // -60 to 0 dB and 12 dB above it can ask for, through 1 from both sides.
    std::vector<float> xs;
    for (uint32_t b = bitsOf (1.0e-9f); floatOf (b) <= 64.0f; b += 257)
        xs.push_back (floatOf (b));
    for (float x : { 1.0f, std::nextafter (1.0f, 0.0f), std::nextafter (1.0f, 2.0f), 0.1f, 10.0f, 2.0f, 0.5f })
        xs.push_back (x);

    int wrong = 0;
    for (float x : xs)
        if (bitsOf (logTen (x)) != bitsOf (nearestLogTen (x)) && ++wrong <= 5)
            ADD_FAILURE() << "log10 " << std::hexfloat << x << ": " << logTen (x) << ", nearest " << nearestLogTen (x);
    EXPECT_EQ (wrong, 0) << "of " << xs.size();
    EXPECT_EQ (logTen (1.0f), 0.0f);
    EXPECT_EQ (logTen (1000.0f), 3.0f);

    int differ = 0;
    for (size_t i = 0; i + 4 <= xs.size(); i += 4)
        differ += differingLanes (logTen (loadLanes (xs.data() + i)), xs.data() + i, [] (float x) { return logTen (x); });
    EXPECT_EQ (differ, 0);
}
} // namespace
} // namespace Quillon
