// `zqhost render`: plays an input (a file, standard input, or the built-in
// signal) through a module the way the host application drives it, and
// writes the module's outputs to a file or to standard output.
#ifndef ZQ_HOST_ZQHOST_RENDER_H
#define ZQ_HOST_ZQHOST_RENDER_H

#include "render_session.h"

namespace zqhost {

// Runs the render's stages into a file, prints the warnings and the summary
// line (on stdout, or on stderr when the output is standard output). Throws
// a ToolError; on any failure no output is left and an existing one is left
// as it was.
void Render(const RenderOptions& options);

}  // namespace zqhost

#endif
