// Interface version 2: the host cuts the blocks, runs record word 6 per
// event-free stretch and hands over each event through event_entry.
#include <cstdint>
#include <cstring>
#include <new>

#include "zq_entries.h"
#include "zq_module_base.h"

namespace zq {

namespace {

#if ZQ_REV2210
// One per library; each GetProcessRoutineInfo refills it.
ProcessRoutineInfo g_process_routine_info;
#endif

// Revision 2210: a description for the user-interface side only gets no pin.
inline bool CreatesPin(const PinProperties& properties) {
#if ZQ_REV2210
    return !((properties.flags & kUiSide) != 0 && (properties.flags & kProcessingSide) == 0);
#else
    (void)properties;
    return true;
#endif
}

}  // namespace

intptr_t ZQ_CALL DispatcherEntryV2(ModuleRecordV2* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt) {
    return static_cast<ZQModule_base*>(record->instance)->Dispatch(opcode, index, value, ptr, opt);
}

void ZQ_CALL EventEntryV2(void* instance, ZqEvent* event) {
    static_cast<ZQModule_base*>(instance)->HandleEvent(event);
}

ZQModule_base::~ZQModule_base() { ReleasePins(); }

void ZQModule_base::Reserved(int32_t, int32_t) {}
bool ZQModule_base::ReservedQueryA(void*) { return false; }
bool ZQModule_base::ReservedQueryB(void*) { return false; }
void ZQModule_base::Resume() {}
#if ZQ_REV2210
void ZQModule_base::OnResumeValue(int32_t) {}
#endif
void ZQModule_base::OnHostMessage(int32_t, int32_t, void*) {}

intptr_t ZQModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (static_cast<uint32_t>(opcode)) {
    case kOpen:
        Open();
        return 0;
    case kClose:
        Close();
        delete this;
        return 1;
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
    case kHostMessage:
        OnHostMessage(value, index, ptr);
        return 0;
#if ZQ_REV2210
    case kGetProcessRoutineInfo:
        g_process_routine_info.constant_1 = 1;
        g_process_routine_info.routine_size = static_cast<int32_t>(sizeof(StoredRoutine));
        g_process_routine_info.routine = &m_process_routine;
        g_process_routine_info.reserved_3 = 0;
        return reinterpret_cast<intptr_t>(&g_process_routine_info);
#endif
    default:
        return 0;
    }
}

void ZQModule_base::Open() {
    ReleasePins();
    const int32_t count = static_cast<int32_t>(CallHost(kQueryPinCount));
    if (count > 0) {
        m_pins = new (std::nothrow) ZQPin[static_cast<size_t>(count)];
    }
    const int32_t held = m_pins != nullptr ? count : 0;

    // Pin numbers are positions among the created pins, not description indexes.
    PinProperties properties;
    int32_t d = 0;  // description index
    int32_t k = 0;  // pins created
    std::memset(&properties, 0, sizeof properties);
    if (GetPinProperties(0, &properties)) {
        for (;;) {
            if (k >= held) {
                break;
            }
            if (CreatesPin(properties)) {
                m_pins[k].Init(this, k, properties.datatype, properties.variable);
                ++k;
            }
            ++d;
            std::memset(&properties, 0, sizeof properties);
            if (!GetPinProperties(d, &properties)) {
                break;
            }
        }
    }
    m_pin_count = k;

    // With no description at all this asks for index -1, which no module has.
    std::memset(&properties, 0, sizeof properties);
    GetPinProperties(d - 1, &properties);
    if ((properties.flags & kAutoDuplicate) != 0 && CreatesPin(properties) && k < held) {
        // Extra pins repeat the last description with numbers and storage of their own.
        for (int32_t extra = k; extra < held; ++extra) {
            m_pins[extra].Init(this, extra, properties.datatype, nullptr);
        }
        m_pin_count = held;
    }
}

uint32_t ZQModule_base::SampleClock() { return static_cast<uint32_t>(CallHost(kReadSampleClock)); }

void ZQModule_base::SetProcessRoutine(const StoredRoutine& routine) {
    if (routine.entry == m_process_routine.entry && routine.extra[0] == m_process_routine.extra[0] &&
        routine.extra[1] == m_process_routine.extra[1] &&
        routine.extra[2] == m_process_routine.extra[2]) {
        return;
    }
    m_process_routine = routine;
    m_record.process = routine.entry;
    CallHost(kProcessRoutineChanged);
}

void ZQModule_base::HandleEvent(ZqEvent* e) {
    switch (e->event_type) {
    case kPinUpdate:
        if (ZQPin* pin = EventPin(e->target)) {
            pin->OnStatusUpdate(e->data1);
        }
        break;
    case kMessage:
        OnMessageEvent(e->time_stamp, e->data1, static_cast<int16_t>(e->data2 & 0xFFFF));
        break;
    case kDeferredMemberCall:
        if (e->target != 0) {
            reinterpret_cast<MemberCallEntry>(e->target)(static_cast<void*>(this));
        }
        break;
    default:
        break;
    }
}

}  // namespace zq
