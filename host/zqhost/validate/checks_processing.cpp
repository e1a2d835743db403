// Processing at every sample rate and block size, on noise, silence and
// impulses: nothing crashes and every output sample is finite.
#include <cmath>
#include <string>

#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

// Each check walks a grid of rates, block sizes and signals, calls Play once per combination and
// passes the collected Tally to Conclude. Play opens a new session every time, so no run inherits
// another's state. Signals travel as indices into this array, which also select the slot in the
// Tally. Only non-finite samples fail a check; subnormal ones are just reported.
const Signal kSignals[] = {Signal::kNoise, Signal::kSilence, Signal::kImpulse};
const size_t kMaxNotes = 12;

struct Tally {
    // Slots follow the order of kSignals. The size and the loop bounds are a literal 3, so a new
    // signal means changing them all, and the stride in RatesByBlocks too.
    OutputStats per_signal[3];
    int64_t bad_runs = 0;
    std::vector<std::string> notes;
};

// Plays `signal` on every Audio input (around its default) for at least
// `samples` samples and at least `min_blocks` blocks.
void Play(const CheckContext& context, double rate, int32_t listed, size_t signal_index, int64_t samples,
          int min_blocks, uint64_t seed, Tally* tally) {
    const Signal signal = kSignals[signal_index];
    Session session(context, MakeConfig(rate, AnnouncedBlock(listed)));
    session.Open();
    // Silence is announced as static and the others as streaming, so that the pin status matches
    // what FillInputs writes.
    session.SendStatusAll(signal == Signal::kSilence ? zq::kChangedOnce : zq::kStreaming);
    Rng rng(seed);
    // Kept for this run alone, so the failure count and first bad sample noted below are not mixed
    // with those of earlier runs.
    OutputStats stats;
    int blocks = 0;
    // Both minimums must be met. At 8000 Hz with Work at 1, SampleRates asks for 400 samples and 4
    // blocks: blocks of 1 run 400 times, blocks of 1024 run 4 times.
    while (session.position() < samples || blocks < min_blocks) {
        const int32_t n = PickBlock(listed, rng);
        session.FillInputs(n, signal, rng, 1.0f);
        stats.Add(session.Run(n));
        ++blocks;
    }
    tally->per_signal[signal_index].Add(stats);
    if (stats.nonfinite > 0) {
        ++tally->bad_runs;
        if (tally->notes.size() < kMaxNotes) {
            tally->notes.push_back(Rate(rate) + ", block " + (listed > 0 ? std::to_string(listed) : "random") + ", " +
                                   SignalLabel(signal) + ": " + std::to_string(stats.nonfinite) +
                                   " non-finite output samples, the first at sample " +
                                   std::to_string(stats.first_bad) + " of pin " +
                                   std::to_string(stats.first_bad_pin) + " (\"" +
                                   session.pin(stats.first_bad_pin).name + "\")");
        }
    }
}

CheckResult Conclude(const Tally& tally, int64_t runs) {
    CheckResult result;
    result.notes = tally.notes;
    for (size_t s = 0; s < 3; ++s) {
        const OutputStats& stats = tally.per_signal[s];
        // A signal that was never played gets no note, as with silence in RatesByBlocks.
        if (stats.samples == 0) {
            continue;
        }
        result.notes.push_back(std::string(SignalLabel(kSignals[s])) + ": " + std::to_string(stats.samples) +
                               " output samples, " + std::to_string(stats.subnormal) + " subnormal (reported only)");
    }
    if (tally.bad_runs > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(tally.bad_runs) + " of " + std::to_string(runs) + " runs gave non-finite output";
    } else {
        result.summary = std::to_string(runs) + " runs, every output sample finite";
    }
    return result;
}

CheckResult SampleRates(const CheckContext& context) {
    // The 0 stands for a random size, picked anew for every block.
    const int32_t blocks[] = {1, 64, 1024, 0};
    Tally tally;
    int64_t runs = 0;
    for (int round = 0; round < context.repeat; ++round) {
        for (size_t r = 0; r < context.rates.size(); ++r) {
            const double rate = context.rates[r];
            const int64_t samples = static_cast<int64_t>(rate * 0.05 * Work(context));
            for (int32_t listed : blocks) {
                for (size_t s = 0; s < 3; ++s) {
                    // Rate, signal and block size all enter the seed index: the second rate with
                    // impulses at block 64 in round 0 gives 1000 + 20 + 64 = 1084.
                    Play(context, rate, listed, s, samples, 4,
                         MixSeed(context.seed, 1000000u * round + 1000u * r + 10u * s + static_cast<uint64_t>(listed)),
                         &tally);
                    ++runs;
                }
            }
        }
    }
    return Conclude(tally, runs);
}

CheckResult BlockSizes(const CheckContext& context) {
    Tally tally;
    int64_t runs = 0;
    for (int round = 0; round < context.repeat; ++round) {
        for (size_t b = 0; b < context.blocks.size(); ++b) {
            for (size_t s = 0; s < 3; ++s) {
                // 2205 samples are 0.05 s at 44100 Hz, the same stretch per unit of Work as in
                // SampleRates.
                Play(context, 44100.0, context.blocks[b], s, 2205 * Work(context), 8,
                     MixSeed(context.seed, 2000000u + 1000000u * round + 10u * b + s), &tally);
                ++runs;
            }
        }
    }
    return Conclude(tally, runs);
}

CheckResult RatesByBlocks(const CheckContext& context) {
    Tally tally;
    int64_t runs = 0;
    for (int round = 0; round < context.repeat; ++round) {
        for (size_t r = 0; r < context.rates.size(); ++r) {
            for (size_t b = 0; b < context.blocks.size(); ++b) {
                // The stride of 2 visits indices 0 and 2 and depends on silence staying in the
                // middle of kSignals.
                for (size_t s = 0; s < 3; s += 2) {  // noise and impulses
                    // The length is fixed and does not grow with Work, which bounds the cost of
                    // the full grid; a block of 4096 still runs twice because of the minimum.
                    Play(context, context.rates[r], context.blocks[b], s, 4096, 2,
                         MixSeed(context.seed, 3000000u + 1000000u * round + 10000u * r + 10u * b + s), &tally);
                    ++runs;
                }
            }
        }
    }
    return Conclude(tally, runs);
}

const bool registered_rates = RegisterCheck(
    {"sample-rates", "every sample rate (8000 to 192000, fractional too) at blocks 1, 64, 1024 and random; finite output",
     1, 60.0, SampleRates});
const bool registered_blocks = RegisterCheck(
    {"block-sizes", "every block size (1 to 4096, powers of two, primes, random per block) at 44100 Hz; finite output",
     1, 60.0, BlockSizes});
const bool registered_cross = RegisterCheck(
    {"rates-by-blocks", "every sample rate with every block size, on noise and impulses; finite output", 8, 60.0,
     RatesByBlocks});

}  // namespace

}  // namespace validate
}  // namespace zqhost
