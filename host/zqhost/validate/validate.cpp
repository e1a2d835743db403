#include "validate.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "alloc_counter.h"
#include "check.h"
#include "finite_output_rule.h"
#include "module_probe.h"
#include "printable.h"
#include "held_module.h"
#include "runner.h"
#include "table.h"
#include "tool_error.h"
#include "zq_host.h"

namespace zqhost {
namespace validate {

std::vector<double> DefaultRates() {
    // From the lowest to the highest rate of the finite-output rule.
    return {zq::host::kLowestRate, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0,
            96000.0, 176400.0, zq::host::kHighestRate, 22050.5, 44099.75, 95999.999};
}

std::vector<int32_t> DefaultBlocks() {
    return {1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 32, 61, 64, 127, 128, 251, 256, 509, 512, 1021, 1024, 2048, 4093, 4096, 0};
}

namespace {

// The time the module's loading and description may take, scaled by
// --time-scale, and the least it gets.
const double kLoadSeconds = 30.0;
const double kShortestLoadSeconds = 5.0;

// Loading runs in a child too: a library whose loading or description
// crashes must not take the validator with it.
CheckResult Describe(const HeldModule& image) {
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(image.loader_path(), &error);
    CheckResult result;
    if (library == nullptr) {
        result.outcome = Outcome::kFailed;
        result.summary = image.Shown(error);
        return result;
    }
    const zq::host::ModuleInfo& info = library->info();
    result.summary = "\"" + info.name + "\", interface version " + std::to_string(library->version());
    if (library->version() == 2) {
        result.summary += ", revision " + std::to_string(info.revision);
    }
    result.summary += ", " + std::to_string(info.pins.size()) + " pins";
    return result;
}

// Names must match exactly and in full; an empty list selects every check.
bool Selected(const Check& check, const ValidateOptions& options) {
    return options.only.empty() || std::find(options.only.begin(), options.only.end(), check.name) != options.only.end();
}

}  // namespace

namespace {

// Every check, by strictness and then by name.
std::vector<const Check*> Battery() {
    std::vector<const Check*> battery;
    for (const Check& check : Checks()) {
        battery.push_back(&check);
    }
    std::stable_sort(battery.begin(), battery.end(), [](const Check* a, const Check* b) {
        return a->strictness != b->strictness ? a->strictness < b->strictness : a->name < b->name;
    });
    return battery;
}

void PrintList(const std::vector<const Check*>& battery, std::ostream& out) {
    for (const Check* check : battery) {
        char line[512];
        std::snprintf(line, sizeof line, "%-22s %2d  %s\n", check->name.c_str(), check->strictness,
                      check->description.c_str());
        out << line;
    }
}

CheckContext ContextOf(const ValidateOptions& options) {
    CheckContext context;
    context.module_path = options.module_path;
    context.seed = options.seed;
    context.strictness = std::max(1, std::min(10, options.strictness));
    context.repeat = std::max(1, options.repeat);
    context.rates = options.rates.empty() ? DefaultRates() : options.rates;
    context.blocks = options.blocks.empty() ? DefaultBlocks() : options.blocks;
    return context;
}

// One check in a child process of its own, with the module loaded there.
TableRow RunCheck(const Check& check, const CheckContext& context, const ValidateOptions& options) {
    TableRow row;
    row.name = check.name;
    row.strictness = check.strictness;
    const IsolatedRun run = RunIsolated(
        [&]() {
            CheckContext child = context;
            std::string error;
            child.library = zq::host::Library::Load(context.image->loader_path(), &error);
            if (child.library == nullptr) {
                return CheckResult{Outcome::kFailed, "the module does not load: " + context.image->Shown(error), {}};
            }
            NameLoadedFile(context.image->loader_path(), FileName(context.module_path));
            return check.run(child);
        },
        check.time_limit_seconds * options.time_scale);
    row.result = run.result;
    row.seconds = run.seconds;
    for (const std::string& line : run.output) {
        row.result.notes.push_back("printed: " + line);
    }
    return row;
}

// The module's description, as its summary line says it; a module that
// cannot describe itself is refused, as no check can say more than that.
std::string DescribeOrRefuse(const HeldModule& image, const ValidateOptions& options) {
    // A scale below 1 shortens the checks; loading keeps a few seconds,
    // which a sanitizer build may need.
    const IsolatedRun described = RunIsolated([&] { return Describe(image); },
                                              std::max(kShortestLoadSeconds, kLoadSeconds * options.time_scale));
    if (described.result.outcome != Outcome::kPassed) {
        const std::string& why = described.result.summary;
        throw ToolError("cannot load module: " +
                            (why.find(options.module_path) == std::string::npos ? options.module_path + ": " + why : why),
                        kExitModule);
    }
    return described.result.summary;
}

// Runs the checks selected, each saying its outcome as it ends; a check
// above the strictness is a row skipped. Answers whether any failed.
bool RunBattery(const std::vector<const Check*>& battery, const CheckContext& context, const ValidateOptions& options,
                std::ostream& out, std::vector<TableRow>* rows) {
    bool any_failed = false;
    for (const Check* check : battery) {
        if (!Selected(*check, options)) {
            continue;
        }
        if (check->strictness > context.strictness) {
            TableRow row;
            row.name = check->name;
            row.strictness = check->strictness;
            row.result.outcome = Outcome::kSkipped;
            row.result.summary = "above strictness " + std::to_string(context.strictness);
            rows->push_back(row);
            continue;
        }
        out << "running " << check->name << " ... ";
        out.flush();
        rows->push_back(RunCheck(*check, context, options));
        out << OutcomeLabel(rows->back().result.outcome) << "\n";
        any_failed = any_failed || rows->back().result.outcome == Outcome::kFailed;
    }
    return any_failed;
}

}  // namespace

int RunValidate(const ValidateOptions& options, std::ostream& out) {
    const std::vector<const Check*> battery = Battery();
    if (options.list) {
        PrintList(battery, out);
        return 0;
    }
    CheckContext context = ContextOf(options);
    // Read once, as info and render read it: every check loads this image.
    context.image = HeldModule::Read(options.module_path);
    std::string data_error;
    const bool promises_read = LoadPromises(options.module_path, &context.promises, &data_error);
    const std::string described = DescribeOrRefuse(*context.image, options);
    out << "Validating " << Printable(options.module_path) << "\n";
    out << "  " << Printable(described) << "\n";
    out << "  strictness " << context.strictness << ", seed " << context.seed << ", repeat " << context.repeat
        << "\n\n";
    if (!promises_read) {
        // Checks run against promises misread would pass or fail for nothing.
        out << "the module's data file cannot be used: " << data_error << "\n";
        out.flush();
        return 1;
    }
    out.flush();

    std::vector<TableRow> rows;
    const bool any_failed = RunBattery(battery, context, options, out, &rows);
    out << "\n";
    PrintTable(rows, out);
    out.flush();
    return any_failed ? 1 : 0;
}

}  // namespace validate
}  // namespace zqhost
