#include "fuzz_session.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "allocations.h"
#include "failed_checks.h"
#include "fuzz_bytes.h"
#include "fuzz_values.h"
#include "finite_output_rule.h"
#include "promises.h"
#include "probe_journal.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_FUZZ_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_FUZZ_POISON 1
#endif
#endif
#if defined(ZQ_FUZZ_POISON)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace zqfuzz {

namespace {

const int kMaxActions = 512;
// What one session may render: samples times the Audio blocks the host
// fills or checks for them, so that a module with many pins (the reverb)
// gets fewer samples, about 2200, where its state has reached every branch
// long before (a low sample rate brings its sleep within reach). The first
// block may be longer, up to the largest host block.
const int64_t kWorkBudget = int64_t{3} << 13;
const int32_t kLargestHostBlock = 65536;  // zqhost accepts blocks up to this
const int32_t kMaxExtraPins = 48;         // pins a host holds beyond the described ones
const int32_t kMaxBlockRun = 32;
// Instances one session creates: the first, a second one and one made anew.
// Creating one is most of a short session's cost (the reverb and the pitch
// shifter clear their buffers), and more of them reach nothing new.
const int kMaxInstances = 3;
// Samples checked on either side of a stretch in every block.
const int32_t kMargin = 64;
// QueryPinCount answers from here up ask for a pin array of gigabytes, which
// fails (allocations.h); answers between the held pins and here would only
// make the array longer, so the session sends none.
const int32_t kHugePinCount = int32_t{1} << 28;
const int32_t kUntouchedWord = 0x5A5A5A5A;  // a record word the module must leave as it is

// The framework's test probe: a journal of the session's own goes to it
// through ReservedQueryA (version 1) or HostMessage (version 2), and it
// hands out the target of its DeferredMemberCall there.
const char kProbeName[] = "Probe";

// Failed checks the session provokes on purpose (version 1).
const char kCheckSampleFrames[] = "sampleFrames > 0";
const char kCheckLateEvent[] = "p_event->time_stamp >= SampleClock()";
const char kCheckNoPins[] = "m_pins != 0";

[[noreturn]] void Fail(const char* format, ...) {
    FILE* out = RealStderr();
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz: ", out);
    std::vfprintf(out, format, args);
    std::fputc('\n', out);
    va_end(args);
    std::fflush(out);
    std::abort();
}

size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// A block of the never-written pattern, as long as the longest host block.
const float* NeverWrittenBlock() {
    static const std::vector<float> block(static_cast<size_t>(kLargestHostBlock), FromBits(kNeverWritten));
    return block.data();
}

// The first sample where `a` and `b` differ, or -1.
int32_t FirstDifference(const float* a, const float* b, int32_t n) {
    if (n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(float)) == 0) {
        return -1;
    }
    int32_t i = 0;
    while (Bits(a[i]) == Bits(b[i])) {
        ++i;
    }
    return i;
}


// What a block is to the module.
enum class Role {
    kInput,     // it reads the block: only the host writes it
    kOutput,    // it writes the stretch of each call, nothing else
    kUntouched, // it has no pin on the block (extra host pins, non-Audio pins)
};

// One instance and what the host knows of it.
struct Driven {
    std::unique_ptr<zq::host::Instance> instance;
    std::unique_ptr<probe::Journal> journal;
    bool callback = true;
    bool opened = false;
    int32_t max_block = 4096;
    int32_t held = 0;           // pins the host holds, each with a block of its own
    bool no_pin_array = false;  // QueryPinCount answered more pins than a pin array holds
    uint32_t module_clock = 0;  // version 1: the instance's own clock, as the host predicts it
    bool rate_tame = true;      // the sample rate lies within the finite-output rule
    bool tainted = false;       // a value outside the rule has reached the module
    std::vector<Role> roles;    // by block
    std::vector<Signal> signals;
    int32_t audio_blocks = 0;   // inputs and outputs
};

class Session : public FailedCheckListener {
public:
    Session(const FuzzedModule& module, const uint8_t* data, size_t size);

    void Run();
    void OnFailedCheck(const std::string& check_text) override;

private:
    enum Action {
        kSetSampleRate,
        kSetBlockSize,
        kGetPinProperties,
        kGetModuleProperties,
        kIsEventQueueEmpty,
        kGetProcessRoutineInfo,
        kOtherOpcode,
        kHostMessage,
        kOpen,
        // The instance is opened first if these come before Open.
        kBlock,
        kBlockSmall,
        kBlockRun,
        kBlockAt,
        kEmptyBlock,
        kPinUpdate,
        kPinUpdateNear,
        kMessageEvent,
        kOtherEvent,
        kEventAhead,
        kLateEvent,
        kResume,
        kWake,
        kSetVariable,
        kSetSignal,
        kSetSignalAgain,
        kSetConnected,
        kSetHonourSleep,
        kSecondInstance,
        kRecreate,
        kBareInstance,
        kActions
    };

    // Marks a call into the module of `d`: its allocations are filled, and
    // the failed checks it reports are judged for `d`.
    class Calling {
    public:
        Calling(Session& session, Driven& d) : m_session(session) { session.m_calling = &d; }
        ~Calling() {
            m_session.m_calling = nullptr;
            m_session.m_allow_sample_frames = false;
            m_session.m_allow_late_event = false;
        }
        Calling(const Calling&) = delete;
        Calling& operator=(const Calling&) = delete;

