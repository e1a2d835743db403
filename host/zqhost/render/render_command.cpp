/*
 * Binds the render options to a subcommand and, once parsing has filled them, runs them as a
 * folder of renders or a single one.
 */
#include "render_command.h"

#include "render.h"
#include "render_options.h"
#include "tool_error.h"

namespace zqhost {

CLI::App* AddRenderCommand(CLI::App& app, RenderOptions* options) {
    CLI::App* render = app.add_subcommand(
        "render", "Play an input (or several, with -O) through a module into an audio file");
    AddRenderOptions(render, options, Inputs::kMany);
    AddRenderOutputOptions(render, options);
    AddRenderLevelOptions(render, options);
    return render;
}

// A single render signals failure only by throwing, so returning from it means success.
int RunRenderCommand(RenderOptions options) {
    CheckRenderOutputs(&options);
    if (!options.output_folder.empty()) {
        return RenderMany(options);
    }
    Render(options);
    return kExitSuccess;
}

}  // namespace zqhost
