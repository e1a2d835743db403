// The SSE2 form of the fast run: four samples (or four combs) per vector, on
// the pass kernel, which is the faster one for it in both modes. Every
// target has SSE2; the 32-bit ones are built with -msse2.
#include "reverb_engine_pass_kernel.h"

#include <emmintrin.h>

namespace zq {
namespace {

struct Sse2 {
    static constexpr int kWidth = 4;
    using T = __m128;
    ZQ_KERNEL_INLINE static T load(const float* p) { return _mm_loadu_ps(p); }
    ZQ_KERNEL_INLINE static void store(float* p, T v) { _mm_storeu_ps(p, v); }
    ZQ_KERNEL_INLINE static T add(T a, T b) { return _mm_add_ps(a, b); }
    ZQ_KERNEL_INLINE static T sub(T a, T b) { return _mm_sub_ps(a, b); }
    ZQ_KERNEL_INLINE static T mul(T a, T b) { return _mm_mul_ps(a, b); }
    ZQ_KERNEL_INLINE static T set1(float x) { return _mm_set1_ps(x); }
    // Exponent bits all zero is |v| < FLT_MIN; "not less" also keeps NaN.
    ZQ_KERNEL_INLINE static T flush(T v) {
        const T magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(kMagnitudeMask)));
        return _mm_and_ps(v, _mm_cmpnlt_ps(magnitude, _mm_set1_ps(kSmallestNormal)));
    }
    ZQ_KERNEL_INLINE static void transpose(T* r) {
        const T t0 = _mm_unpacklo_ps(r[0], r[1]);
        const T t1 = _mm_unpacklo_ps(r[2], r[3]);
        const T t2 = _mm_unpackhi_ps(r[0], r[1]);
        const T t3 = _mm_unpackhi_ps(r[2], r[3]);
        r[0] = _mm_movelh_ps(t0, t1);
        r[1] = _mm_movehl_ps(t1, t0);
        r[2] = _mm_movelh_ps(t2, t3);
        r[3] = _mm_movehl_ps(t3, t2);
    }
};

}  // namespace

void ReverbEngine::runSse2(const float* inL, const float* inR, float* outL, float* outR,
                           int32_t n) {
    PassRun<Sse2>::run(*this, inL, inR, outL, outR, n);
}

}  // namespace zq
