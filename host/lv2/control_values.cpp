/*
 * Turns the floats on a host's ports into values for the module. The functions keep no state: for
 * controls, the bypass and Enums the caller passes in the last good value and stores the result
 * for the next call. Audio has a test, AllFinite, and a separate cleaning copy, CopyFinite.
 */
#include "control_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zq::host::lv2 {

namespace {

const uint32_t kExponentBits = 0x7F800000u;  // all set: an infinity or a NaN
const uint32_t kExponentStep = 0x00800000u;  // one in the exponent's lowest bit
const uint32_t kSignBit = 0x80000000u;

bool FiniteBits(float sample) {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return (bits & kExponentBits) != kExponentBits;
}

}  // namespace

float ControlValueOf(const Port& port, const UnitMapping& mapping, float value, float last) {
    if (!std::isfinite(value)) {
        return last;
    }
    const float clamped = std::min(std::max(value, port.minimum), port.maximum);
    if (port.toggled) {
        return clamped > 0.0f ? port.pin_high : port.pin_low;
    }
    if (port.in_unit) {
        // Kept in range a second time, after the conversion: the port's limits were worked out at
        // kReferenceRate, while `mapping` is for the running rate, so a value inside the port's
        // range can still land outside the pin's.
        return std::min(std::max(mapping.PinValue(clamped), port.pin_low), port.pin_high);
    }
    return clamped;
}

bool EnabledOf(const float* value, bool last) {
    if (value == nullptr) {
        return true;
    }
    return std::isfinite(*value) ? *value > 0.0f : last;
}

int32_t EnumValueOf(const Port& port, float value, int32_t last) {
    if (!std::isfinite(value)) {
        return last;
    }
    // Limited before rounding, so that a huge float such as 1e30 cannot overflow the integer
    // conversion.
    const float clamped = std::min(std::max(value, static_cast<float>(INT16_MIN)), static_cast<float>(INT16_MAX));
    const int32_t rounded = static_cast<int32_t>(std::lround(clamped));
    if (port.choices.empty()) {
        return rounded;
    }
    int32_t nearest = port.choices.front().value;
    for (const EnumChoice& choice : port.choices) {
        const int32_t distance = std::abs(choice.value - rounded);
        const int32_t best = std::abs(nearest - rounded);
        // With choices 0 and 2, a rounded value of 1 is as near to both, and 2 is taken whichever
        // comes first in the list.
        if (distance < best || (distance == best && choice.value > nearest)) {
            nearest = choice.value;
        }
    }
    return nearest;
}

bool AllFinite(const float* samples, int32_t n) {
    // An exponent of all ones carries into the sign bit when one more is
    // added to it: integer operations only, no branch, so the loop runs on
    // whole vectors.
    uint32_t carries = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        // An infinity gives 0x7F800000 + 0x00800000 = 0x80000000, the sign bit; the largest finite
        // exponent gives 0x7F000000 + 0x00800000 = 0x7F800000, which leaves it clear. The mask
        // drops the sample's own sign first, so negative samples do not count.
        carries |= (bits & kExponentBits) + kExponentStep;
    }
    return (carries & kSignBit) == 0;
}

void CopyFinite(const float* samples, int32_t n, float* out) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = FiniteBits(samples[i]) ? samples[i] : 0.0f;
    }
}

}  // namespace zq::host::lv2
