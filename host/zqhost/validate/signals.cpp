/*
 * Produces repeatable pseudo-random numbers and fills sample blocks with test signals. Every Rng
 * draw ends in Next, which advances the one 64-bit state, so the number and order of calls decide
 * what later draws give. FillSignal draws only for noise; silence and impulses leave the generator
 * as it was.
 */
#include "signals.h"

#include <cmath>

namespace zqhost {
namespace validate {

uint64_t Rng::Next() {
    // splitmix64
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

float Rng::Bipolar() { return static_cast<float>(Uniform() * 2.0 - 1.0); }

int32_t Rng::Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }

bool Rng::Chance(double probability) { return Uniform() < probability; }

// Takes two draws, the exponent and then the sign. With max 10 the exponent runs from -3 to 1, so
// a Uniform of 0.5 gives 0.1. max must be above zero for its logarithm.
float Rng::Magnitude(float max) {
    const double low = std::log10(1e-3);
    const double high = std::log10(static_cast<double>(max));
    const float magnitude = static_cast<float>(std::pow(10.0, low + Uniform() * (high - low)));
    return Chance(0.5) ? -magnitude : magnitude;
}

uint64_t MixSeed(uint64_t seed, uint64_t salt) {
    // The multiplier is odd, so under one seed different salts start from different states.
    Rng rng(seed ^ (salt * 0xD1B54A32D192ED03ull));
    return rng.Next();
}

const char* SignalLabel(Signal signal) {
    switch (signal) {
    case Signal::kNoise: return "noise";
    case Signal::kSilence: return "silence";
    case Signal::kImpulse: return "impulses";
    }
    return "?";
}

void FillSignal(float* block, int32_t n, Signal signal, Rng& rng, int64_t position, float amplitude, float offset) {
    for (int32_t i = 0; i < n; ++i) {
        float x = 0.0f;
        switch (signal) {
        case Signal::kNoise: x = rng.Bipolar(); break;
        case Signal::kSilence: x = 0.0f; break;
        // position counts across blocks, so the spacing holds for any block size: position 4400
        // puts an impulse at i = 10.
        case Signal::kImpulse: x = (position + i) % kImpulsePeriod == 0 ? 1.0f : 0.0f; break;
        }
        block[i] = offset + amplitude * x;
    }
}

bool IsSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

}  // namespace validate
}  // namespace zqhost
