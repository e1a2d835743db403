// The fast shaping of a stretch, written once over a vector type and included
// by the SSE2 and the AVX2 translation units only.
//
// Everything here has internal linkage: the AVX2 unit is compiled with
// -mavx2, and a shared inline function could let the linker pick its AVX2
// copy for a processor without AVX2. For the same reason this file calls no
// inline function of another header; the exact formula is reached through
// ShapeSampleExact, compiled in the plain unit.
//
// ERROR ANALYSIS
//
// x, s, l are the three float inputs, R = l tanh(10 s x) the exact value and
// u = 2^-53 the unit roundoff of a double. Every bound is relative and first
// order; the terms of second order are below 2^-95, inside the margins.
//
// A. The formula: the value Y that it rounds once to a float at the end.
//  - a_f = ((0.1L s) x) 100, rounded to a double. 0.1L is within 2^-65 of one
//    tenth; each product rounds at the x87 precision (64 bits: 2^-64; a host
//    at 53 bits: u each); the rounding to a double adds u (at 53 bits it is
//    exact): |a_f / 10sx - 1| <= u + 2^-62 (64 bits), 3u + 2^-64 (53 bits).
//  - tanh changes relatively at most as much as its argument does
//    (|d ln tanh a / d ln a| = 2a / sinh 2a <= 1), so tanh(a_f) is within the
//    same bound of tanh(10 s x). The library's tanh adds E_lib, for which we
//    rely on 2^-48 (16 units of 2^-52). Measured on 10^7 arguments by
//    tests/softdist, at either x87 precision: glibc x86-64 1.4 units, glibc
//    i386 1.7 (its 64-bit result is not even rounded to a double), the
//    Windows runtime's tanh (msvcrt, under wine) 1.4.
//  - 10 l is exact (28 bits); t (10 l) and the product with 0.1L round at the
//    x87 precision and 0.1L adds 2^-65: 2^-62 (64 bits), 2u + 2^-64 (53 bits).
//  So |Y / R - 1| <= E_F = 5u + 2^-63 + E_lib, at either x87 precision.
//
// B. The estimate t' of tanh(10 s x) (TanhEstimate), all in double.
//  - s x is exact (48 bits), and so is z = -20 |s x| = -2 |a| (51 bits);
//    a nonzero |s x| lies between 2^-298 and 2^256.
//  - w = min(2, |s x|): 1 - tanh(20) < 2^-56.7, so for |a| > 20 this moves
//    the result by less than 0.1u.
//  - k = nearest(w (-20 log2 e)), -58 <= k <= 0, by the shifter 1.5 × 2^52 +
//    1023, whose low bits also give 2^k.
//  - r = (z - k L1) - k L2 with L1 + L2 = ln 2 within 2^-86: k L1 is exact
//    (L1 has 32 bits) and so is z - k L1 (for k != 0 the two lie within a
//    factor 3/2 of each other); the last step rounds: |r' - r| <= u |r| +
//    2^-78. For k = 0, r' = z exactly. |r'| <= 0.34658.
//  - p = r + r^2 q(r), expm1(r'): q is the degree-9 interpolant at Chebyshev
//    nodes on |r| <= 0.3467, within 2^-54.4 with its double coefficients
//    (dense evaluation at 60 digits); its evaluation in Estrin's form adds
//    at most 2.1u (running error bound, below).
//  - E = 2^k p + (2^k - 1) = e^z - 1: 2^k p is exact, 2^k - 1 too for
//    k >= -53 (else it rounds, u), the sum rounds (u); for k = 0, E = p.
//  - t' = (0 - E) / (2 + E) = tanh w: 2 + E rounds (u) and carries E's error
//    scaled by |E| / (2 + E) = t <= 1; the quotient rounds (u).
//  A running error bound of these steps (softdist_shaper_bounds.py, which
//  also derives q), evaluated operation by operation at
//  2 × 10^5 values of w and on both sides of every change of k: |t' / tanh w
//  - 1| <= 4.9u (k = 0), 6.2u (k = -1, the worst, where |E| is smallest
//  against 2^k p), 5.0u (k <= -2); measured at most 3.3u. With the sign of a
//  put back exactly and the saturation: |t' l / R - 1| <= E_B = 6.3u. (The
//  estimate the tests see, t' l rounded to a double, is within 7.3u, under
//  kShapeEstimateBound.)
//
// C. The rounding test (Decide). |Y - t' l| <= (E_F + E_B) |R| <=
// (E_F + E_B) / (1 - E_B) |t' l| = K |t' l|, K <= 2^-48 + 11.3u + 2^-62 <
// 1.36 × 2^-48. lo = t' (l (1 - K')) and hi = t' (l (1 + K')) with K' =
// kShapeIntervalBound = 1.5 × 2^-48: 1 ± K' are doubles, and K' >= K + 2u +
// u^2 covers the two roundings of each, so Y lies between lo and hi.
// Rounding to the nearest float is monotonic: where lo and hi round to one
// float, Y rounds to it too, and that float is the formula's result, bit for
// bit, at either x87 precision. Where they differ (2K' against the float
// spacing of 2^-24 to 2^-23 of the value: 1.3 in 10^7 samples of noise on
// average) the sample takes the exact formula.
//
// D. Special values, where A to C do not apply as written.
//  - An input of ±0 (a = ±0 or l = ±0): every step keeps the exact zero and
//    its sign, and so does the formula (tanh(±0) = ±0 by the C standard);
//    lo = hi = ±0.
//  - |a| infinite (x or s infinite, the other nonzero): w = 2, and the
//    formula's tanh(±inf) = ±1 makes Y = ±l: the bounds hold with R = ±l.
//  - l infinite with a finite nonzero: lo = hi = ±inf, as is the formula's.
//  - a not a number (0 × inf), or l infinite with a = 0: lo and hi are not
//    numbers and compare unequal, the sample takes the exact formula.
//  - Inputs that are not numbers: such a group is decided sample by sample
//    against the cache (ShapeGroup); their lanes are never decided.
//  - Tiny values: no step underflows (|s x| >= 2^-298, r^2 >= 2^-588, and
//    2^k p >= 2^-294), so the bounds hold down to the smallest drive, and a
//    float result below 2^-126 is still rounded correctly from the double.
//  - Floating-point modes: the above assumes the SSE unit's default modes.
//    The entry reads them (never sets them): any other rounding, or an
//    unmasked exception, sends the stretch through ShapeBlockReference. With
//    flush-to-zero or denormals-are-zero, which hosts set for speed, a
//    subnormal input reads as zero and a result below 2^-126 flushes to zero;
//    both can only make lo tiny or zero, so there (kFlushAware) a lane whose
//    lo is below 2^-126 counts as decided only when the bits of an input are
//    ±0, which makes the exact value ±0.
#ifndef ZQ_MODULES_SOFTDIST_SOFTDIST_SHAPER_KERNEL_H
#define ZQ_MODULES_SOFTDIST_SOFTDIST_SHAPER_KERNEL_H

