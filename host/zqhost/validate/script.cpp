/*
 * Drives one module instance through a run whose choices come from a single seeded generator. The
 * constructor draws the rate and block size and opens the session; each Step then fills the
 * inputs, queues events, runs one block and collects the output. Since each draw moves the
 * generator on, adding, removing or reordering draws changes what a given seed produces. RunScript
 * steps to the end, and FirstDifference compares two such outputs.
 */
#include "script.h"

#include <cstring>
#include <thread>

namespace zqhost {
namespace validate {

// The promises are held by reference, so what they refer to must outlive the run. The context's
// rates and blocks must not be empty, as one of each is picked by index.
ScriptedRun::ScriptedRun(const CheckContext& context, uint64_t seed, const ScriptOptions& options)
    : m_promises(context.promises), m_options(options), m_rng(seed) {
    m_rate = context.rates[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(context.rates.size())))];
    m_listed = context.blocks[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(context.blocks.size())))];
    zq::host::HostConfig config = MakeConfig(m_rate, AnnouncedBlock(m_listed));
    config.honour_sleep = options.honour_sleep;
    config.null_callback = options.null_callback;
    config.pin_count = options.pin_count;
    m_session.reset(new Session(context, config));
    m_session->Open();
    m_session->SendStatusAll(zq::kStreaming);
}

bool ScriptedRun::Step() {
    if (m_block >= m_options.blocks) {
        return false;
    }
    Session& session = *m_session;
    zq::host::Instance& instance = session.instance();
    const int32_t n = PickBlock(m_listed, m_rng);
    // The second draw is made only if the first fails, so its 0.2 applies to the remaining 0.85:
    // about 0.17 of blocks are impulses and 0.68 noise.
    const Signal signal = m_rng.Chance(0.15) ? Signal::kSilence : (m_rng.Chance(0.2) ? Signal::kImpulse : Signal::kNoise);
    session.FillInputs(n, signal, m_rng, 0.5f);
    // A few events a block: statuses on Audio inputs, choices on Enum pins.
    const int events = m_rng.Below(3);
    for (int e = 0; e < events; ++e) {
        const std::vector<int32_t>& inputs = session.inputs();
        if (inputs.empty()) {
            break;
        }
        const int32_t pin = inputs[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(inputs.size())))];
        // The event is stamped somewhere inside the coming block, counted from the instance's
        // clock, so it has to be queued before Run.
        const uint32_t at = instance.clock() + static_cast<uint32_t>(m_rng.Below(n));
        if (m_options.pin_limit >= 0 && pin >= m_options.pin_limit) {
            continue;
        }
        if (session.pin(pin).datatype == zq::kEnum) {
            const std::vector<zq::host::EnumChoice> choices = session.Choices(pin);
            if (choices.empty()) {
                continue;
            }
            const zq::host::EnumChoice& choice =
                choices[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(choices.size())))];
            // Tested after the choice was drawn, so skipping it uses up as many draws as sending
            // it, and the option does not shift the rest of the sequence.
            if (m_options.avoid_thread_shared && SharesThreadState(m_promises, session.pin(pin).name, choice.label)) {
                continue;
            }
            instance.PinUpdate(at, pin, zq::kChangedOnce, choice.value);
        } else {
            instance.PinUpdate(at, pin, m_rng.Below(3));
        }
    }
    // Needs both limits: with extra_pins_from 4 and pin_limit 6 the pin is 4 or 5, while the
    // default pin_limit of -1 turns this off.
    if (m_options.extra_pins_from >= 0 && m_options.pin_limit > m_options.extra_pins_from && m_rng.Chance(0.3)) {
        const int32_t pin = m_options.extra_pins_from + m_rng.Below(m_options.pin_limit - m_options.extra_pins_from);
        instance.PinUpdate(instance.clock() + static_cast<uint32_t>(m_rng.Below(n)), pin, m_rng.Below(3), m_rng.Below(8));
    }
    m_stats.Add(session.Run(n));
    session.AppendOutputs(n, &m_output);
    ++m_block;
    // m_block has already been counted up, so a setting of 4 adds an empty run after blocks 4, 8
    // and 12. It goes to the instance directly and leaves the session's position and the
    // statistics alone.
    if (m_options.zero_length_every > 0 && m_block % m_options.zero_length_every == 0) {
        instance.RunBlock(0);
    }
    return true;
}

std::string ScriptedRun::Describe() const {
    return Rate(m_rate) + ", block " + (m_listed > 0 ? std::to_string(m_listed) : "random");
}

std::vector<float> RunScript(const CheckContext& context, uint64_t seed, const ScriptOptions& options) {
    ScriptedRun run(context, seed, options);
    while (run.Step()) {
    }
    return run.output();
}

std::vector<float> RunScriptOnFreshThread(const CheckContext& context, uint64_t seed, const ScriptOptions& options) {
    std::vector<float> output;
    std::string error;
    std::thread thread([&] {
        // An exception that left the thread's function would end the process, so its text is
        // carried out and thrown again on the calling thread after the join.
        try {
            output = RunScript(context, seed, options);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    thread.join();
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
    return output;
}

// Compares bits, not values: 0.0 and -0.0 differ, while two NaNs with the same bits are equal. If
// one run is a prefix of the other, the shorter length is the answer, so 3 against 5 equal samples
// gives 3.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return static_cast<int64_t>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

}  // namespace validate
}  // namespace zqhost
