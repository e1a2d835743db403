/*
 * Reads audio as interleaved floats through libsndfile and writes it so that the destination path
 * changes only once a whole file is ready. A caller turns the output name and sample format into a
 * libsndfile format with OutputFormat, passes it to OutputFile, calls Write for each block and
 * ends with Commit. Until then the samples sit in a temporary file, whose name is also kept in one
 * process-wide buffer so that a signal handler can delete it. Failures are reported as ToolError.
 */
#include "audio_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tool_error.h"

namespace zqhost {

namespace {

// The temporary output of this process, removed by a signal that ends it.
char g_temp_path[4096];

// A signal handler may call few functions, so it works from a plain char array and calls unlink.
// Restoring the default action before raising the signal again lets the parent see a death by that
// signal.
extern "C" void RemoveTempAndExit(int signal_number) {
    if (g_temp_path[0] != '\0') {
        unlink(g_temp_path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: takes.v2/mix has no extension, while
    // takes.v2/Mix.WAV gives wav.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    return Lower(path.substr(dot + 1));
}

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

}  // namespace

InputFile::InputFile(const std::string& path) : m_path(path) {
    if (access(path.c_str(), R_OK) != 0) {
        throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    }
    m_file = sf_open(path.c_str(), SFM_READ, &m_info);
    if (m_file == nullptr) {
        throw ToolError("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    if (m_info.channels < 1 || m_info.samplerate < 1) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        sf_close(m_file);
        m_file = nullptr;
        throw ToolError("cannot read " + path + ": it has no channels or no sample rate");
    }
}

InputFile::~InputFile() {
    if (m_file != nullptr) {
        sf_close(m_file);
    }
}

int64_t InputFile::Read(float* interleaved, int64_t frames) {
    const sf_count_t got = sf_readf_float(m_file, interleaved, frames);
    // A short read is also how the file ends, so only the library's error state tells a failure
    // from the end.
    if (got < frames && sf_error(m_file) != SF_ERR_NO_ERROR) {
        throw ToolError("cannot read " + m_path + ": " + sf_strerror(m_file));
    }
    return got;
}

int OutputFormat(const std::string& path, const std::string& sample_format) {
    const std::string ext = Extension(path);
    int major = SF_FORMAT_WAV;
    if (ext == "aif" || ext == "aiff") {
        major = SF_FORMAT_AIFF;
    } else if (ext == "flac") {
        major = SF_FORMAT_FLAC;
    } else if (ext == "caf") {
        major = SF_FORMAT_CAF;
    } else if (ext == "w64") {
        major = SF_FORMAT_W64;
    } else if (ext == "au") {
        major = SF_FORMAT_AU;
    }
    // Container and sample format are chosen independently: out.flac with float passes here and is
    // refused by sf_format_check in OutputFile.
    int sub = SF_FORMAT_FLOAT;
    if (sample_format == "pcm16") {
        sub = SF_FORMAT_PCM_16;
    } else if (sample_format == "pcm24") {
        sub = SF_FORMAT_PCM_24;
    } else if (sample_format != "float") {
        throw ToolError("--format " + sample_format + ": use pcm16, pcm24 or float");
    }
    return major | sub;
}

OutputFile::OutputFile(const std::string& path, int sample_rate, int channels, int format) : m_path(path) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) {
        SF_FORMAT_INFO major{};
        major.format = format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
        throw ToolError("cannot write " + path + ": " + (major.name != nullptr ? major.name : "this file type") +
                        " does not take " + SampleFormatName(format) + " samples, " + std::to_string(channels) +
                        (channels == 1 ? " channel" : " channels") + " at " + std::to_string(sample_rate) +
                        " Hz (try another --format)");
    }
    // mkstemp rewrites the X's in place, so it needs a writable buffer, and sizeof suffix brings
    // the terminating zero. The name stays in the destination's directory, because rename cannot
    // cross file systems.
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".zqhost-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw ToolError("cannot write " + path + ": " + std::strerror(errno));
    }
    m_temp_path = name.data();
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old value is put back at once; 022 gives the
    // file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (m_temp_path.size() < sizeof g_temp_path) {
        std::memcpy(g_temp_path, m_temp_path.c_str(), m_temp_path.size() + 1);
        std::signal(SIGINT, RemoveTempAndExit);
        std::signal(SIGTERM, RemoveTempAndExit);
        std::signal(SIGHUP, RemoveTempAndExit);
    }
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (m_file == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        close(fd);
        Discard();
        throw ToolError("cannot write " + path + ": " + reason);
    }
    // Samples beyond full scale clip in integer formats instead of wrapping.
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() {
    if (!m_committed) {
        Discard();
    }
}

void OutputFile::Discard() {
    if (m_file != nullptr) {
        sf_close(m_file);
        m_file = nullptr;
    }
    if (!m_temp_path.empty()) {
        unlink(m_temp_path.c_str());
        m_temp_path.clear();
    }
    g_temp_path[0] = '\0';
}

void OutputFile::Write(const float* interleaved, int64_t frames) {
    if (sf_writef_float(m_file, interleaved, frames) != frames) {
        throw ToolError("cannot write " + m_path + ": " + sf_strerror(m_file));
    }
}

void OutputFile::Commit() {
    // Closing can still write the header and buffered samples, so its status counts as a write
    // error.
    const int status = sf_close(m_file);
    // Cleared before the status check, so that Discard does not close the handle again when the
    // throw leads to the destructor.
    m_file = nullptr;
    if (status != 0) {
        throw ToolError("cannot write " + m_path + ": " + sf_error_number(status));
    }
    if (std::rename(m_temp_path.c_str(), m_path.c_str()) != 0) {
        throw ToolError("cannot write " + m_path + ": " + std::strerror(errno));
    }
    m_temp_path.clear();
    g_temp_path[0] = '\0';
    m_committed = true;
}

}  // namespace zqhost
