// zqhost: see what a module is (`info`), hear what it does (`render`) and
// check that it survives what hosts throw at it (`validate`), without the
// host application.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "module_info.h"
#include "render.h"
#include "tool_error.h"
#include "validate/validate.h"

namespace zqhost {

void Warn(const std::string& message) { std::fprintf(stderr, "zqhost: warning: %s\n", message.c_str()); }

}  // namespace zqhost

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

    zqhost::RenderOptions options;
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
        ->check(CLI::Range(1, zqhost::kMaxBlock))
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

    zqhost::validate::ValidateOptions validate_options;
    CLI::App* validate = app.add_subcommand(
        "validate", "Run the battery of checks on a module, each in a child process; exit 0 only if all pass");
    validate->add_option("MODULE", validate_options.module_path, "The module library (.zqm, .so)");
    validate->add_option("--strictness", validate_options.strictness, "1..10: checks above this level are skipped")
        ->check(CLI::Range(1, 10))
        ->capture_default_str();
    validate->add_option("--seed", validate_options.seed, "Seed of every random signal, size and event")
        ->capture_default_str();
    validate->add_option("--repeat", validate_options.repeat, "Rounds of each randomised check, each with its own seed")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    validate->add_option("--rates", validate_options.rates, "Sample rates in Hz, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(1.0, 1536000.0));
    validate->add_option("--blocks", validate_options.blocks,
                         "Block sizes 1..4096, comma-separated; 0 stands for random sizes per block")
        ->delimiter(',')
        ->check(CLI::Range(0, zqhost::validate::kLargestBlock));
    validate->add_option("--only", validate_options.only, "Run only these checks (names, comma-separated)")
        ->delimiter(',');
    validate->add_option("--time-scale", validate_options.time_scale,
                         "Multiply every check's time limit (for sanitizer or emulated builds)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    validate->add_flag("--list", validate_options.list, "List the checks with their levels and descriptions");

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
            std::shared_ptr<zq::host::Library> library = zqhost::LoadModule(info_module);
            zqhost::PrintInfo(*library, std::cout);
            return 0;
        }
        if (*validate) {
            if (validate_options.module_path.empty() && !validate_options.list) {
                return Fail("validate: MODULE is required");
            }
            return zqhost::validate::RunValidate(validate_options, std::cout);
        }
        options.honour_sleep = sleep == "honour";
        const zqhost::RenderSummary summary = zqhost::Render(options);
        std::cout << zqhost::SummaryLine(summary) << std::endl;
        return 0;
    } catch (const zqhost::ToolError& e) {
        return Fail(e.what());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
