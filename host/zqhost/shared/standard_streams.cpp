/*
 * Fills closed standard descriptors at the start and reports failed standard output at the end.
 * The two share g_stdout_closed, so SecureStandardStreams must run before the others are asked.
 */
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tool_error.h"

namespace zqhost {

namespace {

bool g_stdout_closed = false;

}  // namespace

void SecureStandardStreams() {
    // Counting up matters: the lower numbers are taken by the time open runs.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // open answers the lowest free number: this one.
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        if (fd == STDOUT_FILENO) {
            g_stdout_closed = true;
        }
    }
}

std::string StandardOutputProblem() { return g_stdout_closed ? "it is closed" : std::string(); }

void FinishStandardOutput(const std::string& what) {
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
    // Copied before building the message can change errno.
    const int error = errno;
    // Tested apart from failed, because writes to the /dev/null put in its place succeed.
    if (g_stdout_closed) {
        throw ToolError("cannot write " + what + " to standard output: it is closed", kExitOutput);
    }
    if (failed) {
        std::clearerr(stdout);
        throw ToolError("cannot write " + what + " to standard output: " + std::strerror(error), kExitOutput);
    }
}

}  // namespace zqhost
