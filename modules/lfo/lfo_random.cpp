#include "lfo_random.h"

namespace zq {

namespace {

const uint32_t kMultiplier = 214013u;
const uint32_t kAddend = 2531011u;
const uint32_t kInitialState = 1u;
const uint32_t kLevelCount = 10u;
const double kLevelStep = 0.1;
const double kLevelOffset = 0.5;  // level of k = 0 is -0.5

// Constant-initialised, so no thread pays for a dynamic initialiser.
thread_local uint32_t t_state = kInitialState;

}  // namespace

uint32_t NextRandom() {
    t_state = t_state * kMultiplier + kAddend;  // modulo 2^32 by unsigned wrap
    return (t_state >> 16) & 0x7FFFu;
}

float NextRandomLevel() {
    const uint32_t k = NextRandom() % kLevelCount;
    // Formed in double, then rounded to float.
    return static_cast<float>(static_cast<double>(k) * kLevelStep - kLevelOffset);
}

}  // namespace zq
