/*
 * Carries one render from its options to a finished output. A single session passes through the
 * stages in order, each building on what the earlier ones left in it, while the sink receives the
 * audio during Run. The sink's file becomes the output only at Commit, so an exception from an
 * earlier step leaves it uncommitted.
 */
#include "render.h"

#include <cstdio>
#include <iostream>

#include "file_sink.h"
#include "output_target.h"
#include "render_stages.h"
#include "tool_error.h"

namespace zqhost {

void Render(const RenderOptions& options) {
    // The output is checked before anything runs: a refusal costs nothing.
    const OutputTarget target = CheckOutputTarget(options.output_path, options.input_path);
    const int format = OutputFormat(options.output_path, options.format);
    RenderSession session(options);
    Load(&session);
    Route(&session);
    PrepareSources(&session);
    FileSink sink(target, format);
    const RunResult run = Run(&session, &sink);
    const RenderSummary summary = Summarise(session, run, sink, TargetName(target));
    // Must come before Commit: throwing here destroys the sink uncommitted, and its destructor
    // discards the temporary file.
    if (options.fail_on_nonfinite) {
        for (const ChannelSummary& channel : summary.channels) {
            if (channel.nans + channel.infinities > 0) {
                throw ToolError(channel.name + " put out " + std::to_string(channel.nans) + " NaN and " +
                                    std::to_string(channel.infinities) +
                                    " infinite samples (--fail-on-nonfinite); no output was written",
                                kExitModule);
            }
        }
    }
    for (const std::string& warning : SummaryWarnings(session, summary)) {
        Warn(warning);
    }
    // Comes before the summary line, so a failed Commit throws and no line reports a finished
    // render.
    sink.Commit();
    // Standard output carries the file when it is the output.
    std::FILE* line_to = target.to_stdout ? stderr : stdout;
    std::fprintf(line_to, "%s\n", SummaryLine(summary).c_str());
    std::fflush(line_to);
}

}  // namespace zqhost
