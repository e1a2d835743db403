// The AVX2 form of the fast run: eight samples (or the eight combs of a side)
// per vector. Only this unit is compiled with -mavx2 (never with FMA, which
// would change the rounding); run calls it only where the processor has AVX2.
#include "reverb_engine_kernel.h"

#include <immintrin.h>

namespace zq {
namespace {

struct Avx2 {
    static constexpr int kWidth = 8;
    using T = __m256;
    static T load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T set1(float x) { return _mm256_set1_ps(x); }
    // Exponent bits all zero is |v| < FLT_MIN; "not less" also keeps NaN.
    static T flush(T v) {
        const T magnitude =
            _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(kMagnitudeMask)));
        return _mm256_and_ps(v, _mm256_cmp_ps(magnitude, _mm256_set1_ps(kSmallestNormal),
                                              _CMP_NLT_UQ));
    }
    static void transpose(T* r) {
        const T t0 = _mm256_unpacklo_ps(r[0], r[1]);
        const T t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const T t2 = _mm256_unpacklo_ps(r[2], r[3]);
        const T t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const T t4 = _mm256_unpacklo_ps(r[4], r[5]);
        const T t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const T t6 = _mm256_unpacklo_ps(r[6], r[7]);
        const T t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const T u0 = _mm256_shuffle_ps(t0, t2, 0x44);
        const T u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const T u2 = _mm256_shuffle_ps(t1, t3, 0x44);
        const T u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const T u4 = _mm256_shuffle_ps(t4, t6, 0x44);
        const T u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const T u6 = _mm256_shuffle_ps(t5, t7, 0x44);
        const T u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
};

}  // namespace

void ReverbEngine::runAvx2(const float* inL, const float* inR, float* outL, float* outR,
                           int32_t n) {
    FastRun<Avx2>::run(*this, inL, inR, outL, outR, n);
}

}  // namespace zq
