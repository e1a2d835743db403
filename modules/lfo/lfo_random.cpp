#include "lfo_random.h"

namespace zq {

namespace {

const uint32_t kMultiplier = 214013u;
const uint32_t kAddend = 2531011u;
const uint32_t kInitialState = 1u;
const uint32_t kLevelCount = 10u;
const double kLevelStep = 0.1;
const double kLevelOffset = 0.5;  // level of k = 0 is -0.5

#if defined(ZQ_LFO_RANDOM_PER_INSTANCE)
static_assert(kRandomInitialState == kInitialState, "an instance starts as a fresh thread does");
#else
// Constant-initialised, so no thread pays for a dynamic initialiser.
thread_local uint32_t t_state = kInitialState;
#endif

uint32_t Advance(uint32_t* state) {
    *state = *state * kMultiplier + kAddend;  // modulo 2^32 by unsigned wrap
    return (*state >> 16) & 0x7FFFu;
}

float LevelOf(uint32_t draw) {
    const uint32_t k = draw % kLevelCount;
    // Formed in double, then rounded to float.
    return static_cast<float>(static_cast<double>(k) * kLevelStep - kLevelOffset);
}

}  // namespace

#if defined(ZQ_LFO_RANDOM_PER_INSTANCE)
uint32_t NextRandom(uint32_t* state) { return Advance(state); }

float NextRandomLevel(uint32_t* state) { return LevelOf(Advance(state)); }
#else
uint32_t NextRandom() { return Advance(&t_state); }

float NextRandomLevel() { return LevelOf(Advance(&t_state)); }
#endif

}  // namespace zq
