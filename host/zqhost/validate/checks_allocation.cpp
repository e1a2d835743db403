// "no-allocation-in-processing" and "no-lock-in-processing": the allocator
// and lock calls the module makes on the processing thread while it runs a
// block, an event or a resume, counted by the interposed functions. The
// host side prepares everything between blocks and keeps no request list,
// so every call counted is the module's. Version 1 allocates one queue node
// per added event by design: AddEvent is counted apart, and the block that
// handles the events must free exactly those nodes.
#include <cstdio>
#include <string>

#include "alloc_counter.h"
#include "call_scenario.h"
#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

// Sizes the arrays that are indexed by a cast ModuleCall, so it has to stay above the largest
// enumerator value. A new kind also needs a label in CallLabel.
const int kCallKinds = 4;  // zq::host::ModuleCall values

const char* CallLabel(int kind) {
    switch (static_cast<zq::host::ModuleCall>(kind)) {
    case zq::host::ModuleCall::kProcess: return "process";
    case zq::host::ModuleCall::kEvent: return "event";
    case zq::host::ModuleCall::kAddEvent: return "AddEvent";
    case zq::host::ModuleCall::kResume: return "Resume";
    }
    return "?";
}

// Counts each kind of call into the module into a bucket of its own.
class CountingObserver : public zq::host::CallObserver {
public:
    // Counting is switched on as the last act before the module runs, so the observer's own work
    // stays out of the bucket. AfterCall switches it off rather than restoring an earlier target,
    // so this pairing suits calls that do not nest.
    void BeforeCall(zq::host::ModuleCall call, int32_t, int32_t) override {
        ++calls[static_cast<int>(call)];
        CountInto(&counts[static_cast<int>(call)]);
    }
    void AfterCall(zq::host::ModuleCall, int32_t, int32_t) override { CountInto(nullptr); }
    // Fresh CallCounts also drop the kept callers, so the addresses in a fault message belong to
    // the block being judged.
    void Reset() {
        for (int k = 0; k < kCallKinds; ++k) {
            counts[k] = CallCounts();
            calls[k] = 0;
        }
    }

    CallCounts counts[kCallKinds];
    int64_t calls[kCallKinds] = {};
};

// Sums over all rounds of one check. Only blocks that ran enter the totals, and warm-up counts
// stay in their own array so they cannot affect the verdict.
struct Findings {
    int64_t blocks = 0;
    int64_t faulty_blocks = 0;
    std::string first;           // where and what, for the summary
    CallCounts totals[kCallKinds];
    int64_t calls[kCallKinds] = {};
    CallCounts warm_up[kCallKinds];
    int64_t events = 0;
    int64_t nodes_allocated = 0;  // version 1
    int64_t nodes_freed = 0;
};

std::string Where(const ScenarioRound& round, const StepReport& step) {
    // snprintf cuts the text at 159 characters, so a long rate string shortens the message instead
    // of overrunning the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "%s, block %lld (%d samples, %d events)", Rate(round.sample_rate).c_str(),
                  static_cast<long long>(step.step), step.n, step.events);
    return text;
}