    private:
        Session& m_session;
        ModuleCall m_call;
    };

    Driven& current() { return m_driven[m_current]; }
    void Create(Driven& d);
    void Open(Driven& d);
    void Finish(Driven& d);
    bool Step();
    intptr_t Dispatch(Driven& d, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    bool RunBlock(Driven& d, int32_t offset, int32_t n);
    void CheckAfterBlock(Driven& d, int32_t offset, int32_t n, bool finite);
    int32_t ConsumeBlockSize(const Driven& d, bool small);
    int32_t ConsumeNonPositive();
    int32_t ConsumePin(const Driven& d);
    intptr_t ConsumeTarget(const Driven& d);
    uint32_t ConsumeEventTime(const Driven& d, bool near);
    void AddHostEvent(Driven& d, int32_t type, bool near);
    void AddEventToModule(Driven& d, bool late);
    void SetSampleRate(Driven& d, float rate);
    void Resume(Driven& d, int32_t index);
    void SetSignal(Driven& d);
    void QueryPin(Driven& d);
    void QueryModule(Driven& d);
    void QueryProcessRoutineInfo(Driven& d);
    void BareInstance();
    void OtherOpcode(Driven& d);
    void HostMessage(Driven& d);
    void* JournalOrNull(Driven& d) { return m_in.OneIn(4) ? nullptr : d.journal.get(); }
    void* Scratch() {
        std::memset(m_scratch, 0, sizeof m_scratch);
        return m_scratch;
    }

    FuzzBytes m_in;
    std::shared_ptr<zq::host::Library> m_library;
    const bool m_v1;
    const bool m_rev2210;
    const bool m_probe;
    const bool m_keeps_nan;  // a NaN that reached the module may stay, by design
    int32_t m_described = 0;
    int32_t m_numbered = 0;  // descriptions that get a pin number
    std::vector<zq::host::PinInfo> m_unnumbered;  // revision 2210: UI-side-only descriptions
    Driven m_driven[2];
    int m_current = 0;
    bool m_second = false;
    int64_t m_work = 0;
    int m_created = 0;
    // Judging the failed checks of the call in progress.
    Driven* m_calling = nullptr;
    bool m_allow_sample_frames = false;
    bool m_allow_late_event = false;
    intptr_t m_routine_info = 0;  // revision 2210: what every GetProcessRoutineInfo answers
    std::vector<float> m_inputs_before;  // input samples around the stretch, block after block
    alignas(16) unsigned char m_scratch[512];
};

Session::Session(const FuzzedModule& module, const uint8_t* data, size_t size)
    : m_in(data, size),
      m_library(module.library),
      m_v1(m_library->version() == 1),
      m_rev2210(!m_v1 && m_library->revision() == zq::kRevision2210),
      m_probe(m_library->info().name == kProbeName),
      m_keeps_nan(module.keeps_nan) {
    const std::vector<zq::host::PinInfo>& pins = m_library->info().pins;
    m_described = static_cast<int32_t>(pins.size());
    for (const zq::host::PinInfo& pin : pins) {
        if (!zq::MakesProcessingPin(m_library->revision(), pin.flags)) {
            m_unnumbered.push_back(pin);
        } else {
            ++m_numbered;
        }
    }
}

void Session::OnFailedCheck(const std::string& check_text) {
    if (check_text == kCheckSampleFrames && m_allow_sample_frames) {
        return;
    }
    if (check_text == kCheckLateEvent && m_allow_late_event) {
        return;
    }
    if (check_text == kCheckNoPins && m_calling != nullptr && m_calling->no_pin_array) {
        return;
    }
    Fail("the framework reported a failed check that the session did not provoke: \"%s\"", check_text.c_str());
}

intptr_t Session::Dispatch(Driven& d, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Calling calling(*this, d);
    return d.instance->Dispatch(opcode, index, value, ptr, opt);
}

void Session::Create(Driven& d) {
    d = Driven();
    ++m_created;
    zq::host::HostConfig config;
    config.record_requests = false;      // nothing grows while running
    config.send_rate_and_block = false;  // sent as actions, with any value
    config.null_callback = m_in.OneIn(16);
    d.callback = !config.null_callback;

    // QueryPinCount: the described pins, fewer, more, or any int32 value.
    int32_t answer = 0;
    bool answered = false;
    switch (m_in.Byte() % 8) {
    case 0:
    case 1:
    case 2:
        config.pin_count = -1;  // as described
        break;
    case 3:
        config.pin_count = m_in.Range<int32_t>(0, m_numbered + 4);
        break;
    case 4:
        config.pin_count = m_in.Range<int32_t>(0, m_numbered + kMaxExtraPins);
        break;
    case 5:
        answered = true;
        answer = m_in.Bool() ? -1 : m_in.Bool() ? INT32_MIN : m_in.Range<int32_t>(INT32_MIN, -1);
        break;
    case 6:
        answered = true;
        answer = m_in.Range<int32_t>(kHugePinCount, INT32_MAX);
        break;
    default:
        answer = m_in.Raw<int32_t>();
        if (answer >= 0 && answer <= m_numbered + kMaxExtraPins) {
            config.pin_count = answer;
        } else {
            answered = true;
            if (answer > 0) {
                answer |= kHugePinCount;
            }
        }
        break;
    }
    if (answered) {
        config.pin_count = 0;  // the host holds nothing beyond the described pins' blocks
        config.pin_count_answer = answer;
        d.no_pin_array = m_v1 && answer >= kHugePinCount;
    }
    d.held = config.pin_count < 0 ? m_numbered : config.pin_count;

    const uint8_t connected = m_in.Byte();
    const int connected_count = m_in.Range<int>(0, 8);
    for (int i = 0; i < connected_count; ++i) {
        config.connected.push_back(((connected >> i) & 1) != 0);
    }
    // Without a callback the module cannot read the host's clock and counts
    // from 0, so the host's clock does too.
    if (d.callback) {
        switch (m_in.Byte() % 4) {
        case 0:
            config.start_clock = m_in.Raw<uint32_t>();
            break;
        case 1:
            config.start_clock = 0xFFFFFFFFu - m_in.Range<uint32_t>(0, 8192);
            break;
        default:
            config.start_clock = 0;
            break;
        }
    }
    config.honour_sleep = m_in.Bool();
    // Host blocks: mostly of 1024 samples, the host's usual block, sometimes
    // shorter or up to 4096, rarely up to the largest. (Every Open allocates
    // them afresh, a good part of a short session's cost.)
    switch (m_in.Byte() % 32) {
    case 27:
    case 28:
        config.max_block = m_in.Range<int32_t>(1, 64);
        break;
    case 29:
    case 30:
        config.max_block = m_in.Range<int32_t>(1, 4096);
        break;
    case 31:
        config.max_block = m_in.Range<int32_t>(4097, kLargestHostBlock);
        break;
    default:
        config.max_block = 1024;
        break;
    }
    d.max_block = config.max_block;
    if (m_in.OneIn(4)) {
        config.host_text = m_in.Text(120);
    }
    config.host_data = m_in.Raw<intptr_t>();

    std::string error;
    {
        Calling calling(*this, d);
        d.instance = zq::host::Instance::Create(m_library, config, &error);
    }
    if (d.instance == nullptr) {
        Fail("no instance: %s", error.c_str());
    }
    if (m_probe) {
        d.journal.reset(new probe::Journal());
        if (m_v1) {
            Dispatch(d, zq::kReservedQueryA, 0, 0, d.journal.get());
        } else {
            Dispatch(d, zq::kHostMessage, 0, probe::kAttachJournal, d.journal.get());
        }
    }
}

void Session::Open(Driven& d) {
    {
        Calling calling(*this, d);
        d.instance->Open();
    }
    d.opened = true;
    d.module_clock = d.callback ? d.instance->clock() : 0;

    const std::vector<zq::host::PinInfo>& pins = m_library->info().pins;
    const zq::host::PinInfo* last = pins.empty() ? nullptr : &pins.back();
    // Version 2 makes pins of the blocks past the described ones only when
    // the last description asks for duplicates.
    const bool duplicates = !m_v1 && last != nullptr && (last->flags & zq::kAutoDuplicate) != 0 &&
                            zq::MakesProcessingPin(m_library->revision(), last->flags);
    const int32_t numbered_or_held = std::max(m_numbered, d.held);
    const int32_t blocks = d.instance->pin_blocks();
    d.roles.assign(static_cast<size_t>(blocks), Role::kUntouched);
    d.signals.assign(static_cast<size_t>(blocks), Signal());
    d.audio_blocks = 0;
    for (int32_t p = 0; p < blocks; ++p) {
        const zq::host::PinInfo* info;
        if (p < m_numbered) {
            info = d.instance->Pin(p);
        } else if (p < numbered_or_held) {
            info = duplicates ? last : nullptr;
        } else {
            // A description without a pin, whose variable still gets a block.
            const size_t u = static_cast<size_t>(p - numbered_or_held);
            info = u < m_unnumbered.size() ? &m_unnumbered[u] : nullptr;
        }
        Role& role = d.roles[static_cast<size_t>(p)];
        if (info != nullptr && info->datatype == zq::kAudio) {
            role = info->direction == zq::kOut ? Role::kOutput : Role::kInput;
            ++d.audio_blocks;
        } else {
            // Never given to the module: anything read from it shows as kNeverWritten.
            float* block = d.instance->Block(p);
            std::fill(block, block + d.max_block, FromBits(kNeverWritten));
        }
    }
}

void Session::Finish(Driven& d) {
    if (d.instance == nullptr) {
        return;
    }
    intptr_t answer;
    {
        Calling calling(*this, d);
        answer = d.instance->Close();
    }
    if (answer != 1) {
        Fail("Close answered %ld", static_cast<long>(answer));
    }
    // The host's blocks outlive the instance: the ones it had no pin on must
    // still hold what the host put there.
    for (size_t p = 0; p < d.roles.size(); ++p) {
        if (d.roles[p] != Role::kUntouched) {
            continue;
        }
        const float* block = d.instance->Block(static_cast<int32_t>(p));
        const int32_t changed = FirstDifference(block, NeverWrittenBlock(), d.max_block);
        if (changed >= 0) {
            Fail("block %zu, which the module has no pin on, was written at sample %d (0x%08x)", p, changed,
                 Bits(block[changed]));
        }
    }
    d = Driven();
}

int32_t Session::ConsumeNonPositive() {
    switch (m_in.Byte() % 4) {
    case 0:
        return 0;
    case 1:
        return -1;
    case 2:
        return INT32_MIN;
    default:
        return m_in.Range<int32_t>(-4096, 0);
    }
}

int32_t Session::ConsumeBlockSize(const Driven& d, bool small) {
    if (small) {
        return m_in.Range<int32_t>(1, std::min<int32_t>(64, d.max_block));
    }
    switch (m_in.Byte() % 8) {
    case 0:
        // Version 1 must cope with a block of no samples, or fewer.
        return m_v1 ? ConsumeNonPositive() : 1;
    case 1:
        return 1;
    case 2:
        return d.max_block;
    case 3:
    case 4:
        return m_in.Range<int32_t>(1, std::min<int32_t>(64, d.max_block));
    case 5:
    case 6:
        return m_in.Range<int32_t>(1, std::min<int32_t>(1024, d.max_block));
    default:
        return m_in.Range<int32_t>(1, d.max_block);
    }
}

int32_t Session::ConsumePin(const Driven& d) {
    switch (m_in.Byte() % 8) {
    case 0:
        return m_in.Raw<int32_t>();
    case 1:
        return -1;
    default:
        return m_in.Range<int32_t>(0, std::max(m_described, d.instance->pin_blocks()) + 2);
    }
}

intptr_t Session::ConsumeTarget(const Driven& d) {
    if (m_in.OneIn(8)) {
        return m_in.Raw<intptr_t>();  // beyond 32 bits on 64-bit hosts
    }
    return ConsumePin(d);
}

uint32_t Session::ConsumeEventTime(const Driven& d, bool near) {
    // Never before the clock: an event for a time already processed is the host's fault.
    uint32_t ahead;
    if (near) {
        ahead = m_in.Range<uint32_t>(0, static_cast<uint32_t>(d.max_block));
    } else {
        switch (m_in.Byte() % 4) {
        case 0:
            ahead = 0;
            break;
        case 1:
            ahead = m_in.Range<uint32_t>(0, 1u << 20);
            break;
        default:
            ahead = m_in.Range<uint32_t>(0, 4u * static_cast<uint32_t>(d.max_block));
            break;
        }
    }
    return d.instance->clock() + ahead;
}

// An event the host delivers when it falls due.
void Session::AddHostEvent(Driven& d, int32_t type, bool near) {
    zq::host::HostEvent event;
    event.type = type;
    event.time = ConsumeEventTime(d, near);
    if (type == zq::kPinUpdate) {
        event.data1 = m_in.Bool() ? m_in.Range<int32_t>(0, 3) : m_in.Raw<int32_t>();
        event.target = ConsumeTarget(d);
        event.data2 = ConsumeInt(m_in, -8, 8);
        event.write_value = !m_v1 && m_in.Byte() % 4 != 0;
    } else {
        event.data1 = type == zq::kMessage && m_probe && m_in.Bool() ? m_in.Range<int32_t>(1, 5)  // probe commands
                                                                      : m_in.Raw<int32_t>();
        event.data2 = m_in.Raw<int32_t>();
        event.target = ConsumeTarget(d);
    }
    if (!m_v1 && type == zq::kDeferredMemberCall) {  // only the probe's (Step)
        event.target = d.journal->member_call_target;
    }
    d.instance->AddEvent(event);
}

// Version 1: an event added to the instance's queue ahead of the block it
// falls in, so that it stays queued across blocks, sleeps and Resume; or,
// on purpose, one for a time the instance has already processed.
void Session::AddEventToModule(Driven& d, bool late) {
    zq::ZqEvent event;
    std::memset(&event, 0, sizeof event);
    switch (m_in.Byte() % 4) {
    case 0:
    case 1:
        event.event_type = zq::kPinUpdate;
        event.data1 = m_in.Bool() ? m_in.Range<int32_t>(0, 3) : m_in.Raw<int32_t>();
        event.data2 = ConsumeInt(m_in, -8, 8);
        event.target = ConsumeTarget(d);
        break;
    case 2:
        event.event_type = zq::kMessage;
        event.data1 = m_probe && m_in.Bool() ? m_in.Range<int32_t>(1, 5) : m_in.Raw<int32_t>();
        event.data2 = m_in.Raw<int32_t>();
        break;
    default:
        event.event_type = m_in.Raw<int32_t>();
        if (event.event_type == zq::kDeferredCall) {
            event.event_type = 99;  // its target would have to be the module's own
        }
        event.target = ConsumeTarget(d);
        break;
    }
    if (late) {
        event.time_stamp = d.module_clock - m_in.Range<uint32_t>(1, 1u << 16);
    } else {
        event.time_stamp = d.module_clock + (m_in.Bool() ? m_in.Range<uint32_t>(0, 4u * static_cast<uint32_t>(d.max_block))
                                                         : m_in.Range<uint32_t>(0, 1u << 20));
    }
    Calling calling(*this, d);
    m_allow_late_event = late;
    d.instance->Dispatch(zq::kAddEvent, 0, 0, &event);
}

void Session::SetSampleRate(Driven& d, float rate) {
    Dispatch(d, zq::kSetSampleRate, 0, 0, nullptr, rate);
    d.rate_tame = rate >= zq::host::kLowestRate && rate <= zq::host::kHighestRate;
    // The module may keep what it made of the rate.
    d.tainted = d.tainted || !d.rate_tame;
}

void Session::Resume(Driven& d, int32_t index) {
    Dispatch(d, zq::kResume, index);
    if (m_v1) {
        d.module_clock = d.callback ? d.instance->clock() : 0;
    }
}

void Session::SetSignal(Driven& d) {
    const int32_t pin = m_in.Range<int32_t>(0, std::max(d.instance->pin_blocks() - 1, 0));
    if (pin < static_cast<int32_t>(d.signals.size())) {
        d.signals[static_cast<size_t>(pin)] = Signal::Consume(m_in);
    }
}

void Session::QueryPin(Driven& d) {
    zq::PinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    const int32_t index = ConsumeInt(m_in, -2, m_described + 2);
    const intptr_t answer = Dispatch(d, zq::kGetPinProperties, index, 0, &properties);
    const bool exists = index >= 0 && index < m_described;
    if (answer != (exists ? 1 : 0)) {
        Fail("GetPinProperties(%d) answered %ld with %d descriptions", index, static_cast<long>(answer),
             m_described);
    }
    if (answer != 0) {
        // The texts must be readable zero-terminated strings.
        (void)TextLength(properties.name);
        (void)TextLength(properties.default_value);
        (void)TextLength(properties.datatype_extra);
    }
}

void Session::QueryModule(Driven& d) {
    zq::ModuleProperties properties;
    std::memset(&properties, 0, sizeof properties);
    properties.sdk_version = kUntouchedWord;
    intptr_t answer;
    if (m_v1) {
        answer = Dispatch(d, zq::kGetModuleProperties, 0, 0, &properties);
        if (properties.sdk_version != kUntouchedWord) {
            Fail("version 1 GetModuleProperties wrote sdk_version");
        }
    } else {
        const int32_t index = ConsumeInt(m_in, -1, 2);
        answer = m_library->get_module_properties()(index, &properties);
        if (answer != (index == 0 ? 1 : 0)) {
            Fail("getModuleProperties(%d) answered %ld", index, static_cast<long>(answer));
        }
        // Revision 2120 writes its number before it looks at the index, 2210 only for module 0.
        const int32_t expected = !m_rev2210 || index == 0 ? m_library->revision() : kUntouchedWord;
        if (properties.sdk_version != expected) {
            Fail("getModuleProperties(%d) left sdk_version %d, expected %d", index, properties.sdk_version,
                 expected);
        }
    }
    if (answer != 0) {
        (void)TextLength(properties.name);
        (void)TextLength(properties.id);
        (void)TextLength(properties.about);
    }
}

void Session::QueryProcessRoutineInfo(Driven& d) {
    // One read per statement: the order of a call's arguments is the compiler's.
    const int32_t index = ConsumeInt(m_in, -1, 8);
    const int32_t value = ConsumeInt(m_in, -1, 8);
    const float opt = ConsumeFloat(m_in);
    const intptr_t answer = Dispatch(d, zq::kGetProcessRoutineInfo, index, value, Scratch(), opt);
    if (!m_rev2210) {
        if (answer != 0) {
            Fail("GetProcessRoutineInfo answered %ld without revision 2210", static_cast<long>(answer));
        }
        return;
    }
    const zq::ProcessRoutineInfo* info = reinterpret_cast<const zq::ProcessRoutineInfo*>(answer);
    if (info == nullptr || info->constant_1 != 1 ||
        info->routine_size != static_cast<int32_t>(sizeof(zq::StoredRoutine)) || info->routine == nullptr ||
        info->reserved_3 != 0) {
        Fail("GetProcessRoutineInfo answered a malformed record");
    }
    if (info->routine->entry != d.instance->record_v2()->process) {
        Fail("the stored ProcessRoutine is not the one in record word 6");
    }
    if (d.journal != nullptr && info->routine != d.journal->process_routine_storage) {
        Fail("GetProcessRoutineInfo points at another instance's routine");
    }
    // One record per library, whichever instance asks.
    if (m_routine_info == 0) {
        m_routine_info = answer;
    } else if (answer != m_routine_info) {
        Fail("GetProcessRoutineInfo answered a second record");
    }
}

// An instance straight from the export, without a callback, closed at once;
// version 2 only for module 0 of kind 1.
void Session::BareInstance() {
    const int32_t index = ConsumeInt(m_in, -1, 2);
    const int32_t kind = ConsumeInt(m_in, -1, 3);
    ModuleCall call;
    if (m_v1) {
        zq::ModuleRecordV1* record = m_library->main_entry()(nullptr);
        if (record == nullptr || record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f) != 1) {
            Fail("main created no instance, or its Close did not answer 1");
        }
        return;
    }
    zq::ModuleRecordV2* record = m_library->make_module()(index, kind, nullptr, 0);
    if ((record != nullptr) != (index == 0 && kind == 1)) {
        Fail("makeModule(%d, %d) answered %s", index, kind, record != nullptr ? "an instance" : "none");
    }
    if (record != nullptr && record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f) != 1) {
        Fail("Close of a bare instance did not answer 1");
    }
}

