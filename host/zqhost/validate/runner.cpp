#include "runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace zqhost {
namespace validate {

namespace {

const size_t kMaxOutputBytes = 64 * 1024;  // of the child's printing kept for the report
const size_t kMaxOutputLines = 20;

// The result travels as: outcome byte, then length-prefixed texts (summary,
// then each note), so that any text crosses intact.
void PutText(std::string* wire, const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    wire->append(reinterpret_cast<const char*>(&length), sizeof length);
    wire->append(text);
}

std::string Encode(const CheckResult& result) {
    std::string wire;
    wire.push_back(static_cast<char>(result.outcome));
    PutText(&wire, result.summary);
    const uint32_t notes = static_cast<uint32_t>(result.notes.size());
    wire.append(reinterpret_cast<const char*>(&notes), sizeof notes);
    for (const std::string& note : result.notes) {
        PutText(&wire, note);
    }
    return wire;
}

bool GetText(const std::string& wire, size_t* at, std::string* text) {
    uint32_t length = 0;
    if (*at + sizeof length > wire.size()) {
        return false;
    }
    std::memcpy(&length, wire.data() + *at, sizeof length);
    *at += sizeof length;
    if (*at + length > wire.size()) {
        return false;
    }
    text->assign(wire, *at, length);
    *at += length;
    return true;
}

bool Decode(const std::string& wire, CheckResult* result) {
    if (wire.empty() || wire[0] < 0 || wire[0] > static_cast<char>(Outcome::kSkipped)) {
        return false;
    }
    result->outcome = static_cast<Outcome>(wire[0]);
    size_t at = 1;
    if (!GetText(wire, &at, &result->summary)) {
        return false;
    }
    uint32_t notes = 0;
    if (at + sizeof notes > wire.size()) {
        return false;
    }
    std::memcpy(&notes, wire.data() + at, sizeof notes);
    at += sizeof notes;
    result->notes.clear();
    for (uint32_t i = 0; i < notes; ++i) {
        std::string note;
        if (!GetText(wire, &at, &note)) {
            return false;
        }
        result->notes.push_back(note);
    }
    return at == wire.size();
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void RunChild(const std::function<CheckResult()>& body, int result_fd, int output_fd) {
    // A crash kills the child with its signal, in every build: a sanitizer's
    // handler would turn it into an exit status instead. Errors a sanitizer
    // finds itself still end in its report and exit status.
    for (int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        signal(crash, SIG_DFL);
    }
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    close(output_fd);
    CheckResult result;
    try {
        result = body();
    } catch (const std::exception& e) {
        result.outcome = Outcome::kFailed;
        result.summary = std::string("setup failed: ") + e.what();
    } catch (...) {
        result.outcome = Outcome::kFailed;
        result.summary = "setup failed: unknown exception";
    }
    std::fflush(stdout);
    std::fflush(stderr);
    WriteAll(result_fd, Encode(result));
    close(result_fd);
    // No exit handlers or static destructors: the module's library is still
    // loaded and the parent owns every shared resource.
    _exit(0);
}

std::vector<std::string> OutputLines(const std::string& output, bool cut) {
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
    if (cut || start < output.size()) {
        lines.push_back("... (more output cut)");
    }
    return lines;
}

// The line in which a sanitizer names the error it stopped the child for.
std::string SanitizerReport(const std::vector<std::string>& lines) {
    const size_t kLongest = 160;
    for (const std::string& line : lines) {
        size_t at = line.find("runtime error: ");
        if (at == std::string::npos) {
            at = line.find("Sanitizer: ");
            if (at != std::string::npos) {
                at = line.rfind(' ', at) == std::string::npos ? 0 : line.rfind(' ', at) + 1;
            }
        }
        if (at != std::string::npos) {
            return line.substr(at, kLongest);
        }
    }
    return std::string();
}

}  // namespace

std::string SignalName(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGTRAP: return "SIGTRAP";
    case SIGPIPE: return "SIGPIPE";
    case SIGSYS: return "SIGSYS";
    default: return "signal " + std::to_string(signal_number);
    }
}

IsolatedRun RunIsolated(const std::function<CheckResult()>& body, double time_limit_seconds) {
    IsolatedRun run;
    int result_pipe[2];
    int output_pipe[2];
    if (pipe(result_pipe) != 0) {
        run.result = {Outcome::kFailed, std::string("cannot make a pipe: ") + std::strerror(errno), {}};
        return run;
    }
    if (pipe(output_pipe) != 0) {
        close(result_pipe[0]);
        close(result_pipe[1]);
        run.result = {Outcome::kFailed, std::string("cannot make a pipe: ") + std::strerror(errno), {}};
        return run;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {result_pipe[0], result_pipe[1], output_pipe[0], output_pipe[1]}) {
            close(fd);
        }
        run.result = {Outcome::kFailed, std::string("cannot fork: ") + std::strerror(errno), {}};
        return run;
    }
    if (pid == 0) {
        close(result_pipe[0]);
        close(output_pipe[0]);
        RunChild(body, result_pipe[1], output_pipe[1]);
    }
    close(result_pipe[1]);
    close(output_pipe[1]);

    // Drain both pipes while waiting, so a talkative child never blocks on a
    // full pipe, until both reach their end or the time is up.
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(time_limit_seconds));
    std::string wire;
    std::string output;
    bool output_cut = false;
    bool timed_out = false;
    pollfd fds[2] = {{result_pipe[0], POLLIN, 0}, {output_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[4096];
    while (open_fds > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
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
                    wire.append(buffer, static_cast<size_t>(n));
                } else if (output.size() < kMaxOutputBytes) {
                    output.append(buffer, static_cast<size_t>(n));
                } else {
                    output_cut = true;
                }
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    if (timed_out) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        // Both pipes closed: the child has written its result or died; a
        // child that lingers after that still gets the rest of its time.
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(1000);
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) {
            close(fds[i].fd);
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.output = OutputLines(output, output_cut);

    char limit[32];
    std::snprintf(limit, sizeof limit, "%.0f", time_limit_seconds);
    CheckResult decoded;
    const bool have_result = Decode(wire, &decoded);
    if (timed_out) {
        run.result.outcome = Outcome::kFailed;
        run.result.summary = std::string("timed out after ") + limit + " s (killed)";
        if (have_result) {
            run.result.notes = decoded.notes;
        }
    } else if (WIFSIGNALED(status)) {
        run.result.outcome = Outcome::kFailed;
        run.result.summary = "crashed: " + SignalName(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        run.result.outcome = Outcome::kFailed;
        run.result.summary = "exited with status " + std::to_string(WEXITSTATUS(status)) + " without a result";
        const std::string report = SanitizerReport(run.output);
        if (!report.empty()) {
            run.result.summary = "stopped by a sanitizer: " + report;
        }
    } else if (!have_result) {
        run.result.outcome = Outcome::kFailed;
        run.result.summary = "ended without a result";
    } else {
        run.result = decoded;
    }
    return run;
}

}  // namespace validate
}  // namespace zqhost
