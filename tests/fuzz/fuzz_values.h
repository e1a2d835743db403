// What the session feeds a module: floats from a table of values that
// matter (zero, limits of the finite-output rule, sample rates, subnormals,
// infinities, NaNs), integers around a range, and the signals that fill the
// host's input blocks.
#ifndef ZQ_TESTS_FUZZ_FUZZ_VALUES_H
#define ZQ_TESTS_FUZZ_FUZZ_VALUES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "noise.h"

#include "fuzz_bytes.h"

namespace zqfuzz {

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A selector byte: below 0x80 a value of the table, below 0xC0 a sample in
// [-1, 1) from 16 bits, else any 32 bits.
float ConsumeFloat(FuzzBytes& in);

// Mostly within [lo, hi], now and then any 32-bit value or an extreme.
int32_t ConsumeInt(FuzzBytes& in, int32_t lo, int32_t hi);

// Within the finite-output rule: finite and no larger than its largest input.
bool Tame(float x);

// How the host fills one input block, sample by sample.
struct Signal {
    enum Kind { kKeep, kConstant, kCycle, kRamp, kNoise, kImpulses, kKinds };
    int kind = kKeep;
    float a = 0.0f;
    float b = 0.0f;
    zqtest::Noise noise{0};
    uint32_t period = 1;
    uint32_t position = 0;
    std::vector<float> cycle;

    // Writes n samples (kKeep leaves the block as it is).
    void Fill(float* block, int32_t n);

    static Signal Consume(FuzzBytes& in);
};

}  // namespace zqfuzz

#endif
