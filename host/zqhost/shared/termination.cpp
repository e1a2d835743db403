#include "termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "child_process.h"
#include "tool_error.h"

namespace zqhost {

namespace {

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// What the handlers read: fixed buffers, written only with the termination
// signals blocked (the crash signals come from the thread that writes them).
char g_temporary_file[4096];
volatile sig_atomic_t g_child = 0;
char g_crash_module[512];
const char* volatile g_call = nullptr;
volatile int64_t g_call_frame = -1;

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
    default: return "a signal";
    }
}

void RemoveTemporaryFile() {
    if (g_temporary_file[0] != '\0') {
        unlink(g_temporary_file);
    }
}

extern "C" void OnTerminationSignal(int signal_number) {
    const pid_t child = static_cast<pid_t>(g_child);
    if (child > 0) {
        kill(child, SIGKILL);
    }
    RemoveTemporaryFile();
    if (isatty(STDERR_FILENO) == 1) {
        const char clear[] = "\r\033[K";  // a progress bar's line
        ssize_t ignored = write(STDERR_FILENO, clear, sizeof clear - 1);
        (void)ignored;
    }
    _exit(128 + signal_number);
}

extern "C" void OnCrashSignal(int signal_number) {
    RemoveTemporaryFile();
    const char* call = g_call;
    if (call == nullptr) {
        // Not the module's: end as the signal would, with its core dump.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    char line[1024];
    size_t used = 0;
    line[0] = '\0';
    if (isatty(STDERR_FILENO) == 1) {
        Append(line, sizeof line, &used, "\r\033[K");  // past a progress bar
    }
    Append(line, sizeof line, &used, "zqhost: error: the module ");
    Append(line, sizeof line, &used, g_crash_module);
    Append(line, sizeof line, &used, " crashed (");
    Append(line, sizeof line, &used, CrashName(signal_number));
    Append(line, sizeof line, &used, ") in ");
    Append(line, sizeof line, &used, call);
    if (g_call_frame >= 0) {
        Append(line, sizeof line, &used, " at frame ");
        AppendNumber(line, sizeof line, &used, g_call_frame);
    }
    Append(line, sizeof line, &used, "; no output was written\n");
    ssize_t ignored = write(STDERR_FILENO, line, used);
    (void)ignored;
    _exit(kExitModule);
}

}  // namespace

void InstallSignalHandlers() {
    for (size_t i = 0; i < sizeof kTerminationSignals / sizeof kTerminationSignals[0]; ++i) {
        sigaction(kTerminationSignals[i], nullptr, &g_inherited[i]);
        if (g_inherited[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnTerminationSignal;
        sigfillset(&action.sa_mask);
        sigaction(kTerminationSignals[i], &action, nullptr);
    }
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
    if (path.size() >= sizeof g_temporary_file) {
        g_temporary_file[0] = '\0';
        return;
    }
    std::memcpy(g_temporary_file, path.c_str(), path.size() + 1);
}

void SetChildProcess(pid_t pid) { g_child = static_cast<sig_atomic_t>(pid); }

void SetCrashModule(const std::string& name) {
    const size_t n = std::min(name.size(), sizeof g_crash_module - 1);
    std::memcpy(g_crash_module, name.data(), n);
    g_crash_module[n] = '\0';
}

void EnterModuleCall(const char* call, int64_t frame) {
    g_call_frame = frame;
    g_call = call;
}

void LeaveModuleCall() { g_call = nullptr; }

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
    g_temporary_file[0] = '\0';
    g_child = 0;
    g_call = nullptr;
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
