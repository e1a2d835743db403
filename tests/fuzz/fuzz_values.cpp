/*
 * Turns fuzzer bytes into the numbers a session feeds a module, and into signals that write whole
 * input blocks. Signal::Consume draws a kind and its parameters through ConsumeFloat, and Fill
 * then plays them out. Each choice comes from the bytes alone, so the order of reads is part of
 * the input format: reordering them or resizing the table makes a saved input mean something else.
 */
#include "fuzz_values.h"

#include <cmath>

#include "finite_output_rule.h"

namespace zqfuzz {

namespace {

// Values a module must survive as samples, rates or parameters.
const uint32_t kSpecialFloats[] = {
    0x00000000u,  // 0
    0x80000000u,  // -0
    0x3F800000u,  // 1
    0xBF800000u,  // -1
    0x3F000000u,  // 0.5
    0xBF000000u,  // -0.5
    0x3DCCCCCDu,  // 0.1
    0x3E4CCCCDu,  // 0.2
    0x3F4CCCCDu,  // 0.8
    0x3F7FFFFFu,  // just below 1
    0x3F800001u,  // just above 1
    0x41200000u,  // 10
    0xC1200000u,  // -10
    0x42C80000u,  // 100
    0x447A0000u,  // 1000, the largest input of the finite-output rule
    0xC47A0000u,  // -1000
    0x447A0001u,  // just above 1000
    0x45FA0000u,  // 8000
    0x472C4400u,  // 44100
    0x473B8000u,  // 48000
    0x47BB8000u,  // 96000
    0x483B8000u,  // 192000
    0x4B000000u,  // 2^23
    0x4F000000u,  // 2^31
    0xCF000000u,  // -2^31
    0x5F000000u,  // 2^63
    0x2F800000u,  // 2^-32
    0x322BCC77u,  // 1e-8
    0x00800000u,  // smallest normal
    0x00000001u,  // smallest subnormal
    0x80000001u,  // negative subnormal
    0x007FFFFFu,  // largest subnormal
    0x7F7FFFFFu,  // largest finite
    0xFF7FFFFFu,  // most negative finite
    0x7F800000u,  // +inf
    0xFF800000u,  // -inf
    0x7FC00000u,  // quiet NaN
    0xFFC00000u,  // negative quiet NaN
    0x7FA00000u,  // signalling NaN
};
const size_t kSpecialFloatCount = sizeof kSpecialFloats / sizeof kSpecialFloats[0];

}  // namespace

// With 39 table entries, selector 40 gives entry 1, which is -0. A 16-bit sample of -32768 becomes
// exactly -1, while 32767 stays just below 1.
float ConsumeFloat(FuzzBytes& in) {
    const uint8_t kind = in.Byte();
    if (kind < 0x80) {
        return FromBits(kSpecialFloats[kind % kSpecialFloatCount]);
    }
    if (kind < 0xC0) {
        return static_cast<float>(in.Raw<int16_t>()) * (1.0f / 32768.0f);
    }
    return FromBits(in.Raw<uint32_t>());
}

// Selectors ending in 0 to 3 ignore lo and hi, so callers must cope with a result outside them.
int32_t ConsumeInt(FuzzBytes& in, int32_t lo, int32_t hi) {
    switch (in.Byte() % 10) {
    case 0:
        return in.Raw<int32_t>();
    case 1:
        return INT32_MIN;
    case 2:
        return INT32_MAX;
    case 3:
        return -1;
    default:
        return in.Range<int32_t>(lo, hi);
    }
}

bool Tame(float x) { return std::isfinite(x) && std::fabs(x) <= zq::host::kLargestFiniteInput; }

// Position, ramp value and noise state carry over between calls, so a signal runs on across blocks
// of differing sizes. With n at zero or below nothing is written or advanced. kCycle needs a
// non-empty cycle and kImpulses a non-zero period, since both are divisors.
void Signal::Fill(float* block, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        switch (kind) {
        case kConstant:
            block[i] = a;
            break;
        case kCycle:
            block[i] = cycle[position++ % cycle.size()];
            break;
        case kRamp:
            block[i] = a;
            // The ramp moves a itself: from 0 with b at 0.25, four samples give 0 to 0.75 and the
            // next block starts at 1.
            a += b;
            break;
        case kNoise:
            // The factor is 2^-31, which scales the signed 32-bit number to [-1, 1] before a sets
            // the level.
            block[i] = a * (static_cast<float>(static_cast<int32_t>(noise.NextBits())) * 4.656612873077393e-10f);
            break;
        case kImpulses:
            block[i] = position++ % period == 0 ? a : b;
            break;
        default:
            return;
        }
    }
}

Signal Signal::Consume(FuzzBytes& in) {
    Signal signal;
    signal.kind = in.Range<int>(0, kKinds - 1);
    signal.a = ConsumeFloat(in);
    signal.b = ConsumeFloat(in);
    signal.noise = zqtest::Noise(in.Raw<uint32_t>());
    signal.period = in.Range<uint32_t>(1, 8192);
    // At least one value is drawn, which keeps Fill's modulo by the cycle's size defined.
    if (signal.kind == kCycle) {
        const int count = in.Range<int>(1, 16);
        for (int i = 0; i < count; ++i) {
            signal.cycle.push_back(ConsumeFloat(in));
        }
    }
    return signal;
}

}  // namespace zqfuzz