#include <xmmintrin.h>

#include <cstdint>

#include "softdist_shaper.h"

namespace zq {
namespace {

// a = 10 s x: the 10 is folded into the constants that take |s x|.
constexpr double kSaturation = 2.0;                         // |s x|, |a| = 20: tanh within 2^-56.7 of ±1
constexpr double kMinusTwenty = -20.0;                      // z = -20 |s x| = -2 |a|
constexpr double kMinusTwentyLog2e = -0x1.cda993e7663bep4;  // -20 log2 e, for k only
constexpr double kLn2High = 0x1.62e42fee00000p-1;  // 32 bits: k L1 is exact
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;  // ln 2 - kLn2High
// Adding it rounds to an integer k + 1023 in the low mantissa bits.
constexpr double kShifter = 0x1.8p52 + 1023.0;
// expm1(r) = r + r^2 q(r), |r| <= 0.3467: q's coefficients, r^0 first.
constexpr double kExpm1Q[] = {
    0x1.0000000000001p-1, 0x1.5555555555556p-3, 0x1.5555555553d56p-5, 0x1.11111111109afp-7,
    0x1.6c16c17890eb4p-10, 0x1.a01a01a7c73c0p-13, 0x1.a019b8f9792eep-16, 0x1.71de0da24602dp-19,
    0x1.28919ccaf9211p-22, 0x1.af38c67fbb53ep-26,
};
constexpr double kBelow = 1.0 - kShapeIntervalBound;  // both exact doubles
constexpr double kAbove = 1.0 + kShapeIntervalBound;
constexpr float kSmallestNormal = 0x1p-126f;

// The SSE unit's control and status word: the fields the analysis depends on.
constexpr uint32_t kCsrDenormalsAreZero = 1u << 6;
constexpr uint32_t kCsrFlushToZero = 1u << 15;
constexpr uint32_t kCsrModes = 0xFFC0u;          // DAZ, exception masks, rounding, FTZ
constexpr uint32_t kCsrDefaultModes = 0x1F80u;   // all masked, to nearest

// V provides: kLanes (floats per group; two halves of doubles), types F
// (kLanes floats) and D (kLanes / 2 doubles); for F: load, store, set1,
// shiftIn (c, v0, .., v[kLanes-2]), notEqual, unordered, equal (ordered),
// below (ordered <), abs, orF, andNotF (~a & b), zeroBits (lanes whose bits
// are ±0), mask (one bit per lane); for D: set1D, storeD, add, sub, mul,
// div, min (the second operand when either is not a number), absD, signD
// (the sign bit alone), orD, exponentOf (the low 11 bits shifted into the
// exponent field); lowHalf and highHalf (F to D, exact), pack (two D to one
// F, rounded to nearest).
template <class V>
struct Kernel {
    using F = typename V::F;
    using D = typename V::D;
    static constexpr int kLanes = V::kLanes;
    static constexpr int kAll = (1 << kLanes) - 1;

