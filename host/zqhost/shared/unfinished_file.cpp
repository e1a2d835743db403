#include "unfinished_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "termination.h"
#include "tool_error.h"

namespace zqhost {

namespace {

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

UnfinishedFile::UnfinishedFile(const OutputTarget& target, const std::string& command) : m_target(target) {
    std::string name = target.path + ".unfinished-zqhost-" + command + "-XXXXXX";
    {
        // Made and made known to the termination handler as one step.
        BlockedSignals blocked;
        m_fd = mkstemp(&name[0]);
        if (m_fd < 0) {
            Fail(std::strerror(errno));
        }
        m_path = name;
        SetTemporaryFile(m_path);
    }
    // mkstemp makes the file private; the output gets the usual mode, or the
    // mode of the file it replaces.
    if (fchmod(m_fd, m_target.mode) != 0) {
        Fail(std::strerror(errno));
    }
}

UnfinishedFile::~UnfinishedFile() {
    if (m_fd >= 0) {
        close(m_fd);
    }
    if (!m_path.empty()) {
        BlockedSignals blocked;
        unlink(m_path.c_str());
        SetTemporaryFile(std::string());
    }
}

void UnfinishedFile::Fail(const std::string& why) const {
    throw ToolError("cannot write " + TargetName(m_target) + ": " + why, kExitOutput);
}

void UnfinishedFile::MoveIntoPlace() {
    // The file it replaces is only safe once the new one is on disk.
    if (m_target.exists && fsync(m_fd) != 0) {
        Fail(std::strerror(errno));
    }
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) {
        Fail(std::strerror(errno));
    }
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

}  // namespace zqhost
