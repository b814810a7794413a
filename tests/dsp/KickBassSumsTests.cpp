#include "analysis/KickBassSums.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillon;

// The scope's verdict and the render report read one set of sums: a bass that
// is the kick reads +1 and louder together, its inverse -1 and silence, one a
// quarter cycle off reads unrelated, and a silent bass reads nothing at all.
TEST (KickBassSums, ReadReinforcementCancellationAndSilence)
{
    constexpr double pi = 3.14159265358979323846;
    struct Case
    {
        const char* name;
        double gain, phase; // of the bass against the kick's tone
        double agreement, correlation, summedOverKick;
    };
    const Case cases[] = {
        { "the kick itself", 1.0, 0.0, 1.0, 1.0, 4.0 },
        { "inverted", 1.0, pi, -1.0, -1.0, 0.0 },
        { "a quarter cycle off", 1.0, pi / 2, 0.0, 0.0, 2.0 },
        { "half as loud, in phase", 0.5, 0.0, 0.8, 1.0, 2.25 },
        { "silent", 0.0, 0.0, 0.0, 0.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        KickBassSums sums;
        const int n = 4000; // whole cycles of a 50 Hz tone at 4 kHz
        for (int i = 0; i < n; ++i)
        {
            const double t = 2.0 * pi * 50.0 * i / 4000.0;
            sums.add (std::sin (t), c.gain * std::sin (t + c.phase));
        }

        EXPECT_NEAR (sums.agreement(), c.agreement, 1e-9) << c.name;
        EXPECT_NEAR (sums.correlation(), c.correlation, 1e-9) << c.name;
        EXPECT_NEAR (sums.summed / sums.kk, c.summedOverKick, 1e-9) << c.name;
    }
}
