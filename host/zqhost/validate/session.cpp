/*
 * Wraps one module instance for the checks: it sorts the pins into lists, feeds the inputs, runs
 * blocks and measures the audio outputs. Open must come first, because the other methods work from
 * the lists it builds. For each block, FillInputs and any events come before Run, and
 * AppendOutputs after it with the same length. m_position counts the samples run so far;
 * FillInputs reads it as the block's start and Run moves it on.
 */
#include "session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zqhost {
namespace validate {

// The earlier bad sample wins, so blocks must be added in the order they ran. The counts add up
// and the peak is the larger of the two.
void OutputStats::Add(const OutputStats& other) {
    if (first_bad < 0 && other.first_bad >= 0) {
        first_bad = other.first_bad;
        first_bad_pin = other.first_bad_pin;
    }
    samples += other.samples;
    nonfinite += other.nonfinite;
    subnormal += other.subnormal;
    peak = std::max(peak, other.peak);
}

zq::host::HostConfig MakeConfig(double sample_rate, int32_t block_size) {
    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(sample_rate);
    config.block_size = block_size;
    config.max_block = 4096;
    config.record_requests = true;
    return config;
}

// Throws if the instance cannot be created, so a constructed Session has one to work with. It is
// not opened here.
Session::Session(const CheckContext& context, const zq::host::HostConfig& config) : m_context(context) {
    std::string error;
    m_instance = zq::host::Instance::Create(context.library, config, &error);
    if (m_instance == nullptr) {
        throw std::runtime_error(error);
    }
}

void Session::Open() {
    m_instance->Open();
    m_position = 0;
    // Described pins are the numbered ones; blocks beyond them belong to pins
    // the host holds in excess.
    m_described = 0;
    for (const zq::host::PinInfo& info : m_instance->library().info().pins) {
        if (zq::MakesProcessingPin(m_instance->library().revision(), info.flags)) {
            ++m_described;
        }
    }
    m_audio_inputs.clear();
    m_outputs.clear();
    m_enums.clear();
    m_inputs.clear();
    // Bounded by both counts, since the host may hold fewer pin blocks than the module describes
    // as well as more.
    for (int32_t i = 0; i < m_described && i < m_instance->pin_blocks(); ++i) {
        const zq::host::PinInfo* info = m_instance->Pin(i);
        if (info == nullptr) {
            continue;
        }
        // Only audio outputs are kept, as Run and AppendOutputs treat their blocks as float
        // samples. Outputs of another type end up in no list, whereas m_inputs takes inputs of any
        // type.
        if (info->direction == zq::kOut) {
            if (info->datatype == zq::kAudio) {
                m_outputs.push_back(i);
            }
            continue;
        }
        m_inputs.push_back(i);
        if (info->datatype == zq::kAudio) {
            m_audio_inputs.push_back(i);
        } else if (info->datatype == zq::kEnum) {
            m_enums.push_back(i);
        }
    }
}

const zq::host::PinInfo& Session::pin(int32_t number) const {
    // An unknown number yields this shared default PinInfo, so callers always get a valid
    // reference and need no null test.
    static const zq::host::PinInfo none;
    const zq::host::PinInfo* info = m_instance->Pin(number);
    return info != nullptr ? *info : none;
}

int32_t Session::PinNamed(const std::string& name) const {
    for (int32_t i = 0; i < m_described; ++i) {
        const zq::host::PinInfo* info = m_instance->Pin(i);
        if (info != nullptr && info->name == name) {
            return i;
        }
    }
    return -1;
}

float Session::Default(int32_t pin) const {
    const zq::host::PinInfo* info = m_instance->Pin(pin);
    return info != nullptr && info->has_default ? zq::host::AudioDefault(*info) : 0.0f;
}

std::vector<zq::host::EnumChoice> Session::Choices(int32_t pin) const {
    const zq::host::PinInfo* info = m_instance->Pin(pin);
    return info != nullptr ? zq::host::ParseEnumChoices(info->datatype_extra) : std::vector<zq::host::EnumChoice>();
}

void Session::FillInputs(int32_t n, Signal signal, Rng& rng, float amplitude) {
    for (int32_t pin : m_audio_inputs) {
        FillSignal(m_instance->Block(pin), n, signal, rng, m_position, amplitude, Default(pin));
    }
}

void Session::SendStatusAll(int32_t status) {
    for (int32_t pin : m_audio_inputs) {
        m_instance->PinUpdate(m_instance->clock(), pin, status);
    }
}

void Session::SetEnum(int32_t pin, int32_t value) { m_instance->PinUpdate(m_instance->clock(), pin, zq::kChangedOnce, value); }

OutputStats Session::Run(int32_t n, float fill) {
    // The blocks are filled beforehand so that samples the module leaves unwritten show up as
    // `fill`. With a NaN fill, each of them is counted as nonfinite.
    for (int32_t pin : m_outputs) {
        std::fill(m_instance->Block(pin), m_instance->Block(pin) + n, fill);
    }
    m_instance->RunBlock(n);
    OutputStats stats;
    for (int32_t pin : m_outputs) {
        const float* block = m_instance->Block(pin);
        for (int32_t i = 0; i < n; ++i) {
            const float x = block[i];
            if (!std::isfinite(x)) {
                // Goes pin by pin, so the position kept is the first bad sample of the first
                // output pin that has one. It is counted from Open, not from the start of the
                // block.
                if (stats.first_bad < 0) {
                    stats.first_bad = m_position + i;
                    stats.first_bad_pin = pin;
                }
                ++stats.nonfinite;
            } else {
                // The peak is taken over finite samples only, so one infinity does not hide the
                // level of the rest.
                stats.peak = std::max(stats.peak, std::fabs(x));
                if (IsSubnormal(x)) {
                    ++stats.subnormal;
                }
            }
        }
        // Counted per pin: two outputs and a block of 64 add 128.
        stats.samples += n;
    }
    // Moved on only after the scan, which uses the old value as the block's start.
    m_position += n;
    return stats;
}

// Samples are laid out pin after pin within a block, not interleaved. With two outputs and a first
// block of 64, index 70 is sample 6 of the second output.
void Session::AppendOutputs(int32_t n, std::vector<float>* out) {
    for (int32_t pin : m_outputs) {
        out->insert(out->end(), m_instance->Block(pin), m_instance->Block(pin) + n);
    }
}

// A listed size of 0 stands for random lengths from 1 to kLargestBlock, drawn anew at each call. A
// fixed size takes no draw from the generator.
int32_t PickBlock(int32_t listed, Rng& rng) { return listed > 0 ? listed : 1 + rng.Below(kLargestBlock); }

// For random lengths the largest is announced, so no block from PickBlock is longer than the
// module was told.
int32_t AnnouncedBlock(int32_t listed) { return listed > 0 ? listed : kLargestBlock; }

// Keeps the strictness between 1 and 10: 0 gives 1 and 25 gives 10.
int Work(const CheckContext& context) { return std::max(1, std::min(10, context.strictness)); }

std::string Rate(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g Hz", rate);
    return text;
}

}  // namespace validate
}  // namespace zqhost
