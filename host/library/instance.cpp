/*
 * Runs one module instance as a host would. Create makes the record and registers it, Open gives
 * it rate, buffers and variables before kOpen, RunBlockAt plays blocks with their due events, and
 * Close ends it. The module's requests come back through HostCallbackEntry, often in the middle of
 * such a call, and mostly set flags that a later step reads: sleep before the next block, a new
 * routine before the next process call. m_clock is the time of the block's start and moves only
 * when the block is over; events stay sorted by time.
 */
#include "instance.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "memory_probe.h"

namespace zq::host {

namespace {

// Records of live instances, so the callback finds its Instance without a
// lock: slots are claimed with a compare-and-swap and read with plain loads.
// A record's address may be taken again by an instance made on another
// thread as soon as the module has freed it, inside Close and before its
// slot is cleared: the slot of an instance that is closing is marked, and
// the callback prefers a slot that is not, so the new instance's requests
// never reach the old one. Each Instance clears its own slot, by index.
const int kMaxInstances = 4096;
// A non-null record marks the slot as taken. The instance pointer is stored after the claim, so a
// reader can briefly find the record with no instance yet.
struct Slot {
    std::atomic<void*> record{nullptr};
    std::atomic<Instance*> instance{nullptr};
    std::atomic<bool> closing{false};
};
// A fixed array, so slots never move while other threads read them.
Slot g_slots[kMaxInstances];
// One past the highest slot ever claimed. It never goes down and only bounds the search in Find.
std::atomic<int> g_slot_high{0};

// The slot claimed for `record`, or -1 when every slot is taken.
int Register(void* record, Instance* instance) {
    for (int i = 0; i < kMaxInstances; ++i) {
        void* expected = nullptr;
        // The plain load skips taken slots cheaply; the exchange decides between two threads that
        // both saw the slot free.
        if (g_slots[i].record.load() == nullptr &&
            g_slots[i].record.compare_exchange_strong(expected, record)) {
            // The mark may still be set from the slot's previous owner, so it is cleared before
            // the instance becomes visible.
            g_slots[i].closing.store(false);
            g_slots[i].instance.store(instance);
            int high = g_slot_high.load();
            // Raises the mark without ever lowering it: a failed exchange reloads `high`, and the
            // loop ends if another thread has already gone further. Claiming slot 7 makes it at
            // least 8.
            while (high < i + 1 && !g_slot_high.compare_exchange_weak(high, i + 1)) {
            }
            return i;
        }
    }
    return -1;
}

void MarkClosing(int slot) {
    // The slot is -1 when Create found no room, and Close still runs then.
    if (slot >= 0) {
        g_slots[slot].closing.store(true);
    }
}

void Unregister(int slot) {
    if (slot >= 0) {
        // The instance goes first. Once the record is null another thread may claim the slot, and
        // a later store would wipe out the new owner's pointer.
        g_slots[slot].instance.store(nullptr);
        g_slots[slot].record.store(nullptr);
    }
}

Instance* Find(void* record) {
    const int high = g_slot_high.load();
    // Kept as a fallback, so requests made by a module while it handles kClose still reach their
    // instance.
    Instance* closing = nullptr;
    for (int i = 0; i < high; ++i) {
        if (g_slots[i].record.load() == record) {
            Instance* instance = g_slots[i].instance.load();
            if (!g_slots[i].closing.load()) {
                return instance;
            }
            closing = instance;
        }
    }
    return closing;
}

intptr_t ZQ_CALL HostCallbackEntry(void* record, int32_t opcode, int32_t index, int32_t value,
                                   void* ptr, float opt) {
    Instance* instance = Find(record);
    // Also the case for a request made while the module is still creating its record: Register has
    // not run yet, so the answer is 0.
    if (instance == nullptr) {
        return 0;
    }
    return instance->OnHostRequest(opcode, index, value, ptr, opt);
}

// A text of a module already known to read cleanly (ReadInfo checked it).
std::string Text(const char* text) {
    std::string copy;
    ReadModuleText(text, kMaxTextBytes, &copy);
    return copy;
}

// Copies description `index` from a dispatcher into `pin`; false when the module has none.
template <class Record, class Dispatcher>
bool QueryPin(Record* record, Dispatcher dispatcher, int32_t index, PinInfo* pin) {
    zq::PinProperties properties;
    // Zeroed first, so a field the module leaves alone reads as null or 0.
    std::memset(&properties, 0, sizeof properties);
    if (dispatcher(record, zq::kGetPinProperties, index, 0, &properties, 0.0f) == 0) {
        return false;
    }
    pin->index = index;
    pin->variable = properties.variable;
    pin->direction = properties.direction;
    pin->datatype = properties.datatype;
    pin->flags = properties.flags;
    pin->name = Text(properties.name);
    // Remembers whether a text was given at all, which the copied string alone cannot tell from an
    // empty one.
    pin->has_default = properties.default_value != nullptr;
    pin->default_value = Text(properties.default_value);
    pin->has_extra = properties.datatype_extra != nullptr;
    pin->datatype_extra = Text(properties.datatype_extra);
    return true;
}

template <class Record, class Dispatcher>
void QueryPins(Record* record, Dispatcher dispatcher, std::vector<PinInfo>* pins) {
    pins->clear();
    // Descriptions must be numbered without gaps, since the first refused index ends the list. The
    // cap stops a module that never refuses.
    for (int32_t i = 0; i < kMaxPinDescriptions; ++i) {
        PinInfo pin;
        if (!QueryPin(record, dispatcher, i, &pin)) {
            break;
        }
        pins->push_back(pin);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Instance

std::unique_ptr<Instance> Instance::Create(std::shared_ptr<Library> library, const HostConfig& config,
                                           std::string* error) {
    std::unique_ptr<Instance> instance(new Instance());
    // The shared pointer keeps the Library alive for as long as this instance may call into it.
    instance->m_library = library;
    instance->m_config = config;
    instance->m_clock = config.start_clock;
    zq::HostCallback callback = config.null_callback ? nullptr : &HostCallbackEntry;
    if (library->version() == 1) {
        instance->m_record = library->main_entry()(callback);
    } else {
        instance->m_record = library->make_module()(0, 1, callback, config.host_data);
    }
    if (instance->m_record == nullptr) {
        if (error != nullptr) {
            *error = library->path() + ": the module created no instance";
        }
        return nullptr;
    }
    // Only now is the record's address known, so registration cannot come earlier.
    instance->m_slot = Register(instance->m_record, instance.get());
    if (instance->m_slot < 0) {
        if (error != nullptr) {
            *error = "too many instances";
        }
        // The module did create a record, so it has to be told to close before the instance is
        // dropped.
        instance->Close();
        return nullptr;
    }
    if (library->version() == 2) {
        instance->m_process = instance->record_v2()->process;
    }
    return instance;
}

Instance::~Instance() {
    if (m_record != nullptr) {
        // An earlier Close leaves m_record null, so the module is never closed twice.
        Close();
    }
}

intptr_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // After Close every opcode is answered with 0 and the module is not called.
    if (m_record == nullptr) {
        return 0;
    }
    if (version() == 1) {
        return record_v1()->dispatcher(record_v1(), opcode, index, value, ptr, opt);
    }
    return record_v2()->dispatcher(record_v2(), opcode, index, value, ptr, opt);
}

void Instance::Open() {
    // Sent before kOpen, so a module can size its own buffers from them when it opens.
    if (m_config.send_rate_and_block) {
        Dispatch(zq::kSetSampleRate, 0, 0, nullptr, m_config.sample_rate);
        Dispatch(zq::kSetBlockSize, 0, m_config.block_size);
    }
    // This instance's descriptions: their variables are its own members.
    std::vector<PinInfo> pins;
    if (version() == 1) {
        QueryPins(record_v1(), record_v1()->dispatcher, &pins);
    } else {
        QueryPins(record_v2(), record_v2()->dispatcher, &pins);
    }
    std::vector<int32_t> block_of;
    // NumberPins has to run first: it fills block_of and returns how many blocks are needed.
    // PointVariables then hands out addresses inside those blocks.
    MakeBlocks(NumberPins(pins, &block_of));
    PointVariables(pins, block_of);
    // Up to this many events can wait without the queue allocating while blocks run.
    m_events.reserve(static_cast<size_t>(std::max(m_config.reserved_events, 0)));
    Dispatch(zq::kOpen);
    if (version() == 2 && m_record != nullptr) {
        // The module may have chosen another process routine while opening, so the pointer is read
        // again and any pending change notice is settled.
        m_process = record_v2()->process;
        m_routine_changed = false;
    }
}

// Gives each description a block number. With three descriptions, the middle one for the user
// interface only, and pin_count -1, the numbered pins get 0 and 1, the middle one gets 2, and the
// result is 3. With pin_count 4 the middle one gets 4 and the result is 5.
int32_t Instance::NumberPins(const std::vector<PinInfo>& pins, std::vector<int32_t>* block_of) {
    // Pin numbers are positions among processing pins: revision 2210 makes
    // none for a description of the user-interface side only.
    block_of->assign(pins.size(), -1);
    int32_t numbered = 0;
    for (size_t d = 0; d < pins.size(); ++d) {
        if (zq::MakesProcessingPin(m_library->revision(), pins[d].flags)) {
            (*block_of)[d] = numbered++;
        }
    }
    // m_held is how many pins the host claims to hold, which the configuration may set above or
    // below the real number.
    m_held = m_config.pin_count < 0 ? numbered : m_config.pin_count;
    int32_t blocks = std::max(numbered, m_held);
    // Covers numbered and held pins only. A held pin without a description keeps an empty PinInfo,
    // and a user-interface description gets a block but no entry here.
    m_pin_infos.assign(static_cast<size_t>(blocks), PinInfo());
    for (size_t d = 0; d < pins.size(); ++d) {
        if ((*block_of)[d] >= 0) {
            m_pin_infos[static_cast<size_t>((*block_of)[d])] = pins[d];
        } else {
            (*block_of)[d] = blocks++;  // a block of its own, past the numbered pins
        }
    }
    return blocks;
}

void Instance::MakeBlocks(int32_t blocks) {
    // Each block sits between two guard zones of the guard pattern.
    m_guard = std::max(m_config.guard_samples, 0);
    const size_t usable = static_cast<size_t>(std::max(m_config.max_block, 1));
    float guard_value;
    // The pattern is copied as bits, not converted as a number, so the checks can compare the same
    // bits later.
    std::memcpy(&guard_value, &kGuardPattern, sizeof guard_value);
    // With max_block 64 and 16 guard samples a vector has 96 floats, and the usable block is
    // samples 16 to 79.
    std::vector<float> guarded(usable + 2 * static_cast<size_t>(m_guard), guard_value);
    std::fill(guarded.begin() + m_guard, guarded.begin() + m_guard + static_cast<std::ptrdiff_t>(usable), 0.0f);
    // Replaces the storage of all blocks, so addresses handed out earlier are no longer valid.
    m_blocks.assign(static_cast<size_t>(blocks), guarded);
}

void Instance::PointVariables(const std::vector<PinInfo>& pins, const std::vector<int32_t>& block_of) {
    // Every described pin's variable gets its block, or in version 2 its
    // Enum default, before Open: modules may read them before any event.
    const size_t usable = static_cast<size_t>(std::max(m_config.max_block, 1));
    for (size_t d = 0; d < pins.size(); ++d) {
        const PinInfo& pin = pins[d];
        float* block = m_blocks[static_cast<size_t>(block_of[d])].data() + m_guard;
        if (pin.datatype == zq::kAudio) {
            if (pin.direction == zq::kIn && pin.has_default) {
                // The whole block is filled, so the default holds at any offset until a driver
                // writes something else. Other blocks stay at 0.
                std::fill(block, block + usable, AudioDefault(pin));
            }
            if (pin.variable != nullptr) {
                *static_cast<float**>(pin.variable) = block;
            }
        } else if (pin.datatype == zq::kEnum && version() == 2 && pin.variable != nullptr) {
            *static_cast<int16_t*>(pin.variable) = static_cast<int16_t>(EnumDefault(pin));
        }
    }
}

intptr_t Instance::Close() {
    if (m_record == nullptr) {
        return 0;
    }
    // Marked before the dispatch, because the module may free the record inside it and the address
    // can be reused at once.
    MarkClosing(m_slot);
    const intptr_t answer = Dispatch(zq::kClose);
    // Cleared only after the module has answered, so its last requests still find this instance.
    Unregister(m_slot);
    m_slot = -1;
    m_record = nullptr;
    return answer;
}

float* Instance::Block(int32_t pin) {
    if (pin < 0 || pin >= pin_blocks()) {
        return nullptr;
    }
    // Points at the first usable sample, past the leading guard zone.
    return m_blocks[static_cast<size_t>(pin)].data() + m_guard;
}

namespace {

// Checks one guard zone sample by sample; `step` walks outwards from the block's edge.
bool GuardZoneFault(const float* edge, int32_t step, int32_t samples, GuardFault* fault) {
    bool damaged = false;
    for (int32_t k = 0; k < samples; ++k) {
        uint32_t bits;
        // Bits are compared rather than floats, since a NaN equals nothing and 0.0 equals -0.0.
        std::memcpy(&bits, edge + step * k, sizeof bits);
        if (bits != kGuardPattern) {
            if (!damaged) {
                // The first hit is the one nearest the block; offset 0 touches it. Later hits only
                // add to `changed`.
                fault->offset = k;
                fault->bits = bits;
                damaged = true;
            }
            ++fault->changed;
        }
    }
    return damaged;
}

}  // namespace

// Gives at most two faults a block, one for each side. With no guard samples the zones are empty
// and nothing is reported.
std::vector<GuardFault> Instance::CheckGuards() const {
    std::vector<GuardFault> faults;
    for (size_t pin = 0; pin < m_blocks.size(); ++pin) {
        const float* begin = m_blocks[pin].data() + m_guard;
        const float* end = m_blocks[pin].data() + m_blocks[pin].size() - static_cast<size_t>(m_guard);
        for (int side = 0; side < 2; ++side) {
            GuardFault fault;
            fault.pin = static_cast<int32_t>(pin);
            fault.after = side == 1;
            // The leading zone is walked downwards from the sample just before the block, so
            // offsets on both sides mean distance from the block.
            if (fault.after ? GuardZoneFault(end, 1, m_guard, &fault) : GuardZoneFault(begin - 1, -1, m_guard, &fault)) {
                faults.push_back(fault);
            }
        }
    }
    return faults;
}

// The same test as CheckGuards, but it stops at the first damage and allocates nothing. Here
// `begin` is the start of the leading zone, not of the block.
bool Instance::GuardsIntact() const {
    for (const std::vector<float>& block : m_blocks) {
        const float* begin = block.data();
        const float* end = block.data() + block.size() - static_cast<size_t>(m_guard);
        for (int32_t k = 0; k < m_guard; ++k) {
            uint32_t before;
            uint32_t after;
            std::memcpy(&before, begin + k, sizeof before);
            std::memcpy(&after, end + k, sizeof after);
            if (before != kGuardPattern || after != kGuardPattern) {
                return false;
            }
        }
    }
    return true;
}

// Rewrites only the guard zones and leaves the samples alone, so the next check reports new damage
// only.
void Instance::RestoreGuards() {
    float guard_value;
    std::memcpy(&guard_value, &kGuardPattern, sizeof guard_value);
    for (std::vector<float>& block : m_blocks) {
        std::fill(block.begin(), block.begin() + m_guard, guard_value);
        std::fill(block.end() - m_guard, block.end(), guard_value);
    }
}

void Instance::SetVariable(int32_t pin, int32_t value) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_pin_infos.size()) {
        return;
    }
    const PinInfo& info = m_pin_infos[static_cast<size_t>(pin)];
    if (info.variable == nullptr) {
        return;
    }
    // The width of each write must match the module's variable: a 32-bit write to a 16-bit Enum
    // would run into whatever lies beside it.
    switch (info.datatype) {
    case zq::kEnum:
        *static_cast<int16_t*>(info.variable) = static_cast<int16_t>(value);
        break;
    case zq::kBool:
        *static_cast<uint8_t*>(info.variable) = value != 0 ? 1 : 0;
        break;
    case zq::kInt:
        *static_cast<int32_t*>(info.variable) = value;
        break;
    // An Audio pin's variable holds a buffer address, which a list value must not overwrite.
    default:
        break;
    }
}

// Points an Audio pin at the caller's samples, or back at its own block for null. Only the address
// is stored, so the caller's buffer must outlive its use, and it has no guard zones of its own.
bool Instance::SetPinBuffer(int32_t pin, float* samples) {
    const PinInfo* info = Pin(pin);
    if (info == nullptr || info->datatype != zq::kAudio || info->variable == nullptr) {
        return false;
    }
    *static_cast<float**>(info->variable) = samples != nullptr ? samples : Block(pin);
    return true;
}

void Instance::AddEvent(const HostEvent& event) {
    // upper_bound places the event after those of equal time, so events for one sample are
    // delivered in the order they were added.
    auto at = std::upper_bound(m_events.begin(), m_events.end(), event,
                               [](const HostEvent& a, const HostEvent& b) { return zq::ClockBefore(a.time, b.time); });
    m_events.insert(at, event);
}

void Instance::PinUpdate(uint32_t time, int32_t pin, int32_t status, int32_t value) {
    HostEvent event;
    event.time = time;
    event.type = zq::kPinUpdate;
    event.data1 = status;
    event.data2 = value;
    event.target = pin;
    // In version 2 the value reaches the variable when the event is delivered, not now, so a
    // queued change does not show early.
    event.write_value = version() == 2;
    AddEvent(event);
}

namespace {

zq::ZqEvent ToZqEvent(const HostEvent& event) {
    zq::ZqEvent e;
    e.time_stamp = event.time;
    e.event_type = event.type;
    e.data1 = event.data1;
    e.data2 = event.data2;
    e.target = event.target;
    return e;
}

}  // namespace

template <class Call>
void Instance::Observed(ModuleCall call, int32_t offset, int32_t n, const Call& body) {
    // Set before the call, so a request made inside it is timed at this offset. It counts from the
    // block's start, while the observer is given positions in the whole buffer.
    m_current_offset = offset;
    if (m_observer != nullptr) {
        m_observer->BeforeCall(call, m_buffer_offset + offset, n);
    }
    body();
    if (m_observer != nullptr) {
        m_observer->AfterCall(call, m_buffer_offset + offset, n);
    }
}

void Instance::CallProcess(int32_t offset, int32_t n) {
    // Looked at before each stretch, so a routine changed during an event is already used for the
    // rest of the same block.
    if (m_routine_changed) {
        m_process = record_v2()->process;
        m_routine_changed = false;
    }
    Observed(ModuleCall::kProcess, offset, n, [&] { m_process(record_v2()->instance, m_buffer_offset + offset, n); });
}

void Instance::DeliverEvent(const HostEvent& event, int32_t offset) {
    if (event.type == zq::kPinUpdate && event.write_value) {
        // Written before the module is called, so its event handler reads the new value.
        SetVariable(static_cast<int32_t>(event.target), event.data2);
    }
    zq::ZqEvent e = ToZqEvent(event);
    Observed(ModuleCall::kEvent, offset, 0, [&] { record_v2()->event_entry(record_v2()->instance, &e); });
}

bool Instance::RunBlock(int32_t n) { return RunBlockAt(0, n); }

bool Instance::RunBlockAt(int32_t buffer_offset, int32_t n) {
    if (m_record == nullptr) {
        return false;
    }
    // The sum is made in 64 bits, because two large int32 values could overflow and seem to fit.
    if (buffer_offset != 0 &&
        (buffer_offset < 0 || static_cast<int64_t>(buffer_offset) + std::max(n, 0) > m_config.max_block)) {
        return false;
    }
    m_buffer_offset = buffer_offset;
    // Skipped blocks are counted too, so recorded block numbers match the driver's calls.
    ++m_block_index;
    const uint32_t end = m_clock + static_cast<uint32_t>(n > 0 ? n : 0);
    if (m_asleep) {
        // The queue is sorted, so looking at its front is enough.
        const bool event_due = !m_events.empty() && zq::ClockBefore(m_events.front().time, end);
        if (!event_due && !m_wake_requested) {
            ++m_skipped_blocks;
            // Time passes during sleep as well; otherwise later events would come due too late.
            m_clock = end;
            return false;
        }
        // Cleared before Resume, so a sleep request made inside Resume is kept. This block still
        // runs and the next one may be skipped.
        m_asleep = false;
        m_in_block = true;
        Observed(ModuleCall::kResume, 0, 0, [&] { Dispatch(zq::kResume); });
    }
    m_wake_requested = false;
    m_in_block = true;
    if (version() == 1) {
        RunBlockV1(end, n);
    } else {
        RunBlockV2(end, n);
    }
    m_in_block = false;
    m_current_offset = -1;
    // Moved last, because event offsets and request times inside the block are counted from its
    // start.
    m_clock = end;
    return true;
}

// The due events go into the instance's queue, then the whole block runs in
// one process call: the instance cuts it at the events itself.
void Instance::RunBlockV1(uint32_t end, int32_t n) {
    size_t due = 0;
    while (due < m_events.size() && zq::ClockBefore(m_events[due].time, end)) {
        // The time stamp stays absolute; no offset into the block is worked out here, unlike in
        // RunBlockV2.
        zq::ZqEvent e = ToZqEvent(m_events[due]);
        Observed(ModuleCall::kAddEvent, 0, 0, [&] { Dispatch(zq::kAddEvent, 0, 0, &e); });
        ++due;
    }
    // Removed together once all are handed over, rather than shifting the queue for each one.
    m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(due));
    Observed(ModuleCall::kProcess, 0, n,
             [&] { m_last_process_answer = record_v1()->process(record_v1(), m_buffer_offset, n); });
}

