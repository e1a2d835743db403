// The life of an instance as hosts lead it: open/close cycles, hosts holding
// fewer or more pins than described, no host callback, zero-length runs.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "script.h"

namespace zqhost {
namespace validate {

namespace {

// Four checks lead a module through unusual host behaviour, each with scripts seeded from its own
// offset to the context's seed. OpenClose replays one script after every cycle and fails on any
// differing sample. The other three step a ScriptedRun to its end, then read its stats and fail on
// non-finite output; ZeroLength also compares two outputs but only notes a difference. The options
// made here keep OpenClose's script short, as it is replayed many times, and leave out the values
// that would make equal seeds give different outputs.
ScriptOptions SameOnEveryCycle(const ModulePromises& promises) {
    ScriptOptions options;
    options.blocks = 6;
    // The LFO's generator runs on across cycles on one thread, by design.
    options.avoid_thread_shared = !promises.thread_shared_pin.empty();
    return options;
}

CheckResult OpenClose(const CheckContext& context) {
    const ModulePromises& promises = context.promises;
    const ScriptOptions options = SameOnEveryCycle(promises);
    // Cycles per round; with Work at 2 and a repeat of 3, the summary reports 60.
    const int cycles = 10 * Work(context);
    CheckResult result;
    int64_t differing = 0;
    for (int round = 0; round < context.repeat; ++round) {
        // One seed serves the whole round, because every cycle has to replay exactly the script
        // that gave the reference output.
        const uint64_t seed = MixSeed(context.seed, 110000u + round);
        const std::vector<float> first = RunScript(context, seed, options);
        for (int c = 0; c < cycles; ++c) {
            // Created and closed unopened, opened and closed at once, two at
            // a time closed in reverse order, then the scripted run again.
            {
                // The braces end this session before the next pair is made, so it is destroyed
                // without ever being opened.
                Session unopened(context, MakeConfig(44100.0, 512));
            }
            {
                Session opened(context, MakeConfig(44100.0, 512));
                opened.Open();
                // Both sessions are open together at different rates and block sizes, so anything
                // the instances wrongly share can carry a foreign setting into the scripted run
                // that follows.
                Session second(context, MakeConfig(48000.0, 64));
                second.Open();
                second.instance().Close();
                opened.instance().Close();
            }
            zq::host::ModuleInfo info;
            std::string error;
            // A failed read throws and ends the check at once; it is not counted as a differing
            // cycle.
            if (!context.library->ReadInfo(&info, &error)) {
                throw std::runtime_error("the properties cannot be read again after " + std::to_string(c) + " cycles: " + error);
            }
            const int64_t at = FirstDifference(RunScript(context, seed, options), first);
            if (at >= 0) {
                ++differing;
                // Only the notes are capped; differing goes on counting for the summary.
                if (result.notes.size() < 8) {
                    result.notes.push_back("cycle " + std::to_string(c) + ": the scripted run differs from the first, at output sample " +
                                           std::to_string(at));
                }
            }
        }
    }
    if (!promises.thread_shared_pin.empty()) {
        result.notes.push_back("\"" + promises.thread_shared_pin +
                               "\" values that draw from the per-thread generator are left out: it runs on across instances by design");
    }
    if (differing > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(differing) + " cycles gave another output than the first: state survives Close";
    } else {
        result.summary = std::to_string(cycles * context.repeat) + " cycles of create, open, run and close; every run equal to the first";
    }
    return result;
}

CheckResult PinCounts(const CheckContext& context) {
    // Opened only to learn the pin count, yet it lives until the function returns, so every run
    // below shares the process with one other open instance.
    Session probe(context, MakeConfig(44100.0, 512));
    probe.Open();
    const int32_t described = static_cast<int32_t>(probe.inputs().size() + probe.outputs().size());
    // Small modules make these values overlap or go negative. With 2 described pins the list is 0,
    // 1, 1, 3, 10 and ends as 0, 1, 3, 10; with none, the -1 is dropped and 0, 1, 8 remain.
    std::vector<int32_t> counts = {0, 1, described - 1, described + 1, described + 8};
    // Sorting has to come first, since std::unique removes only neighbouring duplicates.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    counts.erase(std::remove_if(counts.begin(), counts.end(), [](int32_t c) { return c < 0; }), counts.end());
    CheckResult result;
    int64_t bad = 0;
    for (int32_t count : counts) {
        for (int round = 0; round < context.repeat; ++round) {
            ScriptOptions options;
            options.blocks = 8 + 2 * Work(context);
            options.pin_count = count;
            options.pin_limit = count;
            // Counting from zero, the first pin beyond the described ones has the index described:
            // with 5 described, a count of 13 gives 5, and a count of 4 gives -1 for no extra
            // pins.
            options.extra_pins_from = count > described ? described : -1;
            // The count is part of the seed index, so each host size plays its own script: count 6
            // in round 1 uses 121006.
            ScriptedRun run(context, MixSeed(context.seed, 120000u + 1000u * round + static_cast<uint64_t>(count)), options);
            // The body is empty because Step does the work; the stats are read once the whole
            // script has run.
            while (run.Step()) {
            }
            if (run.stats().nonfinite > 0) {
                // Counts runs, not samples: a run with 500 non-finite samples adds 1 here and puts
                // the 500 in its note.
                ++bad;
                result.notes.push_back("host holding " + std::to_string(count) + " pins: " + std::to_string(run.stats().nonfinite) +
                                       " non-finite output samples");
            }
        }
    }
    std::string list;
    for (int32_t count : counts) {
        list += (list.empty() ? "" : ", ") + std::to_string(count);
    }
    result.notes.push_back("described pins " + std::to_string(described) + "; the host held " + list +
                           ", sent events only to pins it held, and gave every described pin's variable a block");
    if (bad > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(bad) + " runs gave non-finite output";
    } else {
        result.summary = "hosts holding " + list + " pins: no crash, finite output";
    }
    return result;
}

CheckResult NullCallback(const CheckContext& context) {
    CheckResult result;
    int64_t bad = 0;
    for (int round = 0; round < context.repeat; ++round) {
        ScriptOptions options;
        options.blocks = 16 + 2 * Work(context);
        options.null_callback = true;
        // Scoped to the round, so each instance is gone before the next one is made.
        ScriptedRun run(context, MixSeed(context.seed, 130000u + round), options);
        while (run.Step()) {
        }
        bad += run.stats().nonfinite > 0 ? 1 : 0;
    }
    if (bad > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(bad) + " runs without a host callback gave non-finite output";
    } else {
        result.summary = "instances without a host callback open, run, take events and close";
    }
    return result;
}

CheckResult ZeroLength(const CheckContext& context) {
    const ModulePromises& promises = context.promises;
    const bool version1 = context.library->version() == 1;
    CheckResult result;
    int64_t bad = 0, changed = 0;
    for (int round = 0; round < context.repeat; ++round) {
        ScriptOptions plain;
        plain.blocks = 12 + Work(context);
        plain.avoid_thread_shared = !promises.thread_shared_pin.empty();
        // Copied after the shared settings are in place, so the two scripts differ in
        // zero_length_every alone and any change in output comes from the empty runs.
        ScriptOptions zero = plain;
        // Version 1 hosts must not pass an empty block; the framework reports
        // one and processes nothing, so a few suffice there.
        zero.zero_length_every = version1 ? plain.blocks / 3 : 1;
        const uint64_t seed = MixSeed(context.seed, 140000u + round);
        ScriptedRun run(context, seed, zero);
        while (run.Step()) {
        }
        bad += run.stats().nonfinite > 0 ? 1 : 0;
        // A difference is counted apart from bad and leaves the outcome alone; only non-finite
        // samples fail this check.
        if (FirstDifference(run.output(), RunScript(context, seed, plain)) >= 0) {
            ++changed;
        }
    }
    if (changed > 0) {
        result.notes.push_back("zero-length runs change the output of later blocks in " + std::to_string(changed) +
                               " of " + std::to_string(context.repeat) + " runs (reported only: a module may treat an empty stretch as a static one)");
    }
    if (version1) {
        result.notes.push_back("version 1: an empty block breaks the host contract; the framework reports it and processes nothing");
    }
    if (bad > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(bad) + " runs with zero-length runs gave non-finite output";
    } else {
        // The std::string is needed because two character pointers cannot be joined with +.
        result.summary = std::string("zero-length runs between blocks") + (version1 ? " (a few)" : " (after every block)") +
                         ": no crash, finite output";
    }
    return result;
}

// Everything here has internal linkage, so this initialiser is the check's only way into the
// registry; the object file must be linked in for it to run.
const bool registered_cycles = RegisterCheck(
    {"open-close", "create/open/run/close cycles, unopened and overlapping instances; no state survives Close", 2, 60.0,
     OpenClose});
const bool registered_pins = RegisterCheck(
    {"pin-counts", "hosts holding fewer or more pins than described (0, 1, n-1, n+1, n+8)", 2, 60.0, PinCounts});
const bool registered_null = RegisterCheck(
    {"null-callback", "an instance made without a host callback opens, runs, takes events and closes", 2, 60.0,
     NullCallback});
const bool registered_zero = RegisterCheck(
    {"zero-length", "zero-length runs between blocks", 2, 60.0, ZeroLength});

}  // namespace

}  // namespace validate
}  // namespace zqhost
