// The AVX-512 form of the fast run: sixteen samples per vector, or all
// sixteen combs side by side, so that one vector carries every lowpass
// recurrence. Only this unit is compiled with -mavx512f -mavx512dq; nothing
// here forms an FMA, which would change the rounding (no contraction, no FMA
// intrinsic). run calls it only where the processor has both and the
// operating system saves their registers.
#include "reverb_engine_kernel.h"

// GCC 12's AVX-512 header warns about its own undefined vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace zq {
namespace {

struct Avx512 {
    static constexpr int kWidth = 16;
    using T = __m512;
    ZQ_KERNEL_INLINE static T load(const float* p) { return _mm512_loadu_ps(p); }
    ZQ_KERNEL_INLINE static void store(float* p, T v) { _mm512_storeu_ps(p, v); }
    ZQ_KERNEL_INLINE static T loadAligned(const float* p) { return _mm512_load_ps(p); }
    ZQ_KERNEL_INLINE static void storeAligned(float* p, T v) { _mm512_store_ps(p, v); }
    // The first `count` lanes (1 to 15) alone: the others are neither read
    // (they load as +0) nor written, and cannot fault.
    ZQ_KERNEL_INLINE static __mmask16 lowLanes(int32_t count) {
        return static_cast<__mmask16>((1u << count) - 1u);
    }
    ZQ_KERNEL_INLINE static T loadLanes(__mmask16 lanes, const float* p) {
        return _mm512_maskz_loadu_ps(lanes, p);
    }
    ZQ_KERNEL_INLINE static void storeLanes(__mmask16 lanes, float* p, T v) {
        _mm512_mask_storeu_ps(p, lanes, v);
    }
    ZQ_KERNEL_INLINE static T add(T a, T b) { return _mm512_add_ps(a, b); }
    ZQ_KERNEL_INLINE static T sub(T a, T b) { return _mm512_sub_ps(a, b); }
    ZQ_KERNEL_INLINE static T mul(T a, T b) { return _mm512_mul_ps(a, b); }
    ZQ_KERNEL_INLINE static T set1(float x) { return _mm512_set1_ps(x); }
    // The lanes the flush changes, -0 (class bit 2) and subnormals (class
    // bit 5), become +0. The classes are read from the bits alone.
    static constexpr int kFlushedClasses = 0x24;
    ZQ_KERNEL_INLINE static T flush(T v) {
        return _mm512_mask_mov_ps(v, _mm512_fpclass_ps_mask(v, kFlushedClasses), _mm512_setzero_ps());
    }
    // 16 rows of 16 lanes, in two halves of four vectors each (the staged
    // form calls them apart, as 8 registers hold no more): quadRows on rows
    // 4i to 4i + 3 interleaves pairs of lanes, then quarters; quadColumns on
    // rows k, k + 4, k + 8 and k + 12 then moves 128-bit quarters, then
    // halves.
    ZQ_KERNEL_INLINE static void quadRows(T* p) {
        const T a0 = _mm512_unpacklo_ps(p[0], p[1]);
        const T a1 = _mm512_unpackhi_ps(p[0], p[1]);
        const T a2 = _mm512_unpacklo_ps(p[2], p[3]);
        const T a3 = _mm512_unpackhi_ps(p[2], p[3]);
        p[0] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a0), _mm512_castps_pd(a2)));
        p[1] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a0), _mm512_castps_pd(a2)));
        p[2] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a1), _mm512_castps_pd(a3)));
        p[3] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a1), _mm512_castps_pd(a3)));
    }
    ZQ_KERNEL_INLINE static void quadColumns(T* q) {
        const T t0 = _mm512_shuffle_f32x4(q[0], q[1], 0x88);
        const T t1 = _mm512_shuffle_f32x4(q[0], q[1], 0xDD);
        const T t2 = _mm512_shuffle_f32x4(q[2], q[3], 0x88);
        const T t3 = _mm512_shuffle_f32x4(q[2], q[3], 0xDD);
        q[0] = _mm512_shuffle_f32x4(t0, t2, 0x88);
        q[1] = _mm512_shuffle_f32x4(t1, t3, 0x88);
        q[2] = _mm512_shuffle_f32x4(t0, t2, 0xDD);
        q[3] = _mm512_shuffle_f32x4(t1, t3, 0xDD);
    }
    ZQ_KERNEL_INLINE static void transpose(T* r) {
        for (int i = 0; i < 4; ++i) {
            quadRows(r + 4 * i);
        }
        for (int k = 0; k < 4; ++k) {
            T q[4] = {r[k], r[k + 4], r[k + 8], r[k + 12]};
            quadColumns(q);
            for (int i = 0; i < 4; ++i) {
                r[k + 4 * i] = q[i];
            }
        }
    }
    // 32 vector registers in 64-bit mode hold a block's rows; 8 in 32-bit
    // mode do not.
    static constexpr bool kFused = sizeof(void*) == 8;
    // The recurrence runs unflushed and each state is classified beside it.
    static constexpr bool kExactFlags = true;
    using Flags = __mmask16;
    ZQ_KERNEL_INLINE static Flags noFlags() { return 0; }
    ZQ_KERNEL_INLINE static Flags flag(Flags flags, T v) {
        return static_cast<Flags>(flags | _mm512_fpclass_ps_mask(v, kFlushedClasses));
    }
    ZQ_KERNEL_INLINE static bool any(Flags flags) { return flags != 0; }
};

}  // namespace

void ReverbEngine::runAvx512(const float* inL, const float* inR, float* outL, float* outR,
                             int32_t n) {
    FastRun<Avx512>::run(*this, inL, inR, outL, outR, n);
}

}  // namespace zq
