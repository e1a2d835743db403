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

// -O: renders each of `options.inputs` into `options.output_folder` (made
// when missing) under the input's own file name, loading the module once.
// A file that fails prints its error and the others go on; one line at the
// end counts them. Answers the exit status: 0 when every file was
// rendered, else the status of the first failure. A module that cannot be
// loaded throws, before any file is written.
int RenderMany(const RenderOptions& options);

}  // namespace zqhost

#endif
