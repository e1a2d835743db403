// `zqhost info`: a module's properties, its pin table and what each pin
// means, as text or as one JSON object.
#ifndef ZQ_HOST_ZQHOST_INFO_INFO_COMMAND_H
#define ZQ_HOST_ZQHOST_INFO_INFO_COMMAND_H

#include <string>

#include <CLI/CLI.hpp>

#include "module_probe.h"

namespace zqhost {

struct InfoOptions {
    std::string module_path;
    double load_timeout = kDefaultLoadTimeout;
    bool json = false;
};

// Registers `zqhost info` on `app`, writing into `options`.
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions* options);

// After parsing: prints the module's description on standard output.
// Answers the exit status; throws a ToolError.
int RunInfoCommand(const InfoOptions& options);

}  // namespace zqhost

#endif
