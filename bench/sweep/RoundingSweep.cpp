// Checks the engine's power of ten and logarithm on every float of the ranges
// the engine takes them over, one at a time and four at a time, against a long
// double pow and log10 rounded to float (the correctly rounded value), and
// counts how often the maths library's powf and log10f miss it. The unit tests
// take a sample of these floats; this takes them all (two billion, a minute or
// two on a few cores). Exits non-zero if any float is off.

#include "engine/LogTen.h"
#include "engine/PowerOfTen.h"

#include "FloatBits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Quillon;

namespace
{
struct Counts
{
    std::atomic<long> floats { 0 }, wrong { 0 }, lanesDiffer { 0 }, libraryWrong { 0 };
};

using test::bitsOf;
using test::floatOf;

// Every float whose bits run from `first` to `last`, split over the cores.
template <typename Check>
void sweep (uint32_t first, uint32_t last, Check check)
{
    constexpr uint32_t chunk = 1u << 16;
    std::atomic<uint64_t> next { first };
    std::vector<std::thread> workers;

    for (unsigned t = 0; t < std::max (1u, std::thread::hardware_concurrency()); ++t)
        workers.emplace_back ([&] {
            std::vector<float> xs;
            for (uint64_t from; (from = next.fetch_add (chunk)) <= last;)
            {
                xs.clear();
                for (uint64_t b = from; b < from + chunk && b <= last; ++b)
                    xs.push_back (floatOf ((uint32_t) b));
                while (xs.size() % 4 != 0)
                    xs.push_back (xs.back());
                check (xs);
            }
        });

    for (auto& w : workers)
        w.join();
}

template <typename Single, typename Four, typename Exact, typename Library>
void checkAll (const std::vector<float>& xs, Counts& counts, Single single, Four four, Exact exact, Library library)
{
    long wrong = 0, lanesDiffer = 0, libraryWrong = 0;

    for (size_t i = 0; i < xs.size(); i += 4)
    {
        const Lanes4 r = four (loadLanes (xs.data() + i));
        const float got[4] = { lane0 (r), lane1 (r), lane2 (r), lane3 (r) };

        for (size_t k = 0; k < 4; ++k)
        {
            const float x = xs[i + k], one = single (x), nearest = exact (x);
            wrong += bitsOf (one) != bitsOf (nearest);
            lanesDiffer += bitsOf (one) != bitsOf (got[k]);
            libraryWrong += bitsOf (library (x)) != bitsOf (nearest);
        }
    }

    counts.floats += (long) xs.size();
    counts.wrong += wrong;
    counts.lanesDiffer += lanesDiffer;
    counts.libraryWrong += libraryWrong;
}

bool report (const char* what, const Counts& c, const char* library)
{
    std::printf ("%-32s %ld floats: %ld not the nearest, %ld differ four at a time; %s misses %ld\n", what,
                 c.floats.load(), c.wrong.load(), c.lanesDiffer.load(), library, c.libraryWrong.load());
    return c.wrong == 0 && c.lanesDiffer == 0;
}
} // namespace

int main()
{
    Counts power, log;

    // The gain path: 10^x for x from -1.6 to 1.6 (30 dB of depth is -1.5).
    auto checkPower = [&power] (const std::vector<float>& xs) {
        checkAll (xs, power, [] (float x) { return powerOfTen (x); }, [] (Lanes4 x) { return powerOfTen (x); },
                  [] (float x) { return (float) std::pow (10.0L, (long double) x); },
                  [] (float x) { return std::pow (10.0f, x); });
    };
    sweep (0, bitsOf (1.6f), checkPower);
    sweep (bitsOf (-0.0f), bitsOf (-1.6f), checkPower);

    // The ducking amount: log10 of levels from 1e-9 to 64.
    sweep (bitsOf (1.0e-9f), bitsOf (64.0f), [&log] (const std::vector<float>& xs) {
        checkAll (xs, log, [] (float x) { return logTen (x); }, [] (Lanes4 x) { return logTen (x); },
                  [] (float x) { return (float) std::log10 ((long double) x); },
                  [] (float x) { return std::log10 (x); });
    });

    const bool powerRight = report ("10^x, x from -1.6 to 1.6", power, "powf");
    const bool logRight = report ("log10 x, x from 1e-9 to 64", log, "log10f");
    return powerRight && logRight ? 0 : 1;
}
