// The options of `zqhost render`, registered on a command: render's own, and
// any other command that runs a module the way render does.
#ifndef ZQ_HOST_ZQHOST_RENDER_OPTIONS_H
#define ZQ_HOST_ZQHOST_RENDER_OPTIONS_H

#include <CLI/CLI.hpp>

#include "render_session.h"

namespace zqhost {

// How many INPUT arguments a command takes: one (into input_path), or any
// number (into inputs; render -O renders each).
enum class Inputs { kOne, kMany };

// MODULE, INPUT and every option that shapes the run (--set, --preset,
// --allow-out-of-range, --in, --rate, --block, --seconds, --tail,
// --max-tail, --sleep, --per-channel, --load-timeout). Not what is about the file written or its level
// (AddRenderOutputOptions, AddRenderLevelOptions).
void AddRenderOptions(CLI::App* command, RenderOptions* options, Inputs inputs = Inputs::kOne);

// -o, -O, --format and --fail-on-nonfinite. One of -o and -O is required;
// the command checks that (CheckRenderOutputs).
void AddRenderOutputOptions(CLI::App* command, RenderOptions* options);

// --gain and --normalize.
void AddRenderLevelOptions(CLI::App* command, RenderOptions* options);

// After parsing: -o or -O, and as many inputs as they take; sets
// input_path from inputs. Throws a ToolError.
void CheckRenderOutputs(RenderOptions* options);

}  // namespace zqhost

#endif
