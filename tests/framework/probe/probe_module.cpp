// A module that exercises every framework path and reports what it saw into a
// journal its test owns. Built once per interface variant; PROBE_NO_PINS
// makes it describe no pin, PROBE_AUTODUPLICATE marks its last description,
// and two variants break the order inside Open on purpose:
// PROBE_ROUTINE_BEFORE_OPEN selects a routine before ZQModule_base::Open(),
// PROBE_SKIPS_BASE_OPEN never calls it.
#include <cstring>
#include <new>

#include "probe_journal.h"
#include "zq_module_entry.h"

namespace zq {

namespace {

// One row of the table that GetPinProperties() answers from. The table is static and shared by the
// instances, so a row names its variable by Member instead of by address, and Variable() resolves
// it inside the instance that was asked.
struct Description {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* default_value;
    const char* datatype_extra;
    int32_t flags;
    int member;  // which member is the variable, -1 for none
};

enum Member {
    kMemberIn,
    kMemberOut,
    kMemberEnum,
    kMemberBool,
    kMemberInt,
    kMemberUi,
    kMemberUiProcessing,
    kMemberExtra,
};

// Version 1 extra pins copy the last description's variable; version 2 extra
// pins and the last description itself use storage of their own.
#if ZQ_V1
const int kExtraMember = kMemberExtra;
#else
const int kExtraMember = -1;
#endif

#if defined(PROBE_AUTODUPLICATE)
const int32_t kLastFlags = kAutoDuplicate;
#else
const int32_t kLastFlags = 0;
#endif

// A row's place is its description index. The two UI rows exist only under ZQ_REV2210, so "Extra"
// has index 10 with them and 8 without. It must stay last, because kLastFlags is meant for the
// last description.
const Description kDescriptions[] = {
    {"Audio In", kIn, kAudio, "5", nullptr, 0, kMemberIn},
    {"Audio Out", kOut, kAudio, nullptr, nullptr, 0, kMemberOut},
    {"Enum", kIn, kEnum, "3", "a,b,c=3,d", 0, kMemberEnum},
    {"Bool", kIn, kBool, "0", nullptr, 0, kMemberBool},
    {"Int", kIn, kInt, "0", nullptr, 0, kMemberInt},
    {"Host Value", kIn, kHostValue, "0", nullptr, 0, -1},
    {"Type 8", kIn, kDatatype8, "0", nullptr, 0, -1},
    {"Own Enum", kIn, kEnum, "0", "x,y", 0, -1},
#if ZQ_REV2210
    {"UI Only", kIn, kAudio, "0", nullptr, kUiSide, kMemberUi},
    {"UI And Processing", kIn, kAudio, "0", nullptr, kUiSide | kProcessingSide, kMemberUiProcessing},
#endif
    {"Extra", kIn, kAudio, "0", nullptr, kLastFlags, kExtraMember},
};

#if defined(PROBE_NO_PINS)
const int32_t kDescriptionCount = 0;
#else
const int32_t kDescriptionCount = static_cast<int32_t>(sizeof kDescriptions / sizeof kDescriptions[0]);
#endif

}  // namespace

// The callbacks write to the journal first and then act, so its entries give the order in which
// the framework called. Without a journal the module behaves the same but records nothing.
class Module : public ZQModule_base {
public:
    // The constructor of whichever interface variant this is built for.
    using ZQModule_base::ZQModule_base;
    ~Module() override { Log(probe::kDestroyed, 0, 0); }

    void Open() override {
#if defined(PROBE_ROUTINE_BEFORE_OPEN)
        SetProcessRoutine(Routine<&Module::RoutineB>());  // out of order on purpose
#endif
        // Raised only around the base call, so that GetPinProperties() journals the queries Open
        // itself makes and not those a host sends at other times.
        m_in_open = true;
#if !defined(PROBE_SKIPS_BASE_OPEN)
        ZQModule_base::Open();
#endif
        m_in_open = false;
        SetProcessRoutine(Routine<&Module::RoutineA>());
        // The journal must be attached before Open, or these values are never recorded.
        if (m_journal != nullptr) {
            m_journal->sample_rate = SampleRate();
            m_journal->block_size = BlockSize();
#if ZQ_V1
            m_journal->open_clock = SampleClock();  // version 2 would ask the host
#endif
        }
    }

    void Close() override { Log(probe::kClose, 0, 0); }

