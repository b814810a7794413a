#pragma once

#include <atomic>

namespace Quillon
{
// What the block routine shows the editor, published with every block: the
// envelope's position, the largest gain reduction of the block and the kick
// meter. Only a Writer changes them, and only the block routine holds one.
class BlockMeters
{
public:
    const std::atomic<float>& envelopePosition() const noexcept { return envelope; }
    const std::atomic<float>& gainReductionDb() const noexcept { return gainReduction; }
    const std::atomic<float>& kickLevel() const noexcept { return kick; }

    class Writer
    {
    public:
        explicit Writer (BlockMeters& target) noexcept : meters (target) {}
        void setEnvelopePosition (float phase) noexcept { meters.envelope = phase; }
        void setKickLevel (float level) noexcept { meters.kick = level; }
        void setGainReductionDb (float db) noexcept { meters.gainReduction = db; }

    private:
        BlockMeters& meters;
    };

private:
    std::atomic<float> envelope { -1.0f };
    std::atomic<float> gainReduction { 0.0f };
    std::atomic<float> kick { 0.0f };
};
} // namespace Quillon
