#pragma once

#include <cstdint>
#include <cstring>

// A float's bit pattern and back, for walking floats in order and comparing
// results bit for bit.
namespace Quillon::test
{
inline uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float floatOf (uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}
} // namespace Quillon::test
