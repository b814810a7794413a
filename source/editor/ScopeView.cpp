/*
 * Turns the live capture into what the scope shows. On each call Editor::updateScope refreshes the
 * capture status, moves the scroll edge, places the view at that edge or at a detected kick,
 * copies the frames around it and updates two auto-gain peaks. The free functions do the
 * arithmetic without touching editor state. The old write position has to be read before the
 * status is replaced, because a restart shows as a position that went backwards.
 */
#include "ScopeView.h"

#include "Editor.h"

#include "shell/Processor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace Quillon
{
namespace
{
// Capture positions are unsigned; the view may start before the first frame.
uint64_t toPosition (double p) noexcept
{
    // The comparison is false for NaN too, so NaN and negative positions become 0 instead of
    // reaching a cast with no defined result.
    return p > 0.0 ? (uint64_t) p : 0;
}
} // namespace

//==============================================================================
ScopeAxis scopeAxis (const ScopeSettings& settings, float captureRate) noexcept
{
    ScopeAxis axis;
    // timeZoom must be above 0. Zoom 2 at 48000 Hz gives 300 ms and 14400 frames.
    axis.spanMs = 600.0 / (double) settings.timeZoom;
    axis.windowFrames = axis.spanMs * (double) captureRate / 1000.0;
    axis.axisStart = settings.kickSync ? 0.0 : -axis.spanMs;
    return axis;
}

double advanceScrollEdge (double edge, uint64_t writePos, uint64_t previousWritePos,
                          double r, double dt) noexcept
{
    const double newest = (double) writePos;
    const double target = std::max (newest - 0.055 * r, 0.0);

    // Written as a negation so that a NaN edge snaps as well as a negative one.
    if (! (edge >= 0.0) || writePos < previousWritePos || std::abs (target - edge) > 0.24 * r)
        return target;

    const double advance = r * dt;
    const double predicted = edge + advance;
    // At 48000 Hz and a 1/60 s step the advance is 800 frames and the correction stays within 440,
    // so the edge moves 360 to 1240 frames before the upper limit. A target 1000 frames beyond the
    // prediction adds 200.
    const double correction = juce::jlimit (-0.55 * advance, 0.55 * advance, (target - predicted) * 0.2);
    const double candidate = predicted + correction;
    // Very early in a capture the target sits at 0 and the 15 ms distance to the newest frame is
    // the tighter limit; later it is the target plus 16 ms. The outer max holds an edge already
    // past the limit.
    const double upper = std::max (std::min (newest - 0.015 * r, target + 0.016 * r), edge);

    return candidate > upper ? upper : std::max (candidate, edge);
}

void followPeak (float& follower, float floor, float measured, double dt) noexcept
{
    if (measured < floor)
    {
        follower = std::max (follower, floor);
        return;
    }

    if (follower <= floor)
    {
        follower = std::max (measured, floor);
        return;
    }

    const double tau = measured > follower ? 0.12 : 0.4;
    // A 1/60 s step closes about 13% of the gap upwards and 4% downwards.
    const double k = 1.0 - std::exp (-dt / tau);
    follower = std::max ((float) (follower + (measured - follower) * k), floor);
}

//==============================================================================
void Editor::updateScope()
{
    const uint64_t previousWritePos = status.writePos;
    status = processorRef.getCaptureStatus();
    const auto settings = processorRef.getScopeSettings();

    const double now = clock();
    const double dt = juce::jlimit (0.0, 0.1, now - scopeLastTick);
    scopeLastTick = now;
    const double r = (double) status.captureRate;

    runPitchProbes();

    scopeScrollEdge = advanceScrollEdge (scopeScrollEdge, status.writePos, previousWritePos, r, dt);

    const auto axis = scopeAxis (settings, status.captureRate);
    const double W = axis.windowFrames;
    // Kick Sync always holds the whole measured kick window, even zoomed in.
    const double L = settings.kickSync ? std::max (0.152 * r, W) : W;
    const double pad = 0.018 * r;

    double precise = -1.0;
    scopeKickAnchor = settings.kickSync ? processorRef.findOnsetBefore (status, (uint64_t) std::ceil (L + pad), precise)
                                        : -1;

    if (settings.kickSync && scopeKickAnchor < 0)
    {
        // With no kick found the view is emptied, and the peaks keep their gain for the next one.
        scopeFrames.clear();
        return;
    }

    scopeViewStart = settings.kickSync ? precise : scopeScrollEdge - W;

    // 60 ms before the view feed the preview's all-pass and delay; 18 ms after
    // it let a late-shifted bass still reach the right edge.
    scopeFirstFrame = (int64_t) processorRef.copyCapture (status, toPosition (std::floor (scopeViewStart - 0.06 * r)),
                                                          toPosition (std::ceil (scopeViewStart + L + pad)), scopeFrames);

    // Auto gain over the frames actually in view.
    const int64_t count = (int64_t) scopeFrames.size();
    // scopeFirstFrame is the position of scopeFrames[0]. If nothing lies in view the loop is
    // skipped, the peaks stay 0 and followPeak holds the gain.
    const int64_t from = std::max (scopeFirstFrame, (int64_t) std::floor (scopeViewStart));
    const int64_t to = std::min ((int64_t) std::ceil (scopeViewStart + W), scopeFirstFrame + count);

    float kickPeak = 0.0f, bassPeak = 0.0f;
    for (int64_t p = from; p < to; ++p)
    {
        const auto& f = scopeFrames[(size_t) (p - scopeFirstFrame)];
        kickPeak = std::max (kickPeak, std::abs (f.kickAligned));
        // Measured on the dry bass, so shifting the aligned one does not change the gain.
        bassPeak = std::max (bassPeak, std::abs (f.bassDry));
    }

    followPeak (scopeKickPeak, 0.015f, kickPeak, dt);
    followPeak (scopeBassPeak, 0.004f, bassPeak, dt);
}

//==============================================================================
juce::String formatFrequencyNote (float hz, bool oneDecimal)
{
    // 50 Hz gives 31.35, rounds to note 31 and shows as G1. The 1 Hz minimum keeps log2 away from
    // zero and negative input.
    const double note = 12.0 * std::log2 (std::max ((double) hz, 1.0) / 440.0) + 69.0;
    const int noteNumber = (int) std::round (note);

    const juce::String frequency = oneDecimal ? juce::String (hz, 1) : juce::String ((int) std::lround (hz));
    return frequency + " Hz " + juce::String::charToString ((juce::juce_wchar) 0x00b7) + " "
         + juce::MidiMessage::getMidiNoteName (noteNumber, true, true, 4);
}
} // namespace Quillon
