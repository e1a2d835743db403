/*
 * Writes the tool's one-line messages to stderr, each passed through Printable before it is
 * formatted, and holds the exit status text. Fail only prints and hands the status back, so that a
 * caller can end with `return Fail(...)`.
 */
#include "tool_error.h"

#include <cstdio>

#include "printable.h"

namespace zqhost {

// Written out by hand: a change to ExitStatus must be repeated here. SIGINT is 2, hence 128 + 2 =
// 130.
const char* const kExitStatusHelp =
    "Exit status (info, render, plot, validate):\n"
    "  0      success (render -O: every input rendered)\n"
    "  1      a usage error or a bad input file\n"
    "  2      the module failed to load, crashed, or (validate) failed a check\n"
    "  3      an output or I/O failure\n"
    "  128+N  ended by signal N (SIGHUP 129, SIGINT 130, SIGQUIT 131, SIGTERM 143)\n"
    "render -O exits with the status of the first input that failed.\n";

// Each on one line, whatever a file name or a module's text holds.
void Warn(const std::string& message) { std::fprintf(stderr, "zqhost: warning: %s\n", Printable(message).c_str()); }
void Note(const std::string& message) { std::fprintf(stderr, "zqhost: %s\n", Printable(message).c_str()); }

void PrintError(const std::string& message) {
    std::fprintf(stderr, "zqhost: error: %s\n", Printable(message).c_str());
}

int Fail(const std::string& message, int status) {
    PrintError(message);
    return status;
}

}  // namespace zqhost
