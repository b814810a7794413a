#pragma once

#include <atomic>

namespace Quillon
{
// The host parameters as the audio and analysis threads read them: the raw
// values the plug-in shell owns, and its lookahead latch (on from the moment
// follow is switched on until the host's lookahead catches up). Nothing here
// writes a parameter.
struct ParameterReadings
{
    const std::atomic<float>* shift = nullptr;
    const std::atomic<float>* frequency = nullptr;
    const std::atomic<float>* depth = nullptr;
    const std::atomic<float>* threshold = nullptr;
    const std::atomic<float>* attack = nullptr;
    const std::atomic<float>* release = nullptr;
    const std::atomic<float>* invert = nullptr;
    const std::atomic<float>* rotation = nullptr;
    const std::atomic<float>* follow = nullptr;
    const std::atomic<float>* mix = nullptr;
    const std::atomic<float>* followMode = nullptr;
    const std::atomic<float>* lookahead = nullptr;
    const std::atomic<bool>* lookaheadLatch = nullptr;
    const std::atomic<float>* lowBand = nullptr;
    const std::atomic<float>* rate = nullptr;
    const std::atomic<float>* timing = nullptr;
    const std::atomic<float>* length = nullptr;
    const std::atomic<float>* gridOffset = nullptr;
    const std::atomic<float>* trigger = nullptr;

    bool followOn() const noexcept { return follow->load() >= 0.5f; }
    bool inverted() const noexcept { return invert->load() >= 0.5f; }
    int mode() const noexcept { return (int) followMode->load(); }
    bool lookaheadOn() const noexcept { return lookaheadLatch->load() || lookahead->load() >= 0.5f; }
    bool lowBandOn() const noexcept { return lowBand->load() >= 0.5f; }
    bool gridTriggered() const noexcept { return (int) trigger->load() == 1; }
};
} // namespace Quillon
