#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace zqhost {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    return Lower(path.substr(dot + 1));
}

// Standard input as a file libsndfile can seek in: itself when it is one,
// else its bytes kept in an unnamed temporary file.
int KeepStandardInput() {
    struct stat st{};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        return dup(STDIN_FILENO);
    }
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/zqhost-stdin-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        throw ToolError("cannot keep standard input in " + name + ": " + std::strerror(errno), kExitOutput);
    }
    unlink(name.c_str());
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            close(fd);
            throw ToolError(std::string("cannot read standard input: ") + std::strerror(error), kExitOutput);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                const int error = errno;
                close(fd);
                throw ToolError("cannot keep standard input in a temporary file: " +
                                    std::string(std::strerror(error)),
                                kExitOutput);
            }
            done += w;
        }
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// A descriptor of standard input's file of its own, at its start: the
// input is kept once, and every run of it (a plot's measured tail and its
// drawn run, a family's members) reads it from the start.
int StandardInputFile() {
    static int kept = -1;
    if (kept < 0) {
        kept = KeepStandardInput();
        if (kept < 0) {
            return -1;
        }
        fcntl(kept, F_SETFD, FD_CLOEXEC);
    }
    return open(("/proc/self/fd/" + std::to_string(kept)).c_str(), O_RDONLY | O_CLOEXEC);
}

// The size a chunk's header gives, or -1 when the file has no such chunk.
int64_t ChunkSize(SNDFILE* file, const char* id) {
    SF_CHUNK_INFO chunk{};
    std::strncpy(chunk.id, id, sizeof chunk.id - 1);
    chunk.id_size = static_cast<unsigned>(std::strlen(id));
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &chunk);
    if (it == nullptr || sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR) {
        return -1;
    }
    return chunk.datalen;
}

// The first `size` bytes of a chunk's contents; false when there is no such chunk.
bool ChunkBytes(SNDFILE* file, const char* id, unsigned char* bytes, size_t size) {
    SF_CHUNK_INFO chunk{};
    std::strncpy(chunk.id, id, sizeof chunk.id - 1);
    chunk.id_size = static_cast<unsigned>(std::strlen(id));
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &chunk);
    if (it == nullptr || sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen < size) {
        return false;
    }
    std::vector<unsigned char> data(chunk.datalen);
    chunk.data = data.data();
    if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) {
        return false;
    }
    std::memcpy(bytes, data.data(), size);
    return true;
}

uint64_t LittleEndian(const unsigned char* bytes, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The bytes of a W64 file's data chunk, from its header; -1 when it has
// none before the end of the file. Chunks are a 16-byte GUID and a 64-bit
// size that counts their 24-byte header, each at a multiple of 8.
int64_t W64DataBytes(int fd) {
    static const unsigned char kData[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    // Past the riff header: its GUID, its size and the wave GUID.
    for (int64_t at = 40; at + 24 <= st.st_size;) {
        unsigned char header[24];
        if (pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) {
            return -1;
        }
        const uint64_t size = LittleEndian(header + 16, 8);
        if (std::memcmp(header, kData, sizeof kData) == 0) {
            return size >= 24 ? static_cast<int64_t>(size - 24) : -1;
        }
        if (size < 24 || size > static_cast<uint64_t>(st.st_size)) {
            return -1;
        }
        at += static_cast<int64_t>((size + 7) & ~uint64_t{7});
    }
    return -1;
}

// The data size an AU header gives; -1 when it says "unknown" (a writer
// that could not seek), which leaves nothing to check against.
int64_t AuDataBytes(int fd) {
    unsigned char header[12];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return -1;
    }
    const bool big = header[0] == '.';  // ".snd"; "dns." is the little-endian kind
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        size = size << 8 | header[big ? 8 + i : 11 - i];
    }
    return size == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(size);
}

// What the header announces: libsndfile answers what the file holds.
int64_t AnnouncedFrames(SNDFILE* file, const SF_INFO& info, int fd) {
    const int64_t frame_bytes = static_cast<int64_t>(BytesPerSample(info.format)) * info.channels;
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_W64:
    case SF_FORMAT_AU: {
        const int64_t data =
            (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64 ? W64DataBytes(fd) : AuDataBytes(fd);
        if (frame_bytes > 0 && data > 0) {
            return data / frame_bytes;
        }
        break;
    }
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: {
        const int64_t data = ChunkSize(file, "data");
        // 0 and 0xFFFFFFFF are what writers that cannot seek leave there.
        if (frame_bytes > 0 && data > 0 && data < 0xFFFFFFFFll) {
            return data / frame_bytes;
        }
        break;
    }
    case SF_FORMAT_RF64: {
        unsigned char ds64[16];
        if (frame_bytes > 0 && ChunkBytes(file, "ds64", ds64, sizeof ds64)) {
            uint64_t data = 0;
            for (int i = 15; i >= 8; --i) {
                data = (data << 8) | ds64[i];
            }
            return static_cast<int64_t>(data / static_cast<uint64_t>(frame_bytes));
        }
        break;
    }
    case SF_FORMAT_AIFF: {
        unsigned char comm[6];
        if (ChunkBytes(file, "COMM", comm, sizeof comm)) {
            return static_cast<int64_t>(static_cast<uint32_t>(comm[2]) << 24 | static_cast<uint32_t>(comm[3]) << 16 |
                                        static_cast<uint32_t>(comm[4]) << 8 | comm[5]);
        }
        break;
    }
    default:
        break;
    }
    return info.frames;
}

}  // namespace

