// ZQPin: the framework's object for one created pin, binding it to the module
// member (or its own storage) that holds its value.
#ifndef ZQ_FRAMEWORK_ZQ_PIN_H
#define ZQ_FRAMEWORK_ZQ_PIN_H

#include <cstdint>

#include "zq_config.h"
#include "zq_pins_events.h"

namespace zq {

class ZQModule_base;

class ZQPin {
public:
    ZQPin() = default;
    ZQPin(const ZQPin&) = delete;
    ZQPin& operator=(const ZQPin&) = delete;
    virtual ~ZQPin();

    // [framework] [in Open] Binds the pin. Version 2 gives a pin without a
    // variable storage of its own where its data type has a value (an audio
    // pin asks the host for its buffer).
    void Init(ZQModule_base* module, int32_t index, int32_t datatype, void* variable);

#if ZQ_V1
    // [framework] [processing, from the block loop] A PinUpdate: store status
    // and value, tell the module, then let a ChangedOnce fall back to Static.
    void SetValue(int32_t status, int32_t value);
#else
    // [framework] [processing, from event_entry] As SetValue; the host keeps
    // values itself.
    void OnStatusUpdate(int32_t status);
#endif

    // [helper] [in Open, processing] Tells the host this output pin's status as
    // of `sample_clock` (the module's SampleClock()).
    void SendStatus(uint32_t sample_clock, int32_t status);

    // Read by the module (m_index, m_status in OnPinStatusChanged); written
    // only by the framework.
    void* m_variable = nullptr;
    ZQModule_base* m_module = nullptr;
    int32_t m_index = 0;
    int32_t m_status = kStatic;
    int32_t m_datatype = 0;
#if ZQ_V2
    // The pin's own value when it has no module variable; pointer-sized, as an
    // audio pin's value is its block address.
    intptr_t m_storage = 0;
#endif
};

}  // namespace zq

#endif
