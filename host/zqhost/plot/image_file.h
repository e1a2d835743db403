// Writing a finished picture as render writes its audio (file_sink.h): into
// "<output>.unfinished-zqhost-plot-XXXXXX" beside it, then renamed into
// place, keeping the mode of a file it replaces, which is only replaced once
// the new one is on disk. A failure or a signal leaves no file behind and an
// existing one as it was.
#ifndef ZQ_HOST_ZQHOST_PLOT_IMAGE_FILE_H
#define ZQ_HOST_ZQHOST_PLOT_IMAGE_FILE_H

#include <string>

#include "output_target.h"

namespace zqhost {
namespace plot {

// Whether `path` names a picture and which: ".png" or ".svg" in any case.
// Throws a ToolError (kExitUsage) for any other name.
bool IsSvgPath(const std::string& path);

// Throws a ToolError (kExitOutput) unless `bytes` are a whole picture of
// the kind asked for: a PNG's signature and its end chunk, an SVG's root
// element and its end.
void CheckPicture(const std::string& bytes, bool svg);

// CheckPicture, then the file. Throws a ToolError (kExitOutput).
void WriteImageFile(const OutputTarget& target, const std::string& bytes, bool svg);

}  // namespace plot
}  // namespace zqhost

#endif
