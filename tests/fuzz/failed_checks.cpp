/*
 * Swaps the process's stderr for an unbuffered stream whose writer gathers output into lines.
 * Deliver() hands the check text of a failed-check line to the current listener and copies other
 * lines to the original stderr. The swap is made once, on the first ListenForFailedChecks() call,
 * and is not undone; later calls only change the listener.
 */
#include "failed_checks.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <sys/types.h>

namespace zqfuzz {

namespace {

const char kCheckPrefix[] = "Check failed: ";
const char kSourceSeparator[] = ", file ";

FILE* g_real_stderr = nullptr;
std::atomic<FailedCheckListener*> g_listener{nullptr};
std::string g_line;  // written by one thread at a time: the session's

void Deliver(const std::string& line) {
    FailedCheckListener* listener = g_listener.load();
    const size_t prefix = sizeof kCheckPrefix - 1;
    if (listener != nullptr && line.compare(0, prefix, kCheckPrefix) == 0) {
        // "Check failed: n > 0, file a.cpp" yields "n > 0". Without the separator the rest of the
        // line is taken, newline included.
        const size_t end = line.find(kSourceSeparator, prefix);
        listener->OnFailedCheck(line.substr(prefix, end == std::string::npos ? std::string::npos : end - prefix));
        return;
    }
    std::fwrite(line.data(), 1, line.size(), g_real_stderr);
    std::fflush(g_real_stderr);
}

ssize_t Write(void*, const char* buffer, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        g_line.push_back(buffer[i]);
        // Text without a newline waits in g_line until a later write completes the line.
        if (buffer[i] == '\n') {
            const std::string line = g_line;
            g_line.clear();
            Deliver(line);
        }
    }
    return static_cast<ssize_t>(size);
}

void Install() {
    // Saved before the swap, since Deliver() would otherwise write into its own stream.
    g_real_stderr = stderr;
    cookie_io_functions_t functions;
    std::memset(&functions, 0, sizeof functions);
    functions.write = &Write;
    FILE* ours = fopencookie(nullptr, "w", functions);
    if (ours == nullptr) {
        return;  // check lines then reach the real stderr, where cmake/fuzz.sh sees them
    }
    setvbuf(ours, nullptr, _IONBF, 0);
    // The deliverables print through the C library's `stderr`, read at each call.
    stderr = ours;
}

}  // namespace

void ListenForFailedChecks(FailedCheckListener* listener) {
    static std::once_flag installed;
    std::call_once(installed, Install);
    g_listener.store(listener);
}

FILE* RealStderr() { return g_real_stderr != nullptr ? g_real_stderr : stderr; }

}  // namespace zqfuzz