// The host cuts the block at the due events: one process call per stretch
// between them, each event delivered at its time (a late one at the start).
void Instance::RunBlockV2(uint32_t end, int32_t n) {
    // No samples means nothing to cut: n is passed on as it is and queued events wait for a later
    // block.
    if (n <= 0) {
        CallProcess(0, n);
        return;
    }
    int32_t position = 0;
    while (!m_events.empty() && zq::ClockBefore(m_events.front().time, end)) {
        // A copy, because the erase on the next line would leave a reference to the front pointing
        // at another event.
        const HostEvent event = m_events.front();
        m_events.erase(m_events.begin());
        // With clock 1000, n 64 and events at 990, 1016 and 1016, the first is delivered at 0,
        // then 16 samples run, both others are delivered at 16, and the last 48 samples run.
        const int32_t offset = zq::ClockBefore(event.time, m_clock) ? 0 : static_cast<int32_t>(event.time - m_clock);
        // Events at the same position follow each other without an empty process call between
        // them.
        if (offset > position) {
            CallProcess(position, offset - position);
            position = offset;
        }
        DeliverEvent(event, position);
    }
    if (position < n) {
        CallProcess(position, n - position);
    }
}

// Finds nothing unless record_requests is set, since only then are requests stored.
std::vector<HostRequest> Instance::RequestsWith(int32_t opcode) const {
    std::vector<HostRequest> found;
    for (const HostRequest& request : m_requests) {
        if (request.opcode == opcode) {
            found.push_back(request);
        }
    }
    return found;
}

