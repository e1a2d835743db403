// `zqhost render` on the command line: its options (render_options.h) and
// the choice between one output and a folder of them (render.h).
#ifndef ZQ_HOST_ZQHOST_RENDER_RENDER_COMMAND_H
#define ZQ_HOST_ZQHOST_RENDER_RENDER_COMMAND_H

#include <CLI/CLI.hpp>

#include "render_session.h"

namespace zqhost {

// Registers `zqhost render` on `app`, writing into `options`.
CLI::App* AddRenderCommand(CLI::App& app, RenderOptions* options);

// After parsing: one render (-o), or one for each input (-O). Answers the
// exit status; throws a ToolError.
int RunRenderCommand(RenderOptions options);

}  // namespace zqhost

#endif
