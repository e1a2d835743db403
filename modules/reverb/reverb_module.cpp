#include "reverb_module.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zq_module_entry.h"
#include "zq_pin_table.h"

namespace zq {

namespace {

const char kName[] = "KX-Reverb";
const char kId[] = "Velmoran ZQ Reverb ";
const char kVersion[] = "v1.3.5";
const char kAboutFormat[] = "KX-Reverb module %s\n";
const char kCredits[] =
    "Written by Maren Holtby and Jonas Ekwall, 2002-2005\n"
    "All rights reserved.\n"
    "\n"
    "www.example.org/kx-reverb\n"
    "www.example.net/velmoran";
const int32_t kModuleFlags = 0x240;

// One per library, shared by all instances and outliving them; every
// properties call formats it anew.
const size_t kAboutSize = 512;
char g_about[kAboutSize];

enum PinNumber : int32_t {
    kLeftInPin = 0,
    kRightInPin = 1,
    kLeftOutPin = 2,
    kRightOutPin = 3,
    kGatePin = 4,
    kSizePin = 5,
    kWidthPin = 6,
    kDampPin = 7,
    kMixPin = 8,
    kModePin = 9,
    kSleepModePin = 10,
    kPinCount = 11,
};

// Indexed by PinNumber. Audio defaults are on the scale of ten units per
// sample unit; Mix's range text and the 0x200 flag are the host's.
const PinRow kPins[kPinCount] = {
    {"L In (mono)", kIn, kAudio, "0", nullptr, kHostRangeFlag},
    {"R In", kIn, kAudio, "0", nullptr, kHostRangeFlag},
    {"L Out", kOut, kAudio, nullptr, nullptr, 0},
    {"R Out", kOut, kAudio, nullptr, nullptr, 0},
    {"Gate", kIn, kAudio, "0", nullptr, kHostRangeFlag},
    {"Size", kIn, kAudio, "5", nullptr, kHostRangeFlag},
    {"Width", kIn, kAudio, "5", nullptr, kHostRangeFlag},
    {"Damp", kIn, kAudio, "5", nullptr, kHostRangeFlag},
    {"Mix", kIn, kAudio, "0", "5,-5,5,-5", kHostRangeFlag},
    {"Mode", kIn, kEnum, "0", "Normal,Freeze,Gated", 0},
    {"Use Sleep Mode?", kSetting, kEnum, "1", "No,Yes", 0},
};

enum Mode : int16_t { kNormal = 0, kFreeze = 1, kGated = 2 };
const int16_t kSleepModeYes = 1;

// Control ranges, in sample values.
const float kSizeLow = 0.01f;
const float kSizeHigh = 0.98f;
const float kWidthLow = 0.01f;
const float kWidthHigh = 0.98f;
const float kDampLow = 0.01f;
const float kDampHigh = 1.0f;
const float kMixLow = -0.5f;   // at or below: bypass
const float kMixHigh = 0.5f;
const float kMixCentre = 0.5f;  // wet = h + centre, dry = centre - h

const float kRunning = 0.0f;  // engine mode values
const float kFrozen = 0.5f;

// Inputs that move by no more than this across a stretch count as static;
// also the left level that wakes WaitForInput.
const float kChangeBound = 1e-8f;

// Stands in for a sample rate that is not a number: the framework's default.
const int32_t kFallbackRate = 44100;

// Branch-free clamp, in float, in this order of operations: x between lo and
// hi, lo below, hi above; not-a-number stays not-a-number.
inline float Clamp(float x, float lo, float hi) {
    return (std::fabs(x - lo) - std::fabs(x - hi) + lo + hi) / 2.0f;
}

// The sample rate truncated toward zero. Rates beyond the int32 range
// saturate, and a rate that is not a number gives the default rate, so the
// conversion is always defined.
int32_t TruncatedRate(float rate) {
    const float kTwoTo31 = 2147483648.0f;
    if (std::isnan(rate)) {
        return kFallbackRate;
    }
    if (rate >= kTwoTo31) {
        return INT32_MAX;
    }
    if (rate < -kTwoTo31) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(rate);
}

}  // namespace

Module::Module(HostCallback host_callback, intptr_t host_data)
    : ZQModule_base(host_callback, host_data),
      m_engine(),
      m_gate(nullptr),
      m_in_left(nullptr),
      m_in_right(nullptr),
      m_out_left(nullptr),
      m_out_right(nullptr),
      m_size(nullptr),
      m_width(nullptr),
      m_damp(nullptr),
      m_mix(nullptr),
      m_inv_block_size(0.0f),
      m_mode(kNormal),
      m_sleep_mode(kSleepModeYes),
      m_gate_hold(0.0f),
      m_gate_ramp(0.0f),
      m_mono(0),
      m_countdown(0),
      m_half_rate(0),
      m_frames_per_block(0),
      m_sleeping(true),
      m_cleared(true),
      m_signal_seen(false),
      m_mapped(),
      m_mapping_settled(false) {}

Module::~Module() = default;

void Module::FillProperties(ModuleProperties* properties) {
    std::snprintf(g_about, kAboutSize, kAboutFormat, kVersion);
    const size_t used = std::strlen(g_about);
    std::snprintf(g_about + used, kAboutSize - used, "%s", kCredits);
    properties->name = kName;
    properties->id = kId;
    properties->about = g_about;
    properties->flags = kModuleFlags;
}

bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
    void* const variables[kPinCount] = {&m_in_left, &m_in_right, &m_out_left, &m_out_right,
                                        &m_gate,    &m_size,     &m_width,    &m_damp,
                                        &m_mix,     &m_mode,     &m_sleep_mode};
    return DescribePin(kPins, variables, index, properties);
}

