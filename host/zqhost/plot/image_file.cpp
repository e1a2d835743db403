#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "termination.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

const char kTemporarySuffix[] = ".unfinished-zqhost-plot-XXXXXX";

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string LowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

// The temporary file, removed unless it was moved into place.
class Unfinished {
public:
    explicit Unfinished(const OutputTarget& target) : m_target(target) {
        std::string name = target.path + kTemporarySuffix;
        BlockedSignals blocked;
        m_fd = mkstemp(&name[0]);
        if (m_fd < 0) {
            Fail(std::strerror(errno));
        }
        m_path = name;
        SetTemporaryFile(m_path);
    }
    ~Unfinished() {
        if (m_fd >= 0) {
            close(m_fd);
        }
        if (!m_path.empty()) {
            BlockedSignals blocked;
            unlink(m_path.c_str());
            SetTemporaryFile(std::string());
        }
    }
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;

    void Write(const std::string& bytes) {
        // mkstemp makes the file private; the picture gets the usual mode,
        // or the mode of the file it replaces.
        if (fchmod(m_fd, m_target.mode) != 0) {
            Fail(std::strerror(errno));
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                Fail(n < 0 ? std::strerror(errno) : "nothing could be written");
            }
            done += static_cast<size_t>(n);
        }
        if (m_target.exists && fsync(m_fd) != 0) {
            Fail(std::strerror(errno));
        }
        const int fd = m_fd;
        m_fd = -1;
        if (close(fd) != 0) {
            Fail(std::strerror(errno));
        }
    }

    void MoveIntoPlace() {
        RecheckOutputTarget(m_target);
        {
            BlockedSignals blocked;
            if (std::rename(m_path.c_str(), m_target.path.c_str()) != 0) {
                Fail(std::strerror(errno));
            }
            m_path.clear();
            SetTemporaryFile(std::string());
        }
        if (m_target.exists) {
            // The rename itself, on disk.
            const int folder = open(Folder(m_target.path).c_str(), O_RDONLY | O_DIRECTORY);
            if (folder >= 0) {
                fsync(folder);
                close(folder);
            }
        }
    }

private:
    [[noreturn]] void Fail(const std::string& why) const {
        throw ToolError("cannot write " + m_target.path + ": " + why, kExitOutput);
    }

    OutputTarget m_target;
    std::string m_path;
    int m_fd = -1;
};

}  // namespace

bool IsSvgPath(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension != ".png" && extension != ".svg") {
        throw ToolError("-o " + path + ": a plot is written as a picture file named .png or .svg");
    }
    return extension == ".svg";
}

void WriteImageFile(const OutputTarget& target, const std::string& bytes) {
    Unfinished file(target);
    file.Write(bytes);
    file.MoveIntoPlace();
}

}  // namespace plot
}  // namespace zqhost
