#include "termination.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "tool_error.h"

namespace zqhost {

namespace {

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// SIGABRT too: a module's abort() ends the render like a crash.
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What the handlers read, and the guard after the tool's end: written only
// with the termination signals blocked (the crash signals come from the
// thread that writes them). It lies in a page shared with the guard
// (RunGuarded), so that the guard can still read it once the tool is gone;
// the call texts are constants of this binary, at the same address in both.
struct Marks {
    char temporary_file[4096];
    char crash_module[512];
    char crash_input[1024];           // the input of a batch being rendered, or ""
    volatile int64_t outputs_kept;    // of the batch, before it
    const char* volatile call;
    volatile int64_t call_frame;
};

Marks g_own_marks;  // until InstallSignalHandlers maps the shared page
Marks* g_marks = &g_own_marks;
volatile sig_atomic_t g_child = 0;

struct sigaction g_inherited[sizeof kTerminationSignals / sizeof kTerminationSignals[0]];

// Room for the crash handler when a module overflows the stack.
alignas(16) char g_alternate_stack[64 * 1024];

void Append(char* line, size_t size, size_t* used, const char* text) {
    while (*text != '\0' && *used + 1 < size) {
        line[(*used)++] = *text++;
    }
    line[*used] = '\0';
}

void AppendNumber(char* line, size_t size, size_t* used, int64_t value) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) {
        digits[n++] = '-';
    }
    char text[24];
    for (int i = 0; i < n; ++i) {
        text[i] = digits[n - 1 - i];
    }
    text[n] = '\0';
    Append(line, size, used, text);
}

