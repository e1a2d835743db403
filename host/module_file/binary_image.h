// A minimal reader of shared libraries from their bytes: ELF32 and ELF64
// (little-endian) and PE32/PE32+. It reads the machine, the parts the loader
// maps, the section table, the symbols a library exports and, for PE, the
// DLLs it imports. Every read is checked against the buffer; a file that does
// not hold together is refused with a message, never read past its end. The
// tests read our deliverables with it, and the tools check a module's file
// with it before the loader maps it.
#ifndef ZQ_HOST_BINARY_IMAGE_H
#define ZQ_HOST_BINARY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zq::host {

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

// A part of the file that the loader maps: an ELF PT_LOAD segment, or a PE
// image's headers or one section's raw data.
struct ImageSegment {
    uint64_t file_offset = 0;
    uint64_t file_size = 0;    // bytes taken from the file
    uint64_t memory_size = 0;  // bytes in memory (the rest zero-filled)
    bool executable = false;
};

// ELF e_machine and PE machine values of the x86 targets.
const uint32_t kElfMachine386 = 3;
const uint32_t kElfMachineX86_64 = 62;
const uint32_t kPeMachineI386 = 0x14C;
const uint32_t kPeMachineAmd64 = 0x8664;

struct BinaryImage {
    ImageFormat format = ImageFormat::kElf64;
    uint32_t machine = 0;         // ELF e_machine, PE COFF machine
    bool shared_library = false;  // ELF ET_DYN, PE with the DLL characteristic
    // Every part the loader maps, each one inside the file.
    std::vector<ImageSegment> segments;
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

}  // namespace zq::host

#endif