void Session::OtherOpcode(Driven& d) {
    const int32_t opcode = m_in.Bool() ? m_in.Raw<int32_t>() : m_in.Range<int32_t>(2, 40);
    const int32_t index = ConsumeInt(m_in, -2, 16);
    const int32_t value = ConsumeInt(m_in, -2, 4096);
    const float opt = ConsumeFloat(m_in);
    switch (opcode) {
    case zq::kOpen:
    case zq::kClose:
    case zq::kAddEvent:
        // Lifecycle commands have actions of their own; AddEvent would hand
        // the scratch area over as an event of any type.
        return;
    case zq::kSetSampleRate:
        SetSampleRate(d, opt);
        return;
    case zq::kResume:
        Resume(d, index);
        return;
    case zq::kReservedQueryA:
        // The probe takes the area for its journal.
        Dispatch(d, opcode, index, value, m_probe ? JournalOrNull(d) : Scratch(), opt);
        return;
    case zq::kHostMessage:
        if (m_probe && value == probe::kAttachJournal) {
            Dispatch(d, opcode, index, value, JournalOrNull(d), opt);
            return;
        }
        break;
    default:
        break;
    }
    Dispatch(d, opcode, index, value, Scratch(), opt);
}

void Session::HostMessage(Driven& d) {
    const int32_t index = m_in.Raw<int32_t>();
    const int32_t value = m_in.Raw<int32_t>();
    void* ptr = m_probe && value == probe::kAttachJournal ? JournalOrNull(d) : Scratch();
    Dispatch(d, zq::kHostMessage, index, value, ptr);
}

