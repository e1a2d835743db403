/*
 * Adds the info subcommand and runs it: the module is probed, its declarations are loaded and
 * compared with its pins, each problem found on the way becomes a warning, and the description is
 * then printed as text or JSON.
 */
#include "info_command.h"

#include <iostream>
#include <limits>

#include "module_info.h"
#include "number_option.h"
#include "declaration_checks.h"
#include "module_data.h"
#include "pin_declarations.h"
#include "standard_streams.h"
#include "tool_error.h"

namespace zqhost {

// CLI11 keeps references to the option fields and fills them while parsing, so the options object
// must outlive the parse.
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions* options) {
    CLI::App* info = app.add_subcommand("info", "Print a module's properties, its pin table and what each pin means");
    info->add_option("MODULE", options->module_path, "The module library (.zqm, .so)")->required();
    info->add_flag("--json", options->json, "Print the same as one JSON object, for scripts");
    // The help shows the default that InfoOptions already holds.
    info->add_option("--load-timeout", options->load_timeout,
                     "Seconds the module may take to describe itself and run a trial block (in a child process)")
        ->check(NumberIn(0, std::numeric_limits<double>::max(), NumberKind::kReal, true))
        ->capture_default_str();
    return info;
}

int RunInfoCommand(const InfoOptions& options) {
    ProbeOptions probe;
    probe.time_limit_seconds = options.load_timeout;
    const ModuleDescription module = ProbeModule(options.module_path, probe);
    for (const std::string& warning : module.info.warnings) {
        Warn(FileName(options.module_path) + ": " + warning);
    }
    const zq::host::ModuleDeclarations declarations = zq::host::LoadDeclarations(options.module_path);
    for (const std::string& problem : declarations.problems) {
        Warn(problem);
    }
    // Needs the probed pins, so it comes after the probe; the problems only warn and leave the
    // exit status alone.
    for (const std::string& problem : zq::host::CheckDeclarations(declarations, module.info.pins)) {
        Warn(zq::host::ModuleDataPath(options.module_path) + ": " + problem);
    }
    if (options.json) {
        PrintInfoJson(module, declarations, std::cout);
    } else {
        PrintInfo(module, declarations, std::cout);
    }
    FinishStandardOutput("the module's description");
    return kExitSuccess;
}

}  // namespace zqhost
