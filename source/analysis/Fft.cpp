#include "analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quillon
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

std::vector<std::complex<double>> unitTurns (int count, int size)
{
    // Turn k = 16 q + r is the product of two exactly computed ones, at the
    // cost of about count / 16 sin/cos pairs.
    constexpr int fine = 16;
    const double step = -2.0 * pi / (double) size;

    std::complex<double> fineTurns[fine];
    for (int r = 0; r < fine; ++r)
        fineTurns[r] = std::polar (1.0, step * r);

    std::vector<std::complex<double>> turns ((size_t) std::max (count, 0));
    for (int q = 0; q * fine < count; ++q)
    {
        const std::complex<double> coarse = std::polar (1.0, step * (q * fine));
        for (int r = 0; r < fine && q * fine + r < count; ++r)
        {
            const std::complex<double> f = fineTurns[r];
            turns[(size_t) (q * fine + r)] = { coarse.real() * f.real() - coarse.imag() * f.imag(),
                                               coarse.real() * f.imag() + coarse.imag() * f.real() };
        }
    }
    return turns;
}

Fft::Fft (int newSize)
    : size (nextPowerOfTwo (newSize)),
      twiddles (unitTurns (size / 2, size))
{
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;
    bitReversed.assign ((size_t) size, 0);
    for (int i = 1; i < size; ++i)
        bitReversed[(size_t) i] = (bitReversed[(size_t) (i >> 1)] >> 1) | ((i & 1) << (bits - 1));
}

void Fft::transform (std::complex<double>* data, int sign) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const int r = bitReversed[(size_t) i];
        if (r > i)
            std::swap (data[i], data[r]);
    }

    // Worked on interleaved real and imaginary parts (std::complex is laid out
    // so), because std::complex multiplication carries NaN bookkeeping that
    // would triple the cost here.
    double* x = reinterpret_cast<double*> (data);
    const double* turns = reinterpret_cast<const double*> (twiddles.data());
    const double conj = sign > 0 ? -1.0 : 1.0;

    // The first stage needs no multiplications.
    for (int i = 0; i + 1 < size; i += 2)
    {
        double* top = x + 2 * i;
        double* bottom = top + 2;
        const double tr = top[0], ti = top[1], br = bottom[0], bi = bottom[1];
        top[0] = tr + br;
        top[1] = ti + bi;
        bottom[0] = tr - br;
        bottom[1] = ti - bi;
    }

    for (int len = 4; len <= size; len <<= 1)
    {
        const int halfLen = len / 2;
        const int stride = size / len;
        for (int start = 0; start < size; start += len)
        {
            double* top = x + 2 * start;
            double* bottom = top + 2 * halfLen;
            for (int j = 0; j < halfLen; ++j)
            {
                const double wr = turns[2 * j * stride];
                const double wi = turns[2 * j * stride + 1] * conj;
                const double xr = bottom[2 * j], xi = bottom[2 * j + 1];
                const double br = xr * wr - xi * wi;
                const double bi = xr * wi + xi * wr;
                const double tr = top[2 * j], ti = top[2 * j + 1];
                top[2 * j] = tr + br;
                top[2 * j + 1] = ti + bi;
                bottom[2 * j] = tr - br;
                bottom[2 * j + 1] = ti - bi;
            }
        }
    }
}

std::vector<double> analyticQuadrature (const std::vector<double>& x)
{
    // x is real, so both transforms are done as half-length complex FFTs of
    // its even and odd samples.
    const int n = (int) x.size();
    if (n == 0)
        return {};
    const int size = nextPowerOfTwo (2 * n);
    const int half = size / 2;
    const Fft fft (half);
    const auto turns = unitTurns (half, size);

    std::vector<std::complex<double>> c ((size_t) half);
    for (int m = 0; m < half; ++m)
    {
        const double even = 2 * m < n ? x[(size_t) (2 * m)] : 0.0;
        const double odd = 2 * m + 1 < n ? x[(size_t) (2 * m + 1)] : 0.0;
        c[(size_t) m] = { even, odd };
    }
    fft.transform (c.data(), -1);

    // X[k] = E[k] + W^k O[k] for k = 0 .. half, with E, O the spectra of the
    // even and odd samples and W = exp(-2 pi i / size); then the quadrature
    // spectrum Y[k] = -i X[k] for 0 < k < half, Y[0] = Y[half] = 0.
    std::vector<std::complex<double>> y ((size_t) half + 1);
    for (int k = 1; k < half; ++k)
    {
        const std::complex<double> ck = c[(size_t) k];
        const std::complex<double> cm = std::conj (c[(size_t) (half - k)]);
        const std::complex<double> even = 0.5 * (ck + cm);
        const std::complex<double> odd = std::complex<double> (0.0, -0.5) * (ck - cm);
        const std::complex<double> xk = even + turns[(size_t) k] * odd;
        y[(size_t) k] = { xk.imag(), -xk.real() };
    }

    // Back through the same split: E'[k] = (Y[k] + conj Y[half - k]) / 2,
    // O'[k] = (Y[k] - conj Y[half - k]) W^-k / 2, and c' = E' + i O' holds the
    // even samples of the result in its real parts and the odd ones in its imaginary parts.
    for (int k = 0; k < half; ++k)
    {
        const std::complex<double> yk = y[(size_t) k];
        const std::complex<double> ym = std::conj (y[(size_t) (half - k)]);
        const std::complex<double> even = 0.5 * (yk + ym);
        const std::complex<double> odd = 0.5 * (yk - ym) * std::conj (turns[(size_t) k]);
        c[(size_t) k] = even + std::complex<double> (0.0, 1.0) * odd;
    }
    fft.transform (c.data(), +1);

    std::vector<double> quadrature ((size_t) n);
    const double scale = 1.0 / (double) half;
    for (int i = 0; i < n; ++i)
        quadrature[(size_t) i] = ((i & 1) == 0 ? c[(size_t) (i / 2)].real() : c[(size_t) (i / 2)].imag()) * scale;
    return quadrature;
}
} // namespace Quillon
