// `zqhost plot`: runs a module as `zqhost render` does and draws what it put
// out, as a PNG or SVG picture (kinds.h says what each kind shows). The
// output is checked before anything runs and written only when the picture
// is finished (image_file.h); the numbers read off the picture are printed
// on stdout, one line each.
#ifndef ZQ_HOST_ZQHOST_PLOT_PLOT_H
#define ZQ_HOST_ZQHOST_PLOT_PLOT_H

#include "plot_options.h"

namespace zqhost {
namespace plot {

// Throws a ToolError; on any failure no picture is left and an existing
// one is left as it was.
void Plot(const PlotOptions& options);

}  // namespace plot
}  // namespace zqhost

#endif
