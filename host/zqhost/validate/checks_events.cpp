// Events as hosts send them: storms of status and value events at random
// offsets (several at one time stamp), controls swept across and beyond
// their ranges, Enum pins at every choice and outside the list.
#include <algorithm>
#include <string>

#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

// Drives a module with event patterns and control values a host may send, and fails a check when
// an output sample is not finite. EventStorm, ControlSweep and EnumChoices each open fresh
// sessions, fill the inputs, queue events ahead of Run and add up the OutputStats of all blocks in
// a session. Each session's stats then go to a Verdict, whose Conclude turns the totals into the
// CheckResult. Seeds come from context.seed, the round and a run or pin number, so a run can be
// repeated.
const size_t kMaxNotes = 8;

// Totals for one check, with one Add per session. Only EventStorm counts events; the other two
// checks leave that field at 0.
struct Verdict {
    int64_t runs = 0, bad_runs = 0, samples = 0, events = 0;
    std::vector<std::string> notes;
    // Call it while the session is still alive, because the name of the first bad pin is looked up
    // there.
    void Add(const std::string& what, const OutputStats& stats, Session& session) {
        ++runs;
        samples += stats.samples;
        if (stats.nonfinite > 0) {
            ++bad_runs;
            // The cap limits the notes only; bad runs beyond the eighth still count in bad_runs
            // and so in the summary.
            if (notes.size() < kMaxNotes) {
                notes.push_back(what + ": " + std::to_string(stats.nonfinite) + " non-finite output samples, the first at sample " +
                                std::to_string(stats.first_bad) + " on \"" + session.pin(stats.first_bad_pin).name + "\"");
            }
        }
    }
    // The text in passed is used only when no run was bad; otherwise the summary gives the number
    // of bad runs.
    CheckResult Conclude(const std::string& passed) const {
        CheckResult result;
        result.notes = notes;
        if (bad_runs > 0) {
            result.outcome = Outcome::kFailed;
            result.summary = std::to_string(bad_runs) + " of " + std::to_string(runs) + " runs gave non-finite output";
        } else {
            result.summary = passed;
        }
        return result;
    }
};

// Values an Enum pin gets: every listed one, then some a list never gives.
std::vector<int32_t> EnumValues(const std::vector<zq::host::EnumChoice>& choices) {
    std::vector<int32_t> values;
    // Starting at -1 makes an empty list work: highest + 1 is then 0 and highest + 7 is 6.
    int32_t highest = -1;
    for (const zq::host::EnumChoice& choice : choices) {
        values.push_back(choice.value);
        highest = std::max(highest, choice.value);
    }
    // For choices 0, 1 and 2 this adds -1, 3, 9, 255, 32767 and -32768, nine values in all. The
    // find drops duplicates: if the highest choice is 254, highest + 1 is already 255 and the
    // fixed 255 is skipped. The result is never empty, since -1 is either listed or added, so
    // callers can draw an index from it without checking.
    for (int32_t outside : {-1, highest + 1, highest + 7, 255, 32767, -32768}) {
        if (std::find(values.begin(), values.end(), outside) == values.end()) {
            values.push_back(outside);
        }
    }
    return values;
}

