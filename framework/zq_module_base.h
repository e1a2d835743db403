// ZQModule_base: the class each module derives from. It owns everything the
// host talks to (the embedded record, the callback, sample rate and block
// size, the pins, the current ProcessRoutine) and turns dispatcher commands
// into calls of the operations below. A module is one class derived from it:
// its pin table (zq_pin_table.h), its ProcessRoutines, a few overrides, and
// one ZQ_MODULE line (zq_module_entry.h). examples/gain is the smallest one.
//
// The life of an instance, and what a module does at each step:
//
//   construction  main or makeModule allocates the module, record included,
//                 in one allocation. Its constructor passes its arguments on,
//                 sets its own members and asks the host nothing.
//   before Open   the host may set the sample rate and block size and read
//                 the descriptions (GetPinProperties; in version 1 also
//                 GetModuleProperties), any number of times.
//   Open          the module's Open, in this order:
//                   1. resets its own state;
//                   2. calls ZQModule_base::Open(), which asks the host how
//                      many pins it holds and creates them;
//                   3. selects its first routine with SetProcessRoutine;
//                   4. makes its other open-time requests (output statuses,
//                      the host text).
//                 In version 2 the host sees steps 2 and 3 (QueryPinCount and
//                 QueryPinBuffer, then ProcessRoutineChanged), so the framework
//                 checks their order: a routine selected before
//                 ZQModule_base::Open(), or an Open that never calls it, is
//                 reported as a failed check (zq_check.h). Version 1 tells the
//                 host nothing of routines, and may select the routine first.
//   running       the current routine runs once per event-free stretch. An
//                 event that changes an input's status reaches
//                 OnPinStatusChanged between stretches. Both may switch the
//                 routine, send output statuses (ZQPin::SendStatus) and ask
//                 for sleep (CallHost(kRequestSleep)).
//   asleep        the host may stop calling after a sleep request; it sends
//                 Resume before it calls again.
//   Close         Close() runs, then the instance is destroyed.
//
// Every operation is tagged with who owns it:
//   [override]   a module may override it; its default is given
//   [framework]  the framework's own part of the protocol, which a module
//                does not override (Open, which it extends, says so)
//   [helper]     not virtual: for the module to call
// and when it runs, in the states of zq_interface.h: [constructed],
// [in Open], [open], [processing]. Code that runs [processing] (the
// routines, OnPinStatusChanged, OnMessageEvent and what they call) allocates
// nothing, takes no lock, does not block and does not throw.
//
// The virtual operations are declared in the order each interface version
// gives them; the versions differ in a few places, marked ZQ_V1 / ZQ_V2 /
// ZQ_REV2210.
#ifndef ZQ_FRAMEWORK_ZQ_MODULE_BASE_H
#define ZQ_FRAMEWORK_ZQ_MODULE_BASE_H

#include <cstdint>

#include "zq_config.h"
#include "zq_interface.h"
#include "zq_pin.h"
#include "zq_pins_events.h"

namespace zq {

#if ZQ_V1
using ModuleRecord = ModuleRecordV1;
#else
using ModuleRecord = ModuleRecordV2;
#endif

class ZQModule_base;

// A module's ProcessRoutine, as an entry taking the instance: one thunk per
// member routine, so calling the current routine is one indirect call.
template <class M, void (M::*R)(int32_t, int32_t)>
void ZQ_CALL RoutineEntry(void* instance, int32_t buffer_offset, int32_t sampleFrames) {
    (static_cast<M*>(static_cast<ZQModule_base*>(instance))->*R)(buffer_offset, sampleFrames);
}

template <class T>
struct MemberRoutineClass;
template <class M>
struct MemberRoutineClass<void (M::*)(int32_t, int32_t)> {
    using type = M;
};

// Routine<&Module::ShapeSignal>(): the stored form of a member ProcessRoutine,
// for SetProcessRoutine. A routine processes samples buffer_offset ..
// buffer_offset + sampleFrames - 1 of its pins' blocks [processing].
template <auto R>
StoredRoutine Routine() {
    using M = typename MemberRoutineClass<decltype(R)>::type;
    return StoredRoutine{&RoutineEntry<M, R>, {0, 0, 0}};
}

#if ZQ_V1
// The {argument, function} record a DeferredCall event points to. The module
// allocates it with new; the framework deletes it once called.
struct DeferredCallRecord {
    intptr_t argument;
    void(ZQ_CALL* function)(intptr_t argument);
};
#else
// A member routine without arguments, as the target of a DeferredMemberCall.
typedef void(ZQ_CALL* MemberCallEntry)(void* instance);

template <class M, void (M::*R)()>
void ZQ_CALL MemberCallThunk(void* instance) {
    (static_cast<M*>(static_cast<ZQModule_base*>(instance))->*R)();
}

template <class T>
struct MemberCallClass;
template <class M>
struct MemberCallClass<void (M::*)()> {
    using type = M;
};

// MemberCall<&Module::Foo>(): the `target` word of a DeferredMemberCall.
template <auto R>
intptr_t MemberCall() {
    using M = typename MemberCallClass<decltype(R)>::type;
    return reinterpret_cast<intptr_t>(&MemberCallThunk<M, R>);
}
#endif

class ZQModule_base {
public:
#if ZQ_V1
    // [framework] [constructed] A module's constructor takes the same
    // argument and passes it on.
    explicit ZQModule_base(HostCallback host_callback);

