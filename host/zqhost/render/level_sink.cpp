/*
 * Sits in front of another sink and changes the level of the samples on their way to it. With a
 * fixed gain, Write scales each block and hands it on at once. When normalizing, Write only stores
 * the block in a temporary file and tracks the peak, and End then works out the gain, reads the
 * file back and sends the scaled blocks on. Both ways go through Pass, which measures what is
 * handed over. Begin must run first, and End must run for a normalized render to reach the inner
 * sink at all.
 */
#include "level_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tool_error.h"

namespace zqhost {

namespace {

// Frames read back per step of the second pass.
const int64_t kPassFrames = 1 << 14;

}  // namespace

// "a/b.wav" gives "a", "/b.wav" gives "/" and a bare "b.wav" gives ".".
std::string LevelTempFolder(const std::string& output_path) {
    if (output_path == "-") {
        const char* folder = std::getenv("TMPDIR");
        return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
    }
    const size_t slash = output_path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : output_path.substr(0, slash);
}

// Decibels become a factor by 10^(value/20): -6 gives about 0.501. For a gain that factor is final
// here; for normalizing it is the target peak, and the gain has to wait for End. The inner sink is
// not owned and must outlive this one.
LevelSink::LevelSink(OutputSink* inner, bool normalize, double value, const std::string& temp_folder)
    : m_inner(inner), m_temp_folder(temp_folder) {
    m_applied.applied = true;
    m_applied.normalized = normalize;
    if (normalize) {
        m_applied.target_dbfs = value;
        m_target = static_cast<float>(std::pow(10.0, value / 20.0));
    } else {
        m_applied.gain = std::pow(10.0, value / 20.0);
    }
}

LevelSink::~LevelSink() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void LevelSink::Begin(const SinkLayout& layout) {
    // The inner sink goes first, so that a layout it refuses by throwing leaves no temporary file
    // made.
    m_inner->Begin(layout);
    m_channels = layout.channels.size();
    for (const std::string& name : layout.channels) {
        m_applied.written.emplace_back(name);
    }
    if (!m_applied.normalized) {
        return;
    }
    std::string name = m_temp_folder + "/.zqhost-normalize-XXXXXX";
    // mkstemp writes the real name over the X's in place, and unlink below needs that name.
    m_fd = mkstemp(&name[0]);
    if (m_fd < 0) {
        throw ToolError("cannot keep the render for --normalize in " + m_temp_folder + ": " + std::strerror(errno),
                        kExitOutput);
    }
    // Nameless from here on: whatever ends the tool, nothing is left.
    unlink(name.c_str());
}

void LevelSink::Pass(const float* interleaved, int64_t frames) {
    const size_t samples = static_cast<size_t>(frames) * m_channels;
    for (size_t i = 0; i < samples; ++i) {
        // Samples are interleaved, so the index modulo the channel count picks the channel: with
        // two channels, sample 5 belongs to channel 1.
        m_applied.written[i % m_channels].Add(interleaved[i]);
    }
    m_inner->Write(interleaved, frames);
}

void LevelSink::Write(const float* interleaved, int64_t frames) {
    const size_t samples = static_cast<size_t>(frames) * m_channels;
    if (!m_applied.normalized) {
        m_scaled.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            m_scaled[i] = static_cast<float>(static_cast<double>(interleaved[i]) * m_applied.gain);
        }
        Pass(m_scaled.data(), frames);
        return;
    }
    for (size_t i = 0; i < samples; ++i) {
        const double v = std::fabs(static_cast<double>(interleaved[i]));
        // NaN and infinities are kept out of the peak, which would otherwise make the gain
        // useless, but they are still stored with the rest.
        if (std::isfinite(v)) {
            m_peak = std::max(m_peak, v);
            m_any_finite = true;
        }
    }
    const char* data = reinterpret_cast<const char*>(interleaved);
    size_t left = samples * sizeof(float);
    while (left > 0) {
        const ssize_t n = write(m_fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported in its place.
            throw ToolError("cannot keep the render for --normalize in " + m_temp_folder + ": " +
                                std::strerror(n < 0 ? errno : ENOSPC),
                            kExitOutput);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void LevelSink::End() {
    if (!m_applied.normalized) {
        m_inner->End();
        return;
    }
    // The peak also stays 0 when no finite sample came, so such a render counts as silent too and
    // no_finite tells the two apart. Silence keeps a gain of 1 and avoids dividing by zero.
    // Otherwise a peak of 0.25 with a target of 0.5 gives a gain of 2.
    m_applied.silent = m_peak == 0.0;
    m_applied.no_finite = !m_any_finite;
    m_applied.gain = m_applied.silent ? 1.0 : static_cast<double>(m_target) / m_peak;
    if (lseek(m_fd, 0, SEEK_SET) != 0) {
        throw ToolError("cannot read back the render for --normalize: " + std::string(std::strerror(errno)),
                        kExitOutput);
    }
    const size_t chunk = static_cast<size_t>(kPassFrames) * m_channels;
    m_scaled.resize(chunk);
    const float target = m_target;
    for (;;) {
        size_t got = 0;
        char* data = reinterpret_cast<char*>(m_scaled.data());
        // A read may return less than asked for. Filling the chunk before using it keeps frames
        // whole, so Pass starts each block at channel 0; only the last chunk may be shorter.
        while (got < chunk * sizeof(float)) {
            const ssize_t n = read(m_fd, data + got, chunk * sizeof(float) - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw ToolError("cannot read back the render for --normalize: " + std::string(std::strerror(errno)),
                                kExitOutput);
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        const size_t samples = got / sizeof(float);
        if (samples == 0) {
            break;
        }
        if (!m_applied.silent) {
            for (size_t i = 0; i < samples; ++i) {
                const float v = m_scaled[i];
                // The peak lands on the target exactly; rounding must not
                // lift any other sample past it.
                float scaled = static_cast<float>(static_cast<double>(v) * m_applied.gain);
                // The equality is exact because m_peak came from these same floats, which the file
                // gives back bit for bit. The sign is kept, so a peak of -0.25 lands on -0.5 for a
                // target of 0.5.
                if (std::fabs(static_cast<double>(v)) == m_peak || std::fabs(scaled) > target) {
                    scaled = std::copysign(target, v);
                }
                m_scaled[i] = scaled;
            }
        }
        Pass(m_scaled.data(), static_cast<int64_t>(samples / m_channels));
    }
    close(m_fd);
    // Keeps the destructor from closing the descriptor a second time.
    m_fd = -1;
    m_inner->End();
}

}  // namespace zqhost
