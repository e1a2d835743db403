// Each deliverable as the host's loader sees it: the symbols it exports, the
// DLLs it needs on Windows, and the signature text of version 1 libraries.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binary_image.h"
#include "deliverables.h"
#include "module_image.h"

namespace zqtest {
namespace {

using zq::host::BinaryImage;
using zq::host::ImageFormat;
using zq::host::ImageSection;
using zq::host::ParseBinaryImage;
using zq::host::ReadFileBytes;

using ::testing::ElementsAre;

// Nine characters and the terminating zero.
const std::string kSignature("ZQ_MODULE\0", 10);
// How close to the end of the code section's contents the signature must end.
const uint64_t kSignatureReachBytes = 1024;

// Reads one built module per test into memory, parses it, and checks the parsed image and the raw
// bytes against what a host needs. SetUp fills the two shared members before each test body runs.
// The three suite names are aliases of this one fixture, so that each can be given its own list of
// modules at the end: all of them, or those of one interface version.
class ImageTest : public ::testing::TestWithParam<Deliverable> {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use both members
    // without checking them again.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ReadFileBytes(GetParam().path, &m_bytes, &error)) << error;
        ASSERT_TRUE(ParseBinaryImage(m_bytes.data(), m_bytes.size(), &m_image, &error))
            << GetParam().path << ": " << error;
    }

    // The length is passed explicitly, so zero bytes inside the section are kept. The section must
    // lie within m_bytes.
    std::string Contents(const ImageSection& section) const {
        return std::string(reinterpret_cast<const char*>(m_bytes.data() + section.file_offset),
                           static_cast<size_t>(section.size));
    }

