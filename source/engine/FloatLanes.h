#pragma once

#include <cstdint>
#include <cmath>
#include <cstring>

// Four floats side by side, for the few engine loops whose lanes all do the
// same arithmetic (both channels of both filter sets, the six readout
// smoothers). Every operation is the single-precision operation the scalar
// code would do, lane by lane, with the same operands in the same order, so a
// loop gives the same bits either way. On x86-64 the lanes are SSE2 registers,
// where the scalar code uses the same unit; anywhere else they are four plain
// floats.

#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)
 #define QUILLON_SSE2_LANES 1
 #include <emmintrin.h>
#else
 #define QUILLON_SSE2_LANES 0
#endif

namespace Quillon
{
#if QUILLON_SSE2_LANES

struct Lanes4
{
    __m128 v;
};

inline Lanes4 lanes (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
inline Lanes4 splat (float a) noexcept { return { _mm_set1_ps (a) }; }
inline Lanes4 loadLanes (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void storeLanes (float* p, Lanes4 x) noexcept { _mm_storeu_ps (p, x.v); }
inline float lane0 (Lanes4 x) noexcept { return _mm_cvtss_f32 (x.v); }
inline float lane1 (Lanes4 x) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (1, 1, 1, 1))); }
inline float lane2 (Lanes4 x) noexcept { return _mm_cvtss_f32 (_mm_movehl_ps (x.v, x.v)); }
inline float lane3 (Lanes4 x) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (3, 3, 3, 3))); }

inline Lanes4 operator+ (Lanes4 a, Lanes4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Lanes4 operator- (Lanes4 a, Lanes4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Lanes4 operator* (Lanes4 a, Lanes4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Lanes4 operator/ (Lanes4 a, Lanes4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

// std::min (a, b) and std::max (a, b) on each lane: (b < a) ? b : a and (a < b) ? b : a.
inline Lanes4 minOf (Lanes4 a, Lanes4 b) noexcept { return { _mm_min_ps (b.v, a.v) }; }
inline Lanes4 maxOf (Lanes4 a, Lanes4 b) noexcept { return { _mm_max_ps (b.v, a.v) }; }

// Each lane's magnitude: its sign bit cleared.
inline Lanes4 magnitudeOf (Lanes4 x) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), x.v) }; }

// A lane mask: all ones where the comparison holds (never for NaN).
inline Lanes4 greater (Lanes4 a, Lanes4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline Lanes4 less (Lanes4 a, Lanes4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
inline Lanes4 equal (Lanes4 a, Lanes4 b) noexcept { return { _mm_cmpeq_ps (a.v, b.v) }; }
inline Lanes4 both (Lanes4 m, Lanes4 n) noexcept { return { _mm_and_ps (m.v, n.v) }; }
inline Lanes4 operator| (Lanes4 m, Lanes4 n) noexcept { return { _mm_or_ps (m.v, n.v) }; }

// The lanes of a mask that are set, one bit per lane.
inline int lanesSet (Lanes4 mask) noexcept { return _mm_movemask_ps (mask.v); }

// Where the mask is set `a`, elsewhere `b`.
inline Lanes4 select (Lanes4 mask, Lanes4 a, Lanes4 b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
}

// Lanes 2 and 3 moved down to lanes 0 and 1 (and kept in 2 and 3).
inline Lanes4 upperHalf (Lanes4 x) noexcept { return { _mm_movehl_ps (x.v, x.v) }; }

// (a0, b0, a1, b1).
inline Lanes4 interleaveLow (Lanes4 a, Lanes4 b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }

// (a0, a1, b0, b1).
inline Lanes4 lowHalves (Lanes4 a, Lanes4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }

// (p3, x0, x1, x2): x one lane later, with the last lane of the four before it.
inline Lanes4 oneLaneLater (Lanes4 p, Lanes4 x) noexcept
{
    const __m128 edge = _mm_shuffle_ps (p.v, x.v, _MM_SHUFFLE (0, 0, 3, 3)); // (p3, p3, x0, x0)
    return { _mm_shuffle_ps (edge, x.v, _MM_SHUFFLE (2, 1, 2, 0)) };
}

// Four lanes of four rows made into four rows of four lanes.
inline void transpose (Lanes4& a, Lanes4& b, Lanes4& c, Lanes4& d) noexcept
{
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
}

// Each lane's whole part towards zero, as (int) x gives it, into `whole`, and
// x - (float) whole returned. For lanes that fit an int.
inline Lanes4 splitWhole (Lanes4 x, int whole[4]) noexcept
{
    const __m128i w = _mm_cvttps_epi32 (x.v);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (whole), w);
    return { _mm_sub_ps (x.v, _mm_cvtepi32_ps (w)) };
}

// Lanes whose exponent is all ones (infinity or NaN), one bit per lane.
inline int nonFiniteLanes (Lanes4 x) noexcept
{
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    const __m128i bits = _mm_and_si128 (_mm_castps_si128 (x.v), exponent);
    return _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (bits, exponent)));
}

#else

struct Lanes4
{
    float v[4];
};