CheckResult EventStorm(const CheckContext& context) {
    Verdict verdict;
    const int per_round = 4 * Work(context);
    for (int round = 0; round < context.repeat; ++round) {
        for (int k = 0; k < per_round; ++k) {
            Rng rng(MixSeed(context.seed, 50000u + 1000u * round + k));
            const int32_t listed = context.blocks[static_cast<size_t>(rng.Below(static_cast<int32_t>(context.blocks.size())))];
            Session session(context, MakeConfig(44100.0, AnnouncedBlock(listed)));
            session.Open();
            // Without inputs there is no pin to draw for an event, so the run is skipped and not
            // counted.
            if (session.inputs().empty()) {
                continue;
            }
            OutputStats stats;
            for (int b = 0; b < 48; ++b) {
                const int32_t n = PickBlock(listed, rng);
                session.FillInputs(n, Signal::kNoise, rng, rng.Chance(0.3) ? 0.0f : 0.5f);
                const int events = rng.Below(8);
                // A first time stamp is drawn before the loop so that an event which keeps the
                // previous stamp has a valid one even when it is the first.
                uint32_t at = session.instance().clock() + static_cast<uint32_t>(rng.Below(n));
                for (int e = 0; e < events; ++e) {
                    if (!rng.Chance(0.4)) {  // otherwise another event at the same time stamp
                        // One redraw in ten may land beyond this block: with n = 64 the offset
                        // goes up to 191, so the event is queued well before its time. Stamps are
                        // drawn independently, so events are not sent in time order.
                        at = session.instance().clock() + static_cast<uint32_t>(rng.Below(rng.Chance(0.1) ? 3 * n : n));
                    }
                    const int32_t pin = session.inputs()[static_cast<size_t>(rng.Below(static_cast<int32_t>(session.inputs().size())))];
                    int32_t value = 0;
                    if (session.pin(pin).datatype == zq::kEnum) {
                        const std::vector<int32_t> values = EnumValues(session.Choices(pin));
                        value = values[static_cast<size_t>(rng.Below(static_cast<int32_t>(values.size())))];
                    } else {
                        // Pins that are not Enum get any 32-bit pattern as the event value,
                        // including negative numbers.
                        value = static_cast<int32_t>(rng.Next());
                    }
                    // Events go in before Run(n), because most of their stamps fall inside the
                    // block that Run is about to process.
                    session.instance().PinUpdate(at, pin, rng.Below(4), value);
                    ++verdict.events;
                }
                stats.Add(session.Run(n));
            }
            verdict.Add("run " + std::to_string(k) + " of round " + std::to_string(round) + " (block " +
                            (listed > 0 ? std::to_string(listed) : "random") + ")",
                        stats, session);
        }
    }
    return verdict.Conclude(std::to_string(verdict.runs) + " runs, " + std::to_string(verdict.events) +
                            " events, every output sample finite");
}

CheckResult ControlSweep(const CheckContext& context) {
    Verdict verdict;
    const int32_t block = 64;
    const int sweep_blocks = 16 * Work(context);
    // The list ends with 0, so the last blocks also show whether output stays finite when the
    // input drops back from 1000.
    const float beyond[] = {-1000.0f, -100.0f, -10.0f, -2.0f, 2.0f, 10.0f, 100.0f, 1000.0f, 0.0f};
    Session probe(context, MakeConfig(44100.0, block));
    probe.Open();
    for (int32_t swept : probe.audio_inputs()) {
        for (int round = 0; round < context.repeat; ++round) {
            Rng rng(MixSeed(context.seed, 60000u + 1000u * round + static_cast<uint64_t>(swept)));
            Session session(context, MakeConfig(44100.0, block));
            session.Open();
            session.SendStatusAll(zq::kStreaming);
            OutputStats stats;
            // -2 to +2 across the sweep, then held values far beyond.
            for (int b = 0; b < sweep_blocks; ++b) {
                session.FillInputs(block, Signal::kNoise, rng, 0.25f);
                float* control = session.instance().Block(swept);
                for (int32_t i = 0; i < block; ++i) {
                    // The ramp is continuous across blocks. With 16 blocks of 64 there are 1024
                    // samples: the first is -2, number 512 is 0 and the last is about 1.996, so 2
                    // itself is first reached in the held values.
                    control[i] = -2.0f + 4.0f * static_cast<float>(b * block + i) / static_cast<float>(sweep_blocks * block);
                }
                stats.Add(session.Run(block));
            }
            for (float value : beyond) {
                // The inputs were announced as streaming before the sweep; from here the swept pin
                // holds a constant, so each new value is announced as a single change at the
                // current clock.
                session.instance().PinUpdate(session.instance().clock(), swept, zq::kChangedOnce);
                for (int b = 0; b < 8; ++b) {
                    session.FillInputs(block, Signal::kNoise, rng, 0.25f);
                    // FillInputs has just written noise to every input, so the held value must be
                    // put back in each of the 8 blocks, after that call.
                    std::fill(session.instance().Block(swept), session.instance().Block(swept) + block, value);
                    stats.Add(session.Run(block));
                }
            }
            verdict.Add("\"" + session.pin(swept).name + "\" swept", stats, session);
        }
    }
    return verdict.Conclude(std::to_string(probe.audio_inputs().size()) +
                            " Audio inputs swept from -2 to 2 and held at up to ±1000, every output sample finite");
}