    std::vector<uint8_t> m_bytes;
    // Its section offsets index m_bytes, so both must come from the same file.
    BinaryImage m_image;
};

using DeliverableImage = ImageTest;
using Version1Image = ImageTest;
using Version2Image = ImageTest;

TEST_P(DeliverableImage, is_built_in_the_format_of_this_target) {
#if defined(_WIN32)
    EXPECT_EQ(m_image.format, ImageFormat::kPe32);
#else
    // The pointer size of the test program itself decides which ELF class is expected.
    EXPECT_EQ(m_image.format, sizeof(void*) == 8 ? ImageFormat::kElf64 : ImageFormat::kElf32);
#endif
}

TEST_P(DeliverableImage, is_a_library_this_build_loads_with_every_mapped_part_inside_the_file) {
    std::string error;
    EXPECT_TRUE(zq::host::CheckLoadableImage(m_image, &error)) << error;
    // With an empty list the loop below would check no bounds at all.
    ASSERT_FALSE(m_image.segments.empty());
    bool code = false;
    for (const zq::host::ImageSegment& segment : m_image.segments) {
        EXPECT_LE(segment.file_offset + segment.file_size, m_bytes.size());
        code = code || segment.executable;
    }
    EXPECT_TRUE(code) << "no executable part";
}

// The loader's check refuses an image of another kind, saying why. (The
// hints for our other builds are shown by the zqhost tests, which load a
// library of the other word size.)
TEST_P(DeliverableImage, an_image_for_another_machine_or_no_library_is_refused_with_a_hint) {
    const bool pe = m_image.IsPe();
    // ELF e_machine, e_type; PE COFF machine, characteristics.
    const uint64_t coff = pe ? 4u + (m_bytes[0x3C] | m_bytes[0x3D] << 8 | m_bytes[0x3E] << 16 | m_bytes[0x3F] << 24) : 0;
    // The COFF header follows the four-byte PE signature, whose offset is stored little-endian at
    // 0x3C. If that offset is 128, coff is 132, the machine field is there and the characteristics
    // are at 132 + 18 = 150. In ELF, e_machine is at 0x12 and e_type at 0x10 for both word sizes.
    const uint64_t machine_at = pe ? coff : 0x12;
    struct Case {
        const char* what;
        uint64_t at;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Each replacement is a two-byte little-endian field. For the second case PE gets 0x0102,
    // which lacks the DLL bit 0x2000, and ELF gets type 2, an executable.
    const std::vector<Case> cases = {
        {"another machine (ARM)", machine_at, pe ? std::vector<uint8_t>{0xC4, 0x01} : std::vector<uint8_t>{40, 0},
         "which no build of ours loads"},
        {"no library", pe ? coff + 18 : 0x10, pe ? std::vector<uint8_t>{0x02, 0x01} : std::vector<uint8_t>{2, 0},
         "is no shared library"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so that only one field differs from the real module. Overwriting
        // in place keeps the length and all offsets valid.
        std::vector<uint8_t> copy = m_bytes;
        std::copy(c.bytes.begin(), c.bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(c.at));
        BinaryImage image;
        std::string error;
        // The altered copy must still parse; otherwise the refusal would come from the parser and
        // not from the loader's check.
        ASSERT_TRUE(ParseBinaryImage(copy.data(), copy.size(), &image, &error)) << c.what << ": " << error;
        EXPECT_FALSE(zq::host::CheckLoadableImage(image, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_P(DeliverableImage, exports_its_plain_entry_points_and_nothing_else) {
    std::vector<std::string> exports = m_image.exports;
    // ElementsAre compares position by position and also the count, so sorting makes the table's
    // order irrelevant while an extra export still fails.
    std::sort(exports.begin(), exports.end());
    if (GetParam().interface_version == 1) {
        EXPECT_THAT(exports, ElementsAre("main"));
    } else {
        EXPECT_THAT(exports, ElementsAre("getModuleProperties", "makeModule"));
    }
}

#if defined(_WIN32)
std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// DLLs that every supported Windows installs; compared case-insensitively.
// The compiler's own runtime DLLs (libgcc_s*, libstdc++*, libwinpthread*)
// are not among them: they must be linked into the deliverable.
bool IsSystemDll(const std::string& name) {
    static const char* const kSystemDlls[] = {"kernel32.dll", "ntdll.dll", "msvcrt.dll", "ucrtbase.dll",
                                              "user32.dll", "advapi32.dll"};
    static const char* const kApiSetPrefix = "api-ms-win-";
    const std::string lower = Lower(name);
    for (const char* dll : kSystemDlls) {
        if (lower == dll) {
            return true;
        }
    }
    // API set names are matched by their prefix and their ending, as there are too many to list. A
    // name shorter than the prefix simply compares unequal.
    return lower.compare(0, std::string(kApiSetPrefix).size(), kApiSetPrefix) == 0 &&
           lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0;
}

TEST(SystemDllList, takes_windows_dlls_in_any_case_and_refuses_compiler_runtimes) {
    struct Case {
        const char* name;
        bool system;
    };
    // The last two cases pin down the exact match: a listed name with something appended, or
    // without its extension, is refused.
    const Case cases[] = {
        {"KERNEL32.dll", true},
        {"msvcrt.dll", true},
        {"MSVCRT.DLL", true},
        {"api-ms-win-crt-math-l1-1-0.dll", true},
        {"libgcc_s_dw2-1.dll", false},
        {"libgcc_s_sjlj-1.dll", false},
        {"libstdc++-6.dll", false},
        {"libwinpthread-1.dll", false},
        {"kernel32.dll.evil", false},
        {"msvcrt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSystemDll(c.name), c.system) << c.name;
    }
}

TEST_P(DeliverableImage, imports_only_dlls_that_ship_with_windows) {
    // Every image's C runtime needs the kernel: an empty list would mean the
    // import directory went unread.
    bool kernel = false;
    for (const std::string& dll : m_image.imported_dlls) {
        EXPECT_TRUE(IsSystemDll(dll)) << GetParam().name << " imports " << dll;
        // Import tables may spell the name in any case, hence the lowering before the comparison.
        kernel = kernel || Lower(dll) == "kernel32.dll";
    }
    EXPECT_TRUE(kernel) << GetParam().name << " does not import KERNEL32.dll";
}
#endif

TEST_P(Version1Image, ends_its_code_section_with_the_signature_text) {
    const ImageSection* code = m_image.CodeSection();
    ASSERT_NE(code, nullptr) << "no .text section";
    ASSERT_TRUE(code->executable);
    const std::string contents = Contents(*code);
    // Searches from the end, since an earlier occurrence of the same bytes would give too large a
    // distance. The search text includes the terminating zero.
    const size_t at = contents.rfind(kSignature);
    ASSERT_NE(at, std::string::npos) << "no signature in .text";
    // Bytes that follow the terminating zero. With 5000 bytes of contents and the signature at
    // 4900, this is 5000 - 4910 = 90, and the check below compares 90 + 10 = 100 with 1024: the
    // whole signature must lie in the last 1024 bytes.
    const uint64_t after = contents.size() - (at + kSignature.size());
    EXPECT_LE(after + kSignature.size(), kSignatureReachBytes)
        << "the signature ends " << after << " bytes before the end of .text (" << contents.size() << " bytes)";
    RecordProperty("bytes_after_signature", static_cast<int>(after));
}

// Searches the raw file, not just the code section, so a copy in data or headers fails too. The
// text counts only when a zero byte follows it.
TEST_P(Version2Image, carries_no_signature_text_anywhere) {
    const std::string file(m_bytes.begin(), m_bytes.end());
    EXPECT_EQ(file.find(kSignature), std::string::npos);
}

// The module name becomes the test-name suffix, so names must be unique within a suite and valid
// in a test name.
INSTANTIATE_TEST_SUITE_P(All, DeliverableImage, ::testing::ValuesIn(AllDeliverables()), DeliverableName());
INSTANTIATE_TEST_SUITE_P(Version1, Version1Image, ::testing::ValuesIn(DeliverablesOfVersion(1)),
                         DeliverableName());
INSTANTIATE_TEST_SUITE_P(Version2, Version2Image, ::testing::ValuesIn(DeliverablesOfVersion(2)),
                         DeliverableName());

}  // namespace
}  // namespace zqtest