void Module::Open() {
    ZQModule_base::Open();
    SetProcessRoutine(Routine<&Module::ProcessReverb>());
    m_frames_per_block = BlockSize();
    m_inv_block_size = 1.0f / static_cast<float>(m_frames_per_block);
    m_half_rate = TruncatedRate(SampleRate()) / 2;
}

void Module::OnPinStatusChanged(ZQPin* pin) {
    if (pin->m_index == kRightInPin) {
        m_mono = CallHost(kIsInputConnected, kRightInPin) != 0 ? 0 : 1;
    }
    if (pin->m_index == kLeftInPin && CallHost(kIsInputConnected, kLeftInPin) == 0) {
        // Ends any freeze first, so that the clearing takes effect.
        m_engine.setMode(kRunning);
        m_engine.clearDelays();
        m_cleared = true;
    }

    int32_t status = (m_sleeping || m_cleared) ? kChangedOnce : kStreaming;
    for (int32_t input = kLeftInPin; input <= kRightInPin; ++input) {
        const ZQPin* in = GetPin(input);
        if (in != nullptr && in->m_status > kChangedOnce) {
            status = kStreaming;
        }
    }
    // A host that holds fewer pins has no such output to tell about.
    for (int32_t output = kLeftOutPin; output <= kRightOutPin; ++output) {
        if (ZQPin* out = GetPin(output)) {
            out->SendStatus(SampleClock(), status);
        }
    }

    if (status == kChangedOnce) {
        m_countdown = BlockSize();
        SetProcessRoutine(Routine<&Module::ProcessReverbStatic>());
    } else {
        SetProcessRoutine(Routine<&Module::ProcessReverb>());
    }
}

