// Seeded test signals. The generator is our own, so that a seed gives the
// same samples on every target and standard library.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_SIGNALS_H
#define ZQ_HOST_ZQHOST_VALIDATE_SIGNALS_H

#include <cstdint>

namespace zqhost {
namespace validate {

class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    double Uniform();                  // [0, 1)
    float Bipolar();                   // [-1, 1)
    int32_t Below(int32_t n);          // 0 .. n-1 (n > 0)
    bool Chance(double probability);
    // A magnitude spread evenly over the decades from 1e-3 to `max`, with a random sign.
    float Magnitude(float max);

private:
    uint64_t m_state;
};

// A seed derived from a base seed and a salt (check, round, instance...).
uint64_t MixSeed(uint64_t seed, uint64_t salt);

enum class Signal { kNoise, kSilence, kImpulse };
const char* SignalLabel(Signal signal);

// Samples of `signal` for absolute positions position .. position + n - 1:
// noise is uniform in [-1, 1), an impulse is 1 every kImpulsePeriod samples.
const int64_t kImpulsePeriod = 4410;
void FillSignal(float* block, int32_t n, Signal signal, Rng& rng, int64_t position, float amplitude, float offset);

bool IsSubnormal(float x);

}  // namespace validate
}  // namespace zqhost

#endif
