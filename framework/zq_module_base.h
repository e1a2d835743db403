// ZQModule_base: the class each deliverable's Module derives from. It owns
// everything the host talks to (the embedded record, the callback, sample rate
// and block size, the pins, the current ProcessRoutine) and turns dispatcher
// commands into calls of the operations below.
//
// The two interface versions declare their virtual operations in different
// orders and differ in a few places, marked ZQ_V1 / ZQ_V2 / ZQ_REV2210.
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

// Routine<&Module::ShapeSignal>(): the stored form of a member ProcessRoutine.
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
    explicit ZQModule_base(HostCallback host_callback);

    // Virtual operations, in the order version 1 declares them.
    virtual void OnPinStatusChanged(ZQPin* pin);
    virtual ~ZQModule_base();
    virtual uint32_t ProcessBlock(int32_t buffer_offset, int32_t sampleFrames);
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open();
    virtual void Close();
    virtual void Reserved();
    virtual void SetSampleRate(float sample_rate);
    virtual void SetBlockSize(int32_t block_size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    virtual void HandleEvent(ZqEvent* e);
    virtual bool GetModuleProperties(ModuleProperties* properties);
    virtual bool GetPinProperties(int32_t index, PinProperties* properties);
    virtual bool OnReservedQueryB(void* ptr);
    virtual bool OnReservedQueryA(void* ptr);
    virtual void Resume();
    virtual void OnMessageEvent(uint32_t time_stamp, int32_t data1, int16_t data2);
#else
    ZQModule_base(HostCallback host_callback, intptr_t host_data);

    // Virtual operations, in the order version 2 declares them.
    virtual ~ZQModule_base();
    virtual void OnPinStatusChanged(ZQPin* pin);
    virtual void HandleEvent(ZqEvent* e);
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open();
    virtual void Close();
    virtual void Reserved(int32_t a, int32_t b);
    virtual void SetSampleRate(float sample_rate);
    virtual void SetBlockSize(int32_t block_size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    virtual bool GetPinProperties(int32_t index, PinProperties* properties);
    virtual bool ReservedQueryA(void* ptr);
    virtual bool ReservedQueryB(void* ptr);
    virtual void Resume();
#if ZQ_REV2210
    // Called after Resume() when the Resume command's index is above 0.
    virtual void OnResumeValue(int32_t value);
#endif
    virtual void OnMessageEvent(uint32_t time_stamp, int32_t data1, int16_t data2);
    virtual void OnHostMessage(int32_t value, int32_t index, void* ptr);
#endif

    ZQModule_base(const ZQModule_base&) = delete;
    ZQModule_base& operator=(const ZQModule_base&) = delete;

    // Every request to the host goes through here; 0 without a callback.
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    // The pin at `index`, or null when there is no such initialised pin
    // (null pin array, negative index, index not below the pins created):
    // a module must cope with a host that holds fewer pins than it describes.
    ZQPin* GetPin(int32_t index);
    int32_t PinCount() const { return m_pin_count; }

    // Version 1: the instance's own clock; version 2: asks the host each time.
    uint32_t SampleClock();

    // Selects the current ProcessRoutine. Version 2 publishes it in record
    // word 6 and tells the host, once per actual change.
    void SetProcessRoutine(const StoredRoutine& routine);

    ModuleRecord* Record() { return &m_record; }

#if ZQ_V1
    // [host thread or processing] Queues a copy of the event in time order;
    // equal time stamps keep the order they were added in.
    void AddEvent(ZqEvent* p_event);
    bool IsEventQueueEmpty() const { return m_events == nullptr; }
#endif

protected:
    void RunProcessRoutine(int32_t buffer_offset, int32_t sampleFrames) {
        m_process_routine.entry(static_cast<void*>(this), buffer_offset, sampleFrames);
    }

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
#endif
    int32_t m_pin_count;  // pins initialised by Open

private:
    void ReleasePins();
    // The pin a PinUpdate's target names, or null: a number the instance does
    // not have is ignored, so a host's update never writes outside the pins.
    ZQPin* EventPin(intptr_t target);
};

}  // namespace zq

#endif
