// "guard-zones" and "inputs-unmodified": what the module wrote during each
// call into it. Every pin block sits between guard zones; blocks run at
// varied buffer offsets, some ending at the block's last sample. Before each
// call the output blocks are filled with a marker and the input blocks are
// copied; after it, the guard zones must be intact, the output samples
// outside the call's stretch must still hold the marker (inside it a module
// may leave samples unwritten) and the inputs must be bit for bit as before.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "call_scenario.h"
#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

// Watches every call into a module for writes where it must not write. RunWatched builds a
// CallScenario per round, opens it, installs a BlockWatcher as call observer and steps through the
// blocks. BeforeCall prepares the output and input blocks, and AfterCall compares them and records
// faults in two separate tallies, one for guards and outputs, one for inputs. Both registered
// checks run the same scenario and differ only in which tally they report.
const int32_t kGuardSamples = 64;
// Written over every output block before each call: a signalling NaN other
// than the guard pattern.
const uint32_t kUnwritten = 0xFFBADBADu;

const char* CallLabel(zq::host::ModuleCall call) {
    switch (call) {
    case zq::host::ModuleCall::kProcess: return "process";
    case zq::host::ModuleCall::kEvent: return "event";
    case zq::host::ModuleCall::kAddEvent: return "AddEvent";
    case zq::host::ModuleCall::kResume: return "Resume";
    }
    return "?";
}

// Keeps the text of the first fault only; later ones just raise count. The number of calls is kept
// too, so a passing check can say how much it looked at.
struct Faults {
    int64_t calls = 0;
    int64_t count = 0;
    std::string first;
};

// Holds a plain pointer and a reference into the scenario, so the scenario must outlive it.
// BeforeCall and AfterCall must come in pairs, because the comparison relies on the marker and
// copies left by the matching BeforeCall.
class BlockWatcher : public zq::host::CallObserver {
public:
    BlockWatcher(CallScenario* scenario) : m_scenario(scenario), m_instance(scenario->instance()) {
        // One copy per audio input, in the order of audio_inputs(), each as long as the largest
        // block. The samples are kept as 32-bit words because they are compared as bits.
        m_copies.assign(scenario->audio_inputs().size(),
                        std::vector<uint32_t>(static_cast<size_t>(scenario->max_block()), 0u));
    }

    // Set it before the calls it should describe; the text is added to each fault message until it
    // is replaced.
    void set_where(const std::string& where) { m_where = where; }

    void BeforeCall(zq::host::ModuleCall, int32_t, int32_t) override {
        float marker;
        std::memcpy(&marker, &kUnwritten, sizeof marker);
        // The whole block is covered, not just the coming stretch, since the check concerns the
        // samples outside it. Output from earlier calls is overwritten as well, so while the
        // watcher is installed the output blocks keep only what the latest call wrote.
        const size_t n = static_cast<size_t>(m_scenario->max_block());
        for (int32_t pin : m_scenario->outputs()) {
            std::fill(m_instance.Block(pin), m_instance.Block(pin) + n, marker);
        }
        for (size_t i = 0; i < m_copies.size(); ++i) {
            std::memcpy(m_copies[i].data(), m_instance.Block(m_scenario->audio_inputs()[i]), n * sizeof(float));
        }
    }

    void AfterCall(zq::host::ModuleCall call, int32_t offset, int32_t n) override {
        // Both tallies count every call, whichever one RunWatched reports in the end.
        ++guards.calls;
        ++inputs.calls;
        const std::string context = Context(call, offset, n);
        if (!m_instance.GuardsIntact()) {
            for (const zq::host::GuardFault& fault : m_instance.CheckGuards()) {
                char text[200];
                // The distance is printed counting from 1, so an offset of 0 after the block reads
                // as 1 past its end. A long pin name can fill the buffer, in which case snprintf
                // cuts the text short.
                std::snprintf(text, sizeof text,
                              "%s: guard zone %s the block: %d samples changed, the nearest %d %s (holds 0x%08x)",
                              PinLabel(fault.pin).c_str(), fault.after ? "after" : "before", fault.changed,
                              fault.offset + 1, fault.after ? "past its end" : "before its start", fault.bits);
                Record(&guards, text + std::string(" in ") + context);
            }
            // Without the restore, the same damage would be found and counted again after every
            // later call.
            m_instance.RestoreGuards();
        }
        const int32_t size = m_scenario->max_block();
        for (int32_t pin : m_scenario->outputs()) {
            const float* block = m_instance.Block(pin);
            int32_t written = 0;
            int32_t first = -1;
            for (int32_t i = 0; i < size; ++i) {
                // Skips the samples the call was allowed to write: with offset 32, n = 64 and a
                // block of 128, only 0 to 31 and 96 to 127 are tested.
                if (i >= offset && i < offset + n) {
                    continue;
                }
                uint32_t bits;
                // The comparison must be on bits: the marker is a NaN, and as a float it would
                // compare unequal even to itself.
                std::memcpy(&bits, block + i, sizeof bits);
                if (bits != kUnwritten) {
                    first = first < 0 ? i : first;
                    ++written;
                }
            }
            if (written != 0) {
                char text[200];
                std::snprintf(text, sizeof text, "%s: %d samples written outside the stretch, the first at %d",
                              PinLabel(pin).c_str(), written, first);
                // One fault per pin and call, however many samples were hit; the number of samples
                // is in the text.
                Record(&guards, text + std::string(" in ") + context);
            }
        }
        for (size_t k = 0; k < m_copies.size(); ++k) {
            const int32_t pin = m_scenario->audio_inputs()[k];
            const float* block = m_instance.Block(pin);
            int32_t changed = 0;
            int32_t first = -1;
            // Inputs are read-only everywhere, so the stretch is not skipped here. Comparing bits
            // also catches 0.0 turned into -0.0, and does not report an unchanged NaN.
            for (int32_t i = 0; i < size; ++i) {
                uint32_t bits;
                std::memcpy(&bits, block + i, sizeof bits);
                if (bits != m_copies[k][static_cast<size_t>(i)]) {
                    first = first < 0 ? i : first;
                    ++changed;
                }
            }
            if (changed != 0) {
                char text[200];
                std::snprintf(text, sizeof text, "%s: %d input samples changed, the first at %d",
                              PinLabel(pin).c_str(), changed, first);
                Record(&inputs, text + std::string(" in ") + context);
                // Puts the original samples back so that later calls work on the input the
                // scenario supplied. Otherwise the next BeforeCall would copy the altered block
                // and take it as the reference.
                std::memcpy(m_instance.Block(pin), m_copies[k].data(), static_cast<size_t>(size) * sizeof(float));
            }
        }
    }

