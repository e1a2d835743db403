// "no-allocation-in-processing" and "no-lock-in-processing": the allocator
// and lock calls the module makes on the processing thread while it runs a
// block, an event or a resume, counted by the interposed functions. The
// host side prepares everything between blocks and keeps no request list,
// so every call counted is the module's. Version 1 queues a node per added
// event and keeps the nodes of handled events for reuse: AddEvent is counted
// apart and may allocate only the nodes beyond the most events the instance
// has held at once before (every event the host adds falls due in its
// block, so a block's events are what it holds); nothing is freed while it
// runs.
#include <algorithm>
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

struct Findings {
    int64_t blocks = 0;
    int64_t faulty_blocks = 0;
    std::string first;           // where and what, for the summary
    CallCounts totals[kCallKinds];
    int64_t calls[kCallKinds] = {};
    CallCounts warm_up[kCallKinds];
    int64_t events = 0;
    int64_t nodes_allocated = 0;  // version 1
    int64_t most_held = 0;        // the most nodes one instance kept, warm-up included
};

// The counters' index of AddEvent calls.
const int kAddEventCall = static_cast<int>(zq::host::ModuleCall::kAddEvent);

std::string Where(const ScenarioRound& round, const StepReport& step) {
    // snprintf cuts the text at 159 characters, so a long rate string shortens the message instead
    // of overrunning the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "%s, block %lld (%d samples, %d events)", Rate(round.sample_rate).c_str(),
                  static_cast<long long>(step.step), step.n, step.events);
    return text;
}

// The faults of one block: allocations (locks == false) or locks. `held`
// is the number of queue nodes a version 1 instance made before this block.
std::string BlockFaults(const CountingObserver& observer, int version, bool locks, int64_t held) {
    std::string faults;
    auto add = [&faults](const std::string& fault) {
        faults += faults.empty() ? fault : "; " + fault;
    };
    for (int k = 0; k < kCallKinds; ++k) {
        const CallCounts& c = observer.counts[k];
        const bool add_event = static_cast<zq::host::ModuleCall>(k) == zq::host::ModuleCall::kAddEvent;
        if (locks) {
            if (c.locks() != 0) {
                add(std::string(CallLabel(k)) + ": " + DescribeCounts(c) + " (" + DescribeCallers(c) + ")");
            }
            continue;
        }
        if (version == 1 && add_event) {
            continue;  // judged below
        }
        if (c.allocations() != 0 || c.frees() != 0) {
            add(std::string(CallLabel(k)) + ": " + DescribeCounts(c) + " (" + DescribeCallers(c) + ")");
        }
    }
    if (!locks && version == 1) {
        const CallCounts& added = observer.counts[kAddEventCall];
        const int64_t events = observer.calls[kAddEventCall];
        const int64_t new_nodes = events > held ? events - held : 0;
        if (added.allocations() != new_nodes || added.frees() != 0) {
            add("AddEvent: " + DescribeCounts(added) + " for " + std::to_string(events) + " events, " +
                std::to_string(new_nodes) + " new queue nodes expected (it kept " + std::to_string(held) +
                "; " + DescribeCallers(added) + ")");
        }
    }
    return faults;
}