bool Session::RunBlock(Driven& d, int32_t offset, int32_t n) {
    const int32_t filled = std::max<int32_t>(n, 0);  // offset + filled <= max_block
    const int64_t work = static_cast<int64_t>(filled) * std::max<int32_t>(d.audio_blocks, 1);
    if (m_work > 0 && m_work + work > kWorkBudget) {
        return false;
    }
    m_work += work;
    const int32_t end = offset + filled;
    // An empty stretch still shows the module its first input sample (the
    // routines read their controls there).
    const int32_t read_end = n > 0 ? end : std::min<int32_t>(offset + 1, d.max_block);
    const int32_t low = std::max<int32_t>(0, offset - kMargin);
    const int32_t high = std::min<int32_t>(d.max_block, end + kMargin);
    const float never_written = FromBits(kNeverWritten);
    const int32_t blocks = d.instance->pin_blocks();

    // The host's side of the block: inputs filled (and kept around the
    // stretch for the comparison), outputs cleared inside the stretch and
    // marked around it.
    bool tame = d.rate_tame;
    m_inputs_before.clear();
    for (int32_t p = 0; p < blocks; ++p) {
        float* block = d.instance->Block(p);
        switch (d.roles[static_cast<size_t>(p)]) {
        case Role::kInput:
            d.signals[static_cast<size_t>(p)].Fill(block + offset, filled);
            for (int32_t i = offset; i < read_end; ++i) {
                if (Bits(block[i]) == kNeverWritten) {
                    block[i] = FromBits(0x7FA00000u);  // the pattern means memory the module never wrote
                }
                tame = tame && Tame(block[i]);
            }
            m_inputs_before.insert(m_inputs_before.end(), block + low, block + high);
            break;
        case Role::kOutput:
            std::fill(block + low, block + offset, never_written);
            std::fill(block + offset, block + end, 0.0f);
            std::fill(block + end, block + high, never_written);
            break;
        case Role::kUntouched:
            break;
        }
    }

    // Outside the stretch every block is off limits: a module that reads or
    // writes there stops on the spot with its own stack. (ASan poisons whole
    // 8-byte granules; the marks and copies cover the rest.)
    for (int32_t p = 0; p < blocks; ++p) {
        float* block = d.instance->Block(p);
        const Role role = d.roles[static_cast<size_t>(p)];
        if (role == Role::kUntouched) {
            ASAN_POISON_MEMORY_REGION(block, static_cast<size_t>(d.max_block) * sizeof(float));
        } else {
            const int32_t open_end = role == Role::kInput ? read_end : end;
            ASAN_POISON_MEMORY_REGION(block, static_cast<size_t>(offset) * sizeof(float));
            ASAN_POISON_MEMORY_REGION(block + open_end, static_cast<size_t>(d.max_block - open_end) * sizeof(float));
        }
    }
    const bool was_asleep = d.instance->asleep();
    const uint32_t host_clock = d.instance->clock();
    bool ran;
    {
        Calling calling(*this, d);
        m_allow_sample_frames = m_v1 && n <= 0;
        ran = d.instance->RunBlockAt(offset, n);
    }
    for (int32_t p = 0; p < blocks; ++p) {
        ASAN_UNPOISON_MEMORY_REGION(d.instance->Block(p), static_cast<size_t>(d.max_block) * sizeof(float));
    }
    if (!ran) {
        return true;  // asleep: the module saw nothing
    }

    const bool finite = tame && (!d.tainted || !m_keeps_nan);
    d.tainted = d.tainted || !tame;
    CheckAfterBlock(d, offset, n, finite);
    if (m_v1) {
        // The block loop answers the clock after the block; a Resume before it restarts from the host's.
        const uint32_t start = was_asleep ? (d.callback ? host_clock : 0) : d.module_clock;
        const uint32_t expected = start + static_cast<uint32_t>(filled);
        if (d.instance->last_process_answer() != expected) {
            Fail("version 1 process answered clock %u after a block of %d samples, expected %u",
                 d.instance->last_process_answer(), n, expected);
        }
        d.module_clock = expected;
    }
    return true;
}

