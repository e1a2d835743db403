// One instance of a loaded module, driven the way the host application
// drives it: pin blocks, events, sleep, blocks cut as the interface version
// says, and an observer around every call into the module.
//
// Threads: each Instance is driven from one thread at a time (the thread
// that calls its methods is the "processing thread").
#ifndef ZQ_HOST_INSTANCE_H
#define ZQ_HOST_INSTANCE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library.h"

namespace zq::host {

// What the host answers and does; set before Create/Open, may change between blocks.
struct HostConfig {
    int32_t pin_count = -1;              // QueryPinCount answer; -1: the described count
    // When set, QueryPinCount answers this instead, any value (negative, or
    // more pins than a pin array can hold); the host still holds the pins
    // that pin_count gives. For fuzzing how a module takes such answers.
    std::optional<int32_t> pin_count_answer;
    std::vector<bool> connected;         // IsInputConnected per pin number; missing: connected
    uint32_t start_clock = 0;            // the host's sample clock at creation
    bool honour_sleep = true;            // stop calling after RequestSleep
    bool null_callback = false;          // create the instance without a HostCallback
    int32_t max_block = 4096;            // size of every pin block the host owns
    float sample_rate = 44100.0f;        // sent with SetSampleRate before Open
    int32_t block_size = 1024;           // sent with SetBlockSize before Open
    bool send_rate_and_block = true;     // send them at all
    std::string host_text = "zqhost";    // written into the QueryHostText area
    intptr_t host_data = 0;              // version 2: makeModule's 4th argument
    bool record_requests = true;         // keep every request (allocates; off for allocation checks)
    // Pending events the host keeps room for from Open on: scheduling up to
    // this many at a time then allocates nothing (a real-time host sets it,
    // with record_requests off, so that AddEvent and RunBlock never allocate).
    int32_t reserved_events = 0;
    int32_t guard_samples = 0;           // guard zone before and after every pin block (see CheckGuards)
};

// The bit pattern of every guard sample: a signalling NaN, which no
// arithmetic produces and which a module hardly stores by chance.
const uint32_t kGuardPattern = 0x7FA5A5A5u;

// A guard zone that no longer holds kGuardPattern.
struct GuardFault {
    int32_t pin = 0;        // the block's pin number
    bool after = false;     // the zone after the block (false: before it)
    int32_t offset = 0;     // first changed sample, counted from the block's edge outwards (0 = adjacent)
    int32_t changed = 0;    // changed samples in that zone
    uint32_t bits = 0;      // what the first changed sample holds
};

// The calls RunBlock makes into the module, for observers.
enum class ModuleCall {
    kProcess,   // process entry: one stretch (version 2) or one block (version 1)
    kEvent,     // version 2 event_entry
    kAddEvent,  // version 1 dispatcher AddEvent
    kResume     // dispatcher Resume after a sleep
};

// Sees every call RunBlock makes into the module, right before and after it
// (validation: counting allocations, checking blocks after each call).
// `offset` and `n` are the buffer offset and sample count of a process call,
// the buffer offset and 0 for the others.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    virtual void BeforeCall(ModuleCall call, int32_t offset, int32_t n) = 0;
    virtual void AfterCall(ModuleCall call, int32_t offset, int32_t n) = 0;
};

// One request the module made, with where in the run it came.
struct HostRequest {
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;
    float opt = 0.0f;
    int64_t block = -1;    // index of the RunBlock call, -1 outside blocks
    int32_t sample = -1;   // offset in that block of the stretch or event being run, -1 outside
    uint32_t clock = 0;    // the host's sample clock at that point
};

// A host-side event, scheduled at an absolute sample clock.
struct HostEvent {
    uint32_t time = 0;
    int32_t type = zq::kPinUpdate;
    int32_t data1 = 0;      // PinUpdate: status
    int32_t data2 = 0;      // PinUpdate: value (version 1; version 2 writes it to the variable)
    intptr_t target = 0;    // PinUpdate: pin number
    bool write_value = false;  // version 2 PinUpdate: store data2 into the pin's variable when due
};

class Instance {
public:
    // Creates an instance (main or makeModule). Null with `error` set on failure.
    static std::unique_ptr<Instance> Create(std::shared_ptr<Library> library, const HostConfig& config,
                                            std::string* error);
    ~Instance();  // sends Close if the instance still exists

    Library& library() { return *m_library; }
    int version() const { return m_library->version(); }
    HostConfig& config() { return m_config; }

    // The record the module handed out (v1 or v2 layout as the version says).
    zq::ModuleRecordV1* record_v1() const { return static_cast<zq::ModuleRecordV1*>(m_record); }
    zq::ModuleRecordV2* record_v2() const { return static_cast<zq::ModuleRecordV2*>(m_record); }
    void* record() const { return m_record; }

    // Dispatcher command, as the host sends it.
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    // Sends SetSampleRate/SetBlockSize (if configured), writes every described
    // pin's variable (block address or Enum default) and sends Open.
    void Open();
    // Sends Close and answers the dispatcher's answer; the record is gone afterwards.
    intptr_t Close();
    bool closed() const { return m_record == nullptr; }

