#pragma once

#include <complex>
#include <vector>

namespace Quillon
{
// The smallest power of two that is not below n (1 for n <= 1).
int nextPowerOfTwo (int n) noexcept;

// exp(-2 pi i k / size) for k = 0 .. count - 1, each within a few roundings.
std::vector<std::complex<double>> unitTurns (int count, int size);

// An iterative radix-2 FFT in double precision. One object serves one length
// (rounded up to a power of two); the twiddles are worked out once at
// construction so that repeated transforms of the same length cost only the
// butterflies. Off the audio thread only: the constructor allocates.
class Fft
{
public:
    explicit Fft (int size);

    int getSize() const noexcept { return size; }

    // In place and unscaled: X[k] = sum over n of x[n] * exp(sign * 2 pi i n k / size).
    // sign -1 is the forward transform, +1 the inverse (divide by size to undo a forward one).
    void transform (std::complex<double>* data, int sign) const noexcept;

private:
    int size = 1;
    std::vector<std::complex<double>> twiddles; // exp(-2 pi i k / size), k < size / 2
    std::vector<int> bitReversed;
};

// The imaginary part of the analytic signal z = x + i Hilbert(x) of a real
// signal (its real part is x itself): x zero-padded to the smallest power of
// two of at least twice its length, positive frequencies doubled, negative
// ones dropped, DC and Nyquist kept, and transformed back. Allocates.
std::vector<double> analyticQuadrature (const std::vector<double>& x);
} // namespace Quillon
