#include "call_scenario.h"

#include <algorithm>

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
    scenario->m_max_block = std::max(largest, random ? 4096 : 1);

    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(options.sample_rate);
    config.block_size = scenario->m_max_block;
    config.max_block = scenario->m_max_block;
    config.record_requests = false;  // the list would allocate during the module's calls
    config.guard_samples = options.guard_samples;
    config.honour_sleep = true;
    scenario->m_instance = zq::host::Instance::Create(context.library, config, error);
    if (scenario->m_instance == nullptr) {
        return nullptr;
    }
    return scenario;
}

void CallScenario::Open() {
    m_instance->Open();
    m_audio_inputs.clear();
    m_outputs.clear();
    m_enums.clear();
    m_choices.clear();
    m_defaults.clear();
    int32_t numbered = 0;
    for (const zq::host::PinInfo& info : m_instance->library().info().pins) {
        if (zq::MakesProcessingPin(m_instance->library().revision(), info.flags)) {
            ++numbered;
        }
    }
    for (int32_t pin = 0; pin < numbered && pin < m_instance->pin_blocks(); ++pin) {
        const zq::host::PinInfo* info = m_instance->Pin(pin);
        if (info == nullptr) {
            continue;
        }
        if (info->datatype == zq::kAudio) {
            if (info->direction == zq::kOut) {
                m_outputs.push_back(pin);
            } else {
                m_audio_inputs.push_back(pin);
                m_defaults.push_back(info->has_default ? zq::host::AudioDefault(*info) : 0.0f);
            }
        } else if (info->datatype == zq::kEnum && info->direction != zq::kOut) {
            std::vector<zq::host::EnumChoice> choices = zq::host::ParseEnumChoices(info->datatype_extra);
            if (!choices.empty()) {
                m_enums.push_back(pin);
                m_choices.push_back(choices);
            }
        }
    }
}

void CallScenario::WarmUp() {
    zq::host::Instance& instance = *m_instance;
    const int32_t n = m_max_block;
    auto run = [&](int32_t samples, bool high) {
        for (int32_t done = 0; done < samples; done += n) {
            for (size_t i = 0; i < m_audio_inputs.size(); ++i) {
                float* block = instance.Block(m_audio_inputs[i]);
                if (high) {
                    std::fill(block, block + n, m_defaults[i] + 1.0f);
                } else {
                    FillSignal(block, n, Signal::kNoise, m_rng, 0, 1.0f, m_defaults[i]);
                }
            }
            instance.Wake();
            instance.RunBlock(n);
        }
    };
    for (int32_t pin : m_audio_inputs) {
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
    for (int32_t status : {zq::kStatic, zq::kChangedOnce, zq::kStreaming}) {
        for (int32_t pin : m_audio_inputs) {
            instance.PinUpdate(instance.clock(), pin, status);
        }
        run(n, false);
    }
}

int32_t CallScenario::NextSize() {
    int32_t size = 0;
    if (!m_options.blocks.empty()) {
        size = m_options.blocks[m_next_size % m_options.blocks.size()];
        ++m_next_size;
    }
    if (size <= 0) {
        size = 1 + m_rng.Below(m_max_block);
    }
    return std::min(size, m_max_block);
}

void CallScenario::ScheduleEvent(uint32_t time) {
    zq::host::Instance& instance = *m_instance;
    if (!m_enums.empty() && (m_audio_inputs.empty() || m_rng.Chance(0.5))) {
        const size_t e = static_cast<size_t>(m_rng.Below(static_cast<int32_t>(m_enums.size())));
        const std::vector<zq::host::EnumChoice>& choices = m_choices[e];
        const zq::host::EnumChoice& choice = choices[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(choices.size())))];
        instance.PinUpdate(time, m_enums[e], zq::kChangedOnce, choice.value);
    } else if (!m_audio_inputs.empty()) {
        const int32_t pin = m_audio_inputs[static_cast<size_t>(m_rng.Below(static_cast<int32_t>(m_audio_inputs.size())))];
        const int32_t pick = m_rng.Below(5);
        const int32_t status = pick == 0 ? zq::kChangedOnce : pick <= 2 ? zq::kStatic : zq::kStreaming;
        instance.PinUpdate(time, pin, status);
    } else {
        return;
    }
    ++m_events_sent;
}

StepReport CallScenario::Step() {
    zq::host::Instance& instance = *m_instance;
    StepReport report;
    report.step = m_step++;
    report.n = NextSize();
    if (m_options.vary_offsets) {
        const int32_t room = m_max_block - report.n;
        const int32_t pick = m_rng.Below(3);
        report.offset = pick == 0 ? 0 : pick == 1 ? room : m_rng.Below(room + 1);
    }
    if (m_rng.Chance(0.4)) {
        const int32_t count = 1 + m_rng.Below(3);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t at = m_rng.Chance(0.3) ? 0u : static_cast<uint32_t>(m_rng.Below(report.n));
            ScheduleEvent(instance.clock() + at);
        }
        report.events = count;
    }
    for (size_t i = 0; i < m_audio_inputs.size(); ++i) {
        const int32_t pick = m_rng.Below(20);
        const Signal signal = pick < 12 ? Signal::kNoise : pick < 17 ? Signal::kSilence : Signal::kImpulse;
        FillSignal(instance.Block(m_audio_inputs[i]) + report.offset, report.n, signal, m_rng, m_samples_run,
                   m_rng.Magnitude(1.0f), m_defaults[i]);
    }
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
            rounds.push_back({rates[i], MixSeed(context.seed, salt * 1000003u + static_cast<uint64_t>(r) * 1009u + i)});
        }
    }
    return rounds;
}

int32_t StepsFor(const CheckContext& context) { return 20 + 16 * std::max(context.strictness, 1); }

}  // namespace validate
}  // namespace zqhost
