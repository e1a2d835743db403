// One render: its options, and what its stages build from them. The stages
// (render_stages.h) run in order, each reading what the ones before it set:
//   Load             the input (OpenInput), the module (LoadModule: checked
//                    in a child process first) and an opened instance at the
//                    render's rate (CreateInstance)
//   Route            --set and --in, the built-in signal, the outputs and
//                    the length
//   PrepareSources   each input pin's source, connections, start statuses
//                    and timed steps
//   Run              the host's block loop, writing into an OutputSink
//   Summarise        the summary and the warnings about what was written
// `zqhost render` writes into a file (file_sink.h); other commands may run
// the same stages into a sink of their own.
#ifndef ZQ_HOST_ZQHOST_RENDER_SESSION_H
#define ZQ_HOST_ZQHOST_RENDER_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_file.h"
#include "default_signal.h"
#include "input_routing.h"
#include "module_probe.h"
#include "pin_values.h"
#include "zq_host.h"

namespace zqhost {

const int kDefaultSampleRate = 44100;
const int kMaxBlock = 1 << 16;

struct RenderOptions {
    std::string module_path;
    std::string input_path;   // empty: the built-in signal; "-": standard input
    std::string output_path;  // "-": standard output
    std::vector<std::string> sets;  // --set PIN=VALUE
    std::vector<std::string> ins;   // --in PIN=CHANNEL
    int sample_rate = 0;            // 0: the input file's, or 44100
    int block = 1024;
    double seconds = -1.0;          // < 0: the input's length
    double tail = 0.0;
    bool honour_sleep = true;
    std::string format = "float";
    bool fail_on_nonfinite = false;
    double load_timeout = kDefaultLoadTimeout;
};

// Where an input pin's samples or value come from during the render.
struct PinSource {
    enum Kind { kUnconnected, kFile, kSet };
    int32_t pin = -1;
    const zq::host::PinInfo* info = nullptr;
    Kind kind = kUnconnected;
    int channel = 0;                      // kFile
    const PinSetting* setting = nullptr;  // kSet
    size_t next_step = 0;                 // first step not yet in force
    PinValue current;                     // value in force (kSet, kUnconnected)
};

struct RenderSession {
    explicit RenderSession(const RenderOptions& render_options) : options(render_options) {}

    RenderOptions options;

    // Load
    int rate = kDefaultSampleRate;
    std::unique_ptr<InputFile> file;  // null: the built-in signal
    ModuleDescription description;    // as the child read it
    std::shared_ptr<zq::host::Library> library;
    std::unique_ptr<zq::host::Instance> instance;

    // Route
    std::vector<PinSetting> settings;
    std::vector<Feed> feeds;
    Signal signal;  // the built-in signal, when it plays
    int input_channels = 0;
    std::vector<int32_t> outputs;  // Audio output pins, one output channel each
    int64_t body_frames = 0;       // played from the input (cut or padded)
    int64_t total_frames = 0;      // with the tail

    // PrepareSources
    std::vector<PinSource> sources;
};

}  // namespace zqhost

#endif