    Faults guards;
    Faults inputs;

private:
    std::string PinLabel(int32_t pin) const {
        const zq::host::PinInfo* info = m_instance.Pin(pin);
        return "pin " + std::to_string(pin) + (info != nullptr ? " \"" + info->name + "\"" : std::string());
    }

    std::string Context(zq::host::ModuleCall call, int32_t offset, int32_t n) const {
        char text[160];
        if (call == zq::host::ModuleCall::kProcess) {
            std::snprintf(text, sizeof text, "process(offset %d, %d samples), %s", offset, n, m_where.c_str());
        } else {
            std::snprintf(text, sizeof text, "%s at offset %d, %s", CallLabel(call), offset, m_where.c_str());
        }
        return text;
    }

    static void Record(Faults* faults, const std::string& text) {
        if (faults->count == 0) {
            faults->first = text;
        }
        ++faults->count;
    }

    CallScenario* m_scenario;
    zq::host::Instance& m_instance;
    std::vector<std::vector<uint32_t>> m_copies;
    std::string m_where;
};

// The inputs flag picks the tally to report: true for changed inputs, false for guard zones and
// outputs.
CheckResult RunWatched(const CheckContext& context, bool inputs) {
    CheckResult result;
    Faults total;
    int64_t blocks = 0;
    for (const ScenarioRound& round : Rounds(context, 3)) {
        ScenarioOptions options;
        options.sample_rate = round.sample_rate;
        options.blocks = context.blocks;
        options.seed = round.seed;
        options.steps = StepsFor(context);
        options.vary_offsets = true;
        options.guard_samples = kGuardSamples;
        std::string error;
        std::unique_ptr<CallScenario> scenario = CallScenario::Create(context, options, &error);
        if (scenario == nullptr) {
            result.outcome = Outcome::kFailed;
            result.summary = error;
            return result;
        }
        scenario->Open();
        // The observer is not installed while the scenario opens, so damage from that phase is
        // looked for here. Left alone, it would be blamed on the first watched call.
        if (!scenario->instance().GuardsIntact()) {
            result.outcome = Outcome::kFailed;
            result.summary = "guard zones changed while the instance opened";
            return result;
        }
        BlockWatcher watcher(scenario.get());
        scenario->instance().set_call_observer(&watcher);
        // The place must be set before WarmUp, whose calls are watched like the others.
        watcher.set_where(Rate(round.sample_rate) + ", warm-up");
        scenario->WarmUp();
        for (int32_t s = 0; s < options.steps; ++s) {
            watcher.set_where(Rate(round.sample_rate) + ", block " + std::to_string(s));
            blocks += scenario->Step().ran ? 1 : 0;
        }
        // The watcher is declared after the scenario and so is destroyed first. Detaching it keeps
        // the instance from holding a dangling pointer while the scenario is torn down.
        scenario->instance().set_call_observer(nullptr);
        const Faults& faults = inputs ? watcher.inputs : watcher.guards;
        // This test must come before the counts are added, so that the text kept is from the first
        // round that had a fault.
        if (total.count == 0 && faults.count != 0) {
            total.first = faults.first;
        }
        total.count += faults.count;
        total.calls += faults.calls;
    }
    const std::string what = inputs ? "input blocks changed" : "writes outside the stretch";
    if (total.count != 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(total.count) + " " + what + "; first: " + total.first;
        return result;
    }
    result.summary = inputs ? "inputs unchanged after " + std::to_string(total.calls) + " calls"
                            : "guards and outputs outside the stretch intact after " + std::to_string(total.calls) +
                                  " calls";
    result.notes.push_back(std::to_string(blocks) + " blocks at varied buffer offsets, " +
                           std::to_string(kGuardSamples) + " guard samples around every block");
    return result;
}

// Each registration wraps RunWatched in a lambda that fixes the flag, so running both checks plays
// the scenario twice.
const bool registered_guards = RegisterCheck(
    {"guard-zones",
     "each call writes its output blocks only within its stretch, and nothing in the guard zones around any block",
     3, 120.0, [](const CheckContext& context) { return RunWatched(context, false); }});

const bool registered_inputs = RegisterCheck(
    {"inputs-unmodified", "each call leaves every input block bit for bit as it was", 3, 120.0,
     [](const CheckContext& context) { return RunWatched(context, true); }});

}  // namespace

}  // namespace validate
}  // namespace zqhost
