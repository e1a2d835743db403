// What the host library checks in a description before it trusts it, on
// memory laid out for the purpose: texts next to unreadable pages, variables
// in read-only memory, Enum lists that do not parse.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_probe.h"
#include "zq_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

using zq::host::ReadModuleText;
using zq::host::TextRead;

// Protection applies to whole pages, so the border falls exactly at m_base + kPage only where the
// system's pages have this size.
const size_t kPage = 4096;

// Two pages: the first readable and writable, the second not accessible.
class GuardedPages {
public:
    GuardedPages() {
#if defined(_WIN32)
        m_base = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // VirtualProtect fails without a place to store the old protection, so the variable is
        // needed although nothing reads it.
        DWORD old = 0;
        VirtualProtect(m_base + kPage, kPage, PAGE_NOACCESS, &old);
#else
        void* base = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null; it is mapped to null because the
        // tests check readable() against null.
        m_base = base == MAP_FAILED ? nullptr : static_cast<char*>(base);
        mprotect(m_base + kPage, kPage, PROT_NONE);
#endif
    }
    // Releases both pages, so pointers from readable() and AtEnd must not outlive the object, and
    // the object must not be copied.
    ~GuardedPages() {
#if defined(_WIN32)
        // MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned.
        VirtualFree(m_base, 0, MEM_RELEASE);
#else
        munmap(m_base, 2 * kPage);
#endif
    }
    char* readable() const { return m_base; }
    char* unreadable() const { return m_base + kPage; }
    // `text` placed so that its last byte is the last readable one.
    const char* AtEnd(const std::string& text) const {
        // No zero is added: "Mix" fills offsets 4093 to 4095 and a reader looking for its end runs
        // into the protected page. The text must fit in one page.
        char* at = m_base + kPage - text.size();
        std::memcpy(at, text.data(), text.size());
        return at;
    }

private:
    char* m_base = nullptr;
};

