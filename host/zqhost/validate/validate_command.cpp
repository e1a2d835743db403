/*
 * Ties the command line to RunValidate. AddValidateCommand binds each option to a field of the
 * caller's ValidateOptions, which parsing fills later, so that object must outlive the parse.
 * RunValidateCommand then rejects a missing module or an unknown check name before the run starts,
 * and turns the run's result into the tool's exit status.
 */
#include "validate_command.h"

#include <iostream>
#include <limits>
#include <string>

#include "check.h"
#include "number_option.h"
#include "standard_streams.h"
#include "tool_error.h"

namespace zqhost {
namespace validate {

CLI::App* AddValidateCommand(CLI::App& app, ValidateOptions* options) {
    CLI::App* command = app.add_subcommand(
        "validate", "Run the battery of checks on a module, each in a child process; exit 0 only if all pass");
    // Not marked as required, since --list needs no module; RunValidateCommand tests for it
    // instead.
    command->add_option("MODULE", options->module_path, "The module library (.zqm, .so)");
    command->add_option("--strictness", options->strictness, "1..10: checks above this level are skipped")
        ->check(NumberIn(1, 10, NumberKind::kWhole))
        ->capture_default_str();
    command->add_option("--seed", options->seed, "Seed of every random signal, size and event")->capture_default_str();
    command->add_option("--repeat", options->repeat, "Rounds of each randomised check, each with its own seed")
        ->check(NumberIn(1, 1000, NumberKind::kWhole))
        ->capture_default_str();
    // Commas split the argument first and the range applies to each piece: 44100,48000 gives two
    // rates. When the option is absent the list stays empty, and ContextOf puts DefaultRates in
    // its place.
    command->add_option("--rates", options->rates, "Sample rates in Hz, comma-separated")
        ->delimiter(',')
        ->check(NumberIn(1.0, 1536000.0, NumberKind::kReal));
    command
        ->add_option("--blocks", options->blocks,
                     "Block sizes 1..4096, comma-separated; 0 stands for random sizes per block")
        ->delimiter(',')
        ->check(NumberIn(0, kLargestBlock, NumberKind::kWhole));
    command->add_option("--only", options->only, "Run only these checks (names, comma-separated)")->delimiter(',');
    command
        ->add_option("--time-scale", options->time_scale,
                     "Multiply every check's time limit (for sanitizer or emulated builds)")
        ->check(NumberIn(0, std::numeric_limits<double>::max(), NumberKind::kReal, true))
        ->capture_default_str();
    command->add_flag("--list", options->list, "List the checks with their levels and descriptions");
    return command;
}

int RunValidateCommand(const ValidateOptions& options) {
    if (options.module_path.empty() && !options.list) {
        return Fail("validate: MODULE is required", kExitUsage);
    }
    // RunBattery passes over checks that are not named, so a misspelt name alone would run nothing
    // and still answer 0.
    for (const std::string& name : options.only) {
        bool known = false;
        std::string names;
        for (const Check& check : Checks()) {
            known = known || check.name == name;
            names += (names.empty() ? "" : ", ") + check.name;
        }
        if (!known) {
            return Fail("validate --only: there is no check '" + name + "'; the checks are: " + names, kExitUsage);
        }
    }
    const int failed = RunValidate(options, std::cout);
    FinishStandardOutput(options.list ? "the list of checks" : "the validation report");
    // RunValidate answers 1 both for a failed check and for a data file it cannot use; either
    // becomes kExitModule.
    return failed == 0 ? kExitSuccess : kExitModule;
}

}  // namespace validate
}  // namespace zqhost