    // tanh(10 s x) within 6.2u (B above), from the exact double products of
    // the float inputs.
    static D TanhEstimate(D x, D s) {
        const D product = V::mul(s, x);
        const D sign = V::signD(product);
        const D w = V::min(V::set1D(kSaturation), V::absD(product));  // keeps a not-a-number
        const D z = V::mul(w, V::set1D(kMinusTwenty));                  // exact
        // k from w directly, beside z: any k that leaves |r| <= 0.3467 will do.
        const D shifted = V::add(V::mul(w, V::set1D(kMinusTwentyLog2e)), V::set1D(kShifter));
        const D k = V::sub(shifted, V::set1D(kShifter));
        const D r = V::sub(V::sub(z, V::mul(k, V::set1D(kLn2High))), V::mul(k, V::set1D(kLn2Low)));
        // q(r) in Estrin's form, for a shorter chain than Horner's.
        const D r2 = V::mul(r, r);
        const D r4 = V::mul(r2, r2);
        const D r8 = V::mul(r4, r4);
        const D q01 = V::add(V::set1D(kExpm1Q[0]), V::mul(V::set1D(kExpm1Q[1]), r));
        const D q23 = V::add(V::set1D(kExpm1Q[2]), V::mul(V::set1D(kExpm1Q[3]), r));
        const D q45 = V::add(V::set1D(kExpm1Q[4]), V::mul(V::set1D(kExpm1Q[5]), r));
        const D q67 = V::add(V::set1D(kExpm1Q[6]), V::mul(V::set1D(kExpm1Q[7]), r));
        const D q89 = V::add(V::set1D(kExpm1Q[8]), V::mul(V::set1D(kExpm1Q[9]), r));
        const D q03 = V::add(q01, V::mul(q23, r2));
        const D q47 = V::add(q45, V::mul(q67, r2));
        const D q07 = V::add(q03, V::mul(q47, r4));
        const D q = V::add(q07, V::mul(q89, r8));
        const D p = V::add(r, V::mul(r2, q));
        const D scale = V::exponentOf(shifted);
        const D e = V::add(V::mul(scale, p), V::sub(scale, V::set1D(1.0)));
        const D t = V::div(V::sub(V::set1D(0.0), e), V::add(V::set1D(2.0), e));
        return V::orD(t, sign);
    }

