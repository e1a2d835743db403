#include "output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standard_streams.h"
#include "tool_error.h"

namespace zqhost {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a fifo";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw ToolError("will not write " + path + ": " + why, kExitOutput);
}

mode_t DefaultMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string TargetName(const OutputTarget& target) { return target.to_stdout ? "standard output" : target.path; }

OutputTarget CheckOutputTarget(const std::string& output, const std::string& input) {
    OutputTarget target;
    target.path = output;
    target.to_stdout = output == "-";
    target.mode = DefaultMode();
    struct stat out{};
    if (target.to_stdout) {
        const std::string problem = StandardOutputProblem();
        if (!problem.empty()) {
            Refuse("standard output", problem);
        }
        // Only a regular file behind standard output can be the input.
        if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) {
            return target;
        }
    } else if (lstat(output.c_str(), &out) == 0) {
        if (!S_ISREG(out.st_mode)) {
            Refuse(output, std::string("it is ") + KindOf(out.st_mode) +
                               ", and zqhost writes only regular files (or \"-\" for standard output)");
        }
        if (access(output.c_str(), W_OK) != 0) {
            Refuse(output, std::string("it exists and may not be written (") + std::strerror(errno) + ")");
        }
        target.exists = true;
        target.mode = out.st_mode & 07777;
    } else if (errno != ENOENT) {
        Refuse(output, std::strerror(errno));
    } else {
        return target;
    }
    if (input.empty()) {
        return target;
    }
    struct stat in{};
    const bool input_found = input == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(input.c_str(), &in) == 0;
    if (input_found && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        Refuse(target.to_stdout ? std::string("standard output") : output,
               "it is the input file " + (input == "-" ? std::string("(standard input)") : input) +
                   ", which the render would destroy");
    }
    return target;
}

void RecheckOutputTarget(const OutputTarget& target) {
    if (target.to_stdout) {
        return;
    }
    struct stat now{};
    if (lstat(target.path.c_str(), &now) != 0) {
        if (errno == ENOENT) {
            return;
        }
        Refuse(target.path, std::strerror(errno));
    }
    if (!S_ISREG(now.st_mode)) {
        Refuse(target.path, std::string("it became ") + KindOf(now.st_mode) + " during the render");
    }
}

}  // namespace zqhost
