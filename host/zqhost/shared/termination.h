// How the tool ends when a signal ends it, and what it cleans up first.
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT kill the running child process, if
//   any, remove the unfinished output, and exit with 128 + the signal's
//   number. A signal the tool inherited as ignored (nohup) stays ignored.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT inside a call into a module
//   remove the unfinished output, print one line naming the module and the
//   call, and exit with kExitModule; so does exit() called there. Anywhere
//   else the signals remove the unfinished output and end the tool as the
//   signal would (a fault of the tool itself).
// - A module that ends the process in a way no handler sees (_exit, a
//   signal it cannot catch) is told by the guard (RunGuarded), the process
//   that waits for the tool's: the same line and status, the file removed.
// - SIGPIPE is ignored: a reader that went away is a failed write.
// Handlers touch only what was registered here beforehand, with no
// allocation and no locks.
#ifndef ZQ_HOST_ZQHOST_TERMINATION_H
#define ZQ_HOST_ZQHOST_TERMINATION_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

namespace zqhost {

// Once, at the start of the tool.
void InstallSignalHandlers();

// The file removed if a signal ends the tool; empty: none. Set it while the
// termination signals are blocked (BlockedSignals), so that no signal falls
// between creating the file and registering it.
void SetTemporaryFile(const std::string& path);

// The child killed (SIGKILL) if a signal ends the tool; 0: none, -N: the
// process group N.
void SetChildProcess(pid_t pid);

// The module named in a crash report ("reverb.zqm").
void SetCrashModule(const std::string& name);
// In a batch: the input being rendered, named first in a crash report, and
// how many outputs were kept before it ("" and 0: none).
void SetCrashInput(const std::string& input, int64_t outputs_kept);
// Marks the call into the module that runs from now until LeaveModuleCall:
// `call` is a constant text ("process", "Open"); `frame` the render's frame
// it works on, or -1.
void EnterModuleCall(const char* call, int64_t frame = -1);
void LeaveModuleCall();

// Runs `tool` (the whole command) in a process of its own and waits for it
// as its guard; answers the exit status to end with: the tool's own, or
// kExitModule when a module ended the tool's process inside a call. After
// InstallSignalHandlers. The guard forwards the termination signals, and
// the tool is killed when the guard is.
int RunGuarded(const std::function<int()>& tool);

// In a new child process: the termination signals as the tool inherited
// them, the crash signals at their default action, nothing registered.
void ResetSignalsInChild();

// Holds back the termination signals for its lifetime.
class BlockedSignals {
public:
    BlockedSignals();
    ~BlockedSignals();
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace zqhost

#endif
