// The soft distortion's shaping of one stretch of samples: the cache rule of
// the last computed sample, and the shaping formula's value at every computed
// sample. The fast forms compute a double estimate of Limit × tanh(10 × Shape
// × Signal In) for many samples at a time and keep it wherever a proven error
// bound shows that it rounds to the formula's own float; the few samples it
// cannot decide take the exact formula (softdist_shaper_kernel.h has the
// error analysis). Every form gives the bits of ShapeBlockReference.
#ifndef ZQ_MODULES_SOFTDIST_SOFTDIST_SHAPER_H
#define ZQ_MODULES_SOFTDIST_SOFTDIST_SHAPER_H

#include <cstdint>

namespace zq {

// The last computed sample: `output` is the shaping formula's value of the
// other three.
struct ShaperCache {
    float input;
    float shape;
    float limit;
    float output;
};

// Shapes samples 0 .. n - 1 (n >= 1) of the three input blocks into `output`,
// against and into `cache`: a sample whose three inputs all equal the cache's
// (a not-a-number on either side counts as equal, +0 equals -0) repeats the
// cached output; any other is computed and becomes the cache. The inputs are
// only read; `output` may not overlap them. Reads the floating-point modes,
// never sets them.
//
// Answers how many computed samples took the exact formula (the rounding
// fallback, or a group holding a not-a-number): tests count them, the module
// does not need them.
using ShapeBlockFunction = int32_t (*)(const float* input, const float* shape, const float* limit,
                                       float* output, int32_t n, ShaperCache& cache);

// The plain per-sample form: the formula at every computed sample. The oracle
// that every faster form must match bit for bit, outputs and cache.
int32_t ShapeBlockReference(const float* input, const float* shape, const float* limit, float* output,
                            int32_t n, ShaperCache& cache);
// The fast forms: four samples per group with SSE2, eight with AVX2.
// ShapeBlockAvx2 MUST only be called when ShaperHasAvx2() is true.
int32_t ShapeBlockSse2(const float* input, const float* shape, const float* limit, float* output,
                       int32_t n, ShaperCache& cache);
int32_t ShapeBlockAvx2(const float* input, const float* shape, const float* limit, float* output,
                       int32_t n, ShaperCache& cache);
bool ShaperHasAvx2();
// The AVX2 form where the processor (and the operating system) has it, the
// SSE2 form otherwise.
ShapeBlockFunction ChooseShapeBlock();

// The shaping formula for one sample, out of line: the fast forms' fallback.
// Its result depends on the x87 precision the host runs at (53 or 64 bits).
float ShapeSampleExact(float x, float s, float l);

// What the tests check the error analysis with: each form's double estimate
// of l × tanh(10 s x) for n samples (n >= 1), before the rounding test; its
// proven relative error against the exact value; and the relative half-width
// of the interval the rounding test puts around it.
void EstimateShapeSse2(const float* x, const float* s, const float* l, double* estimate, int32_t n);
void EstimateShapeAvx2(const float* x, const float* s, const float* l, double* estimate, int32_t n);
constexpr double kShapeEstimateBound = 0x1p-50;     // 8 units of 2^-53
constexpr double kShapeIntervalBound = 0x1.8p-48;  // 1.5 × 2^-48

}  // namespace zq

#endif
