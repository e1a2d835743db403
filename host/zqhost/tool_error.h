// The one kind of failure the tool reports: a message of one line, printed
// as "zqhost: error: <message>", and a non-zero exit.
#ifndef ZQHOST_TOOL_ERROR_H
#define ZQHOST_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace zqtool {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Prints "zqhost: warning: <message>" on stderr.
void Warn(const std::string& message);

}  // namespace zqtool

#endif
