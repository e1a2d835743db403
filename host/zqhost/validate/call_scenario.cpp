/*
 * Drives one module instance through a seeded run, first a warm-up over its Enum choices and input
 * statuses, then blocks with drawn sizes, events and signals. Create must succeed and Open must
 * run before the warm-up or any step, since Open fills the Enum lists the later draws index into.
 * Each step prepares events and input samples first and enters the block last. All draws share one
 * generator, so adding, dropping or reordering a draw changes what a given seed replays.
 */
#include "call_scenario.h"

#include <algorithm>
#include <stdexcept>

namespace zqhost {
namespace validate {

namespace {

const int32_t kWarmUpSamples = 8192;  // a Slow Rand cycle at Speed 1.0 is about 4000 samples

}  // namespace

std::unique_ptr<CallScenario> CallScenario::Create(const CheckContext& context, const ScenarioOptions& options,
                                                   std::string* error) {
    std::unique_ptr<CallScenario> scenario(new CallScenario());
    scenario->m_options = options;
    scenario->m_rng = Rng(options.seed);
    int32_t largest = 0;
    bool random = options.blocks.empty();
    for (int32_t size : options.blocks) {
        largest = std::max(largest, size);
        random = random || size <= 0;
    }
    // Random sizes are drawn up to this limit, so a list that asks for them gets at least 4096.
    // Blocks {64, 512} give 512, {64, 0} give 4096 and {8192, 0} give 8192.
    scenario->m_max_block = std::max(largest, random ? 4096 : 1);

    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(options.sample_rate);
    config.block_size = scenario->m_max_block;
    config.max_block = scenario->m_max_block;
    config.record_requests = false;  // the list would allocate during the module's calls
    config.guard_samples = options.guard_samples;
    config.honour_sleep = true;
    try {
        scenario->m_session.reset(new Session(context, config));
    } catch (const std::runtime_error& e) {
        *error = e.what();
        return nullptr;
    }
    return scenario;
}

void CallScenario::Open() {
    m_session->Open();
    // Cleared so that opening again does not append duplicates. The two lists share an index, and
    // Enum inputs without choices stay out because ScheduleEvent draws an index below the choice
    // count.
    m_enums.clear();
    m_choices.clear();
    for (int32_t pin : m_session->enums()) {
        std::vector<zq::host::EnumChoice> choices = m_session->Choices(pin);
        if (!choices.empty()) {
            m_enums.push_back(pin);
            m_choices.push_back(choices);
        }
    }
}

void CallScenario::WarmUp() {
    zq::host::Instance& instance = this->instance();
    const int32_t n = m_max_block;
    // Runs whole blocks only, so the length rounds up: 8192 samples with n = 3000 become three
    // blocks. Waking before each one keeps a sleeping instance from skipping it.
    auto run = [&](int32_t samples, bool high) {
        for (int32_t done = 0; done < samples; done += n) {
            for (int32_t pin : audio_inputs()) {
                float* block = instance.Block(pin);
                if (high) {
                    std::fill(block, block + n, m_session->Default(pin) + 1.0f);
                } else {
                    FillSignal(block, n, Signal::kNoise, m_rng, 0, 1.0f, m_session->Default(pin));
                }
            }
            instance.Wake();
            instance.RunBlock(n);
        }
    };
    for (int32_t pin : audio_inputs()) {
        instance.PinUpdate(instance.clock(), pin, zq::kStreaming);
    }
    run(n, false);
    for (size_t e = 0; e < m_enums.size(); ++e) {
        for (const zq::host::EnumChoice& choice : m_choices[e]) {
            instance.PinUpdate(instance.clock(), m_enums[e], zq::kChangedOnce, choice.value);
            run(kWarmUpSamples, true);
            run(n, false);
        }
    }
    // Streaming comes last, so the first step starts with the audio inputs in that status.
    for (int32_t status : {zq::kStatic, zq::kChangedOnce, zq::kStreaming}) {
        for (int32_t pin : audio_inputs()) {
            instance.PinUpdate(instance.clock(), pin, status);
        }
        run(n, false);
    }
}

int32_t CallScenario::NextSize() {
    int32_t size = 0;
    if (!m_options.blocks.empty()) {
        // The list wraps around: {64, 0, 256} yields 64, a random size, 256, then 64 again.
        size = m_options.blocks[m_next_size % m_options.blocks.size()];
        ++m_next_size;
    }
    if (size <= 0) {
        size = 1 + m_rng.Below(m_max_block);
    }
    return std::min(size, m_max_block);
}

void CallScenario::ScheduleEvent(uint32_t time) {
    zq::host::Instance& instance = this->instance();
    const std::vector<int32_t>& inputs = audio_inputs();
    // The coin is tossed only when both kinds of input exist; with one kind the event goes there
    // without a draw.
    if (!m_enums.empty() && (inputs.empty() || m_rng.Chance(0.5))) {
        const size_t e = static_cast<size_t>(m_rng.Below(static_cast<int32_t>(m_enums.size())));
        const std::vector<zq::host::EnumChoice>& choices = m_choices[e];
        const zq::host::EnumChoice& choice = choices[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(choices.size())))];
        instance.PinUpdate(time, m_enums[e], zq::kChangedOnce, choice.value);
    } else if (!inputs.empty()) {
        const int32_t pin = inputs[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(inputs.size())))];
        const int32_t pick = m_rng.Below(5);
        // Out of five picks, 0 gives changed-once, 1 and 2 static, 3 and 4 streaming.
        const int32_t status = pick == 0 ? zq::kChangedOnce : pick <= 2 ? zq::kStatic : zq::kStreaming;
        instance.PinUpdate(time, pin, status);
    } else {
        return;
    }
    ++m_events_sent;
}

