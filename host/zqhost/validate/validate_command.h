// `zqhost validate` on the command line: its options and the check of the
// names --only gives, before the battery runs (validate.h).
#ifndef ZQ_HOST_ZQHOST_VALIDATE_VALIDATE_COMMAND_H
#define ZQ_HOST_ZQHOST_VALIDATE_VALIDATE_COMMAND_H

#include <CLI/CLI.hpp>

#include "validate.h"

namespace zqhost {
namespace validate {

// Registers `zqhost validate` on `app`, writing into `options`.
CLI::App* AddValidateCommand(CLI::App& app, ValidateOptions* options);

// After parsing: the battery (or its list). Answers the exit status: 0 when
// every check passed, 2 when one failed, 1 for a usage error.
int RunValidateCommand(const ValidateOptions& options);

}  // namespace validate
}  // namespace zqhost

#endif