    static void FillProperties(ModuleProperties* properties) {
        properties->name = "Probe";
        properties->id = "Framework probe";
        properties->about = "Exercises the framework\nfor its tests";
    }

#if ZQ_V1
    bool GetModuleProperties(ModuleProperties* properties) override {
        FillProperties(properties);
        return true;
    }
#endif

    // The query is journaled before the range check, so an index past the end shows up too: with 9
    // rows, index 9 leaves a kDescribe entry and then answers false with the record untouched.
    bool GetPinProperties(int32_t index, PinProperties* properties) override {
        if (m_in_open) {
            Log(probe::kDescribe, index, 0);
        }
        if (index < 0 || index >= kDescriptionCount) {
            return false;
        }
        const Description& d = kDescriptions[index];
        properties->name = d.name;
        properties->direction = d.direction;
        properties->datatype = d.datatype;
        properties->default_value = d.default_value;
        properties->datatype_extra = d.datatype_extra;
        properties->flags = d.flags;
        properties->variable = Variable(d.member);
        return true;
    }

    void OnPinStatusChanged(ZQPin* pin) override {
        Log(probe::kPinStatus, pin->m_index, pin->m_status);
        // Copied on each notification, even when the journal is full and Log() drops the entry.
        // The test thus sees what the members held at the latest status change.
        if (m_journal != nullptr) {
            m_journal->enum_value = m_enum;
            m_journal->bool_value = m_bool;
            m_journal->int_value = m_int;
        }
    }

    void OnMessageEvent(uint32_t, int32_t data1, int16_t data2) override {
        // Logged ahead of the switch, so the kMessage entry precedes whatever the command itself
        // journals. Unknown commands are logged and otherwise ignored.
        Log(probe::kMessage, data1, data2);
        switch (data1) {
        case probe::kSelectA:
            SetProcessRoutine(Routine<&Module::RoutineA>());
            break;
        case probe::kSelectB:
            SetProcessRoutine(Routine<&Module::RoutineB>());
            break;
        case probe::kDumpPins:
            DumpPins();
            break;
        case probe::kRequestSleep:
            CallHost(kRequestSleep);
            break;
#if ZQ_V1
        case probe::kQueueDeferredCall: {
            // The event carries only the record's address, so the record has to outlive this call
            // and cannot sit on the stack. If the allocation fails, no event is queued.
            DeferredCallRecord* call = new (std::nothrow) DeferredCallRecord;
            if (call != nullptr) {
                call->argument = reinterpret_cast<intptr_t>(this);
                call->function = &Module::Deferred;
                ZqEvent e;
                std::memset(&e, 0, sizeof e);
                // The framework checks that an event is not earlier than SampleClock(), so the
                // current clock is the earliest stamp it accepts.
                e.time_stamp = SampleClock();
                e.event_type = kDeferredCall;
                e.target = reinterpret_cast<intptr_t>(call);
                AddEvent(&e);
            }
            break;
        }
#endif
        default:
            break;
        }
    }

    void Resume() override {
        // The base runs first, so a version 1 entry carries the clock as it stands after resuming.
        ZQModule_base::Resume();
        Log(probe::kResume, 0, 0);
    }

#if ZQ_V1
    bool OnReservedQueryA(void* ptr) override {
        Attach(static_cast<probe::Journal*>(ptr));
        return true;
    }
#else
    void OnHostMessage(int32_t value, int32_t, void* ptr) override {
        // For other values ptr may be something else entirely, so it is left unread.
        if (value == probe::kAttachJournal) {
            Attach(static_cast<probe::Journal*>(ptr));
        }
    }
#endif
#if ZQ_REV2210
    void OnResumeValue(int32_t value) override { Log(probe::kResumeValue, value, 0); }
#endif

    void RoutineA(int32_t buffer_offset, int32_t sampleFrames) {
        // Logged before the null check, so the call is recorded even when the module describes no
        // pins and both pointers stay null.
        Log(probe::kRoutineA, buffer_offset, sampleFrames);
        if (m_in == nullptr || m_out == nullptr) {
            return;
        }
        // The offset counts from the start of the block: offset 96 with 32 frames copies samples
        // 96 to 127 and leaves the rest alone.
        for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) {
            m_out[i] = m_in[i];
        }
    }

