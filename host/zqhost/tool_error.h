// The one kind of failure the tool reports: a message of one line, printed
// as "zqhost: error: <message>", and a non-zero exit.
#ifndef ZQ_HOST_ZQHOST_TOOL_ERROR_H
#define ZQ_HOST_ZQHOST_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace zqhost {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Prints "zqhost: warning: <message>" on stderr.
void Warn(const std::string& message);

}  // namespace zqhost

#endif
