// The image reader never reads past its buffer: damaged and cut-off copies of
// the real deliverables are refused or read within bounds. (Run under the
// sanitizer build, any stray read also shows as an error there.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

// Parses exactly `size` bytes at `data` and checks what a successful parse
// promises: every section's contents lie inside the buffer.
void ExpectParsedWithinBounds(const uint8_t* data, size_t size, const std::string& label) {
    BinaryImage image;
    std::string error;
    if (!ParseBinaryImage(data, size, &image, &error)) {
        EXPECT_FALSE(error.empty()) << label;
        return;
    }
    for (const ImageSection& s : image.sections) {
        EXPECT_TRUE(s.file_offset <= size && s.size <= size - s.file_offset)
            << label << ": section " << s.name << " reaches past the buffer";
    }
    for (const zq::host::ImageSegment& s : image.segments) {
        EXPECT_TRUE(s.file_offset <= size && s.file_size <= size - s.file_offset)
            << label << ": a mapped part reaches past the buffer";
    }
}

TEST(BinaryImageReader, refuses_bytes_that_are_neither_elf_nor_pe) {
    const std::string cases[] = {
        std::string(),
        std::string("\x7f" "ELF", 4),
        std::string("MZ"),
        std::string(64, 'x'),
        std::string("\x7f" "ELF\x03\x01", 6) + std::string(58, '\0'),  // unknown class
        std::string("\x7f" "ELF\x01\x02", 6) + std::string(58, '\0'),  // big-endian
        std::string("MZ") + std::string(62, '\0'),                      // no PE signature
    };
    for (const std::string& bytes : cases) {
        BinaryImage image;
        std::string error;
        EXPECT_FALSE(ParseBinaryImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, &error))
            << "bytes of length " << bytes.size();
        EXPECT_FALSE(error.empty());
    }
}

class DamagedImage : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ReadFileBytes(GetParam().path, &m_file, &error)) << error;
        ASSERT_TRUE(ParseBinaryImage(m_file.data(), m_file.size(), &m_image, &error)) << error;
    }

    // Where the reader's tables lie: the headers at the front, the section
    // table or string table at the back, and the edges of every section.
    std::set<uint64_t> Landmarks() const {
        std::set<uint64_t> marks{0, m_file.size()};
        for (const ImageSection& s : m_image.sections) {
            marks.insert(s.file_offset);
            marks.insert(s.file_offset + s.size);
        }
        return marks;
    }

    std::vector<uint8_t> m_file;
    BinaryImage m_image;
};

TEST_P(DamagedImage, cut_off_copies_are_refused_or_read_within_bounds) {
    const uint64_t size = m_file.size();
    std::set<uint64_t> lengths;
    const uint64_t step = std::max<uint64_t>(1, size / 256);
    for (uint64_t n = 0; n < size; n += step) {
        lengths.insert(n);
    }
    for (uint64_t n = 0; n < std::min<uint64_t>(size, 4096); ++n) {
        lengths.insert(n);
    }
    for (uint64_t mark : Landmarks()) {
        for (uint64_t n = mark > 8 ? mark - 8 : 0; n <= mark + 8 && n < size; ++n) {
            lengths.insert(n);
        }
    }
    for (uint64_t n = size > 4096 ? size - 4096 : 0; n < size; n += 8) {
        lengths.insert(n);
    }
    for (uint64_t n : lengths) {
        // A buffer of exactly n bytes, so that a read past it is a read past
        // an allocation.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
        std::memcpy(copy.get(), m_file.data(), static_cast<size_t>(n));
        ExpectParsedWithinBounds(copy.get(), static_cast<size_t>(n), "cut at " + std::to_string(n));
        if (HasFailure()) {
            return;
        }
    }
}

// What the tools rely on before the loader maps a module: a file cut short
// anywhere does not pass (its tables or mapped parts reach past its end).
TEST_P(DamagedImage, copies_cut_short_anywhere_fail_the_loader_check) {
    const uint64_t size = m_file.size();
    const uint64_t step = std::max<uint64_t>(1, size / 128);
    for (uint64_t n = 0; n < size; n += (n + step < size ? step : 1)) {
        BinaryImage image;
        std::string error;
        const bool passes = ParseBinaryImage(m_file.data(), static_cast<size_t>(n), &image, &error) &&
                            zq::host::CheckLoadableImage(image, &error);
        EXPECT_FALSE(passes) << "cut at " << n << " of " << size;
        if (HasFailure()) {
            return;
        }
    }
}

TEST_P(DamagedImage, copies_with_a_damaged_header_or_table_byte_are_refused_or_read_within_bounds) {
    std::set<uint64_t> positions;
    const uint64_t size = m_file.size();
    for (uint64_t i = 0; i < std::min<uint64_t>(size, 1024); ++i) {
        positions.insert(i);
    }
    for (uint64_t i = size > 4096 ? size - 4096 : 0; i < size; ++i) {
        positions.insert(i);
    }
    for (const ImageSection& s : m_image.sections) {
        for (uint64_t i = s.file_offset; i < s.file_offset + std::min<uint64_t>(s.size, 256); ++i) {
            positions.insert(i);
        }
    }
    std::vector<uint8_t> copy(m_file);
    const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    for (uint64_t at : positions) {
        const uint8_t original = copy[at];
        for (uint8_t value : values) {
            copy[at] = value;
            ExpectParsedWithinBounds(copy.data(), copy.size(),
                                     "byte " + std::to_string(at) + " set to " + std::to_string(value));
        }
        copy[at] = original;
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, DamagedImage, ::testing::ValuesIn(AllDeliverables()), DeliverableName());

}  // namespace
}  // namespace zqtest
