#include "binary_image.h"

#include <fstream>
#include <iterator>

namespace zq::host {

namespace {

// Thrown by the checked reads below and caught in ParseBinaryImage only.
struct ImageError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw ImageError{message}; }

// Little-endian reads at a file offset; anything that would reach past the
// end of the buffer fails. Offsets are 64-bit so that offset + length cannot
// wrap for any 32-bit field added to any other.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint64_t size() const { return m_size; }

    bool Holds(uint64_t offset, uint64_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }

    void Require(uint64_t offset, uint64_t length, const char* what) const {
        if (!Holds(offset, length)) {
            Fail(std::string(what) + " lies outside the file");
        }
    }

    uint64_t Read(uint64_t offset, int width, const char* what) const {
        Require(offset, static_cast<uint64_t>(width), what);
        uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | m_data[offset + static_cast<uint64_t>(i)];
        }
        return value;
    }
    uint32_t U8(uint64_t offset, const char* what) const { return static_cast<uint32_t>(Read(offset, 1, what)); }
    uint32_t U16(uint64_t offset, const char* what) const { return static_cast<uint32_t>(Read(offset, 2, what)); }
    uint32_t U32(uint64_t offset, const char* what) const { return static_cast<uint32_t>(Read(offset, 4, what)); }
    uint64_t U64(uint64_t offset, const char* what) const { return Read(offset, 8, what); }

    // The zero-terminated text at `offset`, which must end before `end`.
    std::string Text(uint64_t offset, uint64_t end, const char* what) const {
        if (end > m_size) {
            end = m_size;
        }
        for (uint64_t i = offset; i < end; ++i) {
            if (m_data[i] == 0) {
                return std::string(reinterpret_cast<const char*>(m_data + offset), static_cast<size_t>(i - offset));
            }
        }
        Fail(std::string(what) + " is not terminated inside its table");
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// ---- ELF ----

const uint32_t kEtDyn = 3;
const uint32_t kPtLoad = 1;
const uint32_t kPfExecute = 0x1;
const uint32_t kPnXnum = 0xFFFF;
const uint32_t kShtNobits = 8;
const uint32_t kShtDynsym = 11;
const uint64_t kShfExecinstr = 0x4;
const uint32_t kShnUndef = 0;
const uint32_t kShnXindex = 0xFFFF;
const uint32_t kStbGlobal = 1;
const uint32_t kStbWeak = 2;
const uint32_t kStbGnuUnique = 10;
const uint32_t kStvDefault = 0;
const uint32_t kStvProtected = 3;

struct ElfSectionHeader {
    uint32_t name;
    uint32_t type;
    uint64_t flags;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint32_t info;
    uint64_t entsize;
};

class ElfReader {
public:
    ElfReader(const Bytes& bytes, bool is64) : m_bytes(bytes), m_is64(is64) {}

    void Parse(BinaryImage* image) {
        image->format = m_is64 ? ImageFormat::kElf64 : ImageFormat::kElf32;
        image->shared_library = m_bytes.U16(0x10, "ELF header") == kEtDyn;
        image->machine = m_bytes.U16(0x12, "ELF header");
        const uint64_t shoff = m_is64 ? m_bytes.U64(0x28, "ELF header") : m_bytes.U32(0x20, "ELF header");
        m_shentsize = m_bytes.U16(m_is64 ? 0x3A : 0x2E, "ELF header");
        uint64_t shnum = m_bytes.U16(m_is64 ? 0x3C : 0x30, "ELF header");
        uint32_t shstrndx = m_bytes.U16(m_is64 ? 0x3E : 0x32, "ELF header");
        if (shoff == 0) {
            // The loader reads the program headers alone: a library stripped
            // of its section headers loads, with no sections or exports to show.
            ReadSegments(ElfSectionHeader{}, image);
            return;
        }
        if (m_shentsize < (m_is64 ? 64u : 40u)) {
            Fail("ELF section headers are too small");
        }
        m_shoff = shoff;
        // Counts that do not fit the header live in section header 0.
        const ElfSectionHeader first = Header(0);
        if (shnum == 0) {
            shnum = first.size;
        }
        if (shstrndx == kShnXindex) {
            shstrndx = first.link;
        }
        ReadSegments(first, image);
        if (shnum > m_bytes.size() / m_shentsize) {
            Fail("ELF section header table lies outside the file");
        }
        m_bytes.Require(shoff, shnum * m_shentsize, "ELF section header table");
        m_shnum = shnum;

        const std::vector<ElfSectionHeader> headers = SectionHeaders();
        if (shstrndx >= shnum) {
            Fail("ELF section name table index is out of range");
        }
        ReadSections(headers, Table(headers[shstrndx], "ELF section name table"), image);
        ReadDynamicSymbols(headers, image);
    }

private:
    // Every section header, each section's contents checked to lie in the file.
    std::vector<ElfSectionHeader> SectionHeaders() const {
        std::vector<ElfSectionHeader> headers;
        for (uint64_t i = 0; i < m_shnum; ++i) {
            headers.push_back(Header(i));
            const ElfSectionHeader& h = headers.back();
            // A section without file contents still has its place in the file.
            m_bytes.Require(h.offset, h.type == kShtNobits ? 0 : h.size, "ELF section contents");
        }
        return headers;
    }

    void ReadSections(const std::vector<ElfSectionHeader>& headers, const ElfSectionHeader& names,
                      BinaryImage* image) const {
        for (const ElfSectionHeader& h : headers) {
            ImageSection section;
            section.name = m_bytes.Text(names.offset + h.name, names.offset + names.size, "ELF section name");
            section.file_offset = h.offset;
            section.size = h.type == kShtNobits ? 0 : h.size;
            section.executable = (h.flags & kShfExecinstr) != 0;
            image->sections.push_back(section);
        }
    }

    // The exports, from each dynamic symbol table and the strings it names.
    void ReadDynamicSymbols(const std::vector<ElfSectionHeader>& headers, BinaryImage* image) const {
        for (const ElfSectionHeader& h : headers) {
            if (h.type == kShtDynsym) {
                if (h.link >= m_shnum) {
                    Fail("ELF .dynsym names a string table that does not exist");
                }
                ReadExports(Table(h, "ELF .dynsym"), Table(headers[h.link], "ELF .dynstr"), image);
            }
        }
    }

private:
    // A section the reader takes a table from: its contents must be in the file.
    static const ElfSectionHeader& Table(const ElfSectionHeader& h, const char* what) {
        if (h.type == kShtNobits) {
            Fail(std::string(what) + " has no contents in the file");
        }
        return h;
    }

    ElfSectionHeader Header(uint64_t index) const {
        const uint64_t at = m_shoff + index * m_shentsize;
        m_bytes.Require(at, m_shentsize, "ELF section header");
        const char* what = "ELF section header";
        ElfSectionHeader h;
        h.name = m_bytes.U32(at, what);
        h.type = m_bytes.U32(at + 4, what);
        if (m_is64) {
            h.flags = m_bytes.U64(at + 8, what);
            h.offset = m_bytes.U64(at + 24, what);
            h.size = m_bytes.U64(at + 32, what);
            h.link = m_bytes.U32(at + 40, what);
            h.info = m_bytes.U32(at + 44, what);
            h.entsize = m_bytes.U64(at + 56, what);
        } else {
            h.flags = m_bytes.U32(at + 8, what);
            h.offset = m_bytes.U32(at + 16, what);
            h.size = m_bytes.U32(at + 20, what);
            h.link = m_bytes.U32(at + 24, what);
            h.info = m_bytes.U32(at + 28, what);
            h.entsize = m_bytes.U32(at + 36, what);
        }
        return h;
    }

    // The program headers' PT_LOAD entries: what the loader maps from the file.
    void ReadSegments(const ElfSectionHeader& first, BinaryImage* image) const {
        const uint64_t phoff = m_is64 ? m_bytes.U64(0x20, "ELF header") : m_bytes.U32(0x1C, "ELF header");
        const uint64_t phentsize = m_bytes.U16(m_is64 ? 0x36 : 0x2A, "ELF header");
        uint64_t phnum = m_bytes.U16(m_is64 ? 0x38 : 0x2C, "ELF header");
        if (phnum == kPnXnum) {
            phnum = first.info;  // the count that does not fit the header
        }
        if (phnum == 0) {
            return;
        }
        if (phentsize < (m_is64 ? 56u : 32u)) {
            Fail("ELF program headers are too small");
        }
        if (phnum > m_bytes.size() / phentsize) {
            Fail("ELF program header table lies outside the file");
        }
        m_bytes.Require(phoff, phnum * phentsize, "ELF program header table");
        const char* what = "ELF program header";
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint64_t at = phoff + i * phentsize;
            if (m_bytes.U32(at, what) != kPtLoad) {
                continue;
            }
            ImageSegment segment;
            uint32_t flags = 0;
            if (m_is64) {
                flags = m_bytes.U32(at + 4, what);
                segment.file_offset = m_bytes.U64(at + 8, what);
                segment.file_size = m_bytes.U64(at + 32, what);
                segment.memory_size = m_bytes.U64(at + 40, what);
            } else {
                segment.file_offset = m_bytes.U32(at + 4, what);
                segment.file_size = m_bytes.U32(at + 16, what);
                segment.memory_size = m_bytes.U32(at + 20, what);
                flags = m_bytes.U32(at + 24, what);
            }
            segment.executable = (flags & kPfExecute) != 0;
            m_bytes.Require(segment.file_offset, segment.file_size, "ELF loadable segment");
            image->segments.push_back(segment);
        }
    }

    void ReadExports(const ElfSectionHeader& symtab, const ElfSectionHeader& strtab, BinaryImage* image) const {
        const uint64_t standard = m_is64 ? 24 : 16;
        const uint64_t entsize = symtab.entsize == 0 ? standard : symtab.entsize;
        if (entsize < standard) {
            Fail("ELF .dynsym entries are too small");
        }
        const char* what = "ELF dynamic symbol";
        // Entry 0 is the reserved null symbol.
        for (uint64_t i = 1; i < symtab.size / entsize; ++i) {
            const uint64_t at = symtab.offset + i * entsize;
            const uint32_t name = m_bytes.U32(at, what);
            const uint32_t info = m_bytes.U8(at + (m_is64 ? 4 : 12), what);
            const uint32_t other = m_bytes.U8(at + (m_is64 ? 5 : 13), what);
            const uint32_t shndx = m_bytes.U16(at + (m_is64 ? 6 : 14), what);
            const uint32_t binding = info >> 4;
            const uint32_t visibility = other & 0x3;
            const bool external = binding == kStbGlobal || binding == kStbWeak || binding == kStbGnuUnique;
            const bool visible = visibility == kStvDefault || visibility == kStvProtected;
            if (external && visible && shndx != kShnUndef) {
                image->exports.push_back(
                    m_bytes.Text(strtab.offset + name, strtab.offset + strtab.size, "ELF symbol name"));
            }
        }
    }

    const Bytes& m_bytes;
    bool m_is64;
    uint64_t m_shoff = 0;
    uint64_t m_shentsize = 0;
    uint64_t m_shnum = 0;
};

