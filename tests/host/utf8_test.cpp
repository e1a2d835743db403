// Which bytes of a module's texts pass on as UTF-8 (the LV2 bundles' Turtle,
// zqhost plot's labels): every well-formed sequence, and nothing that a
// strict reader refuses.
#include <string>

#include <gtest/gtest.h>

#include "utf8.h"

namespace {

struct Utf8Case {
    const char* what;
    std::string bytes;
    size_t length;  // of the sequence at the first byte; 0: none
};

TEST(Utf8Length, well_formed_sequences_are_taken_whole_and_malformed_ones_not_at_all) {
    const Utf8Case cases[] = {
        {"ASCII", "a", 1},
        {"U+0080, the first of two bytes", "\xC2\x80", 2},
        {"U+07FF", "\xDF\xBF", 2},
        {"U+0800, the first of three bytes", "\xE0\xA0\x80", 3},
        {"U+D7FF, below the surrogates", "\xED\x9F\xBF", 3},
        {"U+E000, above the surrogates", "\xEE\x80\x80", 3},
        {"U+10000, the first of four bytes", "\xF0\x90\x80\x80", 4},
        {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", 4},
        {"a stray continuation byte", "\x80", 0},
        {"an overlong two-byte form", "\xC1\xBF", 0},
        {"an overlong three-byte form", "\xE0\x9F\xBF", 0},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0},
        {"a UTF-16 surrogate", "\xED\xA0\x80", 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"a lead byte no sequence has", "\xF5\x80\x80\x80", 0},
        {"a sequence cut short by the end", "\xE2\x82", 0},
        {"a sequence cut short by another character", "\xE2\x82" "a", 0},
        {"Latin-1 e acute", "\xE9t\xE9", 0},
    };
    for (const Utf8Case& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(zq::host::Utf8Length(bytes, c.bytes.size()), c.length) << c.what;
    }
}

}  // namespace
