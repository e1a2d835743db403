// Golden checksums: a 64-bit FNV-1a hash over the bit patterns of output
// samples, compared exactly, so that a test pins thousands of samples in one
// number that is the same on every target. When an output changes on
// purpose, run the test with ZQ_UPDATE_GOLDEN=1: it prints the new value
// instead of comparing, and the change is reviewed before the value is
// pasted in.
#ifndef ZQ_TESTS_SUPPORT_GOLDEN_H
#define ZQ_TESTS_SUPPORT_GOLDEN_H

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zqtest {

class GoldenHash {
public:
    // The four bytes of the word, lowest first.
    void Add(uint32_t word) {
        for (int byte = 0; byte < 4; ++byte) {
            m_hash ^= (word >> (8 * byte)) & 0xFFu;
            m_hash *= 0x100000001B3ull;
        }
    }
    void Add(float sample) {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        Add(bits);
    }
    void Add(const std::vector<float>& samples) {
        for (float sample : samples) {
            Add(sample);
        }
    }
    uint64_t value() const { return m_hash; }

private:
    uint64_t m_hash = 0xCBF29CE484222325ull;
};

inline bool UpdatingGolden() {
    const char* update = std::getenv("ZQ_UPDATE_GOLDEN");
    return update != nullptr && std::strcmp(update, "1") == 0;
}

}  // namespace zqtest

// Compares `actual` with the golden constant `expected`; with
// ZQ_UPDATE_GOLDEN=1 prints "expected = 0x...ull" and skips the test instead.
#define ZQ_EXPECT_GOLDEN(actual, expected)                                                         \
    do {                                                                                           \
        const uint64_t zq_golden_actual = (actual);                                                \
        if (::zqtest::UpdatingGolden()) {                                                          \
            std::printf("%s = 0x%016" PRIX64 "ull\n", #expected, zq_golden_actual);                \
            GTEST_SKIP() << "golden value printed, not compared";                                 \
        }                                                                                          \
        EXPECT_EQ(zq_golden_actual, static_cast<uint64_t>(expected))                               \
            << #expected << ": got 0x" << std::hex << std::uppercase << zq_golden_actual;          \
    } while (0)

#endif
