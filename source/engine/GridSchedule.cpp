#include "GridSchedule.h"

#include <cmath>

namespace Quillon
{
namespace
{
// A host tempo outside this is no tempo at all (a bad host, a corrupt
// project); between them every step is at least a few samples long.
constexpr double slowestBpm = 1.0;
constexpr double fastestBpm = 1000.0;
} // namespace

double GridSchedule::stepQuarters (int rate) noexcept
{
    static constexpr double steps[] = { 2.0, 1.0, 0.5, 0.25 };
    return steps[rate < 0 ? 0 : (rate > 3 ? 3 : rate)];
}

double GridSchedule::offsetQuarters (int noteOffset) noexcept
{
    static constexpr double offsets[] = { 0.0, 0.5, 1.0, 2.0 };
    return offsets[noteOffset < 0 ? 0 : (noteOffset > 3 ? 3 : noteOffset)];
}

bool GridSchedule::usableTempo (const HostTransport& t) noexcept
{
    return t.hasTempo && std::isfinite (t.bpm) && t.bpm >= slowestBpm && t.bpm <= fastestBpm
        && std::isfinite (t.ppqPosition) && std::abs (t.ppqPosition) < 1.0e9;
}

GridStatus GridSchedule::statusOf (const HostTransport& t) noexcept
{
    if (! usableTempo (t))
        return GridStatus::noTempo;
    return t.playing ? GridStatus::running : GridStatus::stopped;
}

double GridSchedule::stepMs (const HostTransport& t, int rate) noexcept
{
    return usableTempo (t) ? stepQuarters (rate) * 60000.0 / t.bpm : 0.0;
}

void GridSchedule::prepare (double newSampleRate, int latencySamples) noexcept
{
    sampleRate = newSampleRate;
    latency = latencySamples;
    now = 0;
    pendingCount = 0;
    stepFired = false;
}

int GridSchedule::plan (const HostTransport& t, const GridPlacement& place, int numSamples, int* starts) noexcept
{
    int count = 0;
    const uint64_t end = now + (uint64_t) numSamples;

    // Starts planned by earlier blocks come first: they were made from input
    // that came earlier.
    int taken = 0;
    while (taken < pendingCount && pending[(size_t) taken] < end)
        starts[count++] = (int) (pending[(size_t) taken++] - now);
    for (int i = taken; i < pendingCount; ++i)
        pending[(size_t) (i - taken)] = pending[(size_t) i];
    pendingCount -= taken;

    if (t.playing && usableTempo (t))
    {
        const double samplesPerQuarter = sampleRate * 60.0 / t.bpm;
        const double step = stepQuarters (place.rate);
        const double first = offsetQuarters (place.noteOffset) + (double) place.fineOffsetMs * 0.001 * t.bpm / 60.0;

        // Step k lies at first + k * step quarter notes; it belongs to the input
        // sample nearest to it. The first step that can land in this block:
        auto sampleOf = [&] (int64_t k) { return std::floor (((double) k * step + first - t.ppqPosition) * samplesPerQuarter + 0.5); };
        int64_t k = (int64_t) std::ceil ((t.ppqPosition - first - 0.5 / samplesPerQuarter) / step) - 1;

        for (;; ++k)
        {
            const double at = sampleOf (k);
            if (at >= (double) numSamples)
                break;
            if (at < 0.0)
                continue;

            // A step that the host's rounding puts at the end of one block and
            // the start of the next starts the envelope once.
            if (stepFired && k == lastStep)
                continue;
            stepFired = true;
            lastStep = k;

            const uint64_t due = now + (uint64_t) at + (uint64_t) latency;
            if (due < end)
                starts[count++] = (int) (due - now);
            else if (pendingCount < maxPending)
                pending[(size_t) pendingCount++] = due;
        }
    }
    else
    {
        // Stopped: playing again from the same place plays its steps again.
        stepFired = false;
    }

    now = end;
    return count;
}
} // namespace Quillon
