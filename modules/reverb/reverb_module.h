// The reverb: a stereo ReverbEngine behind eleven pins, with Normal, Freeze
// and Gated modes, a full-dry bypass, mono operation while R In is
// unconnected, and a sleep logic that stops the network once the tail has
// died away.
//
// The instance holds the whole network (about 100 KB) and is one allocation.
#ifndef ZQ_MODULES_REVERB_REVERB_MODULE_H
#define ZQ_MODULES_REVERB_REVERB_MODULE_H

#include <cstdint>

#include "reverb_engine.h"
#include "zq_module_base.h"

namespace zq {

class Module : public ZQModule_base {
public:
    Module(HostCallback host_callback, intptr_t host_data);
    ~Module() override;

    // [processing, from event_entry] Mono flag (R In), end of freeze and
    // clearing (L In disconnected), then the output status of both outputs
    // and the routine that goes with it; for every input pin.
    void OnPinStatusChanged(ZQPin* pin) override;
    void Open() override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;

    // ProcessRoutines. Every control is read at buffer_offset only.
    // Full processing with the bypass, the modes and the sleep logic.
    void ProcessReverb(int32_t buffer_offset, int32_t sampleFrames);
    // ProcessReverb while one block is counted off before sleeping.
    void ProcessReverbStatic(int32_t buffer_offset, int32_t sampleFrames);
    // Idles, writing nothing, until L In carries a sample above the bound.
    void WaitForInput(int32_t buffer_offset, int32_t sampleFrames);

    // Name, id, about text (formatted into the library's buffer) and flags
    // for getModuleProperties. [host thread; not from two threads at once]
    static void FillProperties(ModuleProperties* properties);

private:
    // The left input again while mono, R In otherwise.
    const float* RightSource() const { return m_mono != 0 ? m_in_left : m_in_right; }
    void SleepStep(int32_t buffer_offset, int32_t sampleFrames);
    void CountDown(int32_t samples);

    // Everything the control mapping and the mode step read, as bits: the
    // controls and Gate at the offset, Mode, the Gated fade state and step,
    // and the engine's freeze control, which Normal and Gated leave as they
    // find it. Nothing but those two steps writes the other engine
    // parameters they set.
    struct MappingInputs {
        uint32_t size;
        uint32_t width;
        uint32_t damp;
        uint32_t mix;
        uint32_t gate;
        int32_t mode;
        uint32_t gate_hold;
        uint32_t gate_ramp;
        uint32_t inv_block_size;
        uint32_t engine_mode;
    };
    MappingInputs ReadMappingInputs(int32_t buffer_offset) const;

    ReverbEngine m_engine;
    float* m_gate;
    float* m_in_left;
    float* m_in_right;
    float* m_out_left;
    float* m_out_right;
    float* m_size;
    float* m_width;
    float* m_damp;
    float* m_mix;
    float m_inv_block_size;   // step of the Gated release fade per call
    int16_t m_mode;           // Mode choice, written by the host
    int16_t m_sleep_mode;     // Use Sleep Mode? choice, written by the host
    float m_gate_hold;        // Gated: last Gate above 0; 0 once a release fade ends
    float m_gate_ramp;        // Gated: release fade position, 0 up to 1
    int32_t m_mono;           // non-zero while R In is unconnected
    int32_t m_countdown;      // samples left in the current wait
    int32_t m_half_rate;      // the tail wait, in samples
    int32_t m_frames_per_block;
    bool m_sleeping;          // faded out and cleared; false once the input changes
    bool m_cleared;           // delay lines cleared since the engine last ran
    bool m_signal_seen;       // the last stretch that ran the engine had a changing input
    // The mapping is a pure function of its inputs: a stretch that reads
    // what the last mapping left (m_mapped), where that mapping changed none
    // of them (m_mapping_settled), skips it, as running it again would set
    // every value it sets to what it already is.
    MappingInputs m_mapped;
    bool m_mapping_settled;
};

}  // namespace zq

#endif
