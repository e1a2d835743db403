// The LFO: a low-frequency oscillator for control signals with eight shapes.
//
// It counts in samples: the phase advances by a fixed fraction of the Speed
// value per sample, so no sample rate enters the computation. Every shape
// moves between about -0.5 and +0.5 in sample units.
#ifndef ZQ_MODULES_LFO_LFO_MODULE_H
#define ZQ_MODULES_LFO_LFO_MODULE_H

#include <cstdint>

#include "zq_module_base.h"

namespace zq {

class Module : public ZQModule_base {
public:
    // Sets nothing of its own but the LV2 copy's generator: Open gives the
    // oscillator its state.
    Module(HostCallback host_callback, intptr_t host_data);
    ~Module() override;

    // The module does not react to its inputs' status.
    void OnPinStatusChanged(ZQPin* pin) override;
    void Open() override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;

    // The one ProcessRoutine. Reads Speed at buffer_offset only, and the shape
    // once, then runs that shape's loop over the stretch.
    void GenerateWaves(int32_t buffer_offset, int32_t sampleFrames);

    // Name, id and about text for getModuleProperties; flags stay unwritten.
    static void FillProperties(ModuleProperties* properties);

private:
    void GenerateTriangle(float* output, int32_t sampleFrames);
    void GenerateSaw(float* output, int32_t sampleFrames);
    void GenerateRamp(float* output, int32_t sampleFrames);
    // The Saw step, then the level high above `threshold`, low at or below it.
    inline void GeneratePulse(float* output, int32_t sampleFrames, float threshold);
    void GenerateFastRandom(float* output, int32_t sampleFrames);
    void GenerateSlowRandom(float* output, int32_t sampleFrames);
    // The random shapes' next level: this thread's generator, or in the LV2
    // bundle's copy the instance's own (lfo_random.h).
    inline float DrawLevel();

    float* m_speed;         // Speed pin's current block, set by the host
    float* m_output;        // Output pin's current block, set by the host
    int16_t m_wave;         // Wave pin's list value, set by the host between stretches
    float m_phase;          // shared by shapes 1 to 7
    float m_increment;      // phase step per sample, set at the start of every stretch
    float m_level;          // held level of the pulse and random shapes
    float m_tri_value;      // the triangle's value; only shape 0 touches it
    float m_tri_direction;  // 1.0 rising, 0.0 falling; rising is tested as >= 1.0
#if defined(ZQ_LFO_RANDOM_PER_INSTANCE)
    uint32_t m_random_state;  // from creation on, never reseeded
#endif
};

}  // namespace zq

#endif
