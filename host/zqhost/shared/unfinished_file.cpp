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

// "<output>.unfinished-zqhost-<command>-XXXXXX", with the output's own
// name cut as far as the folder's longest name needs: an output of any
// length the file system takes gets its unfinished file beside it.
std::string UnfinishedName(const std::string& output, const std::string& command) {
    const std::string suffix = ".unfinished-zqhost-" + command + "-XXXXXX";
    const size_t slash = output.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    const long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t longest = name_max > 0 ? static_cast<size_t>(name_max) : 255;
    if (base.size() + suffix.size() > longest) {
        size_t keep = longest > suffix.size() ? longest - suffix.size() : 0;
        // Not inside a UTF-8 character.
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
            --keep;
        }
        base.resize(keep);
    }
    return folder + base + suffix;
}

}  // namespace

UnfinishedFile::UnfinishedFile(const OutputTarget& target, const std::string& command) : m_target(target) {
    std::string name = UnfinishedName(target.path, command);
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