const char* CrashName(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

void RemoveTemporaryFile() {
    if (g_marks->temporary_file[0] != '\0') {
        unlink(g_marks->temporary_file);
    }
}

// The one line of a module that ended the render, the call it was in and
// what it did ("crashed (SIGSEGV)", "ended the process (exit status 3)");
// async-signal-safe.
void WriteModuleEnd(const char* what, const char* detail) {
    char line[1024];
    size_t used = 0;
    line[0] = '\0';
    if (isatty(STDERR_FILENO) == 1) {
        Append(line, sizeof line, &used, "\r\033[K");  // past a progress bar
    }
    Append(line, sizeof line, &used, "zqhost: error: ");
    if (g_marks->crash_input[0] != '\0') {
        Append(line, sizeof line, &used, g_marks->crash_input);
        Append(line, sizeof line, &used, ": ");
    }
    Append(line, sizeof line, &used, "the module ");
    Append(line, sizeof line, &used, g_marks->crash_module);
    Append(line, sizeof line, &used, " ");
    Append(line, sizeof line, &used, what);
    Append(line, sizeof line, &used, " (");
    Append(line, sizeof line, &used, detail);
    Append(line, sizeof line, &used, ") in ");
    Append(line, sizeof line, &used, g_marks->call);
    if (g_marks->call_frame >= 0) {
        Append(line, sizeof line, &used, " at frame ");
        AppendNumber(line, sizeof line, &used, g_marks->call_frame);
    }
    if (g_marks->outputs_kept > 0) {
        Append(line, sizeof line, &used, "; its output was not written, the ");
        AppendNumber(line, sizeof line, &used, g_marks->outputs_kept);
        Append(line, sizeof line, &used, g_marks->outputs_kept == 1 ? " before it is kept\n" : " before it are kept\n");
    } else {
        Append(line, sizeof line, &used, "; no output was written\n");
    }
    ssize_t ignored = write(STDERR_FILENO, line, used);
    (void)ignored;
}

extern "C" void OnTerminationSignal(int signal_number) {
    const pid_t child = static_cast<pid_t>(g_child);
    if (child != 0) {
        kill(child, SIGKILL);  // a negative number: the child's process group
    }
    RemoveTemporaryFile();
    g_marks->call = nullptr;  // the tool's own end, whatever it was in
    if (isatty(STDERR_FILENO) == 1) {
        const char clear[] = "\r\033[K";  // a progress bar's line
        ssize_t ignored = write(STDERR_FILENO, clear, sizeof clear - 1);
        (void)ignored;
    }
    _exit(128 + signal_number);
}

extern "C" void OnCrashSignal(int signal_number) {
    RemoveTemporaryFile();
    if (g_marks->call == nullptr) {
        // Not the module's: end as the signal would, with its core dump.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    WriteModuleEnd("crashed", CrashName(signal_number));
    g_marks->call = nullptr;  // told: the guard has nothing to add
    _exit(kExitModule);
}

// exit() from inside a module: the line, and none of the tool's exit work
// (its buffered output would be a half-written file on standard output).
extern "C" void OnExit(int status, void*) {
    if (g_marks->call == nullptr) {
        return;
    }
    RemoveTemporaryFile();
    char detail[32] = "exit(";
    size_t used = 5;
    AppendNumber(detail, sizeof detail, &used, status);
    Append(detail, sizeof detail, &used, ")");
    WriteModuleEnd("ended the process", detail);
    g_marks->call = nullptr;
    _exit(kExitModule);
}

pid_t g_guarded = 0;  // the tool's process, in the guard

extern "C" void OnGuardSignal(int signal_number) {
    if (g_guarded > 0) {
        kill(g_guarded, signal_number);
    }
}

// The guard's report on how the tool's process ended, as its exit status.
int GuardedEnd(int status) {
    if (g_marks->call != nullptr) {
        // It ended inside a call into the module without a word: _exit, or
        // a signal it could not catch.
        RemoveTemporaryFile();
        if (WIFSIGNALED(status)) {
            WriteModuleEnd("crashed", CrashName(WTERMSIG(status)));
        } else {
            char detail[32] = "exit status ";
            size_t used = 12;
            AppendNumber(detail, sizeof detail, &used, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            WriteModuleEnd("ended the process", detail);
        }
        g_marks->call = nullptr;
        return kExitModule;
    }
    if (WIFSIGNALED(status)) {
        // Killed from outside, or a fault of the tool: nothing is left
        // behind, and the guard ends the same way.
        RemoveTemporaryFile();
        const int signal_number = WTERMSIG(status);
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return 128 + signal_number;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitModule;
}

// `handler` for every termination signal but those inherited as ignored.
void HandleTerminationSignals(void (*handler)(int)) {
    for (size_t i = 0; i < sizeof kTerminationSignals / sizeof kTerminationSignals[0]; ++i) {
        if (g_inherited[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        sigfillset(&action.sa_mask);
        sigaction(kTerminationSignals[i], &action, nullptr);
    }
}

}  // namespace

void InstallSignalHandlers() {
    void* page = mmap(nullptr, sizeof(Marks), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
        g_marks = static_cast<Marks*>(page);
        std::memset(g_marks, 0, sizeof(Marks));
    }
    g_marks->call_frame = -1;
    // A reader that goes away (`| head`) is a failed write, told by its
    // status, not the end of a render with its file half made.
    signal(SIGPIPE, SIG_IGN);
    on_exit(OnExit, nullptr);
    for (size_t i = 0; i < sizeof kTerminationSignals / sizeof kTerminationSignals[0]; ++i) {
        sigaction(kTerminationSignals[i], nullptr, &g_inherited[i]);
    }
    HandleTerminationSignals(OnTerminationSignal);
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = g_alternate_stack;
    stack.ss_size = sizeof g_alternate_stack;
    sigaltstack(&stack, nullptr);
    for (int crash : kCrashSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnCrashSignal;
        action.sa_flags = SA_ONSTACK;
        sigfillset(&action.sa_mask);
        sigaction(crash, &action, nullptr);
    }
}

void SetTemporaryFile(const std::string& path) {
    if (path.size() >= sizeof g_marks->temporary_file) {
        g_marks->temporary_file[0] = '\0';
        return;
    }
    std::memcpy(g_marks->temporary_file, path.c_str(), path.size() + 1);
}

void SetChildProcess(pid_t pid) { g_child = static_cast<sig_atomic_t>(pid); }

void SetCrashModule(const std::string& name) {
    const size_t n = std::min(name.size(), sizeof g_marks->crash_module - 1);
    std::memcpy(g_marks->crash_module, name.data(), n);
    g_marks->crash_module[n] = '\0';
}

void SetCrashInput(const std::string& input, int64_t outputs_kept) {
    BlockedSignals blocked;
    const size_t n = std::min(input.size(), sizeof g_marks->crash_input - 1);
    std::memcpy(g_marks->crash_input, input.data(), n);
    g_marks->crash_input[n] = '\0';
    g_marks->outputs_kept = outputs_kept;
}

void EnterModuleCall(const char* call, int64_t frame) {
    g_marks->call_frame = frame;
    g_marks->call = call;
}

void LeaveModuleCall() { g_marks->call = nullptr; }

void ResetSignalsInChild() {
    for (size_t i = 0; i < sizeof kTerminationSignals / sizeof kTerminationSignals[0]; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = g_inherited[i].sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL;
        sigaction(kTerminationSignals[i], &action, nullptr);
    }
    for (int crash : kCrashSignals) {
        signal(crash, SIG_DFL);
    }
    signal(SIGPIPE, SIG_DFL);
    // The child's marks are its own: the tool's guard reads the shared ones.
    g_own_marks = Marks();
    g_own_marks.call_frame = -1;
    g_marks = &g_own_marks;
    g_child = 0;
}

int RunGuarded(const std::function<int()>& tool) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    {
        BlockedSignals blocked;
        pid = fork();
        if (pid > 0) {
            g_guarded = pid;
            // Every termination signal reaches the tool, which cleans up
            // and ends with 128 + N; the guard then ends with it.
            HandleTerminationSignals(OnGuardSignal);
        }
    }
    if (pid < 0) {
        return tool();  // unguarded: _exit from a module goes untold
    }
    if (pid == 0) {
        // The tool ends with its guard (kill -9 of zqhost stops the render).
        const pid_t guard = getppid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != guard) {
            _exit(128 + SIGKILL);
        }
        return tool();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return kExitOutput;
        }
    }
    return GuardedEnd(status);
}

BlockedSignals::BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminationSignals) {
        sigaddset(&set, s);
    }
    sigprocmask(SIG_BLOCK, &set, &m_previous);
}

BlockedSignals::~BlockedSignals() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }

}  // namespace zqhost
