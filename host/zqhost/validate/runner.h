// Runs one check in a child process of its own (child_process.h), so that a
// crash, a hang or a sanitizer abort fails that check only.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_RUNNER_H
#define ZQ_HOST_ZQHOST_VALIDATE_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "check.h"

namespace zqhost {
namespace validate {

struct IsolatedRun {
    CheckResult result;
    double seconds = 0.0;             // wall time of the child
    std::vector<std::string> output;  // what the child printed (stdout and stderr), capped
};

// The child runs `body` and hands its result back through the data channel.
// The parent waits at most `time_limit_seconds`, then kills the child. A
// child that dies by a signal, exits without a result or runs out of time
// fails.
IsolatedRun RunIsolated(const std::function<CheckResult()>& body, double time_limit_seconds);

}  // namespace validate
}  // namespace zqhost

#endif