intptr_t Instance::OnHostRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // Inside a block the time includes the offset of the running call, so a request from a stretch
    // starting at sample 16 reads the clock plus 16.
    const uint32_t now = m_clock + static_cast<uint32_t>(m_in_block && m_current_offset > 0 ? m_current_offset : 0);
    if (m_config.record_requests) {
        HostRequest request;
        request.opcode = opcode;
        request.index = index;
        request.value = value;
        request.ptr = reinterpret_cast<intptr_t>(ptr);
        request.opt = opt;
        // Requests made outside a block, as during Open or Close, carry -1 for both block and
        // sample.
        request.block = m_in_block ? m_block_index : -1;
        request.sample = m_in_block ? m_current_offset : -1;
        request.clock = now;
        m_requests.push_back(request);
    }
    switch (opcode) {
    case zq::kIsInputConnected:
        if (index >= 0 && static_cast<size_t>(index) < m_config.connected.size()) {
            return m_config.connected[static_cast<size_t>(index)] ? 1 : 0;
        }
        // A pin beyond the configured list counts as connected.
        return 1;
    case zq::kReadSampleClock:
        return static_cast<intptr_t>(now);
    case zq::kQueryPinBuffer:
        // Bounded by m_held, not by the number of blocks: a pin past the claimed count is refused
        // even though a block exists for it.
        if (index >= 0 && index < m_held) {
            return reinterpret_cast<intptr_t>(Block(index));
        }
        return 0;
    case zq::kRequestSleep:
        ++m_sleep_requests;
        if (m_config.honour_sleep) {
            // Only a flag: the rest of the current block still runs, and RunBlockAt acts on it at
            // the next one. A request that is not honoured is still counted.
            m_asleep = true;
        }
        return 0;
    case zq::kQueryHostText:
        if (ptr != nullptr) {
            // Longer text is cut to leave room for the closing zero, so the module's buffer needs
            // at most kHostTextSize bytes.
            const size_t n = std::min(m_config.host_text.size(), static_cast<size_t>(zq::kHostTextSize - 1));
            std::memcpy(ptr, m_config.host_text.data(), n);
            static_cast<char*>(ptr)[n] = '\0';
        }
        return 0;
    case zq::kQueryPinCount:
        // The configuration can give an answer that differs from the number of pins actually held.
        return m_config.pin_count_answer.has_value() ? *m_config.pin_count_answer : m_held;
    case zq::kProcessRoutineChanged:
        // The new pointer is not read here; CallProcess fetches it before its next call.
        m_routine_changed = true;
        return 0;
    default:
        return 0;
    }
}

}  // namespace zq::host
