#pragma once

// The oscilloscope's tick: Editor::updateScope (ScopeView.cpp) reads the
// capture into the editor's scope members; Editor::paintScope
// (ScopePainter.cpp) draws them. The steps that carry a rule of their own are
// free functions here so they can be checked on their own.

#include "core/CaptureTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace Quillon
{
// The time axis of the scope for the current zoom, shared by the tick and the painter.
struct ScopeAxis
{
    double spanMs = 600.0;     // visible time span
    double windowFrames = 0.0; // the span in capture frames
    double axisStart = 0.0;    // ms at the left edge: 0 in Kick Sync, -span in Scroll
};

ScopeAxis scopeAxis (const ScopeSettings& settings, float captureRate) noexcept;

// One step of the Scroll view's right edge. The edge glides at the capture
// rate and leans gently towards the newest audio, so host blocks arriving in
// bursts do not make the picture jitter; it never runs backwards, and it
// snaps when the capture jumped or restarted.
double advanceScrollEdge (double edge, uint64_t writePos, uint64_t previousWritePos,
                          double captureRate, double dtSeconds) noexcept;

// An auto-gain peak follower: jumps up quickly, sinks slowly, and holds its
// gain over silence instead of blowing the noise floor up to full height.
void followPeak (float& follower, float floor, float measuredPeak, double dtSeconds) noexcept;

// formatFrequencyNote, defined in ScopeView.cpp, is declared in Editor.h: the
// Bass Note knob shares it.
} // namespace Quillon
