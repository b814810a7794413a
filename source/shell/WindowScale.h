#pragma once

// How large the editor's window is drawn: a share of its design size
// (1148 x 965), the same picture at every size. The project keeps it, so the
// window opens as large as the user left it.

#include <cmath>

namespace Quillon::WindowScale
{
constexpr double smallest = 0.6;
constexpr double largest = 2.0;
constexpr double standard = 1.0;

// A scale the window can take, or 100 %: a project file is untrusted, and a
// window too small to read or larger than any screen is no way to open it.
inline double orStandard (double scale) noexcept
{
    return std::isfinite (scale) && scale >= smallest && scale <= largest ? scale : standard;
}
} // namespace Quillon::WindowScale