// The faults of one block: allocations (locks == false) or locks.
std::string BlockFaults(const CountingObserver& observer, int version, bool locks) {
    std::string faults;
    auto add = [&faults](const std::string& fault) {
        faults += faults.empty() ? fault : "; " + fault;
    };
    for (int k = 0; k < kCallKinds; ++k) {
        const CallCounts& c = observer.counts[k];
        const bool add_event = static_cast<zq::host::ModuleCall>(k) == zq::host::ModuleCall::kAddEvent;
        const bool process = static_cast<zq::host::ModuleCall>(k) == zq::host::ModuleCall::kProcess;
        // Locks are judged alike for every kind and version; the queue node exception below
        // concerns allocations only.
        if (locks) {
            if (c.locks() != 0) {
                add(std::string(CallLabel(k)) + ": " + DescribeCounts(c) + " (" + DescribeCallers(c) + ")");
            }
            continue;
        }
        // In version 1 the nodes AddEvent allocates are the ones process frees, so neither bucket
        // can be judged alone. Event and Resume calls still have to show zero here.
        if (version == 1 && (add_event || process)) {
            continue;  // judged together below
        }
        if (c.allocations() != 0 || c.frees() != 0) {
            add(std::string(CallLabel(k)) + ": " + DescribeCounts(c) + " (" + DescribeCallers(c) + ")");
        }
    }
    // With three AddEvent calls, AddEvent must show 3 allocations and 0 frees, and process 0
    // allocations and 3 frees. Only the numbers are compared, not the addresses, and both sides
    // must fall within the same step because the buckets are reset before each one.
    if (!locks && version == 1) {
        const CallCounts& added = observer.counts[static_cast<int>(zq::host::ModuleCall::kAddEvent)];
        const CallCounts& process = observer.counts[static_cast<int>(zq::host::ModuleCall::kProcess)];
        const int64_t events = observer.calls[static_cast<int>(zq::host::ModuleCall::kAddEvent)];
        if (added.allocations() != events || added.frees() != 0) {
            add("AddEvent: " + DescribeCounts(added) + " for " + std::to_string(events) +
                " events, one queue node each expected (" + DescribeCallers(added) + ")");
        }
        // Compared with the allocations rather than the event count, so an AddEvent that allocates
        // twice per event is reported once, above, as long as process frees all of it.
        if (process.allocations() != 0 || process.frees() != added.allocations()) {
            add("process: " + DescribeCounts(process) + ", " + std::to_string(added.allocations()) +
                " queue nodes to free (" + DescribeCallers(process) + ")");
        }
    }
    return faults;
}

