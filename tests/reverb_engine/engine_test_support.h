// What the engine's tests share: noise that is the same on every target and
// the bit pattern of a float.
#ifndef ZQ_TESTS_REVERB_ENGINE_ENGINE_TEST_SUPPORT_H
#define ZQ_TESTS_REVERB_ENGINE_ENGINE_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "noise.h"

namespace zq {
namespace engine_test {

// The tests' shared noise (tests/support/noise.h), under the network's lower
// camel case names: full scale, in [-1, 1).
class Noise : public zqtest::Noise {
public:
    using zqtest::Noise::Noise;
    uint32_t nextBits() { return NextBits(); }
    float next() { return Next(); }
    std::vector<float> block(size_t n) { return Block(n); }
};

inline uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace engine_test
}  // namespace zq

#endif
