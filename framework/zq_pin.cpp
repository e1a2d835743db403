/*
 * Binds each pin to the memory holding its value and carries status changes between host and
 * module. Init must run first, since the other methods go through the module pointer it stores.
 * Incoming updates end in OnPinStatusChanged; outgoing ones leave m_status untouched.
 */
#include "zq_pin.h"

#include "zq_module_base.h"

namespace zq {

ZQPin::~ZQPin() = default;

void ZQPin::Init(ZQModule_base* module, int32_t index, int32_t datatype, void* variable) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_variable = variable;
    m_status = kStatic;
#if ZQ_V2
    m_storage = 0;
    if (variable != nullptr) {
        return;
    }
    switch (datatype) {
    case kEnum:
    case kBool:
    case kInt:
        // m_variable now points into this object, so the pin must not move in memory while bound.
        m_variable = &m_storage;
        break;
    case kAudio:
        m_storage = module->CallHost(kQueryPinBuffer, index);
        m_variable = &m_storage;
        break;
#if ZQ_REV2210
    case kDatatype8:
        m_variable = &m_storage;
        break;
#endif
    // Other data types without a variable keep m_variable null.
    default:
        break;
    }
#endif
}

#if ZQ_V1
void ZQPin::SetValue(int32_t status, int32_t value) {
    m_status = status;
    // Enum, Bool and Int need a variable; a module that described one without
    // it gets no store rather than a write through null.
    switch (m_datatype) {
    case kEnum:
        // Only the low 16 bits are kept: 0x12345 stores 0x2345.
        if (m_variable != nullptr) {
            *static_cast<int16_t*>(m_variable) = static_cast<int16_t>(value & 0xFFFF);
        }
        break;
    case kHostValue:
        m_module->CallHost(kPassPinValue, m_index, value);
        break;
    case kBool:
        if (m_variable != nullptr) {
            *static_cast<uint8_t*>(m_variable) = value != 0 ? 1 : 0;
        }
        break;
    case kInt:
        if (m_variable != nullptr) {
            *static_cast<int32_t*>(m_variable) = value;
        }
        break;
    default:
        break;
    }
    m_module->OnPinStatusChanged(this);
    // Any other status, such as kStreaming, stays in m_status until the next update.
    if (status == kChangedOnce) {
        m_status = kStatic;
    }
}
#else
void ZQPin::OnStatusUpdate(int32_t status) {
    m_status = status;
    m_module->OnPinStatusChanged(this);
    if (status == kChangedOnce) {
        m_status = kStatic;
    }
}
#endif

// Going through uintptr_t zero-extends the clock where pointers are wider: 0xFFFFFFFF stays
// 4294967295.
void ZQPin::SendStatus(uint32_t sample_clock, int32_t status) {
    // The clock travels in the pointer-sized argument.
    m_module->CallHost(kPinStatusChanged, m_index, status,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(sample_clock)));
}

}  // namespace zq