// Shared body of both checks; `locks` selects which counts are judged and how they are worded. A
// missing counter skips the check, and a scenario that cannot be created fails it at once, without
// notes from earlier rounds.
CheckResult RunCounted(const CheckContext& context, bool locks) {
    CheckResult result;
    if (!CounterAvailable()) {
        result.outcome = Outcome::kSkipped;
        result.summary = CounterUnavailableReason();
        return result;
    }
    const int version = context.library->version();
    Findings found;
    CountingObserver observer;
    // Different salts give the two checks different seeds from the same context.
    for (const ScenarioRound& round : Rounds(context, locks ? 2 : 1)) {
        ScenarioOptions options;
        options.sample_rate = round.sample_rate;
        options.blocks = context.blocks;
        options.seed = round.seed;
        options.steps = StepsFor(context);
        std::string error;
        std::unique_ptr<CallScenario> scenario = CallScenario::Create(context, options, &error);
        if (scenario == nullptr) {
            result.outcome = Outcome::kFailed;
            result.summary = error;
            return result;
        }
        // The observer is declared outside the loop, so it outlives each scenario that points to
        // it.
        scenario->instance().set_call_observer(&observer);
        scenario->Open();
        // Counted apart: the first calls on this thread may set up state
        // that lives as long as the thread (thread-local storage).
        observer.Reset();
        scenario->WarmUp();
        for (int k = 0; k < kCallKinds; ++k) {
            found.warm_up[k].Add(observer.counts[k]);
        }
        for (int32_t s = 0; s < options.steps; ++s) {
            // Must come before Step, which both schedules the events and runs the block;
            // BlockFaults relies on the buckets holding exactly this step's calls.
            observer.Reset();
            const StepReport step = scenario->Step();
            // A block skipped asleep enters neither the totals nor the number of blocks in the
            // summary.
            if (!step.ran) {
                continue;
            }
            ++found.blocks;
            found.events += observer.calls[static_cast<int>(zq::host::ModuleCall::kAddEvent)] +
                            observer.calls[static_cast<int>(zq::host::ModuleCall::kEvent)];
            for (int k = 0; k < kCallKinds; ++k) {
                found.totals[k].Add(observer.counts[k]);
                found.calls[k] += observer.calls[k];
            }
            if (version == 1) {
                found.nodes_allocated += observer.counts[static_cast<int>(zq::host::ModuleCall::kAddEvent)].allocations();
                found.nodes_freed += observer.counts[static_cast<int>(zq::host::ModuleCall::kProcess)].frees();
            }
            const std::string faults = BlockFaults(observer, version, locks);
            if (!faults.empty()) {
                // Only the first faulty block of the whole check keeps its description; later ones
                // just raise the count.
                if (found.faulty_blocks == 0) {
                    found.first = Where(round, step) + ": " + faults;
                }
                ++found.faulty_blocks;
            }
        }
        // Detached before the scenario is destroyed at the end of the loop body, so teardown is
        // not observed.
        scenario->instance().set_call_observer(nullptr);
    }

    int64_t calls = 0;
    // These notes are built before the verdict, so passing and failing runs both show them,
    // including kinds that were never called.
    for (int k = 0; k < kCallKinds; ++k) {
        calls += found.calls[k];
        result.notes.push_back(std::string(CallLabel(k)) + ": " + std::to_string(found.calls[k]) + " calls, " +
                               DescribeCounts(found.totals[k]));
    }
    if (version == 1) {
        result.notes.push_back("queue nodes: " + std::to_string(found.nodes_allocated) + " allocated by AddEvent, " +
                               std::to_string(found.nodes_freed) + " freed by the blocks that handled them");
    }
    std::string warm_up;
    for (int k = 0; k < kCallKinds; ++k) {
        const CallCounts& w = found.warm_up[k];
        const zq::host::ModuleCall call = static_cast<zq::host::ModuleCall>(k);
        // Leaves the expected version 1 node traffic out of the warm-up note. Process is excused
        // only while it purely frees; a single allocation there brings its whole count, node frees
        // included, into the note.
        const bool by_design = !locks && version == 1 &&
                               (call == zq::host::ModuleCall::kAddEvent ||
                                (call == zq::host::ModuleCall::kProcess && w.allocations() == 0));
        if (!by_design && (locks ? w.locks() : w.allocations() + w.frees()) != 0) {
            warm_up += (warm_up.empty() ? "" : "; ") + std::string(CallLabel(k)) + ": " + DescribeCounts(w) + " (" +
                       DescribeCallers(w) + ")";
        }
    }
    // Reported for information only; warm-up calls never change the outcome.
    if (!warm_up.empty()) {
        result.notes.push_back("warm-up, not counted: " + warm_up);
    }
    const std::string what = locks ? "lock" : "allocation";
    if (found.faulty_blocks != 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(found.faulty_blocks) + " of " + std::to_string(found.blocks) + " blocks made " +
                         what + " calls; first: " + found.first;
        return result;
    }
    result.summary = "no " + what + " in " + std::to_string(calls) + " calls (" + std::to_string(found.blocks) +
                     " blocks, " + std::to_string(found.events) + " events)";
    // Reached only when no block was faulty, which means process freed as many nodes as AddEvent
    // allocated in every block, so "all freed" holds for the sum.
    if (!locks && version == 1) {
        result.summary += "; " + std::to_string(found.nodes_allocated) + " queue nodes, all freed";
    }
    return result;
}

// The constant exists so that RegisterCheck runs during static initialization. The check needs
// strictness 2 or more and has a limit of 120 seconds.
const bool registered_allocation = RegisterCheck(
    {"no-allocation-in-processing",
     "process, event and resume calls allocate and free nothing (version 1: one queue node per added event, "
     "freed by the block that handles it)",
     2, 120.0, [](const CheckContext& context) { return RunCounted(context, false); }});

// Unlike the allocation check this one makes no exception for version 1: AddEvent may allocate its
// node there but must not lock.
const bool registered_lock = RegisterCheck(
    {"no-lock-in-processing", "process, event, AddEvent and resume calls take no pthread lock", 2, 120.0,
     [](const CheckContext& context) { return RunCounted(context, true); }});

}  // namespace

}  // namespace validate
}  // namespace zqhost
