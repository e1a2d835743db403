// Where a render may write. An output is written to a temporary file and
// renamed over its destination, which would destroy whatever the name
// stands for, so the destination is checked first: an existing name that is
// not a regular file (a device, fifo, link or folder), a file the user may
// not write, and the input itself (also through links or hard links) are
// refused. "-" stands for standard output.
#ifndef ZQ_HOST_ZQHOST_OUTPUT_TARGET_H
#define ZQ_HOST_ZQHOST_OUTPUT_TARGET_H

#include <sys/types.h>

#include <string>

namespace zqhost {

struct OutputTarget {
    std::string path;         // as given; "-" for standard output
    bool to_stdout = false;
    bool exists = false;      // a regular file is there now (it is replaced)
    mode_t mode = 0;          // the mode the output gets: the existing file's, else 0666 less the umask
};

// Checks `output` against the input (`input` empty: none; "-": standard
// input). Throws a ToolError (kExitOutput) with the reason.
OutputTarget CheckOutputTarget(const std::string& output, const std::string& input);

// Checks again right before the output is moved into place: the name must
// still be free or the same regular file. Throws like CheckOutputTarget.
void RecheckOutputTarget(const OutputTarget& target);

// "standard output" or the path, for messages.
std::string TargetName(const OutputTarget& target);

}  // namespace zqhost

#endif