void Session::CheckAfterBlock(Driven& d, int32_t offset, int32_t n, bool finite) {
    const int32_t end = offset + std::max<int32_t>(n, 0);
    const int32_t low = std::max<int32_t>(0, offset - kMargin);
    const int32_t high = std::min<int32_t>(d.max_block, end + kMargin);
    const int32_t blocks = d.instance->pin_blocks();
    const float* never_written = NeverWrittenBlock();
    size_t copied = 0;
    for (int32_t p = 0; p < blocks; ++p) {
        const float* block = d.instance->Block(p);
        const zq::host::PinInfo* info = p < m_numbered ? d.instance->Pin(p) : nullptr;
        const char* name = info != nullptr ? info->name.c_str() : "(no description)";
        switch (d.roles[static_cast<size_t>(p)]) {
        case Role::kInput: {
            const int32_t changed = FirstDifference(block + low, m_inputs_before.data() + copied, high - low);
            copied += static_cast<size_t>(high - low);
            if (changed >= 0) {
                Fail("input pin %d (%s): the module wrote sample %d of the host's block (stretch %d+%d)", p, name,
                     low + changed, offset, n);
            }
            break;
        }
        case Role::kOutput: {
            const int32_t before = FirstDifference(block + low, never_written, offset - low);
            const int32_t after = FirstDifference(block + end, never_written, high - end);
            if (before >= 0 || after >= 0) {
                Fail("output pin %d (%s): sample %d written outside the stretch %d+%d", p, name,
                     before >= 0 ? low + before : end + after, offset, n);
            }
            for (int32_t i = offset; i < end; ++i) {
                const uint32_t bits = Bits(block[i]);
                const bool not_finite = (bits & 0x7F800000u) == 0x7F800000u;
                if (bits == kNeverWritten) {
                    Fail("output pin %d (%s): sample %d holds memory the module never wrote (stretch %d+%d)", p, name,
                         i, offset, n);
                }
                if (finite && not_finite) {
                    Fail("output pin %d (%s): sample %d is %g (0x%08x) while every input is finite and within "
                         "+-%g%s (stretch %d+%d)",
                         p, name, i, static_cast<double>(block[i]), bits,
                         static_cast<double>(zq::host::kLargestFiniteInput),
                         d.tainted ? ", after values outside that range" : "", offset, n);
                }
            }
            break;
        }
        case Role::kUntouched:
            break;
        }
    }
}

