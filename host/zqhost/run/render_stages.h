// The stages of a render (render_session.h says what each one does and
// reads). Each throws a ToolError with the exit status of its failure.
#ifndef ZQ_HOST_ZQHOST_RENDER_STAGES_H
#define ZQ_HOST_ZQHOST_RENDER_STAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_sink.h"
#include "render_session.h"
#include "render_summary.h"

namespace zqhost {

// Checks the options that need no file, then OpenInput, LoadModule (unless
// the session holds the module already: a batch loads it once) and
// CreateInstance.
void Load(RenderSession* session);
// The input file, if any, and the render's rate.
void OpenInput(RenderSession* session);
// The module, described and tried in a child process at the render's rate
// and block size, then loaded here (once for any number of instances).
void LoadModule(RenderSession* session);
// A fresh instance of the loaded module, opened at the render's rate, as a
// new voice of the session.
void CreateInstance(RenderSession* session);
void Route(RenderSession* session);
void PrepareSources(RenderSession* session);

// What Run saw.
struct RunResult {
    std::vector<ChannelStats> channels;  // of the samples the module put out, as far as written
    int64_t frames = 0;                  // written
    int64_t tail_frames = 0;             // of them, after the input
    TailEnd tail_end = TailEnd::kFixed;
    int64_t blocks = 0;
    int64_t skipped_blocks = 0;
    double wall_seconds = 0.0;
};

// The host's block loop. Begins the sink, writes every block into it and
// ends it; then closes every instance. With an auto tail the output ends
// with its last frame at -120 dBFS or louder. A crash of the module ends
// the tool (termination.h) naming the call and the frame.
RunResult Run(RenderSession* session, OutputSink* sink);

// The summary of a finished run; `output` names where it went, `level` the
// level stage it went through, if any.
RenderSummary Summarise(const RenderSession& session, const RunResult& run, const OutputSink& sink,
                        const std::string& output, const AppliedLevel* level = nullptr);

// One line for each thing about the output (or the input) a user should know:
// non-finite samples, clipping, an input shorter than it announces.
std::vector<std::string> SummaryWarnings(const RenderSession& session, const RenderSummary& summary);

}  // namespace zqhost

#endif
