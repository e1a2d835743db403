// zqhost: see what a module is (`info`), hear what it does (`render`), see
// it (`plot`) and check that it survives what hosts throw at it
// (`validate`), without the host application. Each command is a library of
// its own (info/, render/, plot/, validate/) that registers its options in
// one function and runs in another; this file only chooses among them.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include "info_command.h"
#include "render_command.h"
#include "standard_streams.h"
#include "termination.h"
#include "tool_error.h"
#include "validate_command.h"
#include "zq_version.h"
#ifdef ZQHOST_PLOT
#include "plot_options.h"
#endif

namespace {

// Every command, its options and where CLI11 registered it.
struct Commands {
    zqhost::InfoOptions info_options;
    zqhost::RenderOptions render_options;
    zqhost::validate::ValidateOptions validate_options;
    CLI::App* info = nullptr;
    CLI::App* render = nullptr;
    CLI::App* validate = nullptr;
#ifdef ZQHOST_PLOT
    zqhost::plot::PlotOptions plot_options;
    CLI::App* plot = nullptr;
#endif
    std::vector<CLI::App*> all;

    explicit Commands(CLI::App& app) {
        info = zqhost::AddInfoCommand(app, &info_options);
        render = zqhost::AddRenderCommand(app, &render_options);
        validate = zqhost::validate::AddValidateCommand(app, &validate_options);
        all = {info, render, validate};
#ifdef ZQHOST_PLOT
        plot = zqhost::plot::AddPlotCommand(app, &plot_options);
        all.push_back(plot);
#endif
        for (CLI::App* command : all) {
            command->footer(zqhost::kExitStatusHelp);
        }
    }

    // The command the line named, once parsed; answers its exit status.
    int Run() const {
        if (*info) {
            return zqhost::RunInfoCommand(info_options);
        }
        if (*validate) {
            return zqhost::validate::RunValidateCommand(validate_options);
        }
#ifdef ZQHOST_PLOT
        if (*plot) {
            return zqhost::plot::RunPlotCommand(*plot, plot_options);
        }
#endif
        return zqhost::RunRenderCommand(render_options);
    }
};

// Nothing to do (`zqhost`, `zqhost COMMAND`): the usage on standard output,
// as a usage error. False when there is more to the line.
bool PrintedUsage(const CLI::App& app, const Commands& commands, int argc, char** argv) {
    if (argc == 1) {
        std::cout << app.help();
        return true;
    }
    if (argc == 2) {
        for (CLI::App* command : commands.all) {
            if (command->get_name() == argv[1]) {
                std::cout << command->help(app.get_name());
                return true;
            }
        }
    }
    return false;
}

// The command line parsed and its command run; answers the exit status.
int RunTool(int argc, char** argv) {
    CLI::App app{"zqhost: inspect a module and render audio through it, as the host does", "zqhost"};
    app.require_subcommand(1);
    app.footer(zqhost::kExitStatusHelp);
    app.set_version_flag("--version", std::string("zqhost ") + ZQ_VERSION_TEXT +
                                          " (module interface versions 1 and 2, revisions 2120 and 2210; " +
                                          sf_version_string() + ")");
    Commands commands(app);  // the parse writes into its options
    if (PrintedUsage(app, commands, argc, argv)) {
        return zqhost::kExitUsage;
    }
    try {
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
        return commands.Run();
    } catch (const zqhost::ToolError& e) {
        return zqhost::Fail(e.what(), e.status());
    } catch (const std::exception& e) {
        return zqhost::Fail(e.what(), zqhost::kExitUsage);
    }
}

}  // namespace

int main(int argc, char** argv) {
    zqhost::SecureStandardStreams();
    zqhost::InstallSignalHandlers();
    // A module runs inside the tool's process, for speed; the guard tells
    // what no handler there can: a module that ended that process.
    return zqhost::RunGuarded([argc, argv] { return RunTool(argc, argv); });
}