// ---- PE ----

const uint32_t kPe32Magic = 0x10B;
const uint32_t kPeFileDll = 0x2000;
const uint32_t kPe32PlusMagic = 0x20B;
const uint32_t kScnCntCode = 0x20;
const uint32_t kScnMemExecute = 0x20000000;
const uint32_t kDirectoryExport = 0;
const uint32_t kDirectoryImport = 1;
const uint32_t kDirectoryDelayImport = 13;
const uint64_t kCoffSymbolSize = 18;

struct PeSection {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
};

class PeReader {
public:
    explicit PeReader(const Bytes& bytes) : m_bytes(bytes) {}

    void Parse(BinaryImage* image) {
        uint64_t optional = 0, optional_size = 0, symbol_table = 0, symbol_count = 0;
        uint32_t section_count = 0;
        ParseHeaders(image, &optional, &optional_size, &section_count, &symbol_table, &symbol_count);
        ParseSections(image, optional + optional_size, section_count, symbol_table, symbol_count);
        ReadExports(image);
        ReadImports(image);
        ReadDelayImports(image);
    }

private:
    // The COFF header and the optional header: machine, kind, format, image
    // base, data directories and the mapped headers; where the section table
    // and the COFF symbols lie.
    void ParseHeaders(BinaryImage* image, uint64_t* optional_at, uint64_t* optional_bytes, uint32_t* sections,
                      uint64_t* symbols_at, uint64_t* symbols) {
        const uint64_t pe = m_bytes.U32(0x3C, "DOS header");
        if (m_bytes.U32(pe, "PE signature") != 0x00004550u) {
            Fail("no PE signature");
        }
        const uint64_t coff = pe + 4;
        image->machine = m_bytes.U16(coff, "COFF header");
        image->shared_library = (m_bytes.U16(coff + 18, "COFF header") & kPeFileDll) != 0;
        const uint32_t section_count = m_bytes.U16(coff + 2, "COFF header");
        const uint64_t symbol_table = m_bytes.U32(coff + 8, "COFF header");
        const uint64_t symbol_count = m_bytes.U32(coff + 12, "COFF header");
        const uint64_t optional_size = m_bytes.U16(coff + 16, "COFF header");
        const uint64_t optional = coff + 20;
        m_bytes.Require(optional, optional_size, "PE optional header");

        const uint32_t magic = m_bytes.U16(optional, "PE optional header");
        uint64_t count_at = 0;
        uint64_t directories_at = 0;
        if (magic == kPe32Magic) {
            image->format = ImageFormat::kPe32;
            m_image_base = m_bytes.U32(optional + 28, "PE optional header");
            count_at = 92;
            directories_at = 96;
        } else if (magic == kPe32PlusMagic) {
            image->format = ImageFormat::kPe32Plus;
            m_image_base = m_bytes.U64(optional + 24, "PE optional header");
            count_at = 108;
            directories_at = 112;
        } else {
            Fail("unknown PE optional header magic");
        }
        if (optional_size < directories_at) {
            Fail("PE optional header is too small");
        }
        m_directory_count = m_bytes.U32(optional + count_at, "PE optional header");
        if (m_directory_count > (optional_size - directories_at) / 8) {
            Fail("PE data directories reach past the optional header");
        }
        m_directories = optional + directories_at;
        // The headers are mapped too, from the start of the file.
        ImageSegment headers;
        headers.file_size = m_bytes.U32(optional + 60, "PE optional header");
        headers.memory_size = headers.file_size;
        m_bytes.Require(0, headers.file_size, "PE headers");
        image->segments.push_back(headers);

        *optional_at = optional;
        *optional_bytes = optional_size;
        *sections = section_count;
        *symbols_at = symbol_table;
        *symbols = symbol_count;
    }

