// What the interface variants share: construction, the host requests, the
// dispatcher and the handling of events. Where the variants differ inside
// these, the difference stands marked in place; the version 1 block loop and
// event queue, and the version 2 pin creation and routine publishing, have
// files of their own.
#include "zq_module_base.h"

#include <cstring>

#include "zq_check.h"
#include "zq_entries.h"
#include "zq_module_entry.h"

namespace zq {

namespace {

// Stands in until the module selects a routine, so the stored entry can be called from
// construction on and a stretch run before then writes nothing.
void ZQ_CALL EmptyRoutine(void*, int32_t, int32_t) {}

const float kDefaultSampleRate = 44100.0f;
const int32_t kDefaultBlockSize = 1024;

#if ZQ_REV2210
// One per library; each GetProcessRoutineInfo refills it.
ProcessRoutineInfo g_process_routine_info;
#endif

}  // namespace

void ZQModule_base::OnPinStatusChanged(ZQPin*) {}
void ZQModule_base::Close() {}
void ZQModule_base::SetSampleRate(float sample_rate) { m_sample_rate = sample_rate; }
void ZQModule_base::SetBlockSize(int32_t block_size) { m_block_size = block_size; }
float ZQModule_base::SampleRate() { return m_sample_rate; }
int32_t ZQModule_base::BlockSize() { return m_block_size; }
bool ZQModule_base::GetPinProperties(int32_t, PinProperties*) { return false; }
void ZQModule_base::OnMessageEvent(uint32_t, int32_t, int16_t) {}

// Clears pointer and count together, so GetPin finds no pin afterwards and a second call only
// deletes a null pointer, which does nothing.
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
      m_spare_events(nullptr),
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
      m_pin_count(0),
      m_open_step(OpenStep::kIdle) {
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

// Turns a command into calls of the virtual operations or the framework's own part. Commands
// without a result answer 0, the same as unknown opcodes; boolean answers become 1 or 0.
intptr_t ZQModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (static_cast<uint32_t>(opcode)) {
    case kOpen:
#if ZQ_V1
        Open();
#else
        OpenChecked();
#endif
        return 0;
    case kClose:
        Close();
#if ZQ_V1
        return 0;  // the dispatcher entry destroys the instance and answers 1
#else
        // m_record lies inside the instance and goes with it, so no member may be touched after
        // this. The virtual destructor lets the module's own destructor run first.
        delete this;
        return 1;
#endif
    case kSetSampleRate:
        SetSampleRate(opt);
        return 0;
    case kSetBlockSize:
        SetBlockSize(value);
        return 0;
    case kGetPinProperties:
        return GetPinProperties(index, static_cast<PinProperties*>(ptr)) ? 1 : 0;
    case kResume:
        Resume();
#if ZQ_REV2210
        if (index > 0) {
            OnResumeValue(index);
        }
#endif
        return 0;
#if ZQ_V1
    case kReservedQueryA:
        return OnReservedQueryA(ptr) ? 1 : 0;
    case kReservedQueryB:
        return OnReservedQueryB(ptr) ? 1 : 0;
    case kAddEvent:
        AddEvent(static_cast<ZqEvent*>(ptr));
        return 0;
    case kGetModuleProperties:
        return GetModuleProperties(static_cast<ModuleProperties*>(ptr)) ? 1 : 0;
    case kIsEventQueueEmpty:
        return IsEventQueueEmpty() ? 1 : 0;
#else
    case kHostMessage:
        // OnHostMessage takes value before index, the reverse of Dispatch's order; both are
        // int32_t, so swapping them would still compile.
        OnHostMessage(value, index, ptr);
        return 0;
#endif
#if ZQ_REV2210
    case kGetProcessRoutineInfo:
        g_process_routine_info.constant_1 = 1;
        g_process_routine_info.routine_size = static_cast<int32_t>(sizeof(StoredRoutine));
        // Points at the instance's member, not at a copy, so the address is good only while this
        // instance lives.
        g_process_routine_info.routine = &m_process_routine;
        g_process_routine_info.reserved_3 = 0;
        return reinterpret_cast<intptr_t>(&g_process_routine_info);
#endif
    default:
        return 0;
    }
}

void ZQModule_base::HandleEvent(ZqEvent* e) {
#if ZQ_V1
    // The block loop guarantees it; a broken queue is reported, not trusted.
    if (e->time_stamp != SampleClock()) {
        ReportFailedCheck("e->time_stamp == SampleClock()");
    }
#endif
    switch (e->event_type) {
    case kPinUpdate:
        if (ZQPin* pin = EventPin(e->target)) {
#if ZQ_V1
            pin->SetValue(e->data1, e->data2);
#else
            pin->OnStatusUpdate(e->data1);  // the host keeps the values itself
#endif
        }
        break;
    case kMessage:
        // Keeps the low 16 bits as a signed number: 0x1FFFF becomes 0xFFFF, which reads as -1.
        OnMessageEvent(e->time_stamp, e->data1, static_cast<int16_t>(e->data2 & 0xFFFF));
        break;
#if ZQ_V1
    case kDeferredCall: {
        DeferredCallRecord* call = reinterpret_cast<DeferredCallRecord*>(e->target);
        if (call != nullptr) {
            call->function(call->argument);
            delete call;
            // The record is freed only after its function has run; clearing target keeps this
            // event from calling or freeing it a second time.
            e->target = 0;
        }
        break;
    }
#else
    case kDeferredMemberCall:
        if (e->target != 0) {
            reinterpret_cast<MemberCallEntry>(e->target)(static_cast<void*>(this));
        }
        break;
#endif
    default:
        break;
    }
}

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
    // Tested at full width before narrowing: on a 64-bit target 4294967296 (2^32) would otherwise
    // be cut to 0 and reach pin 0. Where intptr_t has 32 bits the test is never true, and GetPin's
    // range check does the work.
    if (target < INT32_MIN || target > INT32_MAX) {
        return nullptr;
    }
    return GetPin(static_cast<int32_t>(target));
}

}  // namespace zq