    // Virtual operations, in the order version 1 declares them.

    // [override] [processing] An input's status changed (and its value was
    // stored): pin->m_status holds the new status; a ChangedOnce still reads
    // 1 here and falls back to Static once this returns. Default: nothing.
    virtual void OnPinStatusChanged(ZQPin* pin);
    // [override] Releases what the module holds; asks the host nothing. The
    // base releases the pins and the queued events.
    virtual ~ZQModule_base();
    // [framework] [processing] One host block, cut at the queued events.
    virtual uint32_t ProcessBlock(int32_t buffer_offset, int32_t sampleFrames);
    // [framework] [constructed, open] One dispatcher command.
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // [override, calling the base] [in Open] The module resets its state and
    // calls this, which starts the clock at the host's and creates the pins
    // (see the life above); then it selects its routine.
    virtual void Open();
    // [override] [open] The close hook, before the instance is destroyed.
    // Default: nothing.
    virtual void Close();
    // [framework] Reserved; nothing calls it.
    virtual void Reserved();
    // [framework] [constructed, open] The host's sample rate (44100 until
    // set) and block size (1024 until set), stored and answered. Modules read
    // them through SampleRate() and BlockSize(), at Open or when they need them.
    virtual void SetSampleRate(float sample_rate);
    virtual void SetBlockSize(int32_t block_size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    // [framework] [processing] Acts on one due event (zq_pins_events.h).
    virtual void HandleEvent(ZqEvent* e);
    // [override] [constructed, open] Fills name, id and about, and flags
    // where the module has them, and answers true. Default: false, nothing
    // written.
    virtual bool GetModuleProperties(ModuleProperties* properties);
    // [override] [constructed, open] Describes pin description `index`
    // (DescribePin, zq_pin_table.h) and answers true; false for an index
    // beyond the table, negative ones included. Open asks again. Default:
    // false.
    virtual bool GetPinProperties(int32_t index, PinProperties* properties);
    // [override] Dispatcher opcodes 5 and 4. Default: false.
    virtual bool OnReservedQueryB(void* ptr);
    virtual bool OnReservedQueryA(void* ptr);
    // [override, calling the base] [open] The host resumes the instance after
    // a sleep: the base moves the clock to the host's and raises the events
    // that fell due meanwhile to it.
    virtual void Resume();
    // [override] [processing] A Message event. Default: nothing.
    virtual void OnMessageEvent(uint32_t time_stamp, int32_t data1, int16_t data2);
#else
    // [framework] [constructed] A module's constructor takes the same
    // arguments and passes them on.
    ZQModule_base(HostCallback host_callback, intptr_t host_data);

    // Virtual operations, in the order version 2 declares them.

    // [override] Releases what the module holds; asks the host nothing. The
    // base releases the pins.
    virtual ~ZQModule_base();
    // [override] [processing] An input's status changed: pin->m_status holds
    // the new status; a ChangedOnce still reads 1 here and falls back to
    // Static once this returns. The host keeps the pins' values itself.
    // Default: nothing.
    virtual void OnPinStatusChanged(ZQPin* pin);
    // [framework] [processing] Acts on one event, delivered when due by the
    // record's event_entry (zq_pins_events.h).
    virtual void HandleEvent(ZqEvent* e);
    // [framework] [constructed, open] One dispatcher command.
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // [override, calling the base] [in Open] The module resets its state,
    // calls this, which creates the pins (see the life above), and only then
    // selects its routine; the framework checks that order.
    virtual void Open();
    // [override] [open] The close hook, before the instance is destroyed.
    // Default: nothing.
    virtual void Close();
    // [framework] Reserved; nothing calls it.
    virtual void Reserved(int32_t a, int32_t b);
    // [framework] [constructed, open] The host's sample rate (44100 until
    // set) and block size (1024 until set), stored and answered. Modules read
    // them through SampleRate() and BlockSize(), at Open or when they need them.
    virtual void SetSampleRate(float sample_rate);
    virtual void SetBlockSize(int32_t block_size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    // [override] [constructed, open] Describes pin description `index`
    // (DescribePin, zq_pin_table.h) and answers true; false for an index
    // beyond the table, negative ones included. Open asks again. Default:
    // false.
    virtual bool GetPinProperties(int32_t index, PinProperties* properties);
    // [framework] Reserved; nothing calls them. Default: false.
    virtual bool ReservedQueryA(void* ptr);
    virtual bool ReservedQueryB(void* ptr);
    // [override] [open] The host resumes the instance after a sleep.
    // Default: nothing.
    virtual void Resume();
#if ZQ_REV2210
    // [override] [open] Called after Resume() when the Resume command's index
    // is above 0. Default: nothing.
    virtual void OnResumeValue(int32_t value);
#endif
    // [override] [processing] A Message event. Default: nothing.
    virtual void OnMessageEvent(uint32_t time_stamp, int32_t data1, int16_t data2);
    // [override] [constructed, open] Dispatcher opcode 12. Default: nothing.
    virtual void OnHostMessage(int32_t value, int32_t index, void* ptr);

    // A version 2 module's properties are not an operation of the instance:
    // the class supplies `static void FillProperties(ModuleProperties*)`
    // [no instance], which fills name, id, about and, where it has them,
    // flags; ZQ_MODULE hands it to getModuleProperties.
#endif

    ZQModule_base(const ZQModule_base&) = delete;
    ZQModule_base& operator=(const ZQModule_base&) = delete;

    // [helper] [in Open, processing] Every request to the host goes through
    // here (HostOp in zq_interface.h says which request may come when).
    // Answers 0 and calls nothing when the instance has no callback.
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    // [helper] [open] The pin at `index`, or null when there is no such
    // initialised pin (null pin array, negative index, index not below the
    // pins created): a module must cope with a host that holds fewer pins
    // than it describes, and with no pins at all without a callback.
    ZQPin* GetPin(int32_t index);
    // [helper] [open] The pins Open initialised.
    int32_t PinCount() const { return m_pin_count; }

    // [helper] [in Open, processing] Version 1: the instance's own clock, the
    // number of the next sample to process. Version 2: asks the host each
    // time (a request; modules ask only where they need the clock).
    uint32_t SampleClock();

    // [helper] [in Open, processing] Selects the current ProcessRoutine
    // (Routine<&Module::Name>()). Version 1: the block loop runs it from the
    // next stretch. Version 2: it is published in record word 6 and the host
    // told with ProcessRoutineChanged, once per actual change; selecting the
    // routine in force costs one comparison and sends nothing.
    void SetProcessRoutine(const StoredRoutine& routine);
    // [helper] The routine in force, as stored (revision 2210 hands out its
    // address through GetProcessRoutineInfo).
    const StoredRoutine& CurrentRoutine() const { return m_process_routine; }

    // [framework] The record the entry points hand to the host.
    ModuleRecord* Record() { return &m_record; }

#if ZQ_V1
    // [helper] [processing] Queues a copy of the event in time order; equal
    // time stamps keep the order they were added in. Takes a node its block
    // loop handed back when there is one, else allocates one: the instance
    // allocates only while it holds more events at once than ever before
    // (the one allocation version 1 makes while running). Dispatcher opcode 7.
    void AddEvent(ZqEvent* p_event);
    // [helper] [processing] No event is queued.
    bool IsEventQueueEmpty() const { return m_events == nullptr; }
#endif

private:
    void RunProcessRoutine(int32_t buffer_offset, int32_t sampleFrames) {
        m_process_routine.entry(static_cast<void*>(this), buffer_offset, sampleFrames);
    }
    void ReleasePins();
    // The pin a PinUpdate's target names, or null: a number the instance does
    // not have is ignored, so a host's update never writes outside the pins.
    ZQPin* EventPin(intptr_t target);
#if ZQ_V2
    // The Open command, with the order inside the module's Open checked.
    void OpenChecked();
#endif

    HostCallback m_host_callback;
    ModuleRecord m_record;
    float m_sample_rate;
    int32_t m_block_size;
    ZQPin* m_pins;
#if ZQ_V1
    uint32_t m_sample_clock;
#endif
    StoredRoutine m_process_routine;
#if ZQ_V1
    struct QueuedEvent {
        ZqEvent event;
        QueuedEvent* next;
    };
    QueuedEvent* m_events;
    QueuedEvent* m_spare_events;  // nodes of handled events, kept for reuse until destruction
#endif
    int32_t m_pin_count;  // pins initialised by Open
#if ZQ_V2
    // Where the Open command stands, for the order check.
    enum class OpenStep : int32_t { kIdle, kModuleOpen, kPinsCreated };
    OpenStep m_open_step;
#endif
};

}  // namespace zq

#endif
