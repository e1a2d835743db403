// One render: its options, and what its stages build from them. The stages
// (render_stages.h) run in order, each reading what the ones before it set:
//   Load             the input (OpenInput), the module (LoadModule: checked
//                    in a child process first, with its declarations from its
//                    data file; skipped when the session already holds it) and
//                    an opened instance at the render's rate (CreateInstance)
//   Route            --preset, --set and --in, --per-channel's further instances, the
//                    built-in signal, the outputs, the length and the tail
//   PrepareSources   each input pin's source, connections, start statuses
//                    and timed steps, for every instance
//   Run              the host's block loop, writing into an OutputSink, and
//                    the tail: fixed, or (auto) until the module sleeps or
//                    falls silent
//   Summarise        the summary and the warnings about what was written
// `zqhost render` writes into a file (file_sink.h); other commands may run
// the same stages into a sink of their own.
#ifndef ZQ_HOST_ZQHOST_RENDER_SESSION_H
#define ZQ_HOST_ZQHOST_RENDER_SESSION_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio_file.h"
#include "default_signal.h"
#include "input_routing.h"
#include "module_probe.h"
#include "pin_declarations.h"
#include "pin_values.h"
#include "render_summary.h"
#include "zq_host.h"

namespace zqhost {

const int kDefaultSampleRate = 44100;
const int kMaxBlock = 1 << 16;
// --tail auto: the most it runs unless --max-tail says otherwise, and how
// long and how low every output must stay to count as fallen silent.
const double kDefaultMaxTailSeconds = 30.0;
const double kSilenceSeconds = 1.0;
const double kSilenceLevel = 1e-6;  // -120 dBFS

struct RenderOptions {
    std::string module_path;
    std::string input_path;   // empty: the built-in signal; "-": standard input
    std::vector<std::string> inputs;  // every INPUT given (render -O renders each)
    std::string output_path;  // "-": standard output
    std::string output_folder;  // -O: one output per input, named as the input
    std::vector<std::string> sets;  // --set PIN=VALUE
    std::string preset;             // --preset NAME: its values, for the pins no --set names
    bool allow_out_of_range = false;  // --allow-out-of-range: values outside a pin's range go through
    std::vector<std::string> ins;   // --in PIN=CHANNEL
    int sample_rate = 0;            // 0: the input file's, or 44100
    int block = 1024;
    double seconds = -1.0;          // < 0: the input's length
    bool tail_auto = true;          // --tail auto: until the module sleeps or falls silent
    double tail = 0.0;              // a fixed tail, in seconds (tail_auto false)
    double max_tail = kDefaultMaxTailSeconds;  // bounds --tail auto
    bool max_tail_given = false;
    bool honour_sleep = true;
    bool per_channel = false;       // one instance per input channel for a module that takes one
    std::string format;             // "float", "pcm16", "pcm24"; empty: as the input's (FLAC: pcm24)
    bool fail_on_nonfinite = false;
    bool gain_given = false;        // --gain
    double gain_db = 0.0;
    bool normalize_given = false;   // --normalize
    double normalize_dbfs = 0.0;
    double load_timeout = kDefaultLoadTimeout;
    // Notes already printed by an earlier run of the same command (plot runs
    // a module several times); null: print every note.
    std::set<std::string>* said_notes = nullptr;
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

// One instance of the module and where its input pins get their samples
// and values. A render has one voice, or with --per-channel one for each
// channel of the input, each fed its own channel.
struct Voice {
    std::unique_ptr<zq::host::Instance> instance;
    std::vector<Feed> feeds;          // Route
    std::vector<PinSource> sources;   // PrepareSources
};

struct RenderSession {
    explicit RenderSession(const RenderOptions& render_options) : options(render_options) {}

    RenderOptions options;

    // Load
    int rate = kDefaultSampleRate;
    std::unique_ptr<InputFile> file;  // null: the built-in signal
    ModuleDescription description;    // as the child read it
    zq::host::ModuleDeclarations declarations;  // from the module's data file
    std::shared_ptr<zq::host::Library> library;
    std::vector<Voice> voices;        // Load makes the first, Route any others

    // Route
    std::vector<PinSetting> settings;
    Signal signal;  // the built-in signal, when it plays
    int input_channels = 0;
    std::vector<int32_t> outputs;  // Audio output pins, one output channel each (per voice)
    int64_t body_frames = 0;       // played from the input (cut or padded)
    bool tail_auto = false;        // the tail runs until the module ends it (--tail auto with a fed input)
    int64_t tail_frames = 0;       // the fixed tail, or the most an auto tail runs
    int64_t total_frames = 0;      // the most frames the render makes: body and tail
    std::string sample_format;     // what the output stores ("float", "pcm16", "pcm24"); empty: float

    // The first voice's instance: the module as Route and PrepareSources
    // see it.
    zq::host::Instance& instance() const { return *voices.front().instance; }
};

}  // namespace zqhost

#endif
