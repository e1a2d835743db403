// What both interface versions share.
#include "zq_module_base.h"

#include <cstring>

#include "zq_check.h"
#include "zq_entries.h"
#include "zq_module_entry.h"

namespace zq {

namespace {

void ZQ_CALL EmptyRoutine(void*, int32_t, int32_t) {}

const float kDefaultSampleRate = 44100.0f;
const int32_t kDefaultBlockSize = 1024;

}  // namespace

void ZQModule_base::OnPinStatusChanged(ZQPin*) {}
void ZQModule_base::Close() {}
void ZQModule_base::SetSampleRate(float sample_rate) { m_sample_rate = sample_rate; }
void ZQModule_base::SetBlockSize(int32_t block_size) { m_block_size = block_size; }
float ZQModule_base::SampleRate() { return m_sample_rate; }
int32_t ZQModule_base::BlockSize() { return m_block_size; }
bool ZQModule_base::GetPinProperties(int32_t, PinProperties*) { return false; }
void ZQModule_base::OnMessageEvent(uint32_t, int32_t, int16_t) {}

void ZQModule_base::ReleasePins() {
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;
}

intptr_t ZQModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_host_callback == nullptr) {
        return 0;
    }
    return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

#if ZQ_V1
ZQModule_base::ZQModule_base(HostCallback host_callback)
    : m_host_callback(host_callback),
      m_sample_rate(kDefaultSampleRate),
      m_block_size(kDefaultBlockSize),
      m_pins(nullptr),
      m_sample_clock(0),
      m_process_routine{&EmptyRoutine, {0, 0, 0}},
      m_events(nullptr),
      m_pin_count(0) {
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = kModuleMagic;
    m_record.dispatcher = &DispatcherEntryV1;
    m_record.instance = static_cast<void*>(this);
    m_record.constant_1 = 1;
    m_record.process = &ProcessEntryV1;
}
#else
ZQModule_base::ZQModule_base(HostCallback host_callback, intptr_t host_data)
    : m_host_callback(host_callback),
      m_sample_rate(kDefaultSampleRate),
      m_block_size(kDefaultBlockSize),
      m_pins(nullptr),
      m_process_routine{&EmptyRoutine, {0, 0, 0}},
      m_pin_count(0) {
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = kModuleMagic;
    m_record.constant_1 = 1;
    m_record.host_data = host_data;
    m_record.instance = static_cast<void*>(this);
    m_record.dispatcher = &DispatcherEntryV2;
    m_record.process = m_process_routine.entry;
    m_record.event_entry = &EventEntryV2;
}
#endif

ZQPin* ZQModule_base::GetPin(int32_t index) {
#if ZQ_V1
    if (m_pins == nullptr) {
        ReportFailedCheck("m_pins != 0");
        return nullptr;
    }
#endif
    if (m_pins == nullptr || index < 0 || index >= m_pin_count) {
        return nullptr;
    }
    return &m_pins[index];
}

ZQPin* ZQModule_base::EventPin(intptr_t target) {
    if (target < INT32_MIN || target > INT32_MAX) {
        return nullptr;
    }
    return GetPin(static_cast<int32_t>(target));
}

}  // namespace zq