    // Each section header: its contents within the file, a section and a
    // mapped segment of the image.
    void ParseSections(BinaryImage* image, uint64_t table, uint32_t section_count, uint64_t symbol_table,
                       uint64_t symbol_count) {
        const uint64_t strings = symbol_table + symbol_count * kCoffSymbolSize;
        // The loader does not read the COFF symbols, but a file cut inside
        // them is cut short all the same.
        if (symbol_table != 0) {
            m_bytes.Require(symbol_table, symbol_count * kCoffSymbolSize, "COFF symbol table");
            m_bytes.Require(strings, m_bytes.U32(strings, "COFF string table"), "COFF string table");
        }
        for (uint32_t i = 0; i < section_count; ++i) {
            const uint64_t at = table + 40ull * i;
            m_bytes.Require(at, 40, "PE section header");
            PeSection s;
            s.virtual_size = m_bytes.U32(at + 8, "PE section header");
            s.virtual_address = m_bytes.U32(at + 12, "PE section header");
            s.raw_size = m_bytes.U32(at + 16, "PE section header");
            s.raw_offset = m_bytes.U32(at + 20, "PE section header");
            const uint32_t characteristics = m_bytes.U32(at + 36, "PE section header");
            if (s.raw_size != 0) {
                m_bytes.Require(s.raw_offset, s.raw_size, "PE section contents");
            }
            ImageSection section;
            section.name = SectionName(at, symbol_table, strings);
            // Without raw data (.bss) the pointer means nothing.
            section.file_offset = s.raw_size != 0 ? s.raw_offset : 0;
            // Raw data is padded to the file alignment; the virtual size is the
            // contents' own length where it is the smaller.
            section.size = (s.virtual_size != 0 && s.virtual_size < s.raw_size) ? s.virtual_size : s.raw_size;
            section.executable = (characteristics & (kScnCntCode | kScnMemExecute)) != 0;
            image->sections.push_back(section);
            ImageSegment segment;
            segment.file_offset = section.file_offset;
            segment.file_size = s.raw_size;
            segment.memory_size = s.virtual_size;
            segment.executable = section.executable;
            image->segments.push_back(segment);
            m_sections.push_back(s);
        }
    }

