// Many instances at once, on one thread and on several: an instance's output
// depends on its own inputs only. Each instance's scripted run is compared
// bit for bit with the same script run alone on a fresh thread. Where a
// module shares state on purpose (the LFO's random generator, one per
// thread), instances that share a thread keep to the values that do not
// draw from it, and the shared values run one instance per thread.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "script.h"

namespace zqhost {
namespace validate {

namespace {

// Caps the notes, not the counting: a ninth differing instance still raises `differing` but adds
// no line of its own.
const size_t kMaxNotes = 8;

// Tally that one check keeps across all its rounds, so the totals in its summary cover every
// instance compared, not just the last round.
struct Comparison {
    int64_t compared = 0, differing = 0;
    std::vector<std::string> notes;
    void Compare(const std::string& what, const std::vector<float>& got, const std::vector<float>& alone) {
        ++compared;
        // The answer is -1 for equal outputs, so 0 is a real difference, in the very first sample.
        // The position counts through the samples of every output pin, so it is not a time within
        // one pin.
        const int64_t at = FirstDifference(got, alone);
        if (at >= 0) {
            ++differing;
            if (notes.size() < kMaxNotes) {
                notes.push_back(what + ": output differs from the instance run alone, first at output sample " +
                                std::to_string(at));
            }
        }
    }
};

// Decides whether the instances on a shared thread must avoid some choices, and whether the notes
// have to say so.
bool Shares(const ModulePromises& promises) { return !promises.thread_shared_pin.empty(); }

// `count` instances stepped in turn on the calling thread.
std::vector<std::vector<float>> Interleaved(const CheckContext& context, const std::vector<uint64_t>& seeds,
                                            const ScriptOptions& options) {
    // Every instance is created before the first one is stepped, so all of them are alive together
    // for the whole run.
    std::vector<std::unique_ptr<ScriptedRun>> runs;
    for (uint64_t seed : seeds) {
        runs.emplace_back(new ScriptedRun(context, seed, options));
    }
    for (bool more = true; more;) {
        more = false;
        for (auto& run : runs) {
            // Step() must stay on the left of the ||. With `more || run->Step()`, the first run
            // that still has blocks would short-circuit the rest, and the instances would run one
            // after another instead of in turn.
            more = run->Step() || more;
        }
    }
    // Collected in the order of `seeds`, so output i belongs to seed i; the callers index by that.
    std::vector<std::vector<float>> outputs;
    for (auto& run : runs) {
        outputs.push_back(run->output());
    }
    return outputs;
}

// Work runs from 1 to 10, so a round has 14 to 68 instances of 10 to 28 blocks each.
CheckResult ManyInstances(const CheckContext& context) {
    const ModulePromises& promises = context.promises;
    ScriptOptions options;
    options.avoid_thread_shared = Shares(promises);
    options.blocks = 8 + 2 * Work(context);
    const int count = 8 + 6 * Work(context);
    Comparison comparison;
    for (int round = 0; round < context.repeat; ++round) {
        std::vector<uint64_t> seeds;
        for (int i = 0; i < count; ++i) {
            // Round 2, instance 5 takes 92005. With at most 68 instances to a round, the steps of
            // 1000 keep the rounds' numbers apart.
            seeds.push_back(MixSeed(context.seed, 90000u + 1000u * round + i));
        }
        const std::vector<std::vector<float>> together = Interleaved(context, seeds, options);
        for (int i = 0; i < count; ++i) {
            comparison.Compare("instance " + std::to_string(i) + " of " + std::to_string(count),
                               together[static_cast<size_t>(i)],
                               RunScriptOnFreshThread(context, seeds[static_cast<size_t>(i)], options));
        }
    }
    CheckResult result;
    result.notes = comparison.notes;
    if (Shares(promises)) {
        result.notes.push_back("\"" + promises.thread_shared_pin +
                               "\" values that draw from the per-thread generator are left out: instances on one "
                               "thread share it by design");
    }
    // The outcome is set only on a difference; otherwise the default of CheckResult stands.
    if (comparison.differing > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(comparison.differing) + " of " + std::to_string(comparison.compared) +
                         " instances depend on the others";
    } else {
        result.summary = std::to_string(count) + " instances at once, interleaved block by block, each equal to "
                         "its run alone";
    }
    return result;
}

// Runs body(t) for every t below `threads`, each on a thread of its own, all
// at once; answers their results in order, with `errors` holding what each
// thread threw (empty where it threw nothing).
template <class Result>
std::vector<Result> OnThreads(int threads, const std::function<Result(int)>& body, std::vector<std::string>* errors) {
    // Sized before any thread starts, so each worker writes only its own element and no lock is
    // needed. Result must be default-constructible, and must not be bool, whose packed vector
    // elements share memory.
    std::vector<Result> results(static_cast<size_t>(threads));
    errors->assign(static_cast<size_t>(threads), std::string());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because every worker is joined before this function returns.
        workers.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the whole process, so its text is
            // stored for the caller instead.
            try {
                results[static_cast<size_t>(t)] = body(t);
            } catch (const std::exception& e) {
                (*errors)[static_cast<size_t>(t)] = e.what();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return results;
}

// `threads` threads at once, each stepping `per_thread` instances in turn;
// each instance against its run alone.
void CompareOnThreads(const CheckContext& context, const ScriptOptions& options, int round, int threads,
                      int per_thread, Comparison* comparison) {
    std::vector<std::vector<uint64_t>> seeds(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            // Round 1, thread 2, instance 3 takes 110203. The numbers stay distinct while there
            // are at most 100 instances to a thread and 100 threads.
            seeds[static_cast<size_t>(t)].push_back(MixSeed(context.seed, 100000u + 10000u * round + 100u * t + i));
        }
    }
    std::vector<std::string> errors;
    // Each worker creates, steps and destroys its instances inside Interleaved, so an instance
    // never moves between threads.
    const std::vector<std::vector<std::vector<float>>> outputs = OnThreads<std::vector<std::vector<float>>>(
        threads, [&](int t) { return Interleaved(context, seeds[static_cast<size_t>(t)], options); }, &errors);
    for (int t = 0; t < threads; ++t) {
        // Checked before the outputs are indexed: a thread that threw left an empty list, and
        // reading instance i from it would be out of range.
        if (!errors[static_cast<size_t>(t)].empty()) {
            throw std::runtime_error(errors[static_cast<size_t>(t)]);
        }
        for (int i = 0; i < per_thread; ++i) {
            comparison->Compare("thread " + std::to_string(t) + ", instance " + std::to_string(i),
                                outputs[static_cast<size_t>(t)][static_cast<size_t>(i)],
                                RunScriptOnFreshThread(context, seeds[static_cast<size_t>(t)][static_cast<size_t>(i)],
                                                       options));
        }
    }
}

// The values that draw from a per-thread generator too, one instance per
// thread, all at once.
void CompareSharedOnePerThread(const CheckContext& context, const ScriptOptions& options, int round, int threads,
                               Comparison* comparison) {
    // Only this flag changes. Both the threaded run and its reference use this copy, since
    // different options could give the two different scripts.
    ScriptOptions alone = options;
    alone.avoid_thread_shared = false;
    std::vector<uint64_t> single;
    for (int t = 0; t < threads; ++t) {
        single.push_back(MixSeed(context.seed, 200000u + 1000u * round + t));
    }
    std::vector<std::string> errors;
    // Each worker is new and runs a single script, so nothing else draws from its thread's
    // generator and the result can be matched on another fresh thread.
    const std::vector<std::vector<float>> single_outputs = OnThreads<std::vector<float>>(
        threads, [&](int t) { return RunScript(context, single[static_cast<size_t>(t)], alone); }, &errors);
    for (int t = 0; t < threads; ++t) {
        if (!errors[static_cast<size_t>(t)].empty()) {
            throw std::runtime_error(errors[static_cast<size_t>(t)]);
        }
        comparison->Compare("thread " + std::to_string(t) + " alone, every \"" + context.promises.thread_shared_pin +
                                "\" value",
                            single_outputs[static_cast<size_t>(t)],
                            RunScriptOnFreshThread(context, single[static_cast<size_t>(t)], alone));
    }
}

// Uses 4 threads at work factor 1 and 9 at 10, so 16 to 36 instances run at once in the main pass.
CheckResult ThreadedInstances(const CheckContext& context) {
    const ModulePromises& promises = context.promises;
    const int threads = 4 + Work(context) / 2;
    const int per_thread = 4;
    ScriptOptions options;
    options.avoid_thread_shared = Shares(promises);
    options.blocks = 8 + 2 * Work(context);
    Comparison comparison;
    for (int round = 0; round < context.repeat; ++round) {
        // Both passes add to the same tally: with 4 threads, a round compares 16 instances, plus 4
        // more where the module shares state.
        CompareOnThreads(context, options, round, threads, per_thread, &comparison);
        if (Shares(promises)) {
            CompareSharedOnePerThread(context, options, round, threads, &comparison);
        }
    }
    CheckResult result;
    result.notes = comparison.notes;
    if (Shares(promises)) {
        result.notes.push_back("instances sharing a thread leave out the \"" + promises.thread_shared_pin +
                               "\" values that draw from the per-thread generator; those ran one instance per thread");
    }
    if (comparison.differing > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(comparison.differing) + " of " + std::to_string(comparison.compared) +
                         " instances depend on others";
    } else {
        result.summary = std::to_string(threads) + " threads at once, " + std::to_string(per_thread) +
                         " instances each, every instance equal to its run alone";
    }
    return result;
}

// The constant exists for its initialiser, which registers the check during static initialisation.
// Within this file that follows the order of definition, so this check is listed before the
// threaded one.
const bool registered_many = RegisterCheck(
    {"many-instances", "many instances interleaved on one thread: each one's output equals its run alone", 3, 60.0,
     ManyInstances});
const bool registered_threads = RegisterCheck(
    {"threaded-instances", "instances on several threads at once: each one's output equals its run alone", 4, 60.0,
     ThreadedInstances});

}  // namespace

}  // namespace validate
}  // namespace zqhost
