// The one kind of failure the tool reports: a message of one line, printed
// as "zqhost: error: <message>", and the exit status of its kind. The same
// statuses for info, render and validate:
//   0  success
//   1  a usage error or a bad input file
//   2  the module failed to load, crashed, or (validate) failed a check
//   3  an output or I/O failure
//   128 + N  ended by signal N (termination.h)
#ifndef ZQ_HOST_ZQHOST_TOOL_ERROR_H
#define ZQ_HOST_ZQHOST_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace zqhost {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitUsage = 1,   // also a bad input file
    kExitModule = 2,  // failed to load, crashed, put out what --fail-on-nonfinite refuses, failed a check
    kExitOutput = 3,  // an output refused or not written; any other I/O failure
};

// The exit statuses as `--help` shows them.
extern const char* const kExitStatusHelp;

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, ExitStatus status = kExitUsage)
        : std::runtime_error(message), m_status(status) {}
    ExitStatus status() const { return m_status; }

private:
    ExitStatus m_status;
};

// Prints "zqhost: error: <message>" on stderr, on one line.
void PrintError(const std::string& message);
// Prints "zqhost: warning: <message>" on stderr.
void Warn(const std::string& message);
// Prints "zqhost: <message>" on stderr: what the user should know of a
// choice the tool made for them (the value a unit came to).
void Note(const std::string& message);
// PrintError, then answers `status`: a command's last word on a failure.
int Fail(const std::string& message, int status);

}  // namespace zqhost

#endif
