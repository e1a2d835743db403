// NaN, infinite and subnormal samples on every input, then a stretch of
// normal input. Whether the module recovers from NaN and infinity is
// reported, not judged (some modules keep a NaN on purpose); subnormal
// inputs are finite and small, so they must give finite output.
#include <cmath>
#include <limits>
#include <string>

#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

// Plays bad samples into a module session and measures how long non-finite output lingers once
// normal noise returns. BadSamples opens a probe session to list the audio inputs, then runs Play
// on a fresh session for each target, kind and round, so no state carries over between runs. Play
// goes through warm-up, bad and normal blocks in that order and returns an Aftermath, which
// BadSamples sorts into recovered, not recovered or subnormal fault. Only subnormal faults set a
// failed outcome; the rest goes into the notes and the summary.
const int32_t kBlock = 128;
const int kWarmBlocks = 8;
const int kBadBlocks = 4;

// The numeric values, 0 to 4, go into the run seed in BadSamples, so reordering the kinds changes
// the random streams. A new kind also needs an entry in kKinds, or it is not played.
enum class Bad { kNaN, kPlusInfinity, kMinusInfinity, kSubnormal, kMixed };
const Bad kKinds[] = {Bad::kNaN, Bad::kPlusInfinity, Bad::kMinusInfinity, Bad::kSubnormal, Bad::kMixed};

const char* Label(Bad bad) {
    switch (bad) {
    case Bad::kNaN: return "NaN";
    case Bad::kPlusInfinity: return "+inf";
    case Bad::kMinusInfinity: return "-inf";
    case Bad::kSubnormal: return "subnormal";
    case Bad::kMixed: return "NaN/inf/subnormal mixed into noise";
    }
    return "?";
}

float Sample(Bad bad, Rng& rng) {
    // The factor runs from 1 to 2^20, so the largest value is 2^-149 * 2^20 = 2^-129, still below
    // the smallest normal float, 2^-126. The draw happens for every kind, so each sample advances
    // rng even when the value is not used.
    const float subnormal = std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + rng.Below(1 << 20));
    switch (bad) {
    case Bad::kNaN: return std::numeric_limits<float>::quiet_NaN();
    case Bad::kPlusInfinity: return std::numeric_limits<float>::infinity();
    case Bad::kMinusInfinity: return -std::numeric_limits<float>::infinity();
    case Bad::kSubnormal: return rng.Chance(0.5) ? subnormal : -subnormal;
    case Bad::kMixed:
        switch (rng.Below(5)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return subnormal;
        default: return rng.Bipolar();
        }
    }
    return 0.0f;
}

// Filled by Play for one session; BadSamples judges recovery from the last two fields, and
// last_bad_after stays -1 when the normal stretch is clean.
struct Aftermath {
    int64_t bad_during = 0;        // non-finite outputs while the bad samples play
    int64_t bad_after = 0;         // ... during the normal stretch after them
    int64_t last_bad_after = -1;   // offset into the normal stretch of the last one
};

// `pins`: the inputs that get bad samples (one pin, or every input).
Aftermath Play(const std::vector<int32_t>* pins_or_all, Bad bad, int64_t recovery,
              uint64_t seed, Session& session) {
    Rng rng(seed);
    session.Open();
    session.SendStatusAll(zq::kStreaming);
    const std::vector<int32_t>& pins = pins_or_all != nullptr ? *pins_or_all : session.audio_inputs();
    for (int b = 0; b < kWarmBlocks; ++b) {
        session.FillInputs(kBlock, Signal::kNoise, rng, 0.25f);
        session.Run(kBlock);
    }
    Aftermath outcome;
    for (int b = 0; b < kBadBlocks; ++b) {
        // Every input gets noise first and the chosen pins are then overwritten, so inputs that
        // are not under test carry normal signal in the bad blocks too.
        session.FillInputs(kBlock, Signal::kNoise, rng, 0.25f);
        for (int32_t pin : pins) {
            float* block = session.instance().Block(pin);
            for (int32_t i = 0; i < kBlock; ++i) {
                block[i] = Sample(bad, rng);
            }
        }
        outcome.bad_during += session.Run(kBlock).nonfinite;
    }
    const int64_t start = session.position();
    // Whole blocks are run, so the stretch can overshoot: a recovery of 4410 samples takes 35
    // blocks of 128, which is 4480 samples.
    while (session.position() - start < recovery) {
        session.FillInputs(kBlock, Signal::kNoise, rng, 0.25f);
        const OutputStats stats = session.Run(kBlock);
        if (stats.nonfinite > 0) {
            outcome.bad_after += stats.nonfinite;
            // The position is read after Run, so this marks the end of the block with the bad
            // output, not the exact sample.
            outcome.last_bad_after = session.position() - start;
        }
    }
    return outcome;
}

