// Host binary interface: the records, entry types and opcodes that cross the
// library boundary. Both interface versions are declared here so that the host
// library can speak to either; a deliverable picks its own with
// ZQ_INTERFACE_VERSION (1 or 2) and ZQ_REVISION (2120 or 2210).
//
// Layout: on 32-bit x86 every word is 4 bytes and the records have exactly
// the sizes asserted at the bottom. On 64-bit targets each field keeps its
// type; fields that may carry an address are pointer-sized (intptr_t).
//
// Contract, for every entry point and record entry:
// - the host calls an instance from one thread at a time;
// - nothing the library does ever throws or longjmps across these calls;
// - an address the host passes in (ModuleProperties*, PinProperties*,
//   ZqEvent*) is valid until the call returns and is not kept.
#ifndef ZQ_FRAMEWORK_ZQ_INTERFACE_H
#define ZQ_FRAMEWORK_ZQ_INTERFACE_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define ZQ_CALL __cdecl
#else
#define ZQ_CALL
#endif

#if defined(_WIN32)
// Exports are listed in the deliverable's .def file; nothing is dllexport'ed.
#define ZQ_EXPORT extern "C"
#else
#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace zq {

// The host's request entry. [any state; processing thread or host thread]
// `record` is the address of the calling instance's ModuleRecord. The answer
// is pointer-sized because some requests answer an address.
typedef intptr_t(ZQ_CALL* HostCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                        void* ptr, float opt);

struct ModuleRecordV1;
struct ModuleRecordV2;
struct ZqEvent;

// Version 1 record entries.
// dispatcher: [host thread] one command; Close also destroys the instance.
typedef intptr_t(ZQ_CALL* DispatcherV1)(ModuleRecordV1* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt);
// process: [processing thread, open] one whole host block, cut at the queued
// events by the instance itself; answers the sample clock after the block.
typedef uint32_t(ZQ_CALL* ProcessBlockEntry)(ModuleRecordV1* record, int32_t buffer_offset,
                                             int32_t sampleFrames);

// Version 2 record entries.
typedef intptr_t(ZQ_CALL* DispatcherV2)(ModuleRecordV2* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt);
// process: [processing thread, open] the current ProcessRoutine over one
// event-free stretch; `instance` is record word 3. The host MUST re-read
// record word 6 after ProcessRoutineChanged.
typedef void(ZQ_CALL* ProcessEntry)(void* instance, int32_t buffer_offset, int32_t sampleFrames);
// event_entry: [processing thread, open] one event, at its time, between the
// stretches before and after it.
typedef void(ZQ_CALL* EventEntry)(void* instance, ZqEvent* event);

// Interface version 1: 27 words, embedded in the instance.
struct ModuleRecordV1 {
    int32_t magic;              // 0: the deliverable's constant
    DispatcherV1 dispatcher;    // 1
    int32_t reserved_2_7[6];    // 2..7: 0
    void* instance;             // 8: the module instance
    int32_t reserved_9;         // 9: 0
    int32_t constant_1;         // 10: 1
    ProcessBlockEntry process;  // 11
    int32_t reserved_12_26[15]; // 12..26: 0
};

// Interface version 2: 12 words, embedded in the instance.
struct ModuleRecordV2 {
    int32_t magic;             // 0: the deliverable's constant
    int32_t constant_1;        // 1: 1
    intptr_t host_data;        // 2: makeModule's 4th argument, kept for the host
    void* instance;            // 3: the module instance, first argument of process/event_entry
    int32_t reserved_4;        // 4: 0
    DispatcherV2 dispatcher;   // 5
    ProcessEntry process;      // 6: the current ProcessRoutine's entry; rewritten on change
    EventEntry event_entry;    // 7
    int32_t reserved_8_11[4];  // 8..11: 0
};

// Owned by the host; the library writes only the words named below and
// leaves the others as the host gave them. The texts belong to the library
// and stay valid while it is loaded.
struct ModuleProperties {
    const char* name;     // 0
    const char* id;       // 1
    const char* about;    // 2: lines separated by line feeds
    int32_t flags;        // 3: written only by modules that set flags
    int32_t reserved_4;   // 4: never written
    int32_t sdk_version;  // 5: version 2 revision number; version 1 never writes it
};

