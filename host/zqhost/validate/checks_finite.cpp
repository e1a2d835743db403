// Finite output for finite inputs of any magnitude a patch can carry: every
// input and control at random magnitudes up to 1000, Enum pins at random
// choices, random statuses, rates and block sizes.
#include <algorithm>
#include <cmath>
#include <string>

#include "check.h"
#include "finite_output_rule.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

// Feeds large but finite input to modules at random rates and block sizes and fails when output
// turns non-finite. FiniteOutput opens one session per seed, and for each block it calls FillLarge
// on the audio inputs, sometimes adds status events and Enum changes, then runs the block and
// inspects its stats. A session ends at its first bad block, while the input blocks are still
// there for Range to describe in the note.
const float kLargestInput = zq::host::kLargestFiniteInput;
const size_t kMaxNotes = 8;

// One block of an Audio input: a constant, noise or a sine-like sweep, each
// at a random magnitude up to the largest input.
void FillLarge(float* block, int32_t n, Rng& rng) {
    // One magnitude serves the whole block in the first three shapes; the default case ignores it
    // and draws a new one per sample, so neighbouring samples can differ hugely.
    const float magnitude = rng.Magnitude(kLargestInput);
    switch (rng.Below(4)) {
    case 0:
        std::fill(block, block + n, magnitude);
        break;
    case 1:
        for (int32_t i = 0; i < n; ++i) {
            block[i] = magnitude * rng.Bipolar();
        }
        break;
    case 2:
        for (int32_t i = 0; i < n; ++i) {
            // The phase starts at 0 in each block and a full period takes about 628 samples. A
            // block of 64 sees only the rise from 0 to sin(0.63), about 0.59 of the magnitude, and
            // then jumps at the next block.
            block[i] = magnitude * static_cast<float>(std::sin(0.01 * i));
        }
        break;
    default:
        for (int32_t i = 0; i < n; ++i) {
            block[i] = rng.Magnitude(kLargestInput);
        }
        break;
    }
}

std::string Range(const float* block, int32_t n) {
    // Needs n of at least 1, because both iterators are dereferenced. std::to_string prints six
    // decimals, so very small values show as 0.000000.
    const auto mm = std::minmax_element(block, block + n);
    return "[" + std::to_string(*mm.first) + ", " + std::to_string(*mm.second) + "]";
}

CheckResult FiniteOutput(const CheckContext& context) {
    CheckResult result;
    int64_t bad_sessions = 0;
    int64_t sessions = 0;
    int64_t samples = 0;
    const int per_round = 6 * Work(context);
    for (int round = 0; round < context.repeat; ++round) {
        for (int k = 0; k < per_round; ++k) {
            Rng rng(MixSeed(context.seed, 40000u + 1000u * round + k));
            const double rate = context.rates[static_cast<size_t>(rng.Below(static_cast<int32_t>(context.rates.size())))];
            // The same entry goes to AnnouncedBlock for the session setup and to PickBlock for
            // each block length, which keeps the two consistent.
            const int32_t listed = context.blocks[static_cast<size_t>(rng.Below(static_cast<int32_t>(context.blocks.size())))];
            Session session(context, MakeConfig(rate, AnnouncedBlock(listed)));
            session.Open();
            ++sessions;
            bool reported = false;
            // Stopping at the first bad block makes a session count at most once in bad_sessions,
            // and avoids repeated notes when a module stays stuck on NaN.
            for (int b = 0; b < 24 && !reported; ++b) {
                const int32_t n = PickBlock(listed, rng);
                for (int32_t pin : session.audio_inputs()) {
                    FillLarge(session.instance().Block(pin), n, rng);
                    if (rng.Chance(0.2)) {
                        // The status is drawn without regard to the data just written, so a pin
                        // may carry changing samples under any of the statuses 0 to 2.
                        session.instance().PinUpdate(session.instance().clock() + rng.Below(n), pin,
                                                     rng.Below(3));
                    }
                }
                for (int32_t pin : session.enums()) {
                    const std::vector<zq::host::EnumChoice> choices = session.Choices(pin);
                    // The empty test comes first, since there would be nothing to draw from or
                    // index. Only listed choices are used here; EnumChoices covers values outside
                    // the list.
                    if (!choices.empty() && rng.Chance(0.3)) {
                        session.SetEnum(pin, choices[static_cast<size_t>(rng.Below(static_cast<int32_t>(choices.size())))].value);
                    }
                }
                const OutputStats stats = session.Run(n);
                samples += stats.samples;
                if (stats.nonfinite > 0) {
                    ++bad_sessions;
                    reported = true;
                    if (result.notes.size() < kMaxNotes) {
                        std::string note = Rate(rate) + ", block " + std::to_string(n) + " (block " +
                                           std::to_string(b) + " of the run): " + std::to_string(stats.nonfinite) +
                                           " non-finite samples, the first on \"" +
                                           session.pin(stats.first_bad_pin).name + "\"; inputs";
                        // The ranges are read after Run from the blocks just played, so this must
                        // stay ahead of any refill of the inputs.
                        for (int32_t pin : session.audio_inputs()) {
                            note += " " + session.pin(pin).name + " " + Range(session.instance().Block(pin), n);
                        }
                        result.notes.push_back(note);
                    }
                }
            }
        }
    }
    if (bad_sessions > 0) {
        result.outcome = Outcome::kFailed;
        result.summary = std::to_string(bad_sessions) + " of " + std::to_string(sessions) +
                         " runs gave non-finite output for finite inputs";
    } else {
        // The 1000 here and in the description below is plain text and does not follow
        // kLargestInput, so a change to that constant needs both edited.
        result.summary = std::to_string(sessions) + " runs, " + std::to_string(samples) +
                         " output samples, all finite for inputs up to 1000";
    }
    return result;
}

const bool registered = RegisterCheck(
    {"finite-output", "finite inputs and controls up to magnitude 1000 at random rates and blocks give finite output",
     1, 60.0, FiniteOutput});

}  // namespace

}  // namespace validate
}  // namespace zqhost
