// zqhost: see what a module is (`info`) and hear what it does (`render`),
// without the host application.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "module_info.h"
#include "render.h"
#include "tool_error.h"

namespace zqtool {

void Warn(const std::string& message) { std::fprintf(stderr, "zqhost: warning: %s\n", message.c_str()); }

}  // namespace zqtool

namespace {

int Fail(const std::string& message) {
    std::string line = message;
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "zqhost: error: %s\n", line.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zqhost: inspect a module and render audio through it, as the host does"};
    app.require_subcommand(1);

    std::string info_module;
    CLI::App* info = app.add_subcommand("info", "Print a module's properties and pin table");
    info->add_option("MODULE", info_module, "The module library (.zqm, .so)")->required();

    zqtool::RenderOptions options;
    std::string sleep = "honour";
    CLI::App* render = app.add_subcommand("render", "Play an input through a module into an audio file");
    render->add_option("MODULE", options.module_path, "The module library (.zqm, .so)")->required();
    render->add_option("INPUT", options.input_path,
                       "Input audio file (any format libsndfile reads); without it a built-in signal plays");
    render->add_option("-o,--output", options.output_path, "Output audio file; one channel per output pin")
        ->required();
    render->add_option("--set", options.sets,
                       "PIN=VALUE or PIN=VALUE@SECONDS,...: a constant or timed steps (Audio pins in sample "
                       "units, Enum pins by choice label or value)")
        ->take_all()
        ->allow_extra_args(false);
    render->add_option("--in", options.ins, "PIN=CHANNEL: the input channel (from 1) that feeds an Audio input")
        ->allow_extra_args(false);
    render->add_option("--rate", options.sample_rate, "Host sample rate in Hz (default: the input's, or 44100)")
        ->check(CLI::Range(1, 1536000));
    render->add_option("--block", options.block, "Host block size in samples")
        ->check(CLI::Range(1, zqtool::kMaxBlock))
        ->capture_default_str();
    render->add_option("--seconds", options.seconds, "Length of the input part in seconds (cut or padded)")
        ->check(CLI::NonNegativeNumber);
    render->add_option("--tail", options.tail, "Seconds of silence after the input")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    render->add_option("--sleep", sleep, "honour: stop calling a module that asks for sleep; ignore: keep calling")
        ->check(CLI::IsMember({"honour", "ignore"}))
        ->capture_default_str();
    render->add_option("--format", options.format, "Output sample format")
        ->check(CLI::IsMember({"pcm16", "pcm24", "float"}))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Fail(e.what());
        return e.get_exit_code() != 0 ? e.get_exit_code() : 1;
    }

    try {
        if (*info) {
            std::shared_ptr<zqhost::Library> library = zqtool::LoadModule(info_module);
            zqtool::PrintInfo(*library, std::cout);
            return 0;
        }
        options.honour_sleep = sleep == "honour";
        const zqtool::RenderSummary summary = zqtool::Render(options);
        std::cout << zqtool::SummaryLine(summary) << std::endl;
        return 0;
    } catch (const zqtool::ToolError& e) {
        return Fail(e.what());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