    std::string SectionName(uint64_t at, uint64_t symbol_table, uint64_t strings) const {
        std::string name;
        for (uint64_t i = 0; i < 8; ++i) {
            const char c = static_cast<char>(m_bytes.U8(at + i, "PE section name"));
            if (c == 0) {
                break;
            }
            name.push_back(c);
        }
        // "/123": the name lies at that offset in the COFF string table.
        if (name.size() < 2 || name[0] != '/') {
            return name;
        }
        uint64_t offset = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return name;
            }
            offset = offset * 10 + static_cast<uint64_t>(name[i] - '0');
        }
        if (symbol_table == 0) {
            Fail("long PE section name without a string table");
        }
        const uint64_t strings_size = m_bytes.U32(strings, "COFF string table");
        if (offset >= strings_size) {
            Fail("long PE section name outside the string table");
        }
        return m_bytes.Text(strings + offset, strings + strings_size, "long PE section name");
    }

    // File offset of `length` bytes at `rva`, which must lie in one section's
    // raw data; *end receives the end of that raw data.
    uint64_t Locate(uint64_t rva, uint64_t length, const char* what, uint64_t* end = nullptr) const {
        for (const PeSection& s : m_sections) {
            if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
                const uint64_t within = rva - s.virtual_address;
                if (length > s.raw_size - within) {
                    Fail(std::string(what) + " reaches past its section");
                }
                if (end != nullptr) {
                    *end = static_cast<uint64_t>(s.raw_offset) + s.raw_size;
                }
                return s.raw_offset + within;
            }
        }
        Fail(std::string(what) + " lies in no section's file contents");
    }

    std::string TextAt(uint64_t rva, const char* what) const {
        uint64_t end = 0;
        const uint64_t at = Locate(rva, 1, what, &end);
        return m_bytes.Text(at, end, what);
    }

    // RVA of data directory `index`, or 0 when the image has none.
    uint32_t Directory(uint32_t index) const {
        if (index >= m_directory_count) {
            return 0;
        }
        return m_bytes.U32(m_directories + 8ull * index, "PE data directory");
    }

    void ReadExports(BinaryImage* image) const {
        const uint32_t rva = Directory(kDirectoryExport);
        if (rva == 0) {
            return;
        }
        const char* what = "PE export directory";
        const uint64_t at = Locate(rva, 40, what);
        const uint64_t name_count = m_bytes.U32(at + 24, what);
        const uint64_t names = m_bytes.U32(at + 32, what);
        for (uint64_t i = 0; i < name_count; ++i) {
            const uint64_t entry = Locate(names + 4 * i, 4, "PE export name table");
            image->exports.push_back(TextAt(m_bytes.U32(entry, "PE export name table"), "PE export name"));
        }
    }

    void ReadImports(BinaryImage* image) const {
        const uint32_t rva = Directory(kDirectoryImport);
        if (rva == 0) {
            return;
        }
        const char* what = "PE import directory";
        // Descriptors of five words up to an all-zero one.
        for (uint64_t entry = rva;; entry += 20) {
            const uint64_t at = Locate(entry, 20, what);
            bool all_zero = true;
            for (uint64_t word = 0; word < 5; ++word) {
                all_zero = all_zero && m_bytes.U32(at + 4 * word, what) == 0;
            }
            if (all_zero) {
                return;
            }
            image->imported_dlls.push_back(TextAt(m_bytes.U32(at + 12, what), "PE import DLL name"));
        }
    }

    void ReadDelayImports(BinaryImage* image) const {
        const uint32_t rva = Directory(kDirectoryDelayImport);
        if (rva == 0) {
            return;
        }
        const char* what = "PE delay-load import directory";
        for (uint64_t entry = rva;; entry += 32) {
            const uint64_t at = Locate(entry, 32, what);
            const uint32_t attributes = m_bytes.U32(at, what);
            uint64_t name = m_bytes.U32(at + 4, what);
            if (name == 0) {
                return;
            }
            // Without the RVA attribute the old format holds addresses.
            if ((attributes & 1u) == 0) {
                if (name < m_image_base) {
                    Fail("PE delay-load DLL name lies below the image");
                }
                name -= m_image_base;
            }
            image->imported_dlls.push_back(TextAt(name, "PE delay-load DLL name"));
        }
    }

    const Bytes& m_bytes;
    std::vector<PeSection> m_sections;
    uint64_t m_image_base = 0;
    uint64_t m_directories = 0;
    uint32_t m_directory_count = 0;
};

}  // namespace

const ImageSection* BinaryImage::FindSection(const std::string& name) const {
    for (const ImageSection& section : sections) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

bool ParseBinaryImage(const uint8_t* data, size_t size, BinaryImage* image, std::string* error) {
    *image = BinaryImage();
    const Bytes bytes(data, size);
    try {
        if (bytes.Holds(0, 16) && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') {
            if (data[5] != 1) {
                Fail("only little-endian ELF files are read");
            }
            if (data[4] != 1 && data[4] != 2) {
                Fail("unknown ELF class");
            }
            ElfReader(bytes, data[4] == 2).Parse(image);
        } else if (bytes.Holds(0, 0x40) && data[0] == 'M' && data[1] == 'Z') {
            PeReader(bytes).Parse(image);
        } else {
            Fail("neither an ELF nor a PE file");
        }
    } catch (const ImageError& e) {
        *image = BinaryImage();
        if (error != nullptr) {
            *error = e.message;
        }
        return false;
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error != nullptr) {
            *error = "cannot open " + path;
        }
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        if (error != nullptr) {
            *error = "cannot read " + path;
        }
        return false;
    }
    return true;
}

}  // namespace zq::host
