// The AVX2 form of the fast shaping: groups of eight samples, four doubles per
// vector. Only this unit is compiled with -mavx2 (never with FMA, which would
// change the rounding); the module calls it only where the processor has AVX2.
#include <immintrin.h>

#include "softdist_shaper_kernel.h"

namespace zq {
namespace {

// Supplies the vector operations that Kernel is written over, so the algorithm itself stays in the
// kernel. Lane j must stand for sample j in every operation, because Resolve reads bit j of a mask
// as the verdict on sample j.
struct Avx2 {
    static constexpr int kLanes = 8;
    using F = __m256;
    using D = __m256d;

    // Unaligned, since a stretch may start at any buffer_offset.
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    // The permute crosses the 128-bit halves, so lane 4 receives v3: c, v0 .. v6 results, each
    // sample's predecessor.
    static F shiftIn(float c, F v) {
        const F moved = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
        return _mm256_blend_ps(moved, _mm256_set1_ps(c), 0x01);
    }
    // True for a not-a-number too, which ends the kernel's constant-input loop.
    static F notEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    static F unordered(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
    static F equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F below(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F abs(F v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
    static F orF(F a, F b) { return _mm256_or_ps(a, b); }
    static F andNotF(F a, F b) { return _mm256_andnot_ps(a, b); }
    // An integer compare, so a subnormal such as bits 0x00000001 is not taken for zero even under
    // denormals-are-zero.
    static F zeroBits(F v) {
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7FFFFFFF)), _mm256_setzero_si256()));
    }
    static int mask(F v) { return _mm256_movemask_ps(v); }

    static D set1D(double v) { return _mm256_set1_pd(v); }
    static void storeD(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    // Operand order matters: a not-a-number in b survives, one in a is lost.
    static D min(D a, D b) { return _mm256_min_pd(a, b); }
    static D absD(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static D signD(D v) { return _mm256_and_pd(_mm256_set1_pd(-0.0), v); }
    static D orD(D a, D b) { return _mm256_or_pd(a, b); }
    // For k = -1 the low bits hold 1022, which as an exponent field reads 0.5.
    static D exponentOf(D v) { return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(v), 52)); }

    static D lowHalf(F v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
    static D highHalf(F v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
    // Rounds by the current mode, which ShapeBlock has checked is to nearest.
    static F pack(D low, D high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
    }
};

}  // namespace

int32_t ShapeBlockAvx2(const float* input, const float* shape, const float* limit, float* output, int32_t n,
                       ShaperCache& cache) {
    // With n = 19, two groups of eight run and the last three samples go through a padded group.
    return Kernel<Avx2>::ShapeBlock(input, shape, limit, output, n, cache);
}

void EstimateShapeAvx2(const float* x, const float* s, const float* l, double* estimate, int32_t n) {
    Kernel<Avx2>::Estimate(x, s, l, estimate, n);
}

}  // namespace zq