CheckResult EnumChoices(const CheckContext& context) {
    Verdict verdict;
    Session probe(context, MakeConfig(44100.0, 256));
    probe.Open();
    // A module without Enum pins passes at once, with its own summary instead of one that counts
    // zero pins.
    if (probe.enums().empty()) {
        return {Outcome::kPassed, "no Enum pins", {}};
    }
    int64_t values_tried = 0;
    for (int32_t pin : probe.enums()) {
        // The list is read once from the probe and used for all rounds, so every session of a pin
        // tries the same values.
        const std::vector<int32_t> values = EnumValues(probe.Choices(pin));
        for (int round = 0; round < context.repeat; ++round) {
            Rng rng(MixSeed(context.seed, 70000u + 1000u * round + static_cast<uint64_t>(pin)));
            Session session(context, MakeConfig(44100.0, 256));
            session.Open();
            session.SendStatusAll(zq::kStreaming);
            OutputStats stats;
            for (int32_t value : values) {
                session.SetEnum(pin, value);
                for (int b = 0; b < 2 + Work(context); ++b) {
                    // Lengths from 1 to 256 vary where the change falls relative to block
                    // boundaries, and stay within the 256 the session was set up with.
                    const int32_t n = 1 + rng.Below(256);
                    session.FillInputs(n, Signal::kNoise, rng, 0.5f);
                    stats.Add(session.Run(n));
                }
                // Counts visits, not distinct values: nine values over two rounds add 18.
                ++values_tried;
            }
            // Every value again, switched within single blocks.
            for (int b = 0; b < 16; ++b) {
                session.FillInputs(256, Signal::kNoise, rng, 0.5f);
                for (int e = 0; e < 4; ++e) {
                    // Up to four switches fall at random offsets inside one block, in no set
                    // order. The values are drawn at random from the same list, 64 draws in all,
                    // so some may repeat.
                    session.instance().PinUpdate(session.instance().clock() + rng.Below(256), pin, zq::kChangedOnce,
                                                 values[static_cast<size_t>(rng.Below(static_cast<int32_t>(values.size())))]);
                }
                stats.Add(session.Run(256));
            }
            verdict.Add("\"" + session.pin(pin).name + "\"", stats, session);
        }
    }
    return verdict.Conclude(std::to_string(probe.enums().size()) + " Enum pins at " + std::to_string(values_tried) +
                            " values (listed and outside the list), every output sample finite");
}

// The three registrations share one namespace, so each constant needs a name of its own.
const bool registered_storm = RegisterCheck(
    {"event-storm", "random status and value events at random offsets, several at one time stamp; finite output", 2,
     60.0, EventStorm});
const bool registered_sweep = RegisterCheck(
    {"control-sweep", "each Audio input swept from -2 to 2, then held at up to ±1000; finite output", 2, 60.0,
     ControlSweep});
const bool registered_enums = RegisterCheck(
    {"enum-choices", "each Enum pin at every choice and at values outside its list; finite output", 2, 60.0,
     EnumChoices});

}  // namespace

}  // namespace validate
}  // namespace zqhost