    // The float of each lane, and a bit for each lane whose float is proven
    // to be the formula's (C and D above).
    template <bool kFlushAware>
    static int Decide(F x, F s, F l, F& out) {
        const D low_l = V::lowHalf(l);
        const D high_l = V::highHalf(l);
        const D low_t = TanhEstimate(V::lowHalf(x), V::lowHalf(s));
        const D high_t = TanhEstimate(V::highHalf(x), V::highHalf(s));
        const F lo = V::pack(V::mul(low_t, V::mul(low_l, V::set1D(kBelow))),
                             V::mul(high_t, V::mul(high_l, V::set1D(kBelow))));
        const F hi = V::pack(V::mul(low_t, V::mul(low_l, V::set1D(kAbove))),
                             V::mul(high_t, V::mul(high_l, V::set1D(kAbove))));
        F decided = V::equal(lo, hi);  // false where not a number
        if (kFlushAware) {
            const F tiny = V::below(V::abs(lo), V::set1(kSmallestNormal));
            const F zero = V::orF(V::orF(V::zeroBits(x), V::zeroBits(s)), V::zeroBits(l));
            decided = V::andNotF(V::andNotF(zero, tiny), decided);
        }
        out = lo;
        return V::mask(decided);
    }

    // Samples 0 .. kLanes - 1 by the per-sample rule, against the cache
    // itself, each computed sample from its lane of `estimated` where
    // `decided` has its bit and by the exact formula otherwise.
    static int32_t Resolve(const float* x, const float* s, const float* l, float* y, ShaperCache& c,
                           const float* estimated, int decided) {
        int32_t fallbacks = 0;
        for (int j = 0; j < kLanes; ++j) {
            if (__builtin_islessgreater(x[j], c.input) || __builtin_islessgreater(s[j], c.shape) ||
                __builtin_islessgreater(l[j], c.limit)) {
                float value = estimated[j];
                if (((decided >> j) & 1) == 0) {
                    value = ShapeSampleExact(x[j], s[j], l[j]);
                    ++fallbacks;
                }
                c = ShaperCache{x[j], s[j], l[j], value};
            }
            y[j] = c.output;
        }
        return fallbacks;
    }

    static bool HoldsNotANumber(const ShaperCache& c) {
        return __builtin_isnan(c.input) || __builtin_isnan(c.shape) || __builtin_isnan(c.limit);
    }

    // Where a whole group is computed and decided, the cache's output is left
    // in the output block (`pending`) rather than taken from the group's
    // vector: read from there, it would make the next group's compares wait
    // for this group's whole chain. Settle takes it in where it is needed.
    static void Settle(ShaperCache& c, const float*& pending) {
        if (pending != nullptr) {
            c.output = *pending;
            pending = nullptr;
        }
    }

    // Samples 0 .. kLanes - 1. Without a not-a-number in the group or the
    // cache, "equal" is plain numeric equality, which is transitive: a sample
    // that was not computed equals the cache, so comparing each sample with
    // its neighbour (the first with the cache) finds the very samples that
    // the per-sample rule computes. With one, the group takes that rule
    // sample by sample (a lane holding a not-a-number is never decided).
    template <bool kFlushAware>
    static int32_t ShapeGroup(const float* x, const float* s, const float* l, float* y, ShaperCache& c,
                              bool& cache_nan, const float*& pending, bool& repeated) {
        repeated = false;
        const F xv = V::load(x);
        const F sv = V::load(s);
        const F lv = V::load(l);
        F out;
        float estimated[kLanes];
        if (cache_nan || V::mask(V::orF(V::unordered(xv, sv), V::unordered(lv, lv))) != 0) {
            Settle(c, pending);
            const int decided = Decide<kFlushAware>(xv, sv, lv, out);
            V::store(estimated, out);
            const int32_t fallbacks = Resolve(x, s, l, y, c, estimated, decided);
            cache_nan = HoldsNotANumber(c);
            return fallbacks;
        }
        const int changed = V::mask(V::orF(V::orF(V::notEqual(xv, V::shiftIn(c.input, xv)),
                                                  V::notEqual(sv, V::shiftIn(c.shape, sv))),
                                           V::notEqual(lv, V::shiftIn(c.limit, lv))));
        if (changed == 0) {
            Settle(c, pending);
            V::store(y, V::set1(c.output));
            repeated = true;
            return 0;
        }
        const int decided = Decide<kFlushAware>(xv, sv, lv, out);
        if (changed == kAll && decided == kAll) {
            V::store(y, out);
            c.input = x[kLanes - 1];
            c.shape = s[kLanes - 1];
            c.limit = l[kLanes - 1];
            pending = y + kLanes - 1;
            return 0;
        }
        Settle(c, pending);
        V::store(estimated, out);
        return Resolve(x, s, l, y, c, estimated, decided);
    }

