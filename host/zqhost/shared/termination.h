// How the tool ends when a signal ends it, and what it cleans up first.
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT kill the running child process, if
//   any, remove the unfinished output, and exit with 128 + the signal's
//   number. A signal the tool inherited as ignored (nohup) stays ignored.
// - SIGSEGV, SIGBUS, SIGFPE and SIGILL inside a call into a module remove the
//   unfinished output, print one line naming the module and the call, and
//   exit with kExitModule. Anywhere else they remove the unfinished output
//   and end the tool as the signal would (a fault of the tool itself).
// Handlers touch only what was registered here beforehand, with no
// allocation and no locks.
#ifndef ZQ_HOST_ZQHOST_TERMINATION_H
#define ZQ_HOST_ZQHOST_TERMINATION_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace zqhost {

// Once, at the start of the tool.
void InstallSignalHandlers();

// The file removed if a signal ends the tool; empty: none. Set it while the
// termination signals are blocked (BlockedSignals), so that no signal falls
// between creating the file and registering it.
void SetTemporaryFile(const std::string& path);

// The child killed (SIGKILL) if a signal ends the tool; 0: none.
void SetChildProcess(pid_t pid);

// The module named in a crash report ("reverb.zqm").
void SetCrashModule(const std::string& name);
// Marks the call into the module that runs from now until LeaveModuleCall:
// `call` is a constant text ("process", "Open"); `frame` the render's frame
// it works on, or -1.
void EnterModuleCall(const char* call, int64_t frame = -1);
void LeaveModuleCall();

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
