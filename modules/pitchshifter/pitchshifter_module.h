// Tarvo PitchShifter: writes its input into a ring at one entry per sample
// and reads the ring back, linearly interpolated, at 2^(10 * Pitch - 5)
// entries per sample. There is no crossfade: where one position passes the
// other the output jumps. Interface version 2, revision 2120.
//
// The instance holds the whole ring (100000 entries) and is one allocation.
#ifndef ZQ_MODULES_PITCHSHIFTER_PITCHSHIFTER_MODULE_H
#define ZQ_MODULES_PITCHSHIFTER_PITCHSHIFTER_MODULE_H

#include <cstdint>

#include "zq_module_base.h"

namespace zq {

class Module : public ZQModule_base {
public:
    static const int32_t kBufferCapacity = 100000;  // entries of m_buffer

    // Sets nothing of its own: Open gives every member its first value.
    Module(HostCallback host_callback, intptr_t host_data) : ZQModule_base(host_callback, host_data) {}
    ~Module() override {}

    // Name, id (the name again) and about text for getModuleProperties.
    static void FillProperties(ModuleProperties* properties);

    // The module does not react to its inputs' status.
    void OnPinStatusChanged(ZQPin*) override {}
    bool GetPinProperties(int32_t index, PinProperties* properties) override;
    // Clears the ring and both positions, creates the pins, selects
    // ShiftPitch, tells the output's status and asks for the host text.
    void Open() override;

    // The one ProcessRoutine. Reads Pitch at buffer_offset and the buffer
    // size once per stretch.
    void ShiftPitch(int32_t buffer_offset, int32_t sampleFrames);

private:
    float* m_input;
    float* m_pitch;
    float* m_output;
    int16_t m_buffer_size;
    int32_t m_length;
    float m_buffer[kBufferCapacity];
    float m_read_pos;
    float m_last_pitch;
    float m_rate;
    int32_t m_read_index;
    float m_fraction;
    int32_t m_write_pos;
};

}  // namespace zq

#endif
