#include "held_module.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_error.h"

namespace zqhost {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw ToolError("cannot open module " + path + ": " + why, kExitModule);
}

const char* KindOf(mode_t mode) {
    return S_ISDIR(mode)                      ? "a folder"
           : S_ISFIFO(mode)                   ? "a fifo"
           : S_ISCHR(mode) || S_ISBLK(mode)   ? "a device"
           : S_ISSOCK(mode)                   ? "a socket"
                                              : "not a regular file";
}

bool CopyAll(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
}

// The copy in memory, sealed, or -1 where the system cannot make one or
// would not map it executable (memfd_noexec).
int SealedCopy(int file) {
    const int copy = memfd_create("zqhost-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        return -1;
    }
    struct stat st{};
    bool ok = CopyAll(file, copy) &&
              fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 &&
              fstat(copy, &st) == 0;
    if (ok && st.st_size > 0) {
        void* trial = mmap(nullptr, 1, PROT_READ | PROT_EXEC, MAP_PRIVATE, copy, 0);
        ok = trial != MAP_FAILED;
        if (ok) {
            munmap(trial, 1);
        }
    }
    if (!ok) {
        close(copy);
        return -1;
    }
    return copy;
}

}  // namespace

std::shared_ptr<const HeldModule> HeldModule::Read(const std::string& path) {
    // O_NONBLOCK: a fifo must not hang the open.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        Refuse(path, std::strerror(errno));
    }
    struct stat st{};
    if (fstat(file, &st) != 0) {
        const int error = errno;
        close(file);
        Refuse(path, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(file);
        Refuse(path, std::string("it is ") + KindOf(st.st_mode) + ", not a module file");
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    std::shared_ptr<HeldModule> held(new HeldModule());
    held->m_path = path;
    held->m_fd = SealedCopy(file);
    if (held->m_fd >= 0) {
        close(file);
    } else {
        // The open file itself: a file renamed over the path cannot come in
        // between any more, though one written in place still could.
        if (lseek(file, 0, SEEK_SET) != 0) {
            const int error = errno;
            close(file);
            Refuse(path, std::strerror(error));
        }
        held->m_fd = file;
    }
    held->m_loader_path = "/proc/self/fd/" + std::to_string(held->m_fd);
    return held;
}

HeldModule::~HeldModule() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::string HeldModule::Shown(std::string text) const {
    for (size_t at = text.find(m_loader_path); at != std::string::npos;
         at = text.find(m_loader_path, at + m_path.size())) {
        text.replace(at, m_loader_path.size(), m_path);
    }
    return text;
}

}  // namespace zqhost