// What gets the bad samples: each Audio input alone, then every input.
struct Target {
    std::vector<int32_t> pins;
    std::string name;
};

std::vector<Target> Targets(Session& probe) {
    std::vector<Target> targets;
    for (int32_t pin : probe.audio_inputs()) {
        targets.push_back(Target{{pin}, "\"" + probe.pin(pin).name + "\""});
    }
    targets.push_back(Target{probe.audio_inputs(), "every input"});
    return targets;
}

struct Tally {
    int64_t runs = 0, unrecovered = 0, subnormal_faults = 0;
};

// One run's aftermath, counted in `tally`; noted for the first round only,
// but for a subnormal fault, which every round notes.
void Judge(const std::string& what, Bad bad, const Aftermath& outcome, int round, int64_t recovery, Tally* tally,
           std::vector<std::string>* notes) {
    ++tally->runs;
    if (bad == Bad::kSubnormal) {
        if (outcome.bad_during + outcome.bad_after > 0) {
            ++tally->subnormal_faults;
            notes->push_back(what + ": " + std::to_string(outcome.bad_during + outcome.bad_after) +
                             " non-finite output samples for finite input (fault)");
        }
        return;
    }
    if (outcome.bad_after == 0) {
        if (round == 0) {
            notes->push_back(what + ": " + (outcome.bad_during > 0 ? "non-finite output while it played, " : "") +
                             "recovered at once");
        }
    } else if (outcome.last_bad_after < recovery - 8 * kBlock) {
        if (round == 0) {
            notes->push_back(what + ": recovered " + std::to_string(outcome.last_bad_after) +
                             " samples after normal input resumed");
        }
    } else {
        ++tally->unrecovered;
        if (round == 0) {
            notes->push_back(what + ": not recovered after " + std::to_string(recovery) + " samples of normal input");
        }
    }
}

CheckResult BadSamples(const CheckContext& context) {
    CheckResult result;
    const int64_t recovery = 4410 * Work(context);  // up to a second of normal input
    Tally tally;
    // Open for the whole check, as the instance the targets were read from.
    Session probe(context, MakeConfig(44100.0, kBlock));
    probe.Open();
    std::vector<Target> targets = Targets(probe);
    for (size_t t = 0; t < targets.size(); ++t) {
        for (Bad bad : kKinds) {
            for (int round = 0; round < context.repeat; ++round) {
                Session session(context, MakeConfig(44100.0, kBlock));
                const Aftermath outcome =
                    Play(&targets[t].pins, bad, recovery,
                         MixSeed(context.seed, 80000u + 1000u * round + 10u * t + static_cast<uint64_t>(bad)), session);
                Judge(targets[t].name + " " + Label(bad), bad, outcome, round, recovery, &tally, &result.notes);
            }
        }
    }
    if (tally.unrecovered > 0 && !context.promises.nan_kept.empty()) {
        result.notes.push_back("by design: " + context.promises.nan_kept);
    }
    if (tally.subnormal_faults > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(tally.subnormal_faults) + " runs gave non-finite output for subnormal input";
    } else {
        result.summary = std::to_string(tally.runs) + " runs; " + std::to_string(tally.unrecovered) +
                         " did not recover from NaN or infinity (reported only)";
    }
    return result;
}

// Initialising this constant is what calls RegisterCheck, so the check is added during static
// initialisation, without a call from elsewhere in the file.
const bool registered = RegisterCheck(
    {"bad-samples", "NaN, infinite and subnormal samples on each input, then normal input: recovery reported", 3, 60.0,
     BadSamples});

}  // namespace

}  // namespace validate
}  // namespace zqhost
