#pragma once

#include <array>
#include <cstdint>

namespace Quillon
{
struct CurvePoint
{
    float time = 0.0f;  // 0 = the trigger, 1 = the end of the envelope
    float depth = 0.0f; // fraction of the full ducking depth
    float bend = 0.0f;  // curvature of the segment that starts here
};

// The ducking envelope as a plain value. The engine only ever reads `shape`;
// the points are what the user edits. Always copied whole.
struct EnvelopeCurve
{
    static constexpr int shapeSize = 256;
    static constexpr int maxPoints = 32;

    std::array<float, shapeSize> shape {};
    std::array<CurvePoint, maxPoints> points {};
    int32_t pointCount = 0;
    bool rounded = false;
    bool active = false;
    bool onGrid = false;

    // Recompute the table from the points (no-op with fewer than two points).
    void rebuildShape() noexcept;

    // Replace the points by a polyline that follows the table within 0.035,
    // stopping at 32 points when the table is too busy for that. The table and
    // `rounded` stay as they are; rebuildShape() afterwards plays the points.
    void fitPoints() noexcept;

    // True when any table value is above 0.
    bool hasAnyShape() const noexcept;

    // The invariants every producer keeps: 2..32 points, first time exactly 0,
    // strictly increasing, last time exactly 1, depths 0..1, bends -1..1.
    bool pointsAreValid() const noexcept;

    // Sets the default three-point duck: full at the trigger, gone at 0.61.
    // Rebuilds the shape too, so the result is ready to play.
    void setDefaultPoints() noexcept;
};

struct CurvePreset
{
    const char* name;
    bool rounded;
    int pointCount;
    float times[8];
    float depths[8];
};

// The ten factory presets, in menu order.
const std::array<CurvePreset, 10>& curvePresets() noexcept;

// A curve (inactive, shape rebuilt) holding the points of preset `index` (0-based).
EnvelopeCurve makePresetCurve (int index) noexcept;
} // namespace Quillon