// A member ProcessRoutine as stored by the framework: its code address and
// three words that are 0 for every routine (16 bytes on 32-bit targets).
struct StoredRoutine {
    ProcessEntry entry;
    int32_t extra[3];
};

// Revision 2210: one per library, refilled by every GetProcessRoutineInfo;
// valid until the next such command.
struct ProcessRoutineInfo {
    int32_t constant_1;          // 0: 1
    int32_t routine_size;        // 1: 16
    StoredRoutine* routine;      // 2: the instance's stored current routine
    int32_t reserved_3;          // 3: 0
};

// Exports.
// version 1: creates an instance; 0 when the allocation fails.
typedef ModuleRecordV1*(ZQ_CALL* MainEntry)(HostCallback callback);
// version 2: [any thread, no instance needed] 1 after filling module 0, else 0.
typedef int32_t(ZQ_CALL* GetModulePropertiesEntry)(int32_t index, ModuleProperties* properties);
// version 2: an instance for index 0 and kind 1, else 0.
typedef ModuleRecordV2*(ZQ_CALL* MakeModuleEntry)(int32_t index, int32_t kind,
                                                  HostCallback callback, intptr_t host_data);

const int32_t kRevision2120 = 2120;
const int32_t kRevision2210 = 2210;

// Dispatcher commands. Compared as unsigned: a negative opcode lies above the
// table and, like every opcode a version does not handle, answers 0.
enum DispatchOp : int32_t {
    kOpen = 0,                  // all
    kClose = 1,                 // all: answers 1, the record is gone afterwards
    kSetSampleRate = 2,         // all: opt
    kSetBlockSize = 3,          // all: value
    kReservedQueryA = 4,        // v1: ptr
    kReservedQueryB = 5,        // v1: ptr
    kGetPinProperties = 6,      // all: index, ptr to PinProperties; 1 if the pin exists
    kAddEvent = 7,              // v1: ptr to ZqEvent, copied
    kResume = 8,                // all: index (2210: > 0 also calls OnResumeValue)
    kGetModuleProperties = 9,   // v1: ptr to ModuleProperties; 1 if filled
    kIsEventQueueEmpty = 10,    // v1
    kHostMessage = 12,          // v2: value, index, ptr
    kGetProcessRoutineInfo = 13 // 2210: answers the address of the ProcessRoutineInfo
};

// Host requests, always with opt 0.0; arguments not named are 0.
enum HostOp : int32_t {
    kPinStatusChanged = 0,      // index pin, value status, ptr the sample clock
    kIsInputConnected = 1,      // index input pin; 0 means unconnected
    kPassPinValue = 2,          // index pin, value the event's value (v1 HostValue pins)
    kReadSampleClock = 3,       // answers the host's sample clock
    kQueryPinBuffer = 7,        // index pin; answers the pin's value word (an audio block address)
    kRequestSleep = 10,         // the host may stop calling until it sends Resume
    kQueryHostText = 11,        // ptr a 100-byte area of the caller
    kQueryPinCount = 14,        // answers the number of pins the host holds
    kProcessRoutineChanged = 22 // record word 6 changed
};

const int32_t kHostTextSize = 100;

#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(ModuleRecordV1) == 108, "version 1 record is 27 words");
static_assert(offsetof(ModuleRecordV1, dispatcher) == 4, "");
static_assert(offsetof(ModuleRecordV1, instance) == 32, "");
static_assert(offsetof(ModuleRecordV1, constant_1) == 40, "");
static_assert(offsetof(ModuleRecordV1, process) == 44, "");
static_assert(sizeof(ModuleRecordV2) == 48, "version 2 record is 12 words");
static_assert(offsetof(ModuleRecordV2, host_data) == 8, "");
static_assert(offsetof(ModuleRecordV2, instance) == 12, "");
static_assert(offsetof(ModuleRecordV2, dispatcher) == 20, "");
static_assert(offsetof(ModuleRecordV2, process) == 24, "");
static_assert(offsetof(ModuleRecordV2, event_entry) == 28, "");
static_assert(sizeof(ModuleProperties) == 24, "");
static_assert(offsetof(ModuleProperties, sdk_version) == 20, "");
static_assert(sizeof(StoredRoutine) == 16, "");
static_assert(sizeof(ProcessRoutineInfo) == 16, "");
static_assert(offsetof(ProcessRoutineInfo, routine) == 8, "");
#endif

}  // namespace zq

#endif
