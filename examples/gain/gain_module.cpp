#include "gain_module.h"

#include <cmath>

#include "zq_module_entry.h"
#include "zq_pin_table.h"

namespace zq {

namespace {

enum PinNumber : int32_t { kInPin = 0, kGainPin = 1, kBypassPin = 2, kOutPin = 3, kPinCount = 4 };

// Indexed by PinNumber. Gain's default "10" is 1.0 (ten units per sample
// unit); Bypass lists its choices, so the host can offer them by name.
const PinRow kPins[kPinCount] = {
    {"In", kIn, kAudio, "0"},
    {"Gain", kIn, kAudio, "10"},
    {"Bypass", kIn, kEnum, "0", "Off,On"},
    {"Out", kOut, kAudio, nullptr},
};

const int16_t kBypassOn = 1;
const float kGlideSeconds = 0.01f;
// A glide never takes fewer samples than this, whatever the rate (one that is
// not a number included), nor more than kLongestGlide.
const int32_t kShortestGlide = 1;
const int32_t kLongestGlide = 1 << 20;
// How long In and Out stay silent before it asks for sleep while something
// streams: long enough that a pause between two notes is no reason.
const float kSilenceSeconds = 0.1f;

// `seconds` at `rate` in samples, within [kShortestGlide, kLongestGlide]
// (a rate that is not a number included).
int32_t SamplesOf(float seconds, float rate) {
    const float samples = rate * seconds;
    return samples >= static_cast<float>(kShortestGlide) && samples <= static_cast<float>(kLongestGlide)
               ? static_cast<int32_t>(samples)
               : kShortestGlide;
}

}  // namespace

void Module::FillProperties(ModuleProperties* properties) {
    properties->name = "Gain";
    properties->id = "ZQ example gain";
    properties->about =
        "Gain\n"
        "The example module of the ZQ framework:\n"
        "a gain that glides over 10 ms, with a bypass.";
}

bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
    void* const variables[kPinCount] = {&m_in, &m_control, &m_bypass, &m_out};
    return DescribePin(kPins, variables, index, properties);
}

void Module::Open() {
    m_gain = 1.0f;
    m_target = 1.0f;
    m_step = 0.0f;
    m_glide_left = 0;
    m_glide_length = SamplesOf(kGlideSeconds, SampleRate());
    m_silence.Reset(SamplesOf(kSilenceSeconds, SampleRate()));
    ZQModule_base::Open();
    SetProcessRoutine(Routine<&Module::ApplyGain>());
}

void Module::OnPinStatusChanged(ZQPin*) {
    // A host that holds fewer pins than described may lack some of them.
    const ZQPin* in = GetPin(kInPin);
    const ZQPin* control = GetPin(kGainPin);
    const bool streaming = (in != nullptr && in->m_status >= kStreaming) ||
                           (control != nullptr && control->m_status >= kStreaming);
    // Whatever changed, Out changes with it: once, or all the time.
    if (ZQPin* out = GetPin(kOutPin)) {
        out->SendStatus(SampleClock(), streaming ? kStreaming : kChangedOnce);
    }
    m_silence.Restart();
    if (streaming) {
        SetProcessRoutine(Routine<&Module::ApplyGain>());
    } else {
        SetProcessRoutine(Routine<&Module::ApplyGainThenSleep>());
    }
}

void Module::FollowControl(float control) {
    // A control that is not finite would stay in the glide for good.
    if (!std::isfinite(control) || control == m_target) {
        return;
    }
    m_target = control;
    m_step = (m_target - m_gain) / static_cast<float>(m_glide_length);
    m_glide_left = m_glide_length;
}

void Module::ApplyGain(int32_t buffer_offset, int32_t sampleFrames) {
    Amplify(buffer_offset, sampleFrames);
    // A host may keep a silent input Streaming for ever (zqhost render, LV2
    // hosts): the samples themselves say when nothing will change.
    if (m_silence.Hear(sampleFrames, {m_in + buffer_offset, m_out + buffer_offset}) && m_glide_left == 0) {
        CallHost(kRequestSleep);
    }
}

void Module::Amplify(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) {
        return;
    }
    FollowControl(m_control[buffer_offset]);
    const float* in = m_in + buffer_offset;
    float* out = m_out + buffer_offset;
    int32_t i = 0;
    // The glide first, one step per sample; it ends exactly on the target.
    float gain = m_gain;
    for (; i < sampleFrames && m_glide_left > 0; ++i) {
        gain = --m_glide_left > 0 ? gain + m_step : m_target;
        out[i] = m_bypass == kBypassOn ? in[i] : in[i] * gain;
    }
    m_gain = gain;
    // Then a plain loop per variant for the rest of the stretch.
    if (m_bypass == kBypassOn) {
        for (; i < sampleFrames; ++i) {
            out[i] = in[i];
        }
    } else {
        for (; i < sampleFrames; ++i) {
            out[i] = in[i] * gain;
        }
    }
}

void Module::ApplyGainThenSleep(int32_t buffer_offset, int32_t sampleFrames) {
    Amplify(buffer_offset, sampleFrames);
    // Nothing streams and the glide is over: the output stays as it is now.
    // Asked again on every call while the host keeps calling.
    if (m_glide_left == 0) {
        CallHost(kRequestSleep);
    }
}

}  // namespace zq

ZQ_MODULE(Module, 0x6A1E0001u);
