// zqhost: see what a module is (`info`), hear what it does (`render`) and
// check that it survives what hosts throw at it (`validate`), without the
// host application. Each command registers its options in one function and
// runs in another.
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include "module_info.h"
#include "module_probe.h"
#include "number_option.h"
#include "pin_notes.h"
#include "render.h"
#include "render_options.h"
#include "termination.h"
#include "tool_error.h"
#include "validate/check.h"
#include "validate/validate.h"
#ifdef ZQHOST_PLOT
#include "plot/plot_options.h"
#endif

namespace zqhost {

// One text for the top-level help and for the help of each command; main sets it as the footer of
// both, so a changed status needs editing here as well as where it is returned.
const char* const kExitStatusHelp =
    "Exit status (info, render, plot, validate):\n"
    "  0      success (render -O: every input rendered)\n"
    "  1      a usage error or a bad input file\n"
    "  2      the module failed to load, crashed, or (validate) failed a check\n"
    "  3      an output or I/O failure\n"
    "  128+N  ended by signal N (SIGHUP 129, SIGINT 130, SIGQUIT 131, SIGTERM 143)\n"
    "render -O exits with the status of the first input that failed.\n";

// Warnings go to standard error, which leaves standard output to the report or the JSON that a
// script may be reading.
void Warn(const std::string& message) { std::fprintf(stderr, "zqhost: warning: %s\n", message.c_str()); }
void Note(const std::string& message) { std::fprintf(stderr, "zqhost: %s\n", message.c_str()); }

// Exception texts can span several lines; folding the line feeds into spaces keeps one error on
// one line, so that it can be matched by its prefix.
void PrintError(const std::string& message) {
    std::string line = message;
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "zqhost: error: %s\n", line.c_str());
}

namespace {

// Prints and hands the status back without ending the process, so a caller can write return
// Fail(...) and main still returns normally.
int Fail(const std::string& message, int status) {
    PrintError(message);
    return status;
}

// --- info -------------------------------------------------------------------

struct InfoOptions {
    std::string module_path;
    double load_timeout = kDefaultLoadTimeout;
    bool json = false;
};

// CLI11 keeps the addresses of these fields and fills them in while parsing, so the struct has to
// outlive the parse; a value the user does not give keeps its initialiser.
CLI::App* AddInfo(CLI::App& app, InfoOptions* options) {
    CLI::App* info = app.add_subcommand("info", "Print a module's properties, its pin table and what each pin means");
    info->add_option("MODULE", options->module_path, "The module library (.zqm, .so)")->required();
    info->add_flag("--json", options->json, "Print the same as one JSON object, for scripts");
    info->add_option("--load-timeout", options->load_timeout,
                     "Seconds the module may take to describe itself and run a trial block (in a child process)")
        ->check(NumberIn(0, std::numeric_limits<double>::max(), NumberKind::kReal, true))
        ->capture_default_str();
    return info;
}

int RunInfo(const InfoOptions& options) {
    ProbeOptions probe;
    probe.time_limit_seconds = options.load_timeout;
    const ModuleDescription module = ProbeModule(options.module_path, probe);
    // Module warnings and problems in the notes take the standard error route, ahead of the
    // report, and do not change the exit status.
    for (const std::string& warning : module.info.warnings) {
        Warn(FileName(options.module_path) + ": " + warning);
    }
    const ModuleNotes notes = LoadModuleNotes(options.module_path);
    for (const std::string& problem : notes.problems) {
        Warn(problem);
    }
    if (options.json) {
        PrintInfoJson(module, notes, std::cout);
    } else {
        PrintInfo(module, notes, std::cout);
    }
    // Buffered output may fail only when it is really written, for example on a full disk. Without
    // the flush the stream could still look good here and the command would report success.
    std::cout.flush();
    return std::cout ? kExitSuccess : Fail("cannot write standard output", kExitOutput);
}

// --- render -----------------------------------------------------------------

CLI::App* AddRender(CLI::App& app, RenderOptions* options) {
    CLI::App* render = app.add_subcommand(
        "render", "Play an input (or several, with -O) through a module into an audio file");
    AddRenderOptions(render, options, Inputs::kMany);
    AddRenderOutputOptions(render, options);
    AddRenderLevelOptions(render, options);
    return render;
}

// Taken by value because CheckRenderOutputs gets a pointer to the options: whatever it changes
// stays in this copy.
int RunRender(RenderOptions options) {
    CheckRenderOutputs(&options);
    // An output folder selects the run over several inputs, whose own result becomes the exit
    // status. The single render returns nothing and reports failure by throwing, so getting past
    // it means success.
    if (!options.output_folder.empty()) {
        return RenderMany(options);
    }
    Render(options);
    return kExitSuccess;
}

// --- validate ---------------------------------------------------------------

CLI::App* AddValidate(CLI::App& app, validate::ValidateOptions* options) {
    CLI::App* command = app.add_subcommand(
        "validate", "Run the battery of checks on a module, each in a child process; exit 0 only if all pass");
    // Not marked as required, since --list works without a module; RunValidateCommand makes the
    // check instead.
    command->add_option("MODULE", options->module_path, "The module library (.zqm, .so)");
    command->add_option("--strictness", options->strictness, "1..10: checks above this level are skipped")
        ->check(CLI::Range(1, 10))
        ->capture_default_str();
    command->add_option("--seed", options->seed, "Seed of every random signal, size and event")->capture_default_str();
    command->add_option("--repeat", options->repeat, "Rounds of each randomised check, each with its own seed")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    // The delimiter splits 44100,48000 into two values, and the range check is applied to each of
    // them. A value outside it ends the parse with an error, which main turns into the usage
    // status.
    command->add_option("--rates", options->rates, "Sample rates in Hz, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(1.0, 1536000.0));
    command
        ->add_option("--blocks", options->blocks,
                     "Block sizes 1..4096, comma-separated; 0 stands for random sizes per block")
        ->delimiter(',')
        ->check(CLI::Range(0, validate::kLargestBlock));
    // The names are not checked during the parse but in RunValidateCommand, which compares them
    // with the registered checks.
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
    for (const std::string& name : options.only) {
        bool known = false;
        // The loop does not stop at a match because it also collects the names for the error
        // message, which lists the valid choices.
        std::string names;
        for (const validate::Check& check : validate::Checks()) {
            known = known || check.name == name;
            names += (names.empty() ? "" : ", ") + check.name;
        }
        if (!known) {
            return Fail("validate --only: there is no check '" + name + "'; the checks are: " + names, kExitUsage);
        }
    }
    // Zero means that nothing failed; any other result is put down to the module, status 2,
    // whatever its value.
    return validate::RunValidate(options, std::cout) == 0 ? kExitSuccess : kExitModule;
}

}  // namespace
}  // namespace zqhost

