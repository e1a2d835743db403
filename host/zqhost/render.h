// `zqhost render`: plays an input (a file, or the built-in signal) through a
// module the way the host application drives it, and writes the module's
// outputs to a file.
#ifndef ZQ_HOST_ZQHOST_RENDER_H
#define ZQ_HOST_ZQHOST_RENDER_H

#include <memory>
#include <string>
#include <vector>

#include "progress.h"
#include "zq_host.h"

namespace zqhost {

struct RenderOptions {
    std::string module_path;
    std::string input_path;   // empty: the built-in signal
    std::string output_path;
    std::vector<std::string> sets;  // --set PIN=VALUE
    std::vector<std::string> ins;   // --in PIN=CHANNEL
    int sample_rate = 0;            // 0: the input file's, or 44100
    int block = 1024;
    double seconds = -1.0;          // < 0: the input's length
    double tail = 0.0;
    bool honour_sleep = true;
    std::string format = "float";
};

const int kDefaultSampleRate = 44100;
const int kMaxBlock = 1 << 16;

// Loads a module for the tool; throws a ToolError with a one-line reason.
std::shared_ptr<zq::host::Library> LoadModule(const std::string& path);

// Throws a ToolError; on any failure the output file is not created.
RenderSummary Render(const RenderOptions& options);

}  // namespace zqhost

#endif
