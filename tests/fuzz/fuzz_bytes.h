// The fuzzer's bytes, read from front to back. Every value takes whole bytes,
// little-endian, so a dictionary token (an opcode, a status, the bits of a
// float) that lands on a value's position is read as that value. Past the
// end every read gives 0, which ends a session at its next action.
#ifndef ZQ_TESTS_FUZZ_FUZZ_BYTES_H
#define ZQ_TESTS_FUZZ_FUZZ_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace zqfuzz {

class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_position >= m_size; }

    // `count` bytes (at most 8) as a little-endian number.
    uint64_t Take(int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_position < m_size) {
                value |= static_cast<uint64_t>(m_data[m_position++]) << (8 * i);
            }
        }
        return value;
    }

    uint8_t Byte() { return static_cast<uint8_t>(Take(1)); }
    bool Bool() { return (Take(1) & 1) != 0; }
    // True once in about `n` reads.
    bool OneIn(int n) { return Byte() % n == 0; }

    template <class T>
    T Raw() {
        static_assert(std::is_integral<T>::value, "integers only");
        const uint64_t bits = Take(static_cast<int>(sizeof(T)));
        T value;
        std::memcpy(&value, &bits, sizeof value);  // the low bytes, little-endian
        return value;
    }

    // A value from lo to hi, both included, read from as few bytes as the
    // span needs.
    template <class T>
    T Range(T lo, T hi) {
        static_assert(std::is_integral<T>::value, "integers only");
        if (hi <= lo) {
            return lo;
        }
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        const int count = span < 0x100u ? 1 : span < 0x10000u ? 2 : span <= 0xFFFFFFFFu ? 4 : 8;
        uint64_t raw = Take(count);
        if (span != UINT64_MAX) {
            raw %= span + 1;
        }
        return static_cast<T>(static_cast<uint64_t>(lo) + raw);
    }

    std::string Text(size_t max_length) {
        const size_t length = Range<size_t>(0, max_length);
        std::string text;
        for (size_t i = 0; i < length && !empty(); ++i) {
            text.push_back(static_cast<char>(Byte()));
        }
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

}  // namespace zqfuzz

#endif
