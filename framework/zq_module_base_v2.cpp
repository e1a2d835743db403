// Interface version 2: the host cuts the blocks, runs record word 6 per
// event-free stretch and hands over each event through event_entry.
#include <cstdint>
#include <cstring>
#include <new>

#include "zq_check.h"
#include "zq_entries.h"
#include "zq_module_base.h"

namespace zq {

namespace {

inline bool CreatesPin(const PinProperties& properties) {
    return MakesProcessingPin(ZQ_REVISION, properties.flags);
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

void ZQModule_base::OpenChecked() {
    m_open_step = OpenStep::kModuleOpen;
    Open();
    if (m_open_step == OpenStep::kModuleOpen) {
        ReportFailedCheck("Open() calls ZQModule_base::Open()");
    }
    m_open_step = OpenStep::kIdle;
}

void ZQModule_base::Open() {
    if (m_open_step == OpenStep::kModuleOpen) {
        m_open_step = OpenStep::kPinsCreated;
    }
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
    // The host would hear of the routine before it was asked for its pins.
    if (m_open_step == OpenStep::kModuleOpen) {
        ReportFailedCheck("ZQModule_base::Open() before SetProcessRoutine");
    }
    m_process_routine = routine;
    m_record.process = routine.entry;
    CallHost(kProcessRoutineChanged);
}

}  // namespace zq