    template <bool kFlushAware>
    static int32_t ShapeStretch(const float* x, const float* s, const float* l, float* y, int32_t n,
                                ShaperCache& cache) {
        // The cache in a local: the output block may not alias it, but the
        // compiler cannot know that.
        ShaperCache c = cache;
        bool cache_nan = HoldsNotANumber(c);
        const float* pending = nullptr;
        int32_t fallbacks = 0;
        int32_t i = 0;
        while (n - i >= kLanes) {
            bool repeated;
            fallbacks += ShapeGroup<kFlushAware>(x + i, s + i, l + i, y + i, c, cache_nan, pending, repeated);
            i += kLanes;
            if (repeated) {
                // Constant inputs: the groups that repeat the cache in a loop
                // of their own. A not-a-number compares unequal here and
                // leaves the loop.
                const F input = V::set1(c.input);
                const F shape = V::set1(c.shape);
                const F limit = V::set1(c.limit);
                const F output = V::set1(c.output);
                while (n - i >= kLanes &&
                       V::mask(V::orF(V::orF(V::notEqual(V::load(x + i), input), V::notEqual(V::load(s + i), shape)),
                                      V::notEqual(V::load(l + i), limit))) == 0) {
                    V::store(y + i, output);
                    i += kLanes;
                }
            }
        }
        if (i < n) {
            // The last few samples in a full group, padded with copies of the
            // last one: a copy equals its original, so it is never computed.
            float px[kLanes], ps[kLanes], pl[kLanes], py[kLanes];
            const int32_t left = n - i;
            for (int j = 0; j < kLanes; ++j) {
                const int32_t from = i + (j < left ? j : left - 1);
                px[j] = x[from];
                ps[j] = s[from];
                pl[j] = l[from];
            }
            bool repeated;
            fallbacks += ShapeGroup<kFlushAware>(px, ps, pl, py, c, cache_nan, pending, repeated);
            for (int32_t j = 0; j < left; ++j) {
                y[i + j] = py[j];
            }
        }
        Settle(c, pending);
        cache = c;
        return fallbacks;
    }

    static int32_t ShapeBlock(const float* x, const float* s, const float* l, float* y, int32_t n,
                              ShaperCache& c) {
        const uint32_t modes = _mm_getcsr() & kCsrModes;
        const uint32_t flushing = modes & (kCsrDenormalsAreZero | kCsrFlushToZero);
        if ((modes & ~flushing) != kCsrDefaultModes) {
            return ShapeBlockReference(x, s, l, y, n, c);
        }
        if (flushing != 0) {
            return ShapeStretch<true>(x, s, l, y, n, c);
        }
        return ShapeStretch<false>(x, s, l, y, n, c);
    }

    static void Estimate(const float* x, const float* s, const float* l, double* estimate, int32_t n) {
        constexpr int kHalf = kLanes / 2;
        for (int32_t i = 0; i < n; i += kLanes) {
            float px[kLanes], ps[kLanes], pl[kLanes];
            double values[kLanes];
            for (int j = 0; j < kLanes; ++j) {
                const int32_t from = i + j < n ? i + j : n - 1;
                px[j] = x[from];
                ps[j] = s[from];
                pl[j] = l[from];
            }
            const F xv = V::load(px);
            const F sv = V::load(ps);
            const F lv = V::load(pl);
            V::storeD(values, V::mul(TanhEstimate(V::lowHalf(xv), V::lowHalf(sv)), V::lowHalf(lv)));
            V::storeD(values + kHalf, V::mul(TanhEstimate(V::highHalf(xv), V::highHalf(sv)), V::highHalf(lv)));
            for (int j = 0; j < kLanes && i + j < n; ++j) {
                estimate[i + j] = values[j];
            }
        }
    }
};

}  // namespace
}  // namespace zq

#endif
