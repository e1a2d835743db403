// The options of `zqhost render`, registered on a command: render's own, and
// any other command that runs a module the way render does.
#ifndef ZQ_HOST_ZQHOST_RENDER_OPTIONS_H
#define ZQ_HOST_ZQHOST_RENDER_OPTIONS_H

#include <CLI/CLI.hpp>

#include "render_session.h"

namespace zqhost {

// MODULE, INPUT and every option that shapes the run (--set, --in, --rate,
// --block, --seconds, --tail, --sleep, --load-timeout). Not -o, --format or
// --fail-on-nonfinite, which are about the file written (AddRenderOutputOptions).
void AddRenderOptions(CLI::App* command, RenderOptions* options);

// -o, --format and --fail-on-nonfinite.
void AddRenderOutputOptions(CLI::App* command, RenderOptions* options);

}  // namespace zqhost

#endif
