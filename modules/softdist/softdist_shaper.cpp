// The plain per-sample shaping, the exact formula out of line, and the
// choice between the fast forms.
#include "softdist_shaper.h"

#include "softdist_formula.h"

namespace zq {

float ShapeSampleExact(float x, float s, float l) { return ShapeSample(x, s, l); }

int32_t ShapeBlockReference(const float* input, const float* shape, const float* limit, float* output,
                            int32_t n, ShaperCache& cache) {
    // The cache in locals: the output block may not alias it, but the
    // compiler cannot know that.
    ShaperCache c = cache;
    int32_t computed = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float x = input[i];
        const float s = shape[i];
        const float l = limit[i];
        // A pair counts as changed only when both are numbers and differ.
        if (__builtin_islessgreater(x, c.input) || __builtin_islessgreater(s, c.shape) ||
            __builtin_islessgreater(l, c.limit)) {
            c = ShaperCache{x, s, l, ShapeSample(x, s, l)};
            ++computed;
        }
        output[i] = c.output;
    }
    cache = c;
    return computed;
}

bool ShaperHasAvx2() {
    // Also true only where the operating system saves the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

ShapeBlockFunction ChooseShapeBlock() { return ShaperHasAvx2() ? ShapeBlockAvx2 : ShapeBlockSse2; }

}  // namespace zq