// One round of the call scenario under the counting observer, into `found`;
// false with `error` when the scenario cannot be made.
bool CountRound(const CheckContext& context, const ScenarioRound& round, bool locks, CountingObserver* observer,
                Findings* found, std::string* error) {
    const int version = context.library->version();
    ScenarioOptions options;
    options.sample_rate = round.sample_rate;
    options.blocks = context.blocks;
    options.seed = round.seed;
    options.steps = StepsFor(context);
    std::unique_ptr<CallScenario> scenario = CallScenario::Create(context, options, error);
    if (scenario == nullptr) {
        return false;
    }
    scenario->instance().set_call_observer(observer);
    scenario->Open();
    // Counted apart: the first calls on this thread may set up state
    // that lives as long as the thread (thread-local storage).
    observer->Reset();
    scenario->WarmUp();
    for (int k = 0; k < kCallKinds; ++k) {
        found->warm_up[k].Add(observer->counts[k]);
    }
    // The nodes the instance keeps: every one AddEvent made (the warm-up's
    // included), as many as it ever held events at once.
    int64_t held = observer->counts[kAddEventCall].allocations();
    for (int32_t s = 0; s < options.steps; ++s) {
        observer->Reset();
        const StepReport step = scenario->Step();
        if (!step.ran) {
            continue;
        }
        ++found->blocks;
        found->events += observer->calls[kAddEventCall] + observer->calls[static_cast<int>(zq::host::ModuleCall::kEvent)];
        for (int k = 0; k < kCallKinds; ++k) {
            found->totals[k].Add(observer->counts[k]);
            found->calls[k] += observer->calls[k];
        }
        const std::string faults = BlockFaults(*observer, version, locks, held);
        if (version == 1) {
            found->nodes_allocated += observer->counts[kAddEventCall].allocations();
            held += observer->counts[kAddEventCall].allocations();
            found->most_held = std::max(found->most_held, held);
        }
        if (!faults.empty()) {
            if (found->faulty_blocks == 0) {
                found->first = Where(round, step) + ": " + faults;
            }
            ++found->faulty_blocks;
        }
    }
    scenario->instance().set_call_observer(nullptr);
    return true;
}

// The notes: what each kind of call did, the queue nodes, the warm-up.
void NoteCounts(const Findings& found, int version, bool locks, CheckResult* result) {
    for (int k = 0; k < kCallKinds; ++k) {
        result->notes.push_back(std::string(CallLabel(k)) + ": " + std::to_string(found.calls[k]) + " calls, " +
                                DescribeCounts(found.totals[k]));
    }
    if (version == 1) {
        result->notes.push_back("queue nodes: " + std::to_string(found.nodes_allocated) +
                                " allocated by AddEvent after the warm-up; an instance kept at most " +
                                std::to_string(found.most_held) + ", handled ones reused");
    }
    std::string warm_up;
    for (int k = 0; k < kCallKinds; ++k) {
        const CallCounts& w = found.warm_up[k];
        const bool by_design = !locks && version == 1 && k == kAddEventCall && w.frees() == 0;
        if (!by_design && (locks ? w.locks() : w.allocations() + w.frees()) != 0) {
            warm_up += (warm_up.empty() ? "" : "; ") + std::string(CallLabel(k)) + ": " + DescribeCounts(w) + " (" +
                       DescribeCallers(w) + ")";
        }
    }
    if (!warm_up.empty()) {
        result->notes.push_back("warm-up, not counted: " + warm_up);
    }
}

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
    for (const ScenarioRound& round : Rounds(context, locks ? 2 : 1)) {
        std::string error;
        if (!CountRound(context, round, locks, &observer, &found, &error)) {
            result.outcome = Outcome::kFailed;
            result.summary = error;
            return result;
        }
    }
    NoteCounts(found, version, locks, &result);
    int64_t calls = 0;
    for (int k = 0; k < kCallKinds; ++k) {
        calls += found.calls[k];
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
    if (!locks && version == 1) {
        result.summary += "; " + std::to_string(found.nodes_allocated) + " new queue nodes, handled ones reused";
    }
    return result;
}

const bool registered_allocation = RegisterCheck(
    {"no-allocation-in-processing",
     "process, event and resume calls allocate and free nothing (version 1: AddEvent allocates a queue node "
     "only while the instance holds more events at once than ever before; handled ones are reused)",
     2, 120.0, [](const CheckContext& context) { return RunCounted(context, false); }});

// Unlike the allocation check this one makes no exception for version 1: AddEvent may allocate its
// node there but must not lock.
const bool registered_lock = RegisterCheck(
    {"no-lock-in-processing", "process, event, AddEvent and resume calls take no pthread lock", 2, 120.0,
     [](const CheckContext& context) { return RunCounted(context, true); }});

}  // namespace

}  // namespace validate
}  // namespace zqhost
