// Host binary interface: the records, entry types and opcodes that cross the
// library boundary. Both interface versions are declared here so that the host
// library can speak to either; a deliverable picks its own with
// ZQ_INTERFACE_VERSION (1 or 2) and ZQ_REVISION (2120 or 2210).
//
// Layout: on 32-bit x86 every word is 4 bytes and the records have exactly
// the sizes asserted at the bottom. On 64-bit targets each field keeps its
// type; fields that may carry an address are pointer-sized (intptr_t).
//
// Each entry is tagged with the instance states in which it may be called:
//   [no instance]  the library is loaded; no instance is needed
//   [constructed]  after main/makeModule, before Open
//   [in Open]      while the Open command runs
//   [open]         after Open, until Close
//   [processing]   within a block: a process call or (version 2) an event_entry
//                  call; the module's code there allocates nothing, takes no
//                  lock and does not block
// MUST and MAY state what each side promises; a module relies on nothing more.
//
// For every entry point and record entry:
// - the host MUST call an instance from one thread at a time;
// - nothing the library does ever throws or longjmps across these calls;
// - an address the host passes in (ModuleProperties*, PinProperties*,
//   ZqEvent*) is valid until the call returns and is not kept;
// - texts the library hands out stay valid while the library is loaded.
//
// Blocks, offsets and time stamps:
// - The host owns one block of samples per pin, the same length for all pins.
//   A process call covers samples buffer_offset .. buffer_offset +
//   sampleFrames - 1 of those blocks: the host MUST pass buffer_offset >= 0
//   and buffer_offset + sampleFrames no more than the block length.
// - Version 1: sampleFrames MUST be 1 or more. A block of 0 or fewer samples
//   is reported as a failed check and processes nothing.
// - Version 2: sampleFrames MAY be 0 (an empty stretch); a routine then
//   writes nothing.
// - The sample clock counts samples in an unsigned 32-bit word and wraps
//   after 2^32 samples; clocks and time stamps are compared with ClockBefore.
// - Version 1: an added event's time_stamp MUST NOT lie before the instance's
//   SampleClock(); a late one is reported and handled at the start of the
//   next block. Events with equal time stamps are handled in the order added.
// - Version 2: the host MUST cut its blocks so that no event falls inside a
//   stretch, and deliver each event through event_entry when it is due,
//   between the stretch before it and the stretch after it.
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

// The host's request entry; HostOp below says in which states a module makes
// each request. `record` is the address of the calling instance's
// ModuleRecord. The answer is pointer-sized because some requests answer an
// address. The host MUST answer every opcode, those it does not know with 0.
typedef intptr_t(ZQ_CALL* HostCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                        void* ptr, float opt);

struct ModuleRecordV1;
struct ModuleRecordV2;
struct ZqEvent;

// Version 1 record entries.
// dispatcher: [constructed, open] one command (DispatchOp); Close also
// destroys the instance and answers 1, after which the host MUST NOT use the
// record again.
typedef intptr_t(ZQ_CALL* DispatcherV1)(ModuleRecordV1* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt);
// process: [open] one whole host block, cut at the queued events by the
// instance itself; answers the sample clock after the block. The host MUST
// have sent Open first.
typedef uint32_t(ZQ_CALL* ProcessBlockEntry)(ModuleRecordV1* record, int32_t buffer_offset,
                                             int32_t sampleFrames);

// Version 2 record entries.
// dispatcher: [constructed, open] as in version 1.
typedef intptr_t(ZQ_CALL* DispatcherV2)(ModuleRecordV2* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt);
// process: [open] the current ProcessRoutine over one event-free stretch;
// `instance` is record word 3. The host MUST re-read record word 6 after
// ProcessRoutineChanged and call the entry it finds there.
typedef void(ZQ_CALL* ProcessEntry)(void* instance, int32_t buffer_offset, int32_t sampleFrames);
// event_entry: [open] one event, at its time, between the stretches before
// and after it. The module MAY switch its routine and send statuses from it.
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
// version 1 `main`: [no instance] creates an instance; 0 when the allocation
// fails. The host reads the properties through the instance's dispatcher.
typedef ModuleRecordV1*(ZQ_CALL* MainEntry)(HostCallback callback);
// version 2 `getModuleProperties`: [no instance, any thread] 1 after filling
// module 0, else 0. Calls MUST NOT overlap: a module may format its texts
// into one buffer per library.
typedef int32_t(ZQ_CALL* GetModulePropertiesEntry)(int32_t index, ModuleProperties* properties);
// version 2 `makeModule`: [no instance] an instance for index 0 and kind 1,
// else 0 (also when the allocation fails).
typedef ModuleRecordV2*(ZQ_CALL* MakeModuleEntry)(int32_t index, int32_t kind,
                                                  HostCallback callback, intptr_t host_data);

const int32_t kRevision2120 = 2120;
const int32_t kRevision2210 = 2210;

// Dispatcher commands. Compared as unsigned: a negative opcode lies above the
// table and, like every opcode a version does not handle, answers 0.
// Open MUST come before the first block and event. SetSampleRate and
// SetBlockSize MAY come at any time; modules read the values when they need
// them, most of them in Open. Resume MAY come only after a RequestSleep.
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

// Host requests, always with opt 0.0; arguments not named are 0. The tag says
// when a module makes each one; the answer is what a module relies on.
enum HostOp : int32_t {
    // [in Open, processing] index an output pin, value its new status, ptr the
    // sample clock from which it holds. Answer ignored.
    kPinStatusChanged = 0,
    // [in Open, processing] index an input pin. 0 means nothing is connected.
    kIsInputConnected = 1,
    // [processing] version 1, from a PinUpdate on a HostValue pin: index the
    // pin, value the event's value. Answer ignored.
    kPassPinValue = 2,
    // [in Open, processing] answers the host's sample clock:
    // version 1 at Open and Resume, version 2 for every SampleClock().
    kReadSampleClock = 3,
    // [in Open] version 2, while creating an Audio pin without a variable:
    // index the pin; answers the pin's value word (its block's address).
    kQueryPinBuffer = 7,
    // [processing] the host MAY stop calling the instance until it sends
    // Resume; whether and when is the host's decision. Answer ignored.
    kRequestSleep = 10,
    // [in Open] ptr a kHostTextSize-byte area of the caller, which the host
    // MAY fill with a zero-terminated text. Neither is read afterwards.
    kQueryHostText = 11,
    // [in Open] answers the number of pins the host holds for the instance.
    kQueryPinCount = 14,
    // [in Open, processing] version 2: record word 6 changed; sent once per
    // actual change of the routine. Answer ignored.
    kProcessRoutineChanged = 22
};

const int32_t kHostTextSize = 100;

// a comes before b on the wrapping sample clock: their difference, read as a
// signed 32-bit number, is negative. Exact for clocks less than 2^31 samples
// apart, so the wrap after 2^32 samples loses no event.
inline bool ClockBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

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
