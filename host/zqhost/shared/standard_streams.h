// Standard input, output and error as the tool found them. A descriptor
// 0 to 2 that was closed at the start is opened on /dev/null, so that no
// file the tool opens later takes its number (a WAV meant for standard
// output written into the file behind standard error); what the user asked
// for on a closed standard output is still a failed write.
#ifndef ZQ_HOST_ZQHOST_STANDARD_STREAMS_H
#define ZQ_HOST_ZQHOST_STANDARD_STREAMS_H

#include <string>

namespace zqhost {

// Once, at the start of the tool.
void SecureStandardStreams();

// Why standard output cannot take what the user asked for ("it is
// closed"), or "" when it can.
std::string StandardOutputProblem();

// Flushes standard output and throws a ToolError (kExitOutput) naming
// `what` ("the summary") when it was closed or a write to it failed.
void FinishStandardOutput(const std::string& what);

}  // namespace zqhost

#endif
