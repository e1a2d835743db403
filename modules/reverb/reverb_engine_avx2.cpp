// The AVX2 form of the fast run: eight samples (or the eight combs of a side)
// per vector, fused blocks in 64-bit mode and the pass kernel in 32-bit mode,
// the faster of the two kernels in each. Only this unit is compiled with
// -mavx2 (never with FMA, which would change the rounding); run calls it only
// where the processor has AVX2.
#include "reverb_engine_pass_kernel.h"

#include <immintrin.h>

namespace zq {
namespace {

struct Avx2 {
    static constexpr int kWidth = 8;
    using T = __m256;
    ZQ_KERNEL_INLINE static T load(const float* p) { return _mm256_loadu_ps(p); }
    ZQ_KERNEL_INLINE static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
    ZQ_KERNEL_INLINE static T loadAligned(const float* p) { return _mm256_load_ps(p); }
    ZQ_KERNEL_INLINE static void storeAligned(float* p, T v) { _mm256_store_ps(p, v); }
    ZQ_KERNEL_INLINE static T add(T a, T b) { return _mm256_add_ps(a, b); }
    ZQ_KERNEL_INLINE static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    ZQ_KERNEL_INLINE static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    ZQ_KERNEL_INLINE static T set1(float x) { return _mm256_set1_ps(x); }
    ZQ_KERNEL_INLINE static T magnitude(T v) {
        return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(kMagnitudeMask)));
    }
    // Exponent bits all zero is |v| < FLT_MIN; "not less" also keeps NaN.
    ZQ_KERNEL_INLINE static T flush(T v) {
        return _mm256_and_ps(v, _mm256_cmp_ps(magnitude(v), _mm256_set1_ps(kSmallestNormal),
                                              _CMP_NLT_UQ));
    }
    ZQ_KERNEL_INLINE static void transpose(T* r) {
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
    // The recurrence runs unflushed. Beside it the smallest magnitude of the
    // block's states is kept (NaN leaves it alone): only a block where it
    // fell below FLT_MIN can hold a state the flush changes, and there each
    // state is tested exactly: a lane the flush changes is below FLT_MIN in
    // magnitude (ordered: never NaN) and not +0, so it leaves non-zero bits.
    static constexpr bool kFused = true;
    static constexpr bool kExactFlags = false;
    using Flags = T;
    ZQ_KERNEL_INLINE static Flags noFlags() { return _mm256_set1_ps(__builtin_inff()); }
    ZQ_KERNEL_INLINE static Flags flag(Flags smallest, T v) { return _mm256_min_ps(magnitude(v), smallest); }
    ZQ_KERNEL_INLINE static bool any(Flags smallest) {
        return _mm256_movemask_ps(_mm256_cmp_ps(smallest, _mm256_set1_ps(kSmallestNormal), _CMP_LT_OQ)) != 0;
    }
    ZQ_KERNEL_INLINE static T changedByFlush(T v) {
        const T small = _mm256_cmp_ps(magnitude(v), _mm256_set1_ps(kSmallestNormal), _CMP_LT_OQ);
        return _mm256_and_ps(small, v);
    }
    ZQ_KERNEL_INLINE static T bitOr(T a, T b) { return _mm256_or_ps(a, b); }
    ZQ_KERNEL_INLINE static bool anyBits(T v) {
        const __m256i bits = _mm256_castps_si256(v);
        return _mm256_testz_si256(bits, bits) == 0;
    }
};

}  // namespace

void ReverbEngine::runAvx2(const float* inL, const float* inR, float* outL, float* outR,
                           int32_t n) {
#if defined(__x86_64__)
    FastRun<Avx2>::run(*this, inL, inR, outL, outR, n);
#else
    PassRun<Avx2>::run(*this, inL, inR, outL, outR, n);
#endif
}

}  // namespace zq
