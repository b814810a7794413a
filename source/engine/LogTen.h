/*
 * Computes decimal logarithms one at a time or four at once, mostly by integer work on the float's
 * bit pattern. Subtracting a fixed start pattern leaves a number whose upper nine bits are the
 * power of two and whose next seven choose a table entry; taking the power back out of the pattern
 * leaves the reduced value. A short polynomial then corrects the table's logarithm, and one final
 * conversion rounds the double sum to float. The SSE2 path does the integer steps on four lanes
 * and the double steps on two pairs, while other builds call the single version per lane. Both
 * paths share the table and constants, so a change to the arithmetic of one has to be made in the
 * other.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "FloatLanes.h"

// log10(x) in single precision, correctly rounded, for positive normal floats.
// The ducking amount takes one for every sample the kick's level spends in the
// 12 dB above the threshold, and glibc's log10f is off by a unit on 6 floats in
// 100 of them. Worked in double, as the float logarithms of current maths
// libraries are: x = 2^k z with z from 0.699 to 1.398, z = c (1 + r) with 1/c
// from a table of 128 (1/c has 28 bits, so z / c - 1 is exact), and log10(1 + r)
// from its series to the seventh power. Around 1 the table's c is 1 itself, so a
// level near 0 dB keeps its full precision. Every float from 1e-9 to 64 (the
// levels the amount can take them of: 60 dB of threshold and 12 dB above it)
// was checked to round to the float a long double log10 rounds to. Only basic
// double operations in one order, so the lanes and the single value agree.
// Zero, negative, subnormal and non-finite inputs give some value but no trap;
// callers keep them out or throw the result away.
namespace Quillon
{
namespace logTenDetail
{
// One table row, exactly 16 bytes with no padding. The pair code loads a row as a single vector
// and relies on the inverse coming first and the logarithm second, so neither the order nor the
// size can change on its own.
struct Entry
{
    // The second value is log10(c), which is minus the log10 of the first. Row 0 holds about
    // 1.4262 and -0.1542.
    double inverseOfC, logTenOfC;
};

// Each row covers 65536 consecutive floats: z advances by 1/256 per row below 1 and by 1/128 from
// 1 upwards. Rows 76 and 77 meet at z = 1, and both hold an inverse of 1 and a logarithm of 0. The
// 16-byte alignment is required by the aligned loads in logTenPair.
alignas (16) inline constexpr Entry table[128] = {
    { 0x1.6d1a626000000p+0, -0x1.3bc05ee8f86ecp-3 },
    { 0x1.6b1490a000000p+0, -0x1.36cf649eaf5ddp-3 },
    { 0x1.691473a000000p+0, -0x1.31e5678398dd6p-3 },
    { 0x1.6719f36000000p+0, -0x1.2d0253f646b5bp-3 },
    { 0x1.6524f86000000p+0, -0x1.2826169909ef6p-3 },
    { 0x1.63356b8000000p+0, -0x1.23509c08b69b5p-3 },
    { 0x1.614b368000000p+0, -0x1.1e81d223a7d2bp-3 },
    { 0x1.5f66434000000p+0, -0x1.19b9a63146787p-3 },
    { 0x1.5d867c4000000p+0, -0x1.14f8062846804p-3 },
    { 0x1.5babcc6000000p+0, -0x1.103ce0142be14p-3 },
    { 0x1.59d61f2000000p+0, -0x1.0b8822bed6413p-3 },
    { 0x1.5805602000000p+0, -0x1.06d9bc6ee74a4p-3 },
    { 0x1.56397ba000000p+0, -0x1.02319c351dbdap-3 },
    { 0x1.54725e6000000p+0, -0x1.fb1f634449241p-4 },
    { 0x1.52aff56000000p+0, -0x1.f1e7d84b8ec16p-4 },
    { 0x1.50f22e2000000p+0, -0x1.e8bc7775b70fbp-4 },
    { 0x1.4f38f62000000p+0, -0x1.df9d1f35f6164p-4 },
    { 0x1.4d843be000000p+0, -0x1.d689b1cfd9c23p-4 },
    { 0x1.4bd3ede000000p+0, -0x1.cd82101b1eefep-4 },
    { 0x1.4a27fae000000p+0, -0x1.c4861ada0bd3fp-4 },
    { 0x1.4880522000000p+0, -0x1.bb95b41a46a07p-4 },
    { 0x1.46dce34000000p+0, -0x1.b2b0be95b31e6p-4 },
    { 0x1.453d9e2000000p+0, -0x1.a9d71d0e291e5p-4 },
    { 0x1.43a2730000000p+0, -0x1.a108b303ca9adp-4 },
    { 0x1.420b526000000p+0, -0x1.9845640f1a1adp-4 },
    { 0x1.40782d2000000p+0, -0x1.8f8d1499295d2p-4 },
    { 0x1.3ee8f42000000p+0, -0x1.86dfa7cf108e3p-4 },
    { 0x1.3d5d992000000p+0, -0x1.7e3d048772d0fp-4 },
    { 0x1.3bd60da000000p+0, -0x1.75a50f08d340ep-4 },
    { 0x1.3a52438000000p+0, -0x1.6d17ac8878059p-4 },
    { 0x1.38d22d4000000p+0, -0x1.6494c4a17f7f2p-4 },
    { 0x1.3755bd2000000p+0, -0x1.5c1c3c68e28c2p-4 },
    { 0x1.35dce60000000p+0, -0x1.53adfb68eb3b4p-4 },
    { 0x1.34679ac000000p+0, -0x1.4b49e81a4a883p-4 },
    { 0x1.32f5cee000000p+0, -0x1.42efeb8199dafp-4 },
    { 0x1.3187758000000p+0, -0x1.3a9feb70e617ap-4 },
    { 0x1.301c82a000000p+0, -0x1.3259d1c8d51bfp-4 },
    { 0x1.2eb4ea2000000p+0, -0x1.2a1d86b50e4c1p-4 },
    { 0x1.2d50a02000000p+0, -0x1.21eaf2dd14b05p-4 },
    { 0x1.2bef98e000000p+0, -0x1.19c1feada71dfp-4 },
    { 0x1.2a91c92000000p+0, -0x1.11a2949792216p-4 },
    { 0x1.293725c000000p+0, -0x1.098c9ee1085f3p-4 },
    { 0x1.27dfa38000000p+0, -0x1.01800627c5643p-4 },
    { 0x1.268b37c000000p+0, -0x1.f2f96bc5c5f37p-5 },
    { 0x1.2539d7e000000p+0, -0x1.e30531591ca42p-5 },
    { 0x1.23eb798000000p+0, -0x1.d323338d660c8p-5 },
    { 0x1.22a0122000000p+0, -0x1.c35345ad88d77p-5 },
    { 0x1.2157980000000p+0, -0x1.b39542828ce11p-5 },
    { 0x1.2012012000000p+0, -0x1.a3e9002b92c15p-5 },
    { 0x1.1ecf43c000000p+0, -0x1.944e563dce5e8p-5 },
    { 0x1.1d8f568000000p+0, -0x1.84c51f6234447p-5 },
    { 0x1.1c522fc000000p+0, -0x1.754d319b1c25cp-5 },
    { 0x1.1b17c68000000p+0, -0x1.65e6692fb4131p-5 },
    { 0x1.19e011a000000p+0, -0x1.56909f5dd7977p-5 },
    { 0x1.18ab084000000p+0, -0x1.474baf1017289p-5 },
    { 0x1.1778a1a000000p+0, -0x1.38177355975c2p-5 },
    { 0x1.1648d50000000p+0, -0x1.28f3c5cf8f6aep-5 },
    { 0x1.151b9a4000000p+0, -0x1.19e086b574eaep-5 },
    { 0x1.13f0e8e000000p+0, -0x1.0add9019c6a84p-5 },
    { 0x1.12c8b8a000000p+0, -0x1.f7d57bcb3d214p-6 },
    { 0x1.11a301a000000p+0, -0x1.da0fdf10686d0p-6 },
    { 0x1.107fbbe000000p+0, -0x1.bc6a030fc201cp-6 },
    { 0x1.0f5edfa000000p+0, -0x1.9ee3a4c4603a7p-6 },
    { 0x1.0e40656000000p+0, -0x1.817c8536e21f4p-6 },
    { 0x1.0d24456000000p+0, -0x1.64345c64a1b0bp-6 },
    { 0x1.0c0a786000000p+0, -0x1.470aed0263100p-6 },
    { 0x1.0af2f72000000p+0, -0x1.29fff76a9e2fap-6 },
    { 0x1.09ddba6000000p+0, -0x1.0d13399a2ead9p-6 },
    { 0x1.08cabb4000000p+0, -0x1.e088f28194d00p-7 },
    { 0x1.07b9f2a000000p+0, -0x1.a726e62a1b5c7p-7 },
    { 0x1.06ab59c000000p+0, -0x1.6dffd739c29f8p-7 },
    { 0x1.059eea0000000p+0, -0x1.35135123c678cp-7 },
    { 0x1.04949cc000000p+0, -0x1.f8c1b617e9affp-8 },
    { 0x1.038c6b8000000p+0, -0x1.87cffd36b861dp-8 },
    { 0x1.02864fc000000p+0, -0x1.1750827793501p-8 },
    { 0x1.0182436000000p+0, -0x1.4e84e32df37bcp-9 },
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.fa11caa000000p-1, 0x1.4b9956441cfa9p-8 },
    { 0x1.f6310ac000000p-1, 0x1.1344dbbfbd02cp-7 },
    { 0x1.f25f644000000p-1, 0x1.7fe71d0ad83ffp-7 },
    { 0x1.ee9c7f8000000p-1, 0x1.ebb6afe251d8cp-7 },
    { 0x1.eae807a000000p-1, 0x1.2b5b5f68a2376p-6 },
    { 0x1.e741aa6000000p-1, 0x1.60752fa41dd7ep-6 },
    { 0x1.e3a917a000000p-1, 0x1.952a4f01c40c6p-6 },
    { 0x1.e01e01e000000p-1, 0x1.c97c3737a4785p-6 },
    { 0x1.dca01dc000000p-1, 0x1.fd6c5b9db77a5p-6 },
    { 0x1.d92f224000000p-1, 0x1.187e1240e0423p-5 },
    { 0x1.d5cac80000000p-1, 0x1.32167cba54c3cp-5 },
    { 0x1.d272ca4000000p-1, 0x1.4b8018b0621d4p-5 },
    { 0x1.cf26e5c000000p-1, 0x1.64bb914e6762ap-5 },
    { 0x1.cbe6d96000000p-1, 0x1.7dc98c52a6800p-5 },
    { 0x1.c8b265a000000p-1, 0x1.96aaad79758a1p-5 },
    { 0x1.c5894d2000000p-1, 0x1.af5f92390f3a1p-5 },
    { 0x1.c26b53a000000p-1, 0x1.c7e8d92bf3eddp-5 },
    { 0x1.bf583ee000000p-1, 0x1.e0471ae4682f7p-5 },
    { 0x1.bc4fd66000000p-1, 0x1.f87aeb784e1f0p-5 },
    { 0x1.b951e2c000000p-1, 0x1.08426f937fe4cp-4 },
    { 0x1.b65e2e4000000p-1, 0x1.1432c30896ff7p-4 },
    { 0x1.b37484a000000p-1, 0x1.200eb670cadf6p-4 },
    { 0x1.b094b32000000p-1, 0x1.2bd68e3c2416ep-4 },
    { 0x1.adbe880000000p-1, 0x1.378a8edc7df6dp-4 },
    { 0x1.aaf1d30000000p-1, 0x1.432afa9698557p-4 },
    { 0x1.a82e652000000p-1, 0x1.4eb812633371dp-4 },
    { 0x1.a574108000000p-1, 0x1.5a3216533e6f3p-4 },
    { 0x1.a2c2a88000000p-1, 0x1.659944e9178d9p-4 },
    { 0x1.a01a01a000000p-1, 0x1.70eddb7dedce6p-4 },
    { 0x1.9d79f18000000p-1, 0x1.7c3016226c027p-4 },
    { 0x1.9ae24ea000000p-1, 0x1.8760309439dcap-4 },
    { 0x1.9852f0e000000p-1, 0x1.927e63f939bc7p-4 },
    { 0x1.95cbb0c000000p-1, 0x1.9d8aea00796f2p-4 },
    { 0x1.934c680000000p-1, 0x1.a885fa1195d6cp-4 },
    { 0x1.90d4f12000000p-1, 0x1.b36fcb5ffb168p-4 },
    { 0x1.8e6527a000000p-1, 0x1.be4893b97d8d8p-4 },
    { 0x1.8bfce80000000p-1, 0x1.c9108769d574ap-4 },
    { 0x1.899c0f6000000p-1, 0x1.d3c7dacfc6aeap-4 },
    { 0x1.87427bc000000p-1, 0x1.de6ec12a4b4aap-4 },
    { 0x1.84f00c2000000p-1, 0x1.e9056bed808a7p-4 },
    { 0x1.82a4a02000000p-1, 0x1.f38c0c5f19f4cp-4 },
    { 0x1.8060180000000p-1, 0x1.fe02d38604d1fp-4 },
    { 0x1.7e22552000000p-1, 0x1.0434f7e304bbbp-3 },
    { 0x1.7beb392000000p-1, 0x1.0960c86b49883p-3 },
    { 0x1.79baa6c000000p-1, 0x1.0e84f1cfffd65p-3 },
    { 0x1.7790812000000p-1, 0x1.13a18ad35b093p-3 },
    { 0x1.756cac2000000p-1, 0x1.18b6a99cb6fe8p-3 },
    { 0x1.734f0c6000000p-1, 0x1.1dc463adcf9f9p-3 },
    { 0x1.713786e000000p-1, 0x1.22cacebf2b3a7p-3 },
    { 0x1.6f26016000000p-1, 0x1.27c9ffd325449p-3 },
};

// log10(2) split so that a whole exponent times the high part is exact.
inline constexpr double logTenOfTwoHigh = 0x1.34413509f8000p-2, logTenOfTwoLow = -0x1.80433b83b532ap-44;
// (-1)^(n+1) / (n ln 10)
inline constexpr double a1 = 0x1.bcb7b1526e50ep-2, a2 = -0x1.bcb7b1526e50ep-3, a3 = 0x1.287a7636f435fp-3,
                        a4 = -0x1.bcb7b1526e50ep-4, a5 = 0x1.63c62775250d8p-4, a6 = -0x1.287a7636f435fp-4,
                        a7 = 0x1.fc3fa615105c7p-5;
// The bits of 0x1.66p-1: z starts there.
inline constexpr uint32_t zStart = 0x3f330000u;
} // namespace logTenDetail

// For x = 3 the bits are 0x40400000 and fromStart is 0x010d0000, giving k = 2, row 13 and z =
// 0.75. The row's inverse is about 1.32987, so r is about -0.0026, and the sum 0.60206 - 0.12381 -
// 0.00113 gives 0.47712.
inline float logTen (float x) noexcept
{
    using namespace logTenDetail;

    uint32_t bits;
    // Copying the bytes is the defined way to read a float's bits; a pointer cast would break the
    // aliasing rules.
    std::memcpy (&bits, &x, sizeof bits);
    // Unsigned on purpose: for x below the start of z the subtraction wraps, and the wrapped
    // pattern is the two's complement negative that the signed shift for k expects.
    const uint32_t fromStart = bits - zStart;
    // The mask keeps the index within the table for every bit pattern, unwanted inputs included.
    // Zero, for instance, lands on row 77 with k = -127 and comes out near -38.23.
    const auto& entry = table[(fromStart >> 16) & 127];
    // The shift has to carry the sign so that k rounds downwards. For x = 0.5 fromStart is
    // 0xffcd0000, which gives k = -1 and z = 1; a logical shift would give 511.
    const auto k = (double) ((int32_t) fromStart >> 23);
    // Masking with the upper nine bits leaves k times 2^23, so subtracting it lowers the exponent
    // field by k and leaves the mantissa bits alone.
    const uint32_t zBits = bits - (fromStart & 0xff800000u);
    float z;
    std::memcpy (&z, &zBits, sizeof z);

    // z has 24 significant bits and the inverse 28, so their product fits a double's 53 without
    // rounding. The magnitude of r stays within 1/128.
    const double r = (double) z * entry.inverseOfC - 1.0;
    double p = a7;
    p = p * r + a6;
    p = p * r + a5;
    p = p * r + a4;
    p = p * r + a3;
    p = p * r + a2;
    p = p * r + a1;
    // The series has no constant term, hence this last multiplication by r. With r = 0 it
    // contributes nothing, so logTen (1) is exactly 0.
    p = p * r;
    // The two large terms are added first and the two small ones separately, so the low part of
    // log10(2) is not lost against the large sum. Regrouping the additions can change the last
    // bits and part the single value from the lanes.
    return (float) ((k * logTenOfTwoHigh + entry.logTenOfC) + (k * logTenOfTwoLow + p));
}

#if QUILLON_SSE2_LANES
namespace logTenDetail
{
// The double half of the work for two lanes, e0 belonging to the low lane and e1 to the high one.
// It must repeat the single version's operations in the same order for the bits to match.
inline __m128d logTenPair (__m128d z, __m128d k, const Entry& e0, const Entry& e1) noexcept
{
    // These loads fault on an address that is not a multiple of 16, so the entries have to come
    // from the aligned table.
    const __m128d first = _mm_load_pd (&e0.inverseOfC), second = _mm_load_pd (&e1.inverseOfC);
    // Turns two rows into two columns: the low halves give both inverses, the high halves both
    // logarithms.
    const __m128d inverseOfC = _mm_unpacklo_pd (first, second), logTenOfC = _mm_unpackhi_pd (first, second);

    const __m128d r = _mm_sub_pd (_mm_mul_pd (z, inverseOfC), _mm_set1_pd (1.0));
    __m128d p = _mm_set1_pd (a7);
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (a6));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (a5));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (a4));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (a3));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (a2));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (a1));
    p = _mm_mul_pd (p, r);

    // Same grouping as the single version's return: the large terms here, the small ones in the
    // next line.
    const __m128d whole = _mm_add_pd (_mm_mul_pd (k, _mm_set1_pd (logTenOfTwoHigh)), logTenOfC);
    return _mm_add_pd (whole, _mm_add_pd (_mm_mul_pd (k, _mm_set1_pd (logTenOfTwoLow)), p));
}
} // namespace logTenDetail

// Lane order is kept: result n belongs to input n. No lane is tested for range, so an unsuitable
// input spoils only its own result.
inline Lanes4 logTen (Lanes4 x) noexcept
{
    using namespace logTenDetail;

    const __m128i bits = _mm_castps_si128 (x.v);
    const __m128i fromStart = _mm_sub_epi32 (bits, _mm_set1_epi32 ((int) zStart));
    // A logical shift suffices here because the mask drops the upper bits, whereas k below needs
    // the arithmetic one for its sign.
    const __m128i index = _mm_and_si128 (_mm_srli_epi32 (fromStart, 16), _mm_set1_epi32 (127));
    const __m128i k = _mm_srai_epi32 (fromStart, 23);
    const __m128 z = _mm_castsi128_ps (_mm_sub_epi32 (bits, _mm_and_si128 (fromStart, _mm_set1_epi32 ((int) 0xff800000u))));

    // SSE2 has no instruction for looking up a table by lane, so the indices pass through memory.
    // The aligned store needs this array on a 16-byte boundary.
    alignas (16) int32_t i[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (i), index);

    // The conversions to double read only the two lower lanes, so this call handles lanes 0 and 1.
    const __m128d low = logTenPair (_mm_cvtps_pd (z), _mm_cvtepi32_pd (k), table[i[0]], table[i[1]]);
    // Lanes 2 and 3 are first moved down to where the conversions read, z as floats and k as
    // integers.
    const __m128d high = logTenPair (_mm_cvtps_pd (_mm_movehl_ps (z, z)), _mm_cvtepi32_pd (_mm_unpackhi_epi64 (k, k)),
                                     table[i[2]], table[i[3]]);
    // Each conversion leaves two floats in the lower half of its register; joining those halves
    // restores the order 0, 1, 2, 3.
    return { _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)) };
}
#else
// Without SSE2 each lane goes through the single version, which makes the results identical by
// construction.
inline Lanes4 logTen (Lanes4 x) noexcept
{
    return lanes (logTen (lane0 (x)), logTen (lane1 (x)), logTen (lane2 (x)), logTen (lane3 (x)));
}
#endif
} // namespace Quillon