void Module::ProcessReverb(int32_t buffer_offset, int32_t sampleFrames) {
    const float* const in_left = m_in_left + buffer_offset;
    const float* const in_right = RightSource() + buffer_offset;
    float* const out_left = m_out_left + buffer_offset;
    float* const out_right = m_out_right + buffer_offset;

    // Full dry: no mapping, no mode, no change test, the routine stays.
    const float mix = m_mix[buffer_offset];
    if (mix <= kMixLow) {
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out_left[i] = in_left[i];
            out_right[i] = in_right[i];
        }
        if (!m_cleared) {
            m_engine.clearDelays();
            m_cleared = true;
        }
        return;
    }

    const MappingInputs reading = ReadMappingInputs(buffer_offset);
    if (!m_mapping_settled || std::memcmp(&reading, &m_mapped, sizeof reading) != 0) {
        m_engine.setRoomSize(Clamp(m_size[buffer_offset], kSizeLow, kSizeHigh));
        m_engine.setWidth(Clamp(m_width[buffer_offset], kWidthLow, kWidthHigh));
        m_engine.setDamp(Clamp(m_damp[buffer_offset], kDampLow, kDampHigh));
        const float h = Clamp(mix, kMixLow, kMixHigh);
        m_engine.setWet(h + kMixCentre);
        m_engine.setDry(kMixCentre - h);

        const float gate = m_gate[buffer_offset];
        if (m_mode == kFreeze) {
            m_engine.setMode(gate > 0.0f ? kFrozen : kRunning);
        } else if (m_mode == kGated) {
            if (gate > 0.0f) {
                m_gate_hold = gate;
            } else if (m_gate_hold > 0.0f) {
                // The release fade: one step per call.
                m_engine.setWet((h + kMixCentre) * (1.0f - m_gate_ramp));
                if (m_gate_ramp < 1.0f) {
                    m_gate_ramp += m_inv_block_size;
                } else {
                    m_gate_hold = 0.0f;
                }
            } else {
                m_gate_ramp = 0.0f;
                m_engine.setWet(0.0f);
            }
        }
        m_mapped = ReadMappingInputs(buffer_offset);
        m_mapping_settled = std::memcmp(&reading, &m_mapped, sizeof reading) == 0;
    }

    m_engine.run(in_left, in_right, out_left, out_right, sampleFrames);
    m_cleared = false;

    const int32_t last = sampleFrames > 0 ? sampleFrames - 1 : 0;
    const float change = (in_left[0] - in_left[last]) + (in_right[0] - in_right[last]);
    if (change > kChangeBound || change < -kChangeBound) {
        m_signal_seen = true;
        m_sleeping = false;
        SetProcessRoutine(Routine<&Module::ProcessReverb>());
        return;
    }

    // Static input: the first such stretch starts the tail wait, later ones
    // count it down; then the first silent stretch goes to sleep.
    if (m_signal_seen) {
        m_countdown = m_half_rate;
        m_signal_seen = false;
        return;
    }
    if (!m_sleeping) {
        CountDown(sampleFrames);
    }
    if (m_countdown > 0 || !m_engine.isSilent() || m_sleeping) {
        return;
    }
    SleepStep(buffer_offset, sampleFrames);
}

Module::MappingInputs Module::ReadMappingInputs(int32_t buffer_offset) const {
    auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    MappingInputs in;
    in.size = bits(m_size[buffer_offset]);
    in.width = bits(m_width[buffer_offset]);
    in.damp = bits(m_damp[buffer_offset]);
    in.mix = bits(m_mix[buffer_offset]);
    in.gate = bits(m_gate[buffer_offset]);
    in.mode = m_mode;
    in.gate_hold = bits(m_gate_hold);
    in.gate_ramp = bits(m_gate_ramp);
    in.inv_block_size = bits(m_inv_block_size);
    in.engine_mode = bits(m_engine.mode);
    return in;
}

// The count runs below zero for as long as the host keeps calling (a host
// that ignores the sleep request, a constant input that keeps the tail from
// falling silent) or starts from a nonsense block size: it stops at the int32
// range instead of overflowing, so it never wraps back to a long wait.
void Module::CountDown(int32_t samples) {
    const int64_t next = static_cast<int64_t>(m_countdown) - samples;
    m_countdown = next < INT32_MIN ? INT32_MIN : next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
}

void Module::SleepStep(int32_t buffer_offset, int32_t sampleFrames) {
    m_sleeping = true;
    // A linear ramp down to exactly 0 at the stretch's last sample.
    float* const out_left = m_out_left + buffer_offset;
    float* const out_right = m_out_right + buffer_offset;
    const float f = 1.0f / static_cast<float>(sampleFrames);
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const float gain = static_cast<float>(sampleFrames - 1 - i) * f;
        out_left[i] *= gain;
        out_right[i] *= gain;
    }
    if (!m_cleared) {
        m_engine.clearDelays();
        m_cleared = true;
    }
    m_countdown = m_frames_per_block;
    SetProcessRoutine(Routine<&Module::ProcessReverbStatic>());
}

void Module::ProcessReverbStatic(int32_t buffer_offset, int32_t sampleFrames) {
    ProcessReverb(buffer_offset, sampleFrames);
    CountDown(sampleFrames);
    if (m_countdown > 0) {
        return;
    }
    if (!m_cleared && !m_sleeping) {
        return;
    }
    if (m_sleep_mode == kSleepModeYes) {
        // Repeated by every further call while the host keeps calling.
        CallHost(kRequestSleep);
    } else {
        SetProcessRoutine(Routine<&Module::WaitForInput>());
    }
}

void Module::WaitForInput(int32_t buffer_offset, int32_t sampleFrames) {
    const float* const in_left = m_in_left + buffer_offset;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        if (in_left[i] > kChangeBound) {
            SetProcessRoutine(Routine<&Module::ProcessReverb>());
            ProcessReverb(buffer_offset, sampleFrames);
            return;
        }
    }
}

}  // namespace zq

ZQ_MODULE(Module, 0x08C3F6FFu);
