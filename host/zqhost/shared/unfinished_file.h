// The file an output is written into before it takes the output's name:
// "<output>.unfinished-zqhost-<command>-XXXXXX" beside it, so that one left
// by SIGKILL says what it is. It gets the mode the output gets, the
// termination handler removes it on a signal, and it is removed unless
// MoveIntoPlace renamed it over the output.
#ifndef ZQ_HOST_ZQHOST_UNFINISHED_FILE_H
#define ZQ_HOST_ZQHOST_UNFINISHED_FILE_H

#include <string>

#include "output_target.h"

namespace zqhost {

class UnfinishedFile {
public:
    // `command` names the writer in the file's name ("render", "plot").
    // Throws a ToolError (kExitOutput) when the file cannot be made.
    UnfinishedFile(const OutputTarget& target, const std::string& command);
    ~UnfinishedFile();
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;

    // Open for writing until MoveIntoPlace.
    int fd() const { return m_fd; }

    // Closes the file and renames it over the output, once the output's
    // name has been checked again. A file that replaces another is flushed
    // to disk first, and the rename after it. Throws a ToolError
    // (kExitOutput); the file is then still removed.
    void MoveIntoPlace();

private:
    [[noreturn]] void Fail(const std::string& why) const;

    OutputTarget m_target;
    std::string m_path;  // empty once moved into place
    int m_fd = -1;
};

}  // namespace zqhost

#endif