int main(int argc, char** argv) {
    // Comes before the parse and the commands, so that a signal arriving while a module is at work
    // already finds the handlers in place.
    zqhost::InstallSignalHandlers();
    CLI::App app{"zqhost: inspect a module and render audio through it, as the host does", "zqhost"};
    // Demands exactly one command. The last return of main depends on it: once the other commands
    // are ruled out, it must be render.
    app.require_subcommand(1);
    app.footer(zqhost::kExitStatusHelp);
    app.set_version_flag("--version", std::string("zqhost ") + ZQHOST_VERSION +
                                          " (module interface versions 1 and 2, revisions 2120 and 2210; " +
                                          sf_version_string() + ")");

    // The option structs live in main because the parser writes into them and the chosen command
    // reads them afterwards.
    zqhost::InfoOptions info_options;
    zqhost::RenderOptions render_options;
    zqhost::validate::ValidateOptions validate_options;
    CLI::App* info = zqhost::AddInfo(app, &info_options);
    CLI::App* render = zqhost::AddRender(app, &render_options);
    CLI::App* validate = zqhost::AddValidate(app, &validate_options);
    std::vector<CLI::App*> commands = {info, render, validate};
#ifdef ZQHOST_PLOT
    zqhost::plot::PlotOptions plot_options;
    CLI::App* plot = zqhost::plot::AddPlotCommand(app, &plot_options);
    // Joining the list gives plot the footer and the bare-command help below, like the other
    // commands.
    commands.push_back(plot);
#endif
    for (CLI::App* command : commands) {
        command->footer(zqhost::kExitStatusHelp);
    }

    // Nothing to do: the usage, on standard output, as a usage error.
    if (argc == 1) {
        std::cout << app.help();
        return zqhost::kExitUsage;
    }
    // "zqhost render" with nothing after it prints that command's help instead of an error about
    // what is missing. Passing the program name makes the usage line start with it.
    if (argc == 2) {
        for (CLI::App* command : commands) {
            if (command->get_name() == argv[1]) {
                std::cout << command->help(app.get_name());
                return zqhost::kExitUsage;
            }
        }
    }

    try {
        // The help and version requests are exceptions derived from ParseError, so they must be
        // caught ahead of it; app.exit prints what was asked for. Real parse errors bypass
        // app.exit, as CLI11 would return codes of its own in place of the documented 1.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return zqhost::Fail(e.what(), zqhost::kExitUsage);
    }

    try {
        // An App converts to true when its command was found on the command line.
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
        // A ToolError brings its own status, so it has to be caught ahead of the general handler,
        // which reports everything else derived from std::exception as a usage error.
        return zqhost::Fail(e.what(), e.status());
    } catch (const std::exception& e) {
        return zqhost::Fail(e.what(), zqhost::kExitUsage);
    }
}
