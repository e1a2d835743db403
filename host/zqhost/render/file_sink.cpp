#include "file_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_file.h"
#include "tool_error.h"
#include "unfinished_file.h"

namespace zqhost {

namespace {

const char* SampleFormatName(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return "pcm16";
    case SF_FORMAT_PCM_24:
        return "pcm24";
    default:
        return "float";
    }
}

std::string ContainerName(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    return major.name != nullptr ? major.name : "this file type";
}

std::string Gibibytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// libsndfile writes a PEAK chunk with the time of writing into RF64 files
// even when told not to (it honours that for the other containers). Its
// time stamp is set to 0 ("unknown"), so that identical renders give
// identical files; the peaks stay.
bool ClearPeakTimeStamp(int fd) {
    unsigned char head[4096];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n < 12 || (std::memcmp(head, "RF64", 4) != 0 && std::memcmp(head, "RIFF", 4) != 0)) {
        return true;
    }
    for (size_t at = 12; at + 8 <= static_cast<size_t>(n);) {
        const uint32_t size = static_cast<uint32_t>(head[at + 4]) | static_cast<uint32_t>(head[at + 5]) << 8 |
                              static_cast<uint32_t>(head[at + 6]) << 16 | static_cast<uint32_t>(head[at + 7]) << 24;
        if (std::memcmp(head + at, "data", 4) == 0) {
            return true;
        }
        if (std::memcmp(head + at, "PEAK", 4) == 0 && size >= 8) {
            const unsigned char zero[4] = {0, 0, 0, 0};
            return pwrite(fd, zero, sizeof zero, static_cast<off_t>(at + 12)) == static_cast<ssize_t>(sizeof zero);
        }
        at += 8 + size + (size & 1);
    }
    return true;
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// A float WAV's "fmt " chunk should carry the extension size field (cbSize,
// 0 here) that every format but integer PCM has; libsndfile leaves it out
// and readers such as sox warn. It is put in place, in the header alone:
// the two bytes come out of the PAD chunk libsndfile writes before "data",
// so the samples stay where they are.
bool AddFmtExtension(int fd) {
    unsigned char head[4096];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return true;
    }
    const size_t size = static_cast<size_t>(n);
    size_t fmt = 0;
    size_t pad = 0;
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t chunk = Le32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            break;
        }
        if (std::memcmp(head + at, "fmt ", 4) == 0) {
            // WAVE_FORMAT_IEEE_FLOAT (3) without the extension size.
            if (chunk != 16 || at + 10 > size || head[at + 8] != 3 || head[at + 9] != 0) {
                return true;
            }
            fmt = at;
        } else if (std::memcmp(head + at, "PAD ", 4) == 0 && fmt != 0 && chunk >= 2) {
            pad = at;
        }
        at += 8 + chunk + (chunk & 1);
    }
    if (fmt == 0 || pad == 0 || pad + 8 + Le32(head + pad + 4) > size) {
        return true;
    }
    const uint32_t pad_size = Le32(head + pad + 4);
    const size_t end = pad + 8 + pad_size;
    std::vector<unsigned char> patched;
    patched.insert(patched.end(), head + fmt, head + fmt + 8 + 16);
    PutLe32(&patched[4], 18);
    patched.push_back(0);
    patched.push_back(0);
    patched.insert(patched.end(), head + fmt + 8 + 16, head + pad + 4);  // the chunks between, and "PAD "
    patched.resize(patched.size() + 4);
    PutLe32(&patched[patched.size() - 4], pad_size - 2);
    patched.resize(end - fmt, 0);
    return pwrite(fd, patched.data(), patched.size(), static_cast<off_t>(fmt)) ==
           static_cast<ssize_t>(patched.size());
}

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A .wav past 4 GiB of audio becomes RF64 in `format` (answers true: it
// may end up a WAV after all, should it stay small); AIFF and AU, which
// cannot grow so, are refused before anything runs.
bool FitContainer(const OutputTarget& target, int64_t audio_bytes, int* format) {
    const int container = *format & SF_FORMAT_TYPEMASK;
    if (audio_bytes > kMax32BitAudioBytes) {
        if (container == SF_FORMAT_WAV) {
            *format = SF_FORMAT_RF64 | (*format & SF_FORMAT_SUBMASK);
            return true;
        } else if (container == SF_FORMAT_AIFF || container == SF_FORMAT_AU) {
            throw ToolError("cannot write " + TargetName(target) + ": this render makes " + Gibibytes(audio_bytes) +
                                " of audio, more than " + ContainerName(*format) +
                                " holds (4 GiB); name it .w64, .caf or .rf64 instead",
                            kExitUsage);
        }
    }
    return false;
}

// Refuses a container, sample format, channel count or rate that libsndfile
// cannot write together, before anything runs.
void CheckFormat(const OutputTarget& target, const SF_INFO& info) {
    if (sf_format_check(&info)) {
        return;
    }
    const int format = info.format;
    const bool flac_float =
        (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    throw ToolError("cannot write " + TargetName(target) + ": " + ContainerName(format) + " does not take " +
                        SampleFormatName(format) + " samples, " + std::to_string(info.channels) +
                        (info.channels == 1 ? " channel" : " channels") + " at " + std::to_string(info.samplerate) +
                        " Hz (" +
                        (flac_float ? "it holds pcm16 or pcm24; without --format it gets pcm24"
                                    : "try another --format") +
                        ")",
                    kExitUsage);
}

}  // namespace

FileSink::FileSink(const OutputTarget& target, int format) : m_target(target), m_format(format) {}

FileSink::~FileSink() {
    if (!m_committed) {
        Discard();
    }
    if (m_stdout >= 0) {
        close(m_stdout);
    }
}

void FileSink::Fail(const std::string& why) const {
    throw ToolError("cannot write " + TargetName(m_target) + ": " + why, kExitOutput);
}

bool FileSink::Converts() const { return (m_format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT; }

void FileSink::Begin(const SinkLayout& layout) {
    m_channels = static_cast<int>(layout.channels.size());
    m_written.assign(layout.channels.size(), ChannelWritten());
    const int64_t audio_bytes = layout.max_frames * m_channels * BytesPerSample(m_format);
    const bool downgrade = FitContainer(m_target, audio_bytes, &m_format);
    SF_INFO info{};
    info.samplerate = layout.sample_rate;
    info.channels = m_channels;
    info.format = m_format;
    CheckFormat(m_target, info);
    OpenTarget();
    m_file = sf_open_fd(m_fd, SFM_WRITE, &info, SF_FALSE);
    if (m_file == nullptr) {
        Fail(sf_strerror(nullptr));
    }
    sf_command(m_file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (downgrade) {
        sf_command(m_file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
}

void FileSink::OpenTarget() {
    if (m_target.to_stdout) {
        // The file is built where it can be finished (libsndfile seeks back
        // to its header), then copied out.
        const char* folder = std::getenv("TMPDIR");
        std::string name =
            std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/zqhost-output-XXXXXX";
        m_fd = mkstemp(&name[0]);
        if (m_fd < 0) {
            Fail("cannot make a temporary file in " + Folder(name) + ": " + std::strerror(errno));
        }
        unlink(name.c_str());
        // Standard output carries the file alone from here on.
        m_stdout = dup(STDOUT_FILENO);
        if (m_stdout < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            Fail(std::strerror(errno));
        }
    } else {
        m_unfinished.reset(new UnfinishedFile(m_target, "render"));
        m_fd = m_unfinished->fd();
    }
}

void FileSink::Write(const float* interleaved, int64_t frames) {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(m_channels);
    sf_count_t written = 0;
    if (!Converts()) {
        written = sf_writef_float(m_file, interleaved, frames);
    } else {
        // Full scale is 2^15 or 2^23 steps; libsndfile takes the steps in the
        // top bits of a 32-bit integer and stores them exactly.
        const bool pcm16 = (m_format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        const double scale = pcm16 ? 32768.0 : 8388608.0;
        const int32_t shift = pcm16 ? 65536 : 256;
        m_converted.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            const double v = static_cast<double>(interleaved[i]);
            ChannelWritten& channel = m_written[i % static_cast<size_t>(m_channels)];
            double step = 0.0;
            if (std::isfinite(v)) {
                step = std::nearbyint(v * scale);
                if (step > scale - 1.0 || step < -scale) {
                    step = step > 0.0 ? scale - 1.0 : -scale;
                    // +1.0 rounds to one step past the top; only what lies
                    // beyond full scale counts as clipped.
                    channel.clipped += std::fabs(v) > 1.0 ? 1 : 0;
                }
                const double stored = step / scale;
                channel.peak = std::fmax(channel.peak, std::fabs(stored));
                channel.sum_squares += stored * stored;
                ++channel.finite;
            }
            m_converted[i] = static_cast<int32_t>(step) * shift;
        }
        written = sf_writef_int(m_file, m_converted.data(), frames);
    }
    if (written != frames) {
        Fail(sf_strerror(m_file));
    }
}

void FileSink::End() {
    if (m_file == nullptr) {
        return;
    }
    const int status = sf_close(m_file);
    m_file = nullptr;
    if (status != 0) {
        Fail(sf_error_number(status));
    }
    if ((m_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && !ClearPeakTimeStamp(m_fd)) {
        Fail(std::strerror(errno));
    }
    if ((m_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && (m_format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT &&
        !AddFmtExtension(m_fd)) {
        Fail(std::strerror(errno));
    }
}

void FileSink::Commit() {
    End();
    if (m_target.to_stdout) {
        if (lseek(m_fd, 0, SEEK_SET) != 0) {
            Fail(std::strerror(errno));
        }
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || !WriteAll(m_stdout, buffer, static_cast<size_t>(n))) {
                Fail(std::strerror(errno));
            }
        }
        close(m_fd);
        m_fd = -1;
        m_committed = true;
        return;
    }
    m_fd = -1;
    m_unfinished->MoveIntoPlace();
    m_committed = true;
}

void FileSink::Discard() {
    if (m_file != nullptr) {
        sf_close(m_file);
        m_file = nullptr;
    }
    if (m_unfinished != nullptr) {
        m_unfinished.reset();  // closes and removes it
    } else if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = -1;
}

}  // namespace zqhost