InputFile::InputFile(const std::string& path) : m_name(path == "-" ? "standard input" : path) {
    const bool from_stdin = path == "-";
    int fd = -1;
    if (from_stdin) {
        fd = StandardInputFile();
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        throw ToolError("cannot read " + m_name + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        throw ToolError("cannot read " + m_name + ": it is a folder");
    }
    m_file = sf_open_fd(fd, SFM_READ, &m_info, SF_TRUE);
    if (m_file == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        throw ToolError("cannot read " + m_name + ": " + why);
    }
    if (m_info.channels < 1 || m_info.samplerate < 1) {
        sf_close(m_file);
        m_file = nullptr;
        throw ToolError("cannot read " + m_name + ": it has no channels or no sample rate");
    }
    // A piped file's header was written before its length was known.
    m_announced = from_stdin ? m_info.frames : AnnouncedFrames(m_file, m_info, fd);
    // A compressed stream without a length in its header (MP3) is counted
    // by estimate: a shorter one is no damage.
    m_estimated = (m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

InputFile::~InputFile() {
    if (m_file != nullptr) {
        sf_close(m_file);
    }
}

int64_t InputFile::Read(float* interleaved, int64_t frames) {
    if (m_ended) {
        return 0;
    }
    const sf_count_t got = std::max<sf_count_t>(0, sf_readf_float(m_file, interleaved, frames));
    if (got < frames) {
        m_ended = true;
        const int error = sf_error(m_file);
        // The system failing to read is a failure; a decoder that cannot go
        // on is a damaged file, played as far as it goes.
        if (error == SF_ERR_SYSTEM) {
            throw ToolError("cannot read " + m_name + ": " + sf_strerror(m_file), kExitOutput);
        }
        if (error != SF_ERR_NO_ERROR) {
            m_damage = sf_strerror(m_file);
        }
    }
    m_read += got;
    return got;
}

std::string InputFile::ShortfallWarning(int64_t wanted) const {
    // A render cut before the damage is not told about it.
    const int64_t held = m_ended ? m_read : m_info.frames;
    if (held >= m_announced || wanted < held || (m_estimated && m_damage.empty())) {
        return std::string();
    }
    return m_name + " gave " + std::to_string(held) + " of the " + std::to_string(m_announced) +
           " frames its header announces (cut short or damaged" + (m_damage.empty() ? "" : ": " + m_damage) +
           "); the render " + (m_ended ? "plays silence for the rest" : "ends where the file does");
}

int OutputContainer(const std::string& path) {
    if (path == "-") {
        return SF_FORMAT_WAV;
    }
    struct Type {
        const char* extension;
        int container;
    };
    static const Type kTypes[] = {{"wav", SF_FORMAT_WAV},   {"rf64", SF_FORMAT_RF64}, {"aif", SF_FORMAT_AIFF},
                                  {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC}, {"caf", SF_FORMAT_CAF},
                                  {"w64", SF_FORMAT_W64},   {"au", SF_FORMAT_AU}};
    const std::string ext = Extension(path);
    std::string list;
    for (const Type& type : kTypes) {
        if (ext == type.extension) {
            return type.container;
        }
        list += std::string(list.empty() ? "." : type.container == SF_FORMAT_AU ? " or ." : ", .") + type.extension;
    }
    throw ToolError("cannot write " + path + ": " +
                    (ext.empty() ? std::string("its name has no extension") : "." + ext + " is not a type zqhost writes") +
                    "; name it " + list + " (or - for a WAV on standard output)");
}

std::string FollowedSampleFormat(int input_format) {
    switch (input_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
        return "pcm16";
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return "pcm24";
    default:
        return "float";
    }
}

int OutputFormat(int container, const std::string& sample_format, int input_format, std::string* resolved) {
    std::string samples = sample_format;
    if (samples.empty()) {
        samples = input_format != 0 ? FollowedSampleFormat(input_format) : "float";
        // FLAC holds integers only.
        if (container == SF_FORMAT_FLAC && samples == "float") {
            samples = "pcm24";
        }
    }
    int sub = SF_FORMAT_FLOAT;
    if (samples == "pcm16") {
        sub = SF_FORMAT_PCM_16;
    } else if (samples == "pcm24") {
        sub = SF_FORMAT_PCM_24;
    } else if (samples != "float") {
        throw ToolError("--format " + samples + ": use pcm16, pcm24 or float");
    }
    if (resolved != nullptr) {
        *resolved = samples;
    }
    return container | sub;
}

int BytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

}  // namespace zqhost
