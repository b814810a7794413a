#pragma once

#include <cmath>

namespace Quillon
{
// How a kick and a bass stretch sit together, from the sums over it. The
// scope's verdict and the render report judge an alignment by these, so what
// the editor calls reinforcing is what the report measures as louder.
struct KickBassSums
{
    double kk = 0.0, kb = 0.0, bb = 0.0;
    double summed = 0.0; // energy of kick + bass, summed sample by sample

    void add (double k, double b) noexcept
    {
        kk += k * k;
        kb += k * b;
        bb += b * b;
        summed += (k + b) * (k + b);
    }

    // 2 kb / (kk + bb): 1 where the bass is the kick itself, -1 where it
    // cancels it, 0 where they are unrelated or either is silent.
    double agreement() const noexcept { return kk + bb > 0.0 ? 2.0 * kb / (kk + bb) : 0.0; }

    // The normalised correlation, 0 where either is silent.
    double correlation() const noexcept { return kk > 0.0 && bb > 0.0 ? kb / std::sqrt (kk * bb) : 0.0; }
};
} // namespace Quillon
