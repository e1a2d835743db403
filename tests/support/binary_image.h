// A minimal reader of the shared libraries we build, from their bytes: ELF32
// and ELF64 (little-endian) and PE32/PE32+. It reads the section table, the
// symbols a library exports and, for PE, the DLLs it imports. Every read is
// checked against the buffer; a file that does not hold together is refused
// with a message, never read past its end.
#ifndef ZQ_TESTS_SUPPORT_BINARY_IMAGE_H
#define ZQ_TESTS_SUPPORT_BINARY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

enum class ImageFormat { kElf32, kElf64, kPe32, kPe32Plus };

struct ImageSection {
    std::string name;
    uint64_t file_offset = 0;
    // Bytes of the section's contents present in the file: ELF sh_size (0 for
    // sections without file contents), PE the raw data without the padding
    // to the file alignment.
    uint64_t size = 0;
    bool executable = false;
};

struct BinaryImage {
    ImageFormat format = ImageFormat::kElf64;
    // In section-table order; each one's contents lie inside the file.
    std::vector<ImageSection> sections;
    // ELF: defined global, weak and unique symbols of .dynsym that are visible
    // from outside (default or protected visibility). PE: the export
    // directory's names. In table order.
    std::vector<std::string> exports;
    // PE only: the DLL names of the import directory and of the delay-load
    // import directory, as written in the file.
    std::vector<std::string> imported_dlls;

    bool IsPe() const { return format == ImageFormat::kPe32 || format == ImageFormat::kPe32Plus; }
    // The first section of that name, or null.
    const ImageSection* FindSection(const std::string& name) const;
    // The code section, ".text", or null.
    const ImageSection* CodeSection() const { return FindSection(".text"); }
};

// Reads `size` bytes at `data`. False, with a message in *error, when they are
// not an image of one of the formats above or do not hold together.
bool ParseBinaryImage(const uint8_t* data, size_t size, BinaryImage* image, std::string* error);

// The whole file; false with a message when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace zqtest

#endif
