// Interface version 1: the instance queues its events and cuts each host
// block at their time stamps itself.
//
// Time stamps are compared on the wrapping clock (ClockBefore), so the
// clock's wrap after 2^32 samples loses no event.
#include <cstdint>
#include <cstring>
#include <new>

#include "zq_check.h"
#include "zq_entries.h"
#include "zq_module_base.h"

namespace zq {

intptr_t ZQ_CALL DispatcherEntryV1(ModuleRecordV1* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt) {
    ZQModule_base* module = static_cast<ZQModule_base*>(record->instance);
    intptr_t answer = module->Dispatch(opcode, index, value, ptr, opt);
    if (opcode == kClose) {
        delete module;
        return 1;
    }
    return answer;
}

uint32_t ZQ_CALL ProcessEntryV1(ModuleRecordV1* record, int32_t buffer_offset, int32_t sampleFrames) {
    return static_cast<ZQModule_base*>(record->instance)->ProcessBlock(buffer_offset, sampleFrames);
}

namespace {

template <class Node>
void DeleteList(Node** list) {
    while (*list != nullptr) {
        Node* node = *list;
        *list = node->next;
        delete node;
    }
}

}  // namespace

ZQModule_base::~ZQModule_base() {
    DeleteList(&m_events);
    DeleteList(&m_spare_events);
    ReleasePins();
}

void ZQModule_base::Reserved() {}
bool ZQModule_base::GetModuleProperties(ModuleProperties*) { return false; }
bool ZQModule_base::OnReservedQueryA(void*) { return false; }
bool ZQModule_base::OnReservedQueryB(void*) { return false; }

void ZQModule_base::Open() {
    ReleasePins();
    m_sample_clock = static_cast<uint32_t>(CallHost(kReadSampleClock));

    PinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    int32_t described = 0;
    while (GetPinProperties(described, &properties)) {
        ++described;
    }

    int32_t count = static_cast<int32_t>(CallHost(kQueryPinCount));
    if (count < described) {
        count = described;
    }
    m_pins = new (std::nothrow) ZQPin[static_cast<size_t>(count)];
    if (m_pins == nullptr) {
        return;
    }

    int32_t i = 0;
    while (GetPinProperties(i, &properties)) {
        m_pins[i].Init(this, i, properties.datatype, properties.variable);
        ++i;
    }
    // Pins the host holds beyond the described ones copy the last description,
    // its pin number and variable included.
    GetPinProperties(described - 1, &properties);
    for (int32_t extra = described; extra < count; ++extra) {
        m_pins[extra].Init(this, described - 1, properties.datatype, properties.variable);
    }
    m_pin_count = count;
}

uint32_t ZQModule_base::SampleClock() { return m_sample_clock; }

void ZQModule_base::SetProcessRoutine(const StoredRoutine& routine) { m_process_routine = routine; }

void ZQModule_base::AddEvent(ZqEvent* p_event) {
    QueuedEvent* node = m_spare_events;
    if (node != nullptr) {
        m_spare_events = node->next;
    } else {
        node = new (std::nothrow) QueuedEvent;
        if (node == nullptr) {
            return;
        }
    }
    node->event = *p_event;
    node->next = nullptr;
    if (ClockBefore(node->event.time_stamp, SampleClock())) {
        // Too late for its time: handle it at the start of the next block,
        // as Resume does for events that fell due while asleep.
        ReportFailedCheck("p_event->time_stamp >= SampleClock()");
        node->event.time_stamp = SampleClock();
    }
    QueuedEvent** link = &m_events;
    while (*link != nullptr && !ClockBefore(node->event.time_stamp, (*link)->event.time_stamp)) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

uint32_t ZQModule_base::ProcessBlock(int32_t buffer_offset, int32_t sampleFrames) {
    if (!(sampleFrames > 0)) {
        ReportFailedCheck("sampleFrames > 0");
        return m_sample_clock;  // nothing processed, the clock stays
    }
    uint32_t current_sample_clock = m_sample_clock;
    const uint32_t end = current_sample_clock + static_cast<uint32_t>(sampleFrames);
    for (;;) {
        QueuedEvent* next_event = m_events;
        if (next_event == nullptr) {
            RunProcessRoutine(buffer_offset, sampleFrames);
            m_sample_clock = end;
            return end;
        }
        if (ClockBefore(next_event->event.time_stamp, current_sample_clock)) {
            ReportFailedCheck("next_event->time_stamp >= current_sample_clock");
            next_event->event.time_stamp = current_sample_clock;
        }
        const uint32_t ahead = next_event->event.time_stamp - current_sample_clock;
        const int32_t length = ahead < static_cast<uint32_t>(sampleFrames)
                                   ? static_cast<int32_t>(ahead)
                                   : sampleFrames;  // at or beyond the end: stays queued
        if (length > 0) {
            RunProcessRoutine(buffer_offset, length);
            current_sample_clock += static_cast<uint32_t>(length);
            sampleFrames -= length;
            m_sample_clock = current_sample_clock;
            if (sampleFrames == 0) {
                return current_sample_clock;
            }
            buffer_offset += length;
        }
        m_events = next_event->next;
        HandleEvent(&next_event->event);
        // Kept for the next AddEvent: processing allocates no node twice.
        next_event->next = m_spare_events;
        m_spare_events = next_event;
    }
}

void ZQModule_base::Resume() {
    m_sample_clock = static_cast<uint32_t>(CallHost(kReadSampleClock));
    // Events that fell due while asleep are handled first thing in the next
    // block, in their old order; the queue stays sorted.
    for (QueuedEvent* node = m_events; node != nullptr; node = node->next) {
        if (ClockBefore(node->event.time_stamp, m_sample_clock)) {
            node->event.time_stamp = m_sample_clock;
        }
    }
}

}  // namespace zq
