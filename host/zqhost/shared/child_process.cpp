#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "termination.h"

namespace zqhost {

namespace {

const size_t kMaxOutputBytes = 64 * 1024;  // of the child's printing kept
const size_t kMaxOutputLines = 20;

[[noreturn]] void RunChild(const std::function<int(int)>& body, int data_fd, int output_fd) {
    // ResetSignalsInChild has run: a crash kills the child with its signal,
    // in every build (a sanitizer's handler would turn it into an exit
    // status instead, and the tool's own handlers belong to the parent).
    // Errors a sanitizer finds itself still end in its report and status.
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    close(output_fd);
    int status = 1;
    try {
        status = body(data_fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    close(data_fd);
    // No exit handlers or static destructors: the module's library is still
    // loaded and the parent owns every shared resource.
    _exit(status);
}

std::vector<std::string> OutputLines(const std::string& output, bool* cut) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size() && lines.size() < kMaxOutputLines) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        if (end > start) {
            lines.push_back(output.substr(start, end - start));
        }
        start = end + 1;
    }
    *cut = *cut || start < output.size();
    return lines;
}

}  // namespace

bool SendToParent(int data_fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(data_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string SignalName(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGTRAP: return "SIGTRAP";
    case SIGPIPE: return "SIGPIPE";
    case SIGSYS: return "SIGSYS";
    default: return "signal " + std::to_string(signal_number);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// The child started with its two pipes (data, then output), the parent's
// ends kept open; -1 with `run->error` set when no pipe or no fork could be
// had. The child itself never returns from here.
pid_t StartChild(const std::function<int(int)>& body, int* data_fd, int* output_fd, ChildRun* run) {
    int data_pipe[2];
    int output_pipe[2];
    if (pipe(data_pipe) != 0) {
        run->error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return -1;
    }
    if (pipe(output_pipe) != 0) {
        run->error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(data_pipe[0]);
        close(data_pipe[1]);
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    {
        // The child is registered before a signal can end the tool, so it
        // never outlives the tool.
        BlockedSignals blocked;
        pid = fork();
        if (pid == 0) {
            ResetSignalsInChild();
        } else if (pid > 0) {
            SetChildProcess(pid);
        }
    }
    if (pid < 0) {
        run->error = std::string("cannot fork: ") + std::strerror(errno);
        for (int fd : {data_pipe[0], data_pipe[1], output_pipe[0], output_pipe[1]}) {
            close(fd);
        }
        return -1;
    }
    if (pid == 0) {
        close(data_pipe[0]);
        close(output_pipe[0]);
        RunChild(body, data_pipe[1], output_pipe[1]);
    }
    close(data_pipe[1]);
    close(output_pipe[1]);
    *data_fd = data_pipe[0];
    *output_fd = output_pipe[0];
    return pid;
}

// Drains both pipes while waiting, so a talkative child never blocks on a
// full pipe, until both reach their end or the deadline: the data into
// `run`, the printing (capped) into `output`. Closes each pipe that ended
// and sets its descriptor to -1. True when the time ran out first.
bool DrainPipes(pollfd (&fds)[2], Clock::time_point deadline, ChildRun* run, std::string* output) {
    int open_fds = 2;
    char buffer[4096];
    while (open_fds > 0) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int ready = poll(fds, 2, static_cast<int>(left > 0 ? left : 1));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (i == 0) {
                    run->data.append(buffer, static_cast<size_t>(n));
                } else if (output->size() < kMaxOutputBytes) {
                    output->append(buffer, static_cast<size_t>(n));
                } else {
                    run->output_cut = true;
                }
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    return false;
}

// Waits for the child's end and answers its wait status; kills it when the
// time is up (`*timed_out` already, or by the deadline).
int ReapChild(pid_t pid, Clock::time_point deadline, bool* timed_out) {
    int status = 0;
    if (*timed_out) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }
    // Both pipes closed: the child has sent its data or died; a child that
    // lingers after that still gets the rest of its time.
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return status;
        }
        if (Clock::now() >= deadline) {
            *timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        usleep(1000);
    }
}

// How the child ended, from its wait status.
void TellEnd(int status, bool timed_out, ChildRun* run) {
    if (timed_out) {
        run->end = ChildRun::End::kTimedOut;
    } else if (WIFSIGNALED(status)) {
        run->end = ChildRun::End::kSignaled;
        run->signal_number = WTERMSIG(status);
    } else {
        run->end = ChildRun::End::kExited;
        run->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
}

}  // namespace

ChildRun RunInChild(const std::function<int(int data_fd)>& body, double time_limit_seconds) {
    ChildRun run;
    const auto start = Clock::now();
    int data_fd = -1;
    int output_fd = -1;
    const pid_t pid = StartChild(body, &data_fd, &output_fd, &run);
    if (pid < 0) {
        return run;
    }
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time_limit_seconds));
    std::string output;
    pollfd fds[2] = {{data_fd, POLLIN, 0}, {output_fd, POLLIN, 0}};
    bool timed_out = DrainPipes(fds, deadline, &run, &output);
    const int status = ReapChild(pid, deadline, &timed_out);
    SetChildProcess(0);
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.output = OutputLines(output, &run.output_cut);
    TellEnd(status, timed_out, &run);
    return run;
}

}  // namespace zqhost
