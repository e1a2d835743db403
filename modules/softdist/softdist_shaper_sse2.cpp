// The SSE2 form of the fast shaping: groups of four samples, two doubles per
// vector. SSE2 is the base instruction set of every target.
#include <emmintrin.h>

#include "softdist_shaper_kernel.h"

namespace zq {
namespace {

// Supplies Kernel with its vector operations: the two functions at the end instantiate it with
// this type and forward their arguments unchanged. Comparisons yield all-ones or all-zero lanes,
// which the bit operations combine and mask turns into an integer. Floats are widened to two
// double vectors for arithmetic and narrowed again by pack.
struct Sse2 {
    static constexpr int kLanes = 4;
    using F = __m128;
    using D = __m128d;

    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F set1(float v) { return _mm_set1_ps(v); }
    // Moves each lane up by one and puts c in lane 0, dropping the top lane: c = 9 with {1, 2, 3,
    // 4} gives {9, 1, 2, 3}.
    static F shiftIn(float c, F v) {
        return _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(c));
    }
    static F notEqual(F a, F b) { return _mm_cmpneq_ps(a, b); }
    static F unordered(F a, F b) { return _mm_cmpunord_ps(a, b); }
    static F equal(F a, F b) { return _mm_cmpeq_ps(a, b); }
    static F below(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F abs(F v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
    static F orF(F a, F b) { return _mm_or_ps(a, b); }
    // The first operand is the inverted one: ~a & b.
    static F andNotF(F a, F b) { return _mm_andnot_ps(a, b); }
    // Compares as integers with the sign bit cleared, so -0.0 matches but a denormal does not,
    // even when the processor treats denormals as zero.
    static F zeroBits(F v) {
        return _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFFFFFF)), _mm_setzero_si128()));
    }
    static int mask(F v) { return _mm_movemask_ps(v); }

    static D set1D(double v) { return _mm_set1_pd(v); }
    static void storeD(double* p, D v) { _mm_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    // When either operand is NaN the result is b, so the operand order matters.
    static D min(D a, D b) { return _mm_min_pd(a, b); }
    static D absD(D v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    static D signD(D v) { return _mm_and_pd(_mm_set1_pd(-0.0), v); }
    static D orD(D a, D b) { return _mm_or_pd(a, b); }
    // Moves the low bits of v into the exponent field: low bits holding 1025 give 2^(1025 - 1023)
    // = 4.0.
    static D exponentOf(D v) { return _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(v), 52)); }

    static D lowHalf(F v) { return _mm_cvtps_pd(v); }
    static D highHalf(F v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
    static F pack(D low, D high) { return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)); }
};

}  // namespace

int32_t ShapeBlockSse2(const float* input, const float* shape, const float* limit, float* output, int32_t n,
                       ShaperCache& cache) {
    return Kernel<Sse2>::ShapeBlock(input, shape, limit, output, n, cache);
}

void EstimateShapeSse2(const float* x, const float* s, const float* l, double* estimate, int32_t n) {
    Kernel<Sse2>::Estimate(x, s, l, estimate, n);
}

}  // namespace zq