    // Switches routine from inside a routine: the next stretch runs A.
    void RoutineB(int32_t buffer_offset, int32_t sampleFrames) {
        // This routine copies nothing, so the output keeps what its block already held for this
        // stretch.
        Log(probe::kRoutineB, buffer_offset, sampleFrames);
        SetProcessRoutine(Routine<&Module::RoutineA>());
    }

#if ZQ_V2
    void MemberRoutine() { Log(probe::kDeferred, 0, 0); }
#endif

private:
#if ZQ_V1
    static void ZQ_CALL Deferred(intptr_t argument) {
        Module* self = reinterpret_cast<Module*>(argument);
        // The 1 tells this path from MemberRoutine(), which logs 0. The argument is the instance
        // pointer stored by kQueueDeferredCall, so the instance must still exist when the call
        // falls due.
        self->Log(probe::kDeferred, 1, 0);
    }
#endif

    // Null detaches the journal and silences later logging. The count is not reset, so attaching a
    // used journal appends to it.
    void Attach(probe::Journal* journal) {
        m_journal = journal;
        if (journal == nullptr) {
            return;
        }
#if ZQ_V2
        journal->member_call_target = MemberCall<&Module::MemberRoutine>();
#endif
        // The address of the stored routine, not its value, so a test can check that the framework
        // reports this instance's own storage.
        journal->process_routine_storage = &CurrentRoutine();
    }

    // The member's width must match the datatype in its table row, because DumpPins() reads it
    // back by datatype. Rows with -1 get null.
    void* Variable(int member) {
        switch (member) {
        case kMemberIn: return &m_in;
        case kMemberOut: return &m_out;
        case kMemberEnum: return &m_enum;
        case kMemberBool: return &m_bool;
        case kMemberInt: return &m_int;
        case kMemberUi: return &m_ui;
        case kMemberUiProcessing: return &m_ui_processing;
        case kMemberExtra: return &m_extra;
        default: return nullptr;
        }
    }

    void DumpPins() {
        if (m_journal == nullptr) {
            return;
        }
        // The true count, which may exceed the array: with 70 pins this says 70 while only pins[0]
        // to pins[63] are filled, so readers must bound their loop by kMaxPins too.
        m_journal->pin_count = PinCount();
        for (int32_t i = 0; i < PinCount() && i < probe::kMaxPins; ++i) {
            ZQPin* pin = GetPin(i);
            probe::PinDump& dump = m_journal->pins[i];
            dump.position = i;
            dump.index = pin->m_index;
            dump.datatype = pin->m_datatype;
            dump.status = pin->m_status;
            dump.has_variable = pin->m_variable != nullptr ? 1 : 0;
#if ZQ_V2
            dump.own_storage = pin->m_variable == &pin->m_storage ? 1 : 0;
#else
            dump.own_storage = 0;
#endif
            dump.value = 0;
            if (pin->m_variable != nullptr) {
                // Reading with the wrong width would run past a small member such as the one-byte
                // Bool. For Audio the value is the buffer pointer itself, not a sample.
                switch (pin->m_datatype) {
                case kEnum: dump.value = *static_cast<int16_t*>(pin->m_variable); break;
                case kBool: dump.value = *static_cast<uint8_t*>(pin->m_variable); break;
                case kAudio: dump.value = *static_cast<intptr_t*>(pin->m_variable); break;
                default: dump.value = *static_cast<int32_t*>(pin->m_variable); break;
                }
            }
        }
    }

    void Log(int32_t kind, int32_t a, int32_t b) {
        // Once kMaxEntries are stored, later entries are dropped and the earliest ones kept, until
        // the test sets count back to 0.
        if (m_journal == nullptr || m_journal->count >= probe::kMaxEntries) {
            return;
        }
        probe::Entry& entry = m_journal->entries[m_journal->count++];
        entry.kind = kind;
        entry.a = a;
        entry.b = b;
#if ZQ_V1
        entry.clock = SampleClock();
#else
        entry.clock = 0;  // asking the host here would add requests the tests count
#endif
    }

    // Not owned. The destructor still logs through it, so the journal must outlive the instance.
    probe::Journal* m_journal = nullptr;
    float* m_in = nullptr;
    float* m_out = nullptr;
    float* m_ui = nullptr;
    float* m_ui_processing = nullptr;
    float* m_extra = nullptr;
    bool m_in_open = false;
    int16_t m_enum = 0;
    uint8_t m_bool = 0;
    int32_t m_int = 0;
};

}  // namespace zq

ZQ_MODULE(Module, 0x50524F42);  // "PROB"
