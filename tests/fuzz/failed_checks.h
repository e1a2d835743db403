// The version 1 framework reports a broken precondition on stderr, one line
// "Check failed: <check text>, file <source name>". While a listener is set,
// stderr is a stream of ours: it hands the check text of every such line to
// the listener, which decides whether the session provoked it, and passes
// every other line on to the process's real stderr unchanged.
#ifndef ZQ_TESTS_FUZZ_FAILED_CHECKS_H
#define ZQ_TESTS_FUZZ_FAILED_CHECKS_H

#include <cstdio>
#include <string>

namespace zqfuzz {

class FailedCheckListener {
public:
    virtual ~FailedCheckListener() = default;
    // Called on the thread that wrote the line, inside the module's call.
    virtual void OnFailedCheck(const std::string& check_text) = 0;
};

// Sets the listener (null: none, check lines then pass through like any
// other). Installs the stream the first time. One listener at a time.
void ListenForFailedChecks(FailedCheckListener* listener);

// The stderr the process started with, for the session's own messages.
FILE* RealStderr();

}  // namespace zqfuzz

#endif
