// What the probe module reports to its test: a journal that the test owns and
// hands to the instance right after creating it (version 1 through
// ReservedQueryA, version 2 through HostMessage with value kAttachJournal).
#ifndef ZQ_TESTS_FRAMEWORK_PROBE_PROBE_JOURNAL_H
#define ZQ_TESTS_FRAMEWORK_PROBE_PROBE_JOURNAL_H

#include <cstdint>

namespace probe {

const int32_t kAttachJournal = 1;  // HostMessage value

// Message events (data1) that make the probe act.
enum Command : int32_t {
    kSelectA = 1,           // SetProcessRoutine(RoutineA)
    kSelectB = 2,           // SetProcessRoutine(RoutineB), which switches to A inside itself
    kDumpPins = 3,          // journal every created pin
    kQueueDeferredCall = 4, // version 1: the probe queues a DeferredCall event for now
    kRequestSleep = 5,      // CallHost(RequestSleep)
};

enum Kind : int32_t {
    kRoutineA = 1,      // a: buffer_offset, b: sampleFrames
    kRoutineB = 2,
    kPinStatus = 3,     // a: pin number, b: status seen in OnPinStatusChanged
    kMessage = 4,       // a: data1, b: data2 (16 bits)
    kDeferred = 5,      // a: argument or 0
    kResume = 6,
    kResumeValue = 7,   // a: value
    kClose = 8,
    kDestroyed = 9,
    kDescribe = 11,     // a: description index queried from within Open
};

struct PinDump {
    int32_t position;     // place in the pin array
    int32_t index;        // m_index
    int32_t datatype;
    int32_t status;
    int32_t own_storage;  // 1 when m_variable points at the pin's own storage
    int32_t has_variable;
    intptr_t value;       // what m_variable holds (its width by data type), 0 without one
};

struct Entry {
    int32_t kind;
    int32_t a;
    int32_t b;
    uint32_t clock;  // SampleClock() at the time (version 1: the instance's own)
};

const int kMaxEntries = 512;
const int kMaxPins = 64;

struct Journal {
    int32_t count = 0;
    Entry entries[kMaxEntries];
    int32_t pin_count = 0;
    PinDump pins[kMaxPins];
    // Module members behind the described variables, as last seen.
    int16_t enum_value = 0;
    uint8_t bool_value = 0;
    int32_t int_value = 0;
    intptr_t member_call_target = 0;  // version 2: the DeferredMemberCall target of MemberRoutine
    const void* process_routine_storage = nullptr;
    float sample_rate = 0.0f;  // as Open saw them
    int32_t block_size = 0;
    uint32_t open_clock = 0;
};

}  // namespace probe

#endif