inline Lanes4 lanes (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline Lanes4 splat (float a) noexcept { return { { a, a, a, a } }; }
inline Lanes4 loadLanes (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline void storeLanes (float* p, Lanes4 x) noexcept
{
    for (int k = 0; k < 4; ++k)
        p[k] = x.v[k];
}
inline float lane0 (Lanes4 x) noexcept { return x.v[0]; }
inline float lane1 (Lanes4 x) noexcept { return x.v[1]; }
inline float lane2 (Lanes4 x) noexcept { return x.v[2]; }
inline float lane3 (Lanes4 x) noexcept { return x.v[3]; }

template <typename Op>
inline Lanes4 eachLane (Lanes4 a, Lanes4 b, Op op) noexcept
{
    Lanes4 r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = op (a.v[k], b.v[k]);
    return r;
}

inline Lanes4 operator+ (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return x + y; }); }
inline Lanes4 operator- (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return x - y; }); }
inline Lanes4 operator* (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return x * y; }); }
inline Lanes4 operator/ (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return x / y; }); }
inline Lanes4 minOf (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return (y < x) ? y : x; }); }
inline Lanes4 maxOf (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return (x < y) ? y : x; }); }
inline Lanes4 magnitudeOf (Lanes4 x) noexcept { return eachLane (x, x, [] (float a, float) { return std::fabs (a); }); }

inline float maskOf (bool holds) noexcept
{
    const std::uint32_t bits = holds ? 0xffffffffu : 0u;
    float m;
    std::memcpy (&m, &bits, sizeof m);
    return m;
}

inline bool isMask (float m) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &m, sizeof bits);
    return bits != 0;
}

inline Lanes4 greater (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return maskOf (x > y); }); }
inline Lanes4 less (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return maskOf (x < y); }); }
inline Lanes4 equal (Lanes4 a, Lanes4 b) noexcept { return eachLane (a, b, [] (float x, float y) { return maskOf (x == y); }); }
inline Lanes4 both (Lanes4 m, Lanes4 n) noexcept { return eachLane (m, n, [] (float x, float y) { return maskOf (isMask (x) && isMask (y)); }); }
inline Lanes4 operator| (Lanes4 m, Lanes4 n) noexcept { return eachLane (m, n, [] (float x, float y) { return maskOf (isMask (x) || isMask (y)); }); }

inline int lanesSet (Lanes4 mask) noexcept
{
    int set = 0;
    for (int k = 0; k < 4; ++k)
        if (isMask (mask.v[k]))
            set |= 1 << k;
    return set;
}

inline Lanes4 select (Lanes4 mask, Lanes4 a, Lanes4 b) noexcept
{
    Lanes4 r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = isMask (mask.v[k]) ? a.v[k] : b.v[k];
    return r;
}

inline Lanes4 upperHalf (Lanes4 x) noexcept { return { { x.v[2], x.v[3], x.v[2], x.v[3] } }; }
inline Lanes4 interleaveLow (Lanes4 a, Lanes4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
inline Lanes4 lowHalves (Lanes4 a, Lanes4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
inline Lanes4 oneLaneLater (Lanes4 p, Lanes4 x) noexcept { return { { p.v[3], x.v[0], x.v[1], x.v[2] } }; }

inline void transpose (Lanes4& a, Lanes4& b, Lanes4& c, Lanes4& d) noexcept
{
    Lanes4* rows[4] = { &a, &b, &c, &d };
    float m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            m[r][k] = rows[r]->v[k];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            rows[r]->v[k] = m[k][r];
}

inline Lanes4 splitWhole (Lanes4 x, int whole[4]) noexcept
{
    Lanes4 fraction;
    for (int k = 0; k < 4; ++k)
    {
        whole[k] = (int) x.v[k];
        fraction.v[k] = x.v[k] - (float) whole[k];
    }
    return fraction;
}

inline int nonFiniteLanes (Lanes4 x) noexcept
{
    int lanesSet = 0;
    for (int k = 0; k < 4; ++k)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x.v[k], sizeof bits);
        if ((bits & 0x7f800000u) == 0x7f800000u)
            lanesSet |= 1 << k;
    }
    return lanesSet;
}

#endif

// lerp() from DspMath.h for a blend strictly between 0 and 1, on each lane.
inline Lanes4 lerpInside (Lanes4 a, Lanes4 b, Lanes4 t) noexcept
{
    const Lanes4 x = a + t * (b - a);
    return select (greater (b, a), minOf (x, b), maxOf (x, b));
}

// lerp() from DspMath.h on each lane, for blends that hold while the masks are
// reused: 0 gives a, 1 gives b, strictly between the clamped interpolation,
// anything else the plain one.
struct LaneBlend
{
    Lanes4 t, atFirst, atSecond, inside;
    bool allInside; // mostly every blend lies strictly between 0 and 1

    explicit LaneBlend (Lanes4 blend) noexcept
        : t (blend),
          atFirst (equal (blend, splat (0.0f))),
          atSecond (equal (blend, splat (1.0f))),
          inside (both (greater (blend, splat (0.0f)), less (blend, splat (1.0f)))),
          allInside (lanesSet (inside) == 15)
    {
    }

    Lanes4 operator() (Lanes4 a, Lanes4 b) const noexcept
    {
        if (allInside)
            return lerpInside (a, b, t);

        const Lanes4 x = a + t * (b - a);
        const Lanes4 clamped = select (greater (b, a), minOf (x, b), maxOf (x, b));
        return select (atFirst, a, select (atSecond, b, select (inside, clamped, x)));
    }
};
} // namespace Quillon