    // The host's pin blocks, one per pin number (described or held, whichever
    // is more); valid from Open until the instance is destroyed.
    float* Block(int32_t pin);
    // Guard zones (HostConfig::guard_samples at Open): the zones that changed
    // since Open or the last RestoreGuards, one entry per damaged zone.
    std::vector<GuardFault> CheckGuards() const;
    bool GuardsIntact() const;  // allocates nothing
    void RestoreGuards();
    // The description behind pin number `pin` (empty for extra host pins).
    const PinInfo* Pin(int32_t pin) const {
        return pin >= 0 && static_cast<size_t>(pin) < m_pin_infos.size() ? &m_pin_infos[static_cast<size_t>(pin)] : nullptr;
    }
    int32_t pin_blocks() const { return static_cast<int32_t>(m_blocks.size()); }
    // Version 2: sets an Enum/Int/Bool pin's variable as the host keeps it.
    void SetVariable(int32_t pin, int32_t value);
    // Points an Audio pin's variable at `samples`, a block of the host's own
    // of at least max_block samples from there, for the blocks that follow
    // (the host sets the block pointer, in either version); null points it
    // back at Block(pin). False, changing nothing, for a pin without a
    // variable: the module took Block(pin) at Open (QueryPinBuffer), and the
    // host copies into that. Allocates nothing.
    bool SetPinBuffer(int32_t pin, float* samples);

    // Schedules an event; events with equal times keep their order.
    void AddEvent(const HostEvent& event);
    // Convenience: a PinUpdate at `time` (absolute clock) with status and value.
    void PinUpdate(uint32_t time, int32_t pin, int32_t status, int32_t value = 0);

    // Runs one host block of n samples starting at the host clock, then
    // advances the clock by n. Version 1: due events go in with AddEvent, one
    // process call. Version 2: cut at events; process per stretch,
    // event_entry per event. While asleep (honoured), nothing is called until
    // an event falls in the block or Wake() is called; the host then sends
    // Resume first. Answers false when the block was skipped asleep.
    bool RunBlock(int32_t n);
    // The same block with its samples at `buffer_offset` in every pin block
    // (buffer_offset + n must not exceed max_block; false otherwise).
    bool RunBlockAt(int32_t buffer_offset, int32_t n);
    // Asleep blocks skipped so far.
    int64_t skipped_blocks() const { return m_skipped_blocks; }
    // RequestSleep calls so far, honoured or not.
    int64_t sleep_requests() const { return m_sleep_requests; }
    bool asleep() const { return m_asleep; }
    // Ends a sleep at the next block (Resume then runs first).
    void Wake() { m_wake_requested = true; }

    // Called around every call RunBlock makes into the module; null: none.
    void set_call_observer(CallObserver* observer) { m_observer = observer; }

    uint32_t clock() const { return m_clock; }
    void set_clock(uint32_t clock) { m_clock = clock; }
    // Index of the last block run (-1 before the first).
    int64_t current_block() const { return m_block_index; }

    // Version 1 process return value of the last block.
    uint32_t last_process_answer() const { return m_last_process_answer; }

    // Every request made so far.
    const std::vector<HostRequest>& requests() const { return m_requests; }
    void ClearRequests() { m_requests.clear(); }
    std::vector<HostRequest> RequestsWith(int32_t opcode) const;

    // Host side of the callback; public for the C entry that forwards here.
    intptr_t OnHostRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

private:
    Instance() = default;
    // Open's steps: the pin numbers of the descriptions (`block_of`: the
    // block of each description) and the descriptions behind them, answering
    // how many blocks the host keeps; those blocks with their guard zones;
    // every described variable pointed at its block or given its default.
    int32_t NumberPins(const std::vector<PinInfo>& pins, std::vector<int32_t>* block_of);
    void MakeBlocks(int32_t blocks);
    void PointVariables(const std::vector<PinInfo>& pins, const std::vector<int32_t>& block_of);
    void RunBlockV1(uint32_t end, int32_t n);
    void RunBlockV2(uint32_t end, int32_t n);
    // One call into the module, `offset` samples into the block, between the
    // observer's BeforeCall and AfterCall.
    template <class Call>
    void Observed(ModuleCall call, int32_t offset, int32_t n, const Call& body);
    void CallProcess(int32_t offset, int32_t n);
    void DeliverEvent(const HostEvent& event, int32_t offset);

    std::shared_ptr<Library> m_library;
    HostConfig m_config;
    void* m_record = nullptr;
    int m_slot = -1;  // this instance's slot in the callback's table
    zq::ProcessEntry m_process = nullptr;  // version 2: record word 6 as last read
    std::vector<std::vector<float>> m_blocks;  // by pin number, then description-only blocks; guards included
    int32_t m_guard = 0;                       // guard samples on each side of every block
    std::vector<PinInfo> m_pin_infos;          // by pin number
    int32_t m_held = 0;                        // pins the host holds
    std::vector<HostEvent> m_events;  // pending, sorted by time (stable)
    std::vector<HostRequest> m_requests;
    uint32_t m_clock = 0;
    int64_t m_block_index = -1;
    int32_t m_current_offset = -1;
    bool m_in_block = false;
    bool m_asleep = false;
    bool m_wake_requested = false;
    int64_t m_skipped_blocks = 0;
    int64_t m_sleep_requests = 0;
    uint32_t m_last_process_answer = 0;
    bool m_routine_changed = false;
    int32_t m_buffer_offset = 0;  // of the block being run
    CallObserver* m_observer = nullptr;
};

}  // namespace zq::host

#endif