StepReport CallScenario::Step() {
    zq::host::Instance& instance = this->instance();
    StepReport report;
    report.step = m_step++;
    report.n = NextSize();
    if (m_options.vary_offsets) {
        // Keeps offset plus size within the buffer. With a limit of 4096 and a block of 1000, room
        // is 3096: the offset is 0, 3096 (ending exactly at the limit) or a draw between them.
        const int32_t room = m_max_block - report.n;
        const int32_t pick = m_rng.Below(3);
        report.offset = pick == 0 ? 0 : pick == 1 ? room : m_rng.Below(room + 1);
    }
    if (m_rng.Chance(0.4)) {
        const int32_t count = 1 + m_rng.Below(3);
        for (int32_t i = 0; i < count; ++i) {
            // About a third of the events are forced onto the first sample; the times are not
            // sorted.
            const uint32_t at = m_rng.Chance(0.3) ? 0u : static_cast<uint32_t>(m_rng.Below(report.n));
            ScheduleEvent(instance.clock() + at);
        }
        report.events = count;
    }
    for (int32_t pin : audio_inputs()) {
        const int32_t pick = m_rng.Below(20);
        const Signal signal = pick < 12 ? Signal::kNoise : pick < 17 ? Signal::kSilence : Signal::kImpulse;
        FillSignal(instance.Block(pin) + report.offset, report.n, signal, m_rng, m_samples_run, m_rng.Magnitude(1.0f),
                   m_session->Default(pin));
    }
    // Waking only half the time leaves some blocks to be skipped asleep.
    if (instance.asleep() && m_rng.Chance(0.5)) {
        instance.Wake();
    }
    report.ran = instance.RunBlockAt(report.offset, report.n);
    if (!report.ran) {
        ++m_blocks_skipped;
    }
    m_samples_run += report.n;
    return report;
}

std::vector<ScenarioRound> Rounds(const CheckContext& context, uint64_t salt) {
    std::vector<ScenarioRound> rounds;
    const std::vector<double> rates = context.rates.empty() ? std::vector<double>{44100.0} : context.rates;
    for (int r = 0; r < std::max(context.repeat, 1); ++r) {
        for (size_t i = 0; i < rates.size(); ++i) {
            // The salt gives checks with the same base seed different runs. Salt 1, repeat 2, rate
            // index 1 mixes in 1000003 + 2018 + 1 = 1002022.
            rounds.push_back({rates[i], MixSeed(context.seed, salt * 1000003u + static_cast<uint64_t>(r) * 1009u + i)});
        }
    }
    return rounds;
}

// Strictness 5 gives 100 blocks; anything below 1 counts as 1 and gives 36.
int32_t StepsFor(const CheckContext& context) { return 20 + 16 * std::max(context.strictness, 1); }

}  // namespace validate
}  // namespace zqhost
