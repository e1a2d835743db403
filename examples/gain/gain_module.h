// Gain: the smallest useful module, written to be read. Out is In times the
// Gain control, which glides to each new value over 10 ms instead of
// jumping; Bypass On copies In unchanged. It asks the host to let it sleep
// once the glide is over and either no input streams or In and Out have
// been silent for 100 ms (a host may keep a silent input Streaming for
// ever). Interface version 2, revision 2120.
#ifndef ZQ_EXAMPLES_GAIN_GAIN_MODULE_H
#define ZQ_EXAMPLES_GAIN_GAIN_MODULE_H

#include <cstdint>

#include "zq_module_base.h"
#include "zq_silence_watch.h"

namespace zq {

class Module : public ZQModule_base {
public:
    Module(HostCallback host_callback, intptr_t host_data) : ZQModule_base(host_callback, host_data) {}

    // Name, id and about text for getModuleProperties.
    static void FillProperties(ModuleProperties* properties);

    bool GetPinProperties(int32_t index, PinProperties* properties) override;
    // Resets the glide, creates the pins, selects ApplyGain.
    void Open() override;
    // Tells Out's status and picks the routine: ApplyGain while In or Gain
    // streams, ApplyGainThenSleep otherwise; the silence is counted afresh.
    void OnPinStatusChanged(ZQPin* pin) override;

    // ProcessRoutines. Gain and Bypass are read once per stretch, at
    // buffer_offset. ApplyGain asks for sleep once In and Out have been
    // silent for 100 ms and the glide is over.
    void ApplyGain(int32_t buffer_offset, int32_t sampleFrames);
    // ApplyGain, then a sleep request once the glide has ended.
    void ApplyGainThenSleep(int32_t buffer_offset, int32_t sampleFrames);

private:
    // Starts a glide when the Gain control has a new finite value.
    void FollowControl(float control);
    // The gain over one stretch, glide first.
    void Amplify(int32_t buffer_offset, int32_t sampleFrames);

    // Set by the host: the pins' current blocks and the Bypass choice.
    float* m_in = nullptr;
    float* m_control = nullptr;
    float* m_out = nullptr;
    int16_t m_bypass = 0;

    float m_gain = 1.0f;         // the gain in force at the next sample
    float m_target = 1.0f;       // where the glide ends
    float m_step = 0.0f;         // gain change per sample during a glide
    int32_t m_glide_left = 0;    // samples left in the glide
    int32_t m_glide_length = 1;  // samples per glide, from the sample rate at Open
    SilenceWatch m_silence;      // of In and Out, while something streams
};

}  // namespace zq

#endif