bool Session::Step() {
    const int action = m_in.Byte() % kActions;
    Driven& d = current();
    if (action > kOpen && !d.opened) {
        Open(d);
    }
    switch (action) {
    case kSetSampleRate:
        SetSampleRate(d, ConsumeFloat(m_in));
        break;
    case kSetBlockSize:
        Dispatch(d, zq::kSetBlockSize, 0, ConsumeInt(m_in, 1, 8192));
        break;
    case kGetPinProperties:
        QueryPin(d);
        break;
    case kGetModuleProperties:
        QueryModule(d);
        break;
    case kIsEventQueueEmpty: {
        const intptr_t answer = Dispatch(d, zq::kIsEventQueueEmpty);
        if (answer != 0 && !(m_v1 && answer == 1)) {
            Fail("IsEventQueueEmpty answered %ld", static_cast<long>(answer));
        }
        break;
    }
    case kGetProcessRoutineInfo:
        QueryProcessRoutineInfo(d);
        break;
    case kOtherOpcode:
        OtherOpcode(d);
        break;
    case kHostMessage:
        HostMessage(d);
        break;
    case kOpen:
        if (!d.opened) {
            Open(d);
            break;
        }
        return RunBlock(d, 0, ConsumeBlockSize(d, false));
    case kBlock:
        return RunBlock(d, 0, ConsumeBlockSize(d, false));
    case kBlockSmall:
        return RunBlock(d, 0, ConsumeBlockSize(d, true));
    case kBlockRun: {
        const int32_t n = ConsumeBlockSize(d, false);
        const int32_t count = m_in.Range<int32_t>(1, kMaxBlockRun);
        for (int32_t i = 0; i < count; ++i) {
            if (!RunBlock(d, 0, n)) {
                return false;
            }
        }
        break;
    }
    case kBlockAt: {
        // The stretch at a buffer offset, as a host that runs the module
        // over part of its blocks.
        const int32_t offset = m_in.Range<int32_t>(0, d.max_block - 1);
        const int32_t room = d.max_block - offset;
        const int32_t n = m_in.Bool() ? m_in.Range<int32_t>(1, std::min<int32_t>(64, room)) : m_in.Range<int32_t>(1, room);
        return RunBlock(d, offset, n);
    }
    case kEmptyBlock:
        if (m_v1) {
            return RunBlock(d, 0, ConsumeNonPositive());
        }
        // A zero-length stretch, anywhere in the blocks.
        return RunBlock(d, m_in.Range<int32_t>(0, d.max_block - 1), 0);
    case kPinUpdate:
    case kPinUpdateNear:
        AddHostEvent(d, zq::kPinUpdate, action == kPinUpdateNear && m_in.Bool());
        break;
    case kMessageEvent:
        AddHostEvent(d, zq::kMessage, false);
        break;
    case kOtherEvent: {
        // A call event's target must be the module's own (version 1
        // DeferredCall, version 2 DeferredMemberCall): only the version 2
        // probe gives one out, and its version 1 twin queues its own.
        const bool member_call = m_probe && !m_v1;
        int32_t type = member_call && m_in.Bool()  ? zq::kDeferredMemberCall
                       : m_in.Bool()               ? m_in.Range<int32_t>(0, 32)
                                                   : m_in.Raw<int32_t>();
        if (type == (m_v1 ? zq::kDeferredCall : zq::kDeferredMemberCall) && !member_call) {
            type = 99;
        }
        AddHostEvent(d, type, false);
        break;
    }
    case kEventAhead:
    case kLateEvent:
        if (m_v1) {
            AddEventToModule(d, action == kLateEvent);
        } else {
            AddHostEvent(d, zq::kPinUpdate, false);
        }
        break;
    case kResume:
        Resume(d, ConsumeInt(m_in, -2, 8));
        break;
    case kWake:
        d.instance->Wake();
        break;
    case kSetVariable:
        // Version 2 hosts keep the variables themselves, any 16-bit value in an Enum.
        if (!m_v1) {
            const int32_t pin = ConsumePin(d);
            d.instance->SetVariable(pin, m_in.Raw<int16_t>());
        }
        break;
    case kSetSignal:
    case kSetSignalAgain:
        SetSignal(d);
        break;
    case kSetConnected: {
        const int count = m_in.Range<int>(0, 8);
        const uint8_t bits = m_in.Byte();
        d.instance->config().connected.clear();
        for (int i = 0; i < count; ++i) {
            d.instance->config().connected.push_back(((bits >> i) & 1) != 0);
        }
        break;
    }
    case kSetHonourSleep:
        d.instance->config().honour_sleep = !d.instance->config().honour_sleep;
        break;
    case kSecondInstance:
        // A second instance of the library, interleaved with the first
        // (made now and then: creating one costs more than most actions).
        if (!m_second && m_created < kMaxInstances && m_in.OneIn(4)) {
            m_second = true;
            Create(m_driven[1]);
            m_current = 1;
        } else if (m_second) {
            m_current = 1 - m_current;
        }
        break;
    case kRecreate:
        if (m_created < kMaxInstances && m_in.OneIn(4)) {
            Finish(d);
            Create(d);
        }
        break;
    case kBareInstance:
        if (m_created < kMaxInstances && m_in.OneIn(4)) {
            ++m_created;
            BareInstance();
        }
        break;
    default:
        break;
    }
    return true;
}

