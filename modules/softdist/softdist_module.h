// Soft Dist: bends Signal In through a hyperbolic tangent, scaled by Shape and
// Limit, all three read at audio rate. The output is computed again only at
// samples where an input differs from the last computed sample; with no input
// streaming the module passes the inputs' status on and, one block later,
// asks the host to let it sleep. Interface version 1.
#ifndef ZQ_MODULES_SOFTDIST_SOFTDIST_MODULE_H
#define ZQ_MODULES_SOFTDIST_SOFTDIST_MODULE_H

#include <cstdint>

#include "softdist_shaper.h"
#include "zq_module_base.h"

namespace zq {

class Module : public ZQModule_base {
public:
    explicit Module(HostCallback host_callback) : ZQModule_base(host_callback) {}

    void OnPinStatusChanged(ZQPin* pin) override;
    ~Module() override = default;
    void Open() override;
    bool GetModuleProperties(ModuleProperties* properties) override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;

    // ProcessRoutines. Both shape samples buffer_offset .. buffer_offset +
    // sampleFrames - 1; the static one then counts down towards sleep.
    void ShapeSignal(int32_t buffer_offset, int32_t sampleFrames);
    void ShapeSignalStatic(int32_t buffer_offset, int32_t sampleFrames);

private:
    // The host sets these to the pins' current blocks; the module never
    // writes them.
    float* m_input = nullptr;
    float* m_shape = nullptr;
    float* m_limit = nullptr;
    float* m_output = nullptr;
    // The cache: m_last_output is the shaped value of the other three.
    float m_last_input = 0.0f;
    float m_last_shape = 0.0f;
    float m_last_limit = 0.0f;
    float m_last_output = 0.0f;
    // Samples still to run in the static state before the sleep request;
    // at 0 or below every static stretch asks again.
    int32_t m_static_count = 0;
    // The shaping of a stretch, SSE2 or AVX2 as the processor allows: chosen
    // in Open.
    ShapeBlockFunction m_shape_block = ShapeBlockReference;
};

}  // namespace zq

#endif
