// Seeded noise that is the same on every target, for tests and benchmarks: a
// 32-bit linear congruential generator, integers only. A sample is the top
// 24 bits of the state, centred, times a power of two, so the conversion to
// float is exact.
#ifndef ZQ_TESTS_SUPPORT_NOISE_H
#define ZQ_TESTS_SUPPORT_NOISE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqtest {

class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed) {}

    // The generator's next state.
    uint32_t NextBits() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state;
    }
    // A sample in [-scale, scale). `scale` is a power of two (1 or 0.5), so
    // every sample is exact.
    float Next(float scale = 1.0f) {
        const int32_t value = static_cast<int32_t>(NextBits() >> 8) - (1 << 23);
        return static_cast<float>(value) * (scale / static_cast<float>(1 << 23));
    }
    void Fill(float* out, size_t n, float scale = 1.0f) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = Next(scale);
        }
    }
    std::vector<float> Block(size_t n, float scale = 1.0f) {
        std::vector<float> out(n);
        Fill(out.data(), n, scale);
        return out;
    }

private:
    uint32_t m_state;
};

}  // namespace zqtest

#endif