void Session::Run() {
    ListenForFailedChecks(this);
    Create(m_driven[0]);
    for (int i = 0; i < kMaxActions && !m_in.empty(); ++i) {
        Driven& d = current();
        if (!m_v1 && !d.callback) {
            // No callback, no ProcessRoutineChanged: read record word 6 afresh.
            d.instance->OnHostRequest(zq::kProcessRoutineChanged, 0, 0, nullptr, 0.0f);
        }
        if (!Step()) {
            break;
        }
    }
    Finish(m_driven[0]);
    Finish(m_driven[1]);
    ListenForFailedChecks(nullptr);
}

}  // namespace

std::string ModulePath(const char* env_name, const char* default_path) {
    const char* chosen = std::getenv(env_name);
    return chosen != nullptr && chosen[0] != '\0' ? chosen : default_path;
}

FuzzedModule LoadModule(const std::string& path, int version) {
    LimitAllocations();
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(path, &error);
    if (library == nullptr) {
        Fail("cannot load %s: %s", path.c_str(), error.c_str());
    }
    zqhost::validate::ModulePromises promises;
    if (!zqhost::validate::LoadPromises(path, &promises, &error)) {
        Fail("%s", error.c_str());
    }
    const bool keeps_nan = !promises.nan_kept.empty();
    if (version != 0 && library->version() != version) {
        Fail("%s has interface version %d, this fuzzer drives version %d", path.c_str(), library->version(),
             version);
    }
    std::fprintf(stderr, "fuzz: driving %s (interface version %d, revision %d)%s\n", path.c_str(),
                 library->version(), library->revision(),
                 FillAvailable() ? "" : "; the module's allocations are not filled in this build");
    return FuzzedModule{library, keeps_nan};
}

void RunSession(const FuzzedModule& module, const uint8_t* data, size_t size) {
    std::thread worker([&] {
        Session session(module, data, size);
        session.Run();
    });
    worker.join();
}

}  // namespace zqfuzz
