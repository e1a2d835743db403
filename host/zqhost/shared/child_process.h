// Running a piece of work in a child process of its own, with a time limit,
// so that whatever a module does there (crash, hang, print, abort under a
// sanitizer) cannot take the tool with it. The child hands its results to
// the parent as bytes on a data channel (wire.h frames them); a crash is
// read as its signal. `validate` runs each check this way, `info` and
// `render` a module's description and trial run.
#ifndef ZQ_HOST_ZQHOST_CHILD_PROCESS_H
#define ZQ_HOST_ZQHOST_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

namespace zqhost {

struct ChildRun {
    enum class End {
        kExited,      // exit_status holds its status
        kSignaled,    // ended by signal_number
        kTimedOut,    // killed when its time was up
        kNotStarted,  // no pipe or no fork: `error` says why
    };
    End end = End::kNotStarted;
    int exit_status = 0;
    int signal_number = 0;
    std::string data;                 // everything the child sent on its data channel
    std::vector<std::string> output;  // what it printed (stdout and stderr), line by line, capped
    bool output_cut = false;          // more was printed than kept
    double seconds = 0.0;             // wall time of the child
    std::string error;
};

// Forks; the child runs `body` with its stdout and stderr captured and ends
// with the status `body` answers (1 if it throws). `body` gets the data
// channel's descriptor for SendToParent. The parent drains both pipes while
// it waits at most `time_limit_seconds`, then kills the child. While the
// child runs, a signal that ends the tool ends the child too.
ChildRun RunInChild(const std::function<int(int data_fd)>& body, double time_limit_seconds);

// Writes all of `bytes` to the data channel (in the child); false on failure.
bool SendToParent(int data_fd, const std::string& bytes);

// "SIGSEGV", "SIGABRT", ...; "signal N" for others.
std::string SignalName(int signal_number);

}  // namespace zqhost

#endif
