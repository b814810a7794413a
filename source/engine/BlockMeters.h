#pragma once

#include <atomic>

namespace Quillon
{
// Why the host's tempo grid is or is not starting the envelope, for the editor.
enum class GridStatus : int
{
    kickTriggered = 0, // the kick starts the envelope; the grid is not in use
    running = 1,       // the grid starts it at the host's tempo
    stopped = 2,       // the host's transport is stopped
    noTempo = 3,       // the host gives no tempo or position
};

// What the block routine shows the editor, published with every block: the
// envelope's position, the largest gain reduction of the block, the kick
// meter, the span the envelope has in force and the grid's status. Only a Writer changes them, and only the block routine holds one.
class BlockMeters
{
public:
    const std::atomic<float>& envelopePosition() const noexcept { return envelope; }
    const std::atomic<float>& gainReductionDb() const noexcept { return gainReduction; }
    const std::atomic<float>& kickLevel() const noexcept { return kick; }
    float envelopeSpanMs() const noexcept { return span.load(); }
    GridStatus gridStatus() const noexcept { return (GridStatus) grid.load(); }

    class Writer
    {
    public:
        explicit Writer (BlockMeters& target) noexcept : meters (target) {}
        void setEnvelopePosition (float phase) noexcept { meters.envelope = phase; }
        void setKickLevel (float level) noexcept { meters.kick = level; }
        void setGainReductionDb (float db) noexcept { meters.gainReduction = db; }
        void setEnvelopeSpanMs (float ms) noexcept { meters.span = ms; }
        void setGridStatus (GridStatus status) noexcept { meters.grid = (int) status; }

    private:
        BlockMeters& meters;
    };

private:
    std::atomic<float> envelope { -1.0f };
    std::atomic<float> gainReduction { 0.0f };
    std::atomic<float> kick { 0.0f };
    std::atomic<float> span { 420.0f };
    std::atomic<int> grid { (int) GridStatus::kickTriggered };
};
} // namespace Quillon
