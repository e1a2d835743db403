// zqhost: see what a module is (`info`), hear what it does (`render`) and
// check that it survives what hosts throw at it (`validate`), without the
// host application. Each command registers its options in one function and
// runs in another.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "module_info.h"
#include "module_probe.h"
#include "render.h"
#include "render_options.h"
#include "termination.h"
#include "tool_error.h"
#include "validate/validate.h"
#ifdef ZQHOST_PLOT
#include "plot/plot_options.h"
#endif

namespace zqhost {

const char* const kExitStatusHelp =
    "Exit status (info, render, plot, validate):\n"
    "  0      success\n"
    "  1      a usage error or a bad input file\n"
    "  2      the module failed to load, crashed, or (validate) failed a check\n"
    "  3      an output or I/O failure\n"
    "  128+N  ended by signal N (SIGHUP 129, SIGINT 130, SIGQUIT 131, SIGTERM 143)\n";

void Warn(const std::string& message) { std::fprintf(stderr, "zqhost: warning: %s\n", message.c_str()); }

namespace {

int Fail(const std::string& message, int status) {
    std::string line = message;
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "zqhost: error: %s\n", line.c_str());
    return status;
}

// --- info -------------------------------------------------------------------

struct InfoOptions {
    std::string module_path;
    double load_timeout = kDefaultLoadTimeout;
};

CLI::App* AddInfo(CLI::App& app, InfoOptions* options) {
    CLI::App* info = app.add_subcommand("info", "Print a module's properties and pin table");
    info->add_option("MODULE", options->module_path, "The module library (.zqm, .so)")->required();
    info->add_option("--load-timeout", options->load_timeout,
                     "Seconds the module may take to describe itself and run a trial block (in a child process)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    return info;
}

int RunInfo(const InfoOptions& options) {
    ProbeOptions probe;
    probe.time_limit_seconds = options.load_timeout;
    const ModuleDescription module = ProbeModule(options.module_path, probe);
    for (const std::string& warning : module.info.warnings) {
        Warn(FileName(options.module_path) + ": " + warning);
    }
    PrintInfo(module, std::cout);
    std::cout.flush();
    return std::cout ? kExitSuccess : Fail("cannot write standard output", kExitOutput);
}

// --- render -----------------------------------------------------------------

CLI::App* AddRender(CLI::App& app, RenderOptions* options) {
    CLI::App* render = app.add_subcommand("render", "Play an input through a module into an audio file");
    AddRenderOptions(render, options);
    AddRenderOutputOptions(render, options);
    return render;
}

int RunRender(const RenderOptions& options) {
    Render(options);
    return kExitSuccess;
}

// --- validate ---------------------------------------------------------------

CLI::App* AddValidate(CLI::App& app, validate::ValidateOptions* options) {
    CLI::App* command = app.add_subcommand(
        "validate", "Run the battery of checks on a module, each in a child process; exit 0 only if all pass");
    command->add_option("MODULE", options->module_path, "The module library (.zqm, .so)");
    command->add_option("--strictness", options->strictness, "1..10: checks above this level are skipped")
        ->check(CLI::Range(1, 10))
        ->capture_default_str();
    command->add_option("--seed", options->seed, "Seed of every random signal, size and event")->capture_default_str();
    command->add_option("--repeat", options->repeat, "Rounds of each randomised check, each with its own seed")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    command->add_option("--rates", options->rates, "Sample rates in Hz, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(1.0, 1536000.0));
    command
        ->add_option("--blocks", options->blocks,
                     "Block sizes 1..4096, comma-separated; 0 stands for random sizes per block")
        ->delimiter(',')
        ->check(CLI::Range(0, validate::kLargestBlock));
    command->add_option("--only", options->only, "Run only these checks (names, comma-separated)")->delimiter(',');
    command
        ->add_option("--time-scale", options->time_scale,
                     "Multiply every check's time limit (for sanitizer or emulated builds)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    command->add_flag("--list", options->list, "List the checks with their levels and descriptions");
    return command;
}

int RunValidateCommand(const validate::ValidateOptions& options) {
    if (options.module_path.empty() && !options.list) {
        return Fail("validate: MODULE is required", kExitUsage);
    }
    return validate::RunValidate(options, std::cout) == 0 ? kExitSuccess : kExitModule;
}

}  // namespace
}  // namespace zqhost

int main(int argc, char** argv) {
    zqhost::InstallSignalHandlers();
    CLI::App app{"zqhost: inspect a module and render audio through it, as the host does"};
    app.require_subcommand(1);
    app.footer(zqhost::kExitStatusHelp);

    zqhost::InfoOptions info_options;
    zqhost::RenderOptions render_options;
    zqhost::validate::ValidateOptions validate_options;
    CLI::App* info = zqhost::AddInfo(app, &info_options);
    CLI::App* render = zqhost::AddRender(app, &render_options);
    CLI::App* validate = zqhost::AddValidate(app, &validate_options);
#ifdef ZQHOST_PLOT
    zqhost::plot::PlotOptions plot_options;
    CLI::App* plot = zqhost::plot::AddPlotCommand(app, &plot_options);
#endif
    for (CLI::App* command : {info, render, validate}) {
        command->footer(zqhost::kExitStatusHelp);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return zqhost::Fail(e.what(), zqhost::kExitUsage);
    }

    try {
        if (*info) {
            return zqhost::RunInfo(info_options);
        }
        if (*validate) {
            return zqhost::RunValidateCommand(validate_options);
        }
#ifdef ZQHOST_PLOT
        if (*plot) {
            return zqhost::plot::RunPlotCommand(*plot, plot_options);
        }
#endif
        return zqhost::RunRender(render_options);
    } catch (const zqhost::ToolError& e) {
        return zqhost::Fail(e.what(), e.status());
    } catch (const std::exception& e) {
        return zqhost::Fail(e.what(), zqhost::kExitUsage);
    }
}
