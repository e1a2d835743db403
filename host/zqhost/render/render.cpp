#include "render.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>

#include "file_sink.h"
#include "level_sink.h"
#include "output_target.h"
#include "printable.h"
#include "render_stages.h"
#include "termination.h"
#include "standard_streams.h"
#include "tool_error.h"

namespace zqhost {

namespace {

// The stages after Load, into `target`: the output is written, committed
// and its summary line printed. `warning_prefix` goes before each warning
// about the output (a batch names the input).
void RenderLoaded(RenderSession* session, const OutputTarget& target, int container,
                  const std::string& warning_prefix) {
    const RenderOptions& options = session->options;
    Route(session);
    PrepareSources(session);
    const int input_format = session->file != nullptr ? session->file->format() : 0;
    const int format = OutputFormat(container, options.format, input_format, &session->sample_format);
    FileSink file_sink(target, format);
    OutputSink* sink = &file_sink;
    std::unique_ptr<LevelSink> level;
    if (options.gain_given || options.normalize_given) {
        level.reset(new LevelSink(&file_sink, options.normalize_given,
                                  options.normalize_given ? options.normalize_dbfs : options.gain_db,
                                  LevelTempFolder(options.output_path)));
        sink = level.get();
    }
    const RunResult run = Run(session, sink);
    const RenderSummary summary =
        Summarise(*session, run, file_sink, TargetName(target), level != nullptr ? &level->applied() : nullptr);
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
    for (const std::string& warning : SummaryWarnings(*session, summary)) {
        Warn(warning_prefix + warning);
    }
    file_sink.Commit();
    // Standard output carries the file when it is the output.
    std::FILE* line_to = target.to_stdout ? stderr : stdout;
    std::fprintf(line_to, "%s\n", Printable(SummaryLine(summary)).c_str());
    if (target.to_stdout) {
        std::fflush(stderr);
    } else {
        FinishStandardOutput("the summary");
    }
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder -O names, without a trailing slash; refused when it is there
// and no folder.
std::string CheckFolder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        throw ToolError("will not write into " + folder + ": it is not a folder", kExitOutput);
    }
    return path;
}

// Made when it is missing (its parent must exist), once a file is to go there.
void MakeFolder(const std::string& folder) {
    struct stat st{};
    if (stat(folder.c_str(), &st) == 0) {
        return;
    }
    // Another zqhost may make it at the same moment: a folder is a folder,
    // whoever made it.
    if (errno != ENOENT ||
        (mkdir(folder.c_str(), 0777) != 0 && (errno != EEXIST || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))) {
        throw ToolError("cannot make the folder " + folder + ": " + std::strerror(errno), kExitOutput);
    }
}

// -O renders named inputs only: each output takes its input's name.
void CheckManyInputs(const RenderOptions& options) {
    if (options.inputs.empty()) {
        throw ToolError("-O " + options.output_folder +
                        ": give the input files to render into it (for the built-in signal use -o OUTPUT)");
    }
    for (const std::string& input : options.inputs) {
        if (input == "-") {
            throw ToolError("-O: standard input (-) has no name to give its output; render it with -o OUTPUT");
        }
    }
}

// One input of -O's into `output`, on the module `loaded` holds; the first
// input that loads it leaves it there for the others. `rendered` counts the
// inputs before it, for a crash report.
void RenderOneOfMany(const RenderOptions& options, const std::string& input, const std::string& output,
                     const std::string& folder, size_t rendered, RenderSession* loaded) {
    const OutputTarget target = CheckOutputTarget(output, input);
    const int container = OutputContainer(output);
    RenderOptions one = options;
    one.input_path = input;
    one.output_path = output;
    RenderSession session(one);
    session.library = loaded->library;
    session.description = loaded->description;
    session.declarations = loaded->declarations;
    Load(&session);
    if (loaded->library == nullptr) {
        loaded->library = session.library;
        loaded->description = session.description;
        loaded->declarations = session.declarations;
    }
    MakeFolder(folder);
    SetCrashInput(input, static_cast<int64_t>(rendered));
    RenderLoaded(&session, target, container, input + ": ");
    SetCrashInput(std::string(), 0);
}

}  // namespace

void Render(const RenderOptions& options) {
    // The output is checked before anything runs: a refusal costs nothing.
    const OutputTarget target = CheckOutputTarget(options.output_path, options.input_path);
    const int container = OutputContainer(options.output_path);
    RenderSession session(options);
    Load(&session);
    RenderLoaded(&session, target, container, std::string());
}

int RenderMany(const RenderOptions& options) {
    CheckManyInputs(options);
    const std::string folder = CheckFolder(options.output_folder);
    // The module is loaded, checked and described once, for every input.
    RenderSession loaded(options);
    std::set<std::string> outputs;
    int failed = 0;
    size_t rendered = 0;
    int first_failure = kExitSuccess;
    for (const std::string& input : options.inputs) {
        const std::string output = (folder == "/" ? "" : folder) + "/" + BaseName(input);
        try {
            if (!outputs.insert(output).second) {
                throw ToolError("its output " + output + " is the output of an earlier input of the same name",
                                kExitOutput);
            }
            RenderOneOfMany(options, input, output, folder, rendered, &loaded);
            ++rendered;
        } catch (const ToolError& e) {
            SetCrashInput(std::string(), 0);
            // A module that cannot be loaded or instantiated renders no file.
            if (loaded.library == nullptr && e.status() == kExitModule) {
                throw;
            }
            const std::string message = e.what();
            PrintError(message.find(input) != std::string::npos ? message : input + ": " + message);
            ++failed;
            if (first_failure == kExitSuccess) {
                first_failure = e.status();
            }
        }
    }
    const size_t count = options.inputs.size();
    std::printf("%s: %zu of %zu input%s rendered%s\n", Printable(folder).c_str(), count - static_cast<size_t>(failed), count,
                count == 1 ? "" : "s", failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
    FinishStandardOutput("the count of the inputs rendered");
    return failed > 0 ? first_failure : kExitSuccess;
}

}  // namespace zqhost
