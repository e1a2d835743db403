// What the engine's tests share: noise that is the same on every target and
// the bit pattern of a float.
#ifndef ZQ_TESTS_REVERB_ENGINE_ENGINE_TEST_SUPPORT_H
#define ZQ_TESTS_REVERB_ENGINE_ENGINE_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zq {
namespace engine_test {

// Integer-only generator so the noise is identical on every target; the
// conversion to float is exact (24 bits, scaled by a power of two).
class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed) {}
    uint32_t nextBits() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state;
    }
    float next() {
        const int32_t value = static_cast<int32_t>(nextBits() >> 8) - (1 << 23);
        return static_cast<float>(value) * (1.0f / static_cast<float>(1 << 23));
    }
    std::vector<float> block(size_t n) {
        std::vector<float> out(n);
        for (float& s : out) {
            s = next();
        }
        return out;
    }

private:
    uint32_t m_state;
};

inline uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace engine_test
}  // namespace zq

#endif
