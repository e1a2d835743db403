// The soft distortion's shaping formula for one sample: Limit × tanh(10 ×
// Shape × Signal In), in the operation order that makes its result the same
// on every target. The products are taken in extended precision (long double,
// the x87 format); a host that runs the x87 at 53-bit precision gets double
// precision instead, which changes at most the last bit of the float result.
#ifndef ZQ_MODULES_SOFTDIST_SOFTDIST_FORMULA_H
#define ZQ_MODULES_SOFTDIST_SOFTDIST_FORMULA_H

#include <cmath>

namespace zq {

// The extended value nearest to one tenth, and the two scale factors that
// undo it: the drive is ((0.1 s) x) 100, the output (t (10 l)) 0.1.
constexpr long double kOneTenth = 0.1L;
constexpr long double kHundred = 100.0L;
constexpr long double kTen = 10.0L;

inline float ShapeSample(float x, float s, float l) {
    // Rounded to a double once, for the library's tanh of a double.
    const double a = static_cast<double>(((kOneTenth * s) * x) * kHundred);
    const double t = std::tanh(a);
    // Rounded once, at the end, to the float sample.
    return static_cast<float>((t * (l * kTen)) * kOneTenth);
}

}  // namespace zq

#endif