TEST(ModuleTexts, are_read_up_to_their_end_and_refused_when_unreadable_or_unterminated) {
    GuardedPages pages;
    ASSERT_NE(pages.readable(), nullptr);
    struct Case {
        const char* what;
        std::function<const char*()> place;  // lays the text out, answers its address
        size_t limit;
        TextRead expected;
        std::string text;
    };
    // The limit counts the terminating zero: 99 letters and a zero just fit a limit of 100.
    // "Mix\0" is built with an explicit length because the plain constructor would stop at the
    // zero and drop it.
    const Case cases[] = {
        {"a null address", [] { return nullptr; }, 4096, TextRead::kNull, ""},
        {"an address in no mapping", [] { return reinterpret_cast<const char*>(16); }, 4096, TextRead::kUnreadable, ""},
        {"an unreadable page", [&] { return pages.unreadable(); }, 4096, TextRead::kUnreadable, ""},
        {"a text ending on the last readable byte", [&] { return pages.AtEnd(std::string("Mix\0", 4)); }, 4096,
         TextRead::kRead, "Mix"},
        {"a text running into an unreadable page", [&] { return pages.AtEnd("Mix"); }, 4096, TextRead::kUnterminated,
         ""},
        {"a text longer than the limit", [&] { return pages.readable(); }, 100, TextRead::kUnterminated, ""},
        {"a text of the limit's length with its zero", [&] { return pages.AtEnd(std::string(99, 'y') + '\0'); }, 100,
         TextRead::kRead, std::string(99, 'y')},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that a refused read must also be seen to clear the text.
        std::string text = "left over";
        // Filling comes before c.place() because it would wipe out a text already laid out. It
        // also removes zeros left by earlier cases; the case longer than its limit relies on
        // finding 100 bytes without one.
        std::memset(pages.readable(), 'x', kPage);
        EXPECT_EQ(ReadModuleText(c.place(), c.limit, &text), c.expected) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

// A constant with a fixed initial value normally lands in a read-only section of the executable,
// which gives the test real write-protected memory; g_writable is its counterpart.
const int32_t kReadOnly = 7;
int32_t g_writable = 7;

TEST(ModuleVariables, are_writable_only_where_the_memory_takes_writes_and_keep_their_value) {
    GuardedPages pages;
    EXPECT_TRUE(zq::host::WritableMemory(&g_writable, sizeof g_writable));
    // Guards against a check that tries a write and leaves its trace in the module's variable.
    EXPECT_EQ(g_writable, 7);
    // The cast only satisfies the parameter type; the memory behind it still refuses writes, and
    // the check must answer false instead of crashing.
    EXPECT_FALSE(zq::host::WritableMemory(const_cast<int32_t*>(&kReadOnly), sizeof kReadOnly));
    EXPECT_FALSE(zq::host::WritableMemory(pages.unreadable(), 4));
    // Two bytes lie on each side of the border, so testing only the first byte would wrongly pass.
    // The next case ends exactly at the border and must be accepted.
    EXPECT_FALSE(zq::host::WritableMemory(pages.unreadable() - 2, 4)) << "straddling into the unreadable page";
    EXPECT_TRUE(zq::host::WritableMemory(pages.unreadable() - 4, 4));
    EXPECT_FALSE(zq::host::WritableMemory(nullptr, 4));
}

TEST(EnumLists, parse_when_every_choice_has_a_label_and_a_16_bit_value) {
    struct Case {
        const char* list;
        const char* problem;  // empty: the list parses
    };
    // A choice without a value takes the previous one plus 1, so "A=5,B,C=-1,D" stands for 5, 6,
    // -1, 0, and B after 32767 overflows the 16 bits. Choices are numbered from 1 in the messages.
    // A number with too many digits is reported as no whole number, not as one that does not fit.
    const Case cases[] = {
        {"Normal,Freeze,Gated", ""},
        {"Small=225, Medium = 450 ,Large=900", ""},
        {"Off=-32768,On=32767", ""},
        {"A=5,B,C=-1,D", ""},
        {"A,,B", "choice 2 has no label"},
        {"A,B,", "choice 3 has no label"},
        {"=4", "choice 1 has no label"},
        {"Low,High=x", "choice 2 (High) has the value 'x', which is no whole number"},
        {"Low=1.5", "which is no whole number"},
        {"Low=", "which is no whole number"},
        {"Off,On=65535", "choice 2 (On) has the value 65535, which does not fit the pin's 16 bits"},
        {"A=32767,B", "choice 2 (B) counts on to 32768, which does not fit"},
        {"A=99999999999999999999", "which is no whole number"},
    };
    for (const Case& c : cases) {
        const std::string problem = zq::host::EnumListProblem(c.list);
        // An empty expectation needs its own exact comparison, because find would locate an empty
        // string in every message. The others match as a part, so a case may quote just the
        // telling words.
        if (c.problem[0] == '\0') {
            EXPECT_EQ(problem, "") << c.list;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.list << ": " << problem;
        }
    }
}

}  // namespace

TEST(AudioRanges, come_from_a_range_text_on_the_ten_units_scale_or_are_zero_to_one) {
    struct Case {
        int32_t datatype;
        const char* extra;  // null: the pin gives none
        float low, high;
        bool from_text;
    };
    // Ten units make 1.0, so "5,-5,5,-5" gives -0.5 to 0.5. The two ends may come in either order,
    // as "-20, 20" shows. Equal ends, a lone number, a NaN or trailing junk fall back to 0 to 1,
    // and so does a valid range text on an Enum pin.
    const Case cases[] = {
        {zq::kAudio, "5,-5,5,-5", -0.5f, 0.5f, true},
        {zq::kAudio, "-20, 20", -2.0f, 2.0f, true},
        {zq::kAudio, "10,0", 0.0f, 1.0f, true},
        {zq::kAudio, nullptr, 0.0f, 1.0f, false},
        {zq::kAudio, "", 0.0f, 1.0f, false},
        {zq::kAudio, "5", 0.0f, 1.0f, false},
        {zq::kAudio, "3,3", 0.0f, 1.0f, false},
        {zq::kAudio, "5,-5,x", 0.0f, 1.0f, false},
        {zq::kAudio, "nan,5", 0.0f, 1.0f, false},
        {zq::kEnum, "5,-5", 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        zq::host::PinInfo pin;
        pin.datatype = c.datatype;
        // A pin with no text and one with an empty text are distinct inputs here, though both must
        // yield the default range.
        pin.has_extra = c.extra != nullptr;
        pin.datatype_extra = c.extra != nullptr ? c.extra : "";
        const zq::host::AudioRange range = zq::host::AudioRangeOf(pin);
        EXPECT_EQ(range.low, c.low) << (c.extra ? c.extra : "(none)");
        EXPECT_EQ(range.high, c.high) << (c.extra ? c.extra : "(none)");
        // "10,0" yields the same limits as the default, so this flag alone shows that the text was
        // used.
        EXPECT_EQ(range.from_text, c.from_text) << (c.extra ? c.extra : "(none)");
    }
}
