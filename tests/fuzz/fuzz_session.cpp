#include "fuzz_session.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace zqfuzz {

namespace {

// Bounds that keep one input well below a second of run time.
const int kMaxActions = 400;
const int64_t kSampleBudget = int64_t{1} << 17;
const int32_t kMaxHostPins = 48;
const int32_t kMaxBlockRun = 32;
// Output samples past the block the host fills with its own pattern and
// expects back unchanged.
const int32_t kGuardSamples = 64;
const uint32_t kGuardBits = 0x7FA5A5A5u;  // a NaN payload no arithmetic produces

[[noreturn]] void Fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Values a module must survive as samples, rates or parameters.
const uint32_t kSpecialFloats[] = {
    0x00000000u,  // 0
    0x80000000u,  // -0
    0x3F800000u,  // 1
    0xBF800000u,  // -1
    0x3F000000u,  // 0.5
    0xBF000000u,  // -0.5
    0x3DCCCCCDu,  // 0.1
    0x3E4CCCCDu,  // 0.2
    0x3F4CCCCDu,  // 0.8
    0x3F7FFFFFu,  // just below 1
    0x3F800001u,  // just above 1
    0x41200000u,  // 10
    0xC1200000u,  // -10
    0x42C80000u,  // 100
    0x447A0000u,  // 1000
    0x45FA0000u,  // 8000
    0x472C4400u,  // 44100
    0x473B8000u,  // 48000
    0x47BB8000u,  // 96000
    0x4B000000u,  // 2^23
    0x4F000000u,  // 2^31
    0xCF000000u,  // -2^31
    0x5F000000u,  // 2^63
    0x2F800000u,  // 2^-32
    0x00800000u,  // smallest normal
    0x00000001u,  // smallest subnormal
    0x80000001u,  // negative subnormal
    0x007FFFFFu,  // largest subnormal
    0x7F7FFFFFu,  // largest finite
    0xFF7FFFFFu,  // most negative finite
    0x7F800000u,  // +inf
    0xFF800000u,  // -inf
    0x7FC00000u,  // quiet NaN
    0xFFC00000u,  // negative quiet NaN
    0x7FA00000u,  // signalling NaN
};
const size_t kSpecialFloatCount = sizeof kSpecialFloats / sizeof kSpecialFloats[0];

float ConsumeFloat(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return FromBits(in.ConsumeIntegral<uint32_t>());
    }
    return FromBits(kSpecialFloats[in.ConsumeIntegralInRange<size_t>(0, kSpecialFloatCount - 1)]);
}

// Mostly within [lo, hi], now and then any 32-bit value or an extreme.
int32_t ConsumeInt(FuzzedDataProvider& in, int32_t lo, int32_t hi) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
        return in.ConsumeIntegral<int32_t>();
    case 1:
        return INT32_MIN;
    case 2:
        return INT32_MAX;
    case 3:
        return -1;
    default:
        return in.ConsumeIntegralInRange<int32_t>(lo, hi);
    }
}

// How the host fills one input block, sample by sample.
struct Signal {
    enum Kind { kKeep, kConstant, kCycle, kRamp, kNoise, kImpulses, kKinds };
    int kind = kKeep;
    float a = 0.0f;
    float b = 0.0f;
    uint32_t state = 0;
    uint32_t period = 1;
    uint32_t position = 0;
    std::vector<float> cycle;

    void Fill(float* block, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            switch (kind) {
            case kConstant:
                block[i] = a;
                break;
            case kCycle:
                block[i] = cycle[position++ % cycle.size()];
                break;
            case kRamp:
                block[i] = a;
                a += b;
                break;
            case kNoise:
                state = state * 1664525u + 1013904223u;
                block[i] = a * (static_cast<float>(static_cast<int32_t>(state)) * 4.656612873077393e-10f);
                break;
            case kImpulses:
                block[i] = position++ % period == 0 ? a : b;
                break;
            default:
                return;
            }
        }
    }
};

size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

class Session {
public:
    Session(std::shared_ptr<zq::host::Library> library, const uint8_t* data, size_t size)
        : m_in(data, size), m_library(std::move(library)), m_v1(m_library->version() == 1) {}

    void Run();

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
        kPinUpdate,
        kPinUpdateNear,
        kMessageEvent,
        kOtherEvent,
        kResume,
        kWake,
        kSetVariable,
        kSetSignal,
        kSetSignalAgain,
        kSetConnected,
        kSetHonourSleep,
        kActions
    };

    void Create();
    void Open();
    bool Step();
    bool RunBlock(int32_t n);
    int32_t ConsumeBlockSize(bool small);
    int32_t ConsumePin();
    intptr_t ConsumeTarget();
    uint32_t ConsumeEventTime(bool near);
    void AddEvent(int32_t type, bool pin_update);
    void SetSignal();
    void QueryPin();
    void QueryModule();
    void QueryProcessRoutineInfo();
    void OtherOpcode();
    void* Scratch() {
        std::memset(m_scratch, 0, sizeof m_scratch);
        return m_scratch;
    }

    FuzzedDataProvider m_in;
    std::shared_ptr<zq::host::Library> m_library;
    std::unique_ptr<zq::host::Instance> m_instance;
    const bool m_v1;
    bool m_opened = false;
    int32_t m_max_block = 4096;
    int32_t m_described = 0;  // pin descriptions
    int32_t m_numbered = 0;   // descriptions that get a pin number
    int64_t m_samples = 0;
    std::vector<Signal> m_signals;  // by pin number
    std::vector<std::vector<float>> m_input_copies;
    alignas(16) unsigned char m_scratch[512];
};

void Session::Create() {
    const zq::host::ModuleInfo& info = m_library->info();
    m_described = static_cast<int32_t>(info.pins.size());
    m_numbered = 0;
    for (const zq::host::PinInfo& pin : info.pins) {
        const bool ui_only = !m_v1 && m_library->revision() == zq::kRevision2210 &&
                             (pin.flags & zq::kUiSide) != 0 && (pin.flags & zq::kProcessingSide) == 0;
        m_numbered += ui_only ? 0 : 1;
    }

    zq::host::HostConfig config;
    config.record_requests = false;       // nothing grows while running
    config.send_rate_and_block = false;   // sent as actions, with any value
    config.null_callback = m_in.ConsumeIntegralInRange<int>(0, 15) == 0;
    switch (m_in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
        config.pin_count = -1;  // as described
        break;
    case 2:
        config.pin_count = m_in.ConsumeIntegralInRange<int32_t>(0, m_described + 4);
        break;
    default:
        config.pin_count = m_in.ConsumeIntegralInRange<int32_t>(0, kMaxHostPins);
        break;
    }
    const uint8_t connected = m_in.ConsumeIntegral<uint8_t>();
    const int connected_count = m_in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < connected_count; ++i) {
        config.connected.push_back(((connected >> i) & 1) != 0);
    }
    // Without a callback the module cannot read the host's clock and counts
    // from 0, so the host's clock does too.
    if (!config.null_callback) {
        switch (m_in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            config.start_clock = m_in.ConsumeIntegral<uint32_t>();
            break;
        case 1:
            config.start_clock = 0xFFFFFFFFu - m_in.ConsumeIntegralInRange<uint32_t>(0, 8192);
            break;
        default:
            config.start_clock = 0;
            break;
        }
    }
    config.honour_sleep = m_in.ConsumeBool();
    if (m_in.ConsumeBool()) {
        config.max_block = m_in.ConsumeIntegralInRange<int32_t>(1, 4096);
    }
    m_max_block = config.max_block;
    if (m_in.ConsumeBool()) {
        config.host_text = m_in.ConsumeRandomLengthString(120);
    }
    config.host_data = m_in.ConsumeIntegral<intptr_t>();

    std::string error;
    m_instance = zq::host::Instance::Create(m_library, config, &error);
    if (m_instance == nullptr) {
        Fail("no instance: %s", error.c_str());
    }
}

void Session::Open() {
    m_instance->Open();
    m_opened = true;
    m_signals.assign(static_cast<size_t>(m_instance->pin_blocks()), Signal());
    m_input_copies.assign(static_cast<size_t>(m_instance->pin_blocks()), std::vector<float>());
}

int32_t Session::ConsumeBlockSize(bool small) {
    if (small) {
        return m_in.ConsumeIntegralInRange<int32_t>(1, std::min<int32_t>(64, m_max_block));
    }
    switch (m_in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        if (m_v1) {
            // Version 1 must cope with a block of no samples, or fewer.
            switch (m_in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                return 0;
            case 1:
                return -1;
            case 2:
                return INT32_MIN;
            default:
                return m_in.ConsumeIntegralInRange<int32_t>(-4096, 0);
            }
        }
        return 1;
    case 1:
        return 1;
    case 2:
        return m_max_block;
    default:
        return m_in.ConsumeIntegralInRange<int32_t>(1, m_max_block);
    }
}

int32_t Session::ConsumePin() {
    switch (m_in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return m_in.ConsumeIntegral<int32_t>();
    case 1:
        return -1;
    default:
        return m_in.ConsumeIntegralInRange<int32_t>(0, std::max(m_described, m_instance->pin_blocks()) + 2);
    }
}

intptr_t Session::ConsumeTarget() {
    if (m_in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        return m_in.ConsumeIntegral<intptr_t>();  // beyond 32 bits on 64-bit hosts
    }
    return ConsumePin();
}

uint32_t Session::ConsumeEventTime(bool near) {
    // Never before the clock: an event for a time already processed is the host's fault.
    uint32_t ahead;
    if (near) {
        ahead = m_in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(m_max_block));
    } else {
        switch (m_in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            ahead = 0;
            break;
        case 1:
            ahead = m_in.ConsumeIntegralInRange<uint32_t>(0, 1u << 20);
            break;
        default:
            ahead = m_in.ConsumeIntegralInRange<uint32_t>(0, 4u * static_cast<uint32_t>(m_max_block));
            break;
        }
    }
    return m_instance->clock() + ahead;
}

void Session::AddEvent(int32_t type, bool pin_update) {
    zq::host::HostEvent event;
    event.type = type;
    event.time = ConsumeEventTime(pin_update && m_in.ConsumeBool());
    if (pin_update) {
        event.data1 = m_in.ConsumeBool() ? m_in.ConsumeIntegralInRange<int32_t>(0, 3)
                                         : m_in.ConsumeIntegral<int32_t>();
        event.target = ConsumeTarget();
        event.data2 = ConsumeInt(m_in, -8, 8);
        event.write_value = !m_v1 && m_in.ConsumeIntegralInRange<int>(0, 3) != 0;
    } else {
        event.data1 = m_in.ConsumeIntegral<int32_t>();
        event.data2 = m_in.ConsumeIntegral<int32_t>();
        event.target = ConsumeTarget();
    }
    m_instance->AddEvent(event);
}

void Session::SetSignal() {
    const int32_t pin = m_in.ConsumeIntegralInRange<int32_t>(0, std::max(m_instance->pin_blocks() - 1, 0));
    if (pin >= static_cast<int32_t>(m_signals.size())) {
        return;
    }
    Signal& signal = m_signals[static_cast<size_t>(pin)];
    signal = Signal();
    signal.kind = m_in.ConsumeIntegralInRange<int>(0, Signal::kKinds - 1);
    signal.a = ConsumeFloat(m_in);
    signal.b = ConsumeFloat(m_in);
    signal.state = m_in.ConsumeIntegral<uint32_t>();
    signal.period = m_in.ConsumeIntegralInRange<uint32_t>(1, 8192);
    if (signal.kind == Signal::kCycle) {
        const int count = m_in.ConsumeIntegralInRange<int>(1, 16);
        for (int i = 0; i < count; ++i) {
            signal.cycle.push_back(ConsumeFloat(m_in));
        }
    }
}

void Session::QueryPin() {
    zq::PinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    const int32_t index = ConsumeInt(m_in, -2, m_described + 2);
    const intptr_t answer = m_instance->Dispatch(zq::kGetPinProperties, index, 0, &properties);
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

void Session::QueryModule() {
    zq::ModuleProperties properties;
    std::memset(&properties, 0, sizeof properties);
    intptr_t answer;
    if (m_v1) {
        answer = m_instance->Dispatch(zq::kGetModuleProperties, 0, 0, &properties);
    } else {
        const int32_t index = ConsumeInt(m_in, -1, 2);
        answer = m_library->get_module_properties()(index, &properties);
        if (answer != (index == 0 ? 1 : 0)) {
            Fail("getModuleProperties(%d) answered %ld", index, static_cast<long>(answer));
        }
    }
    if (answer != 0) {
        (void)TextLength(properties.name);
        (void)TextLength(properties.id);
        (void)TextLength(properties.about);
    }
}

void Session::QueryProcessRoutineInfo() {
    const intptr_t answer = m_instance->Dispatch(zq::kGetProcessRoutineInfo, ConsumeInt(m_in, -1, 8),
                                                 ConsumeInt(m_in, -1, 8), Scratch(), ConsumeFloat(m_in));
    const bool has_info = !m_v1 && m_library->revision() == zq::kRevision2210;
    if (!has_info) {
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
    if (info->routine->entry != m_instance->record_v2()->process) {
        Fail("the stored ProcessRoutine is not the one in record word 6");
    }
}

void Session::OtherOpcode() {
    int32_t opcode;
    if (m_in.ConsumeBool()) {
        opcode = m_in.ConsumeIntegral<int32_t>();
    } else {
        opcode = m_in.ConsumeIntegralInRange<int32_t>(2, 40);
    }
    // Lifecycle commands have actions of their own; AddEvent would hand the
    // scratch area over as an event of any type.
    if (opcode == zq::kOpen || opcode == zq::kClose || opcode == zq::kAddEvent ||
        (opcode == zq::kResume && !m_opened)) {
        return;
    }
    const int32_t index = ConsumeInt(m_in, -2, 16);
    const int32_t value = ConsumeInt(m_in, -2, 4096);
    const float opt = ConsumeFloat(m_in);
    m_instance->Dispatch(opcode, index, value, Scratch(), opt);
}

bool Session::RunBlock(int32_t n) {
    if (n > 0 && m_samples + n > kSampleBudget) {
        return false;
    }
    m_samples += n > 0 ? n : 0;
    const int32_t filled = std::max<int32_t>(n, 0);  // n <= m_max_block
    const int32_t guard_end = std::min<int32_t>(m_max_block, filled + kGuardSamples);
    const float guard = FromBits(kGuardBits);
    const int32_t blocks = m_instance->pin_blocks();
    for (int32_t p = 0; p < blocks; ++p) {
        float* block = m_instance->Block(p);
        const zq::host::PinInfo* info = p < m_numbered ? m_instance->Pin(p) : nullptr;
        const bool audio = info != nullptr && info->datatype == zq::kAudio;
        if (audio && info->direction == zq::kOut) {
            std::fill(block + filled, block + guard_end, guard);
            continue;
        }
        if (info != nullptr && !audio) {
            continue;  // no block of the module's
        }
        m_signals[static_cast<size_t>(p)].Fill(block, filled);
        if (audio) {
            m_input_copies[static_cast<size_t>(p)].assign(block, block + filled);
        }
    }

    // Past the block every pin's samples are off limits: a module that reads
    // or writes there stops on the spot with its own stack. (The poisoning
    // starts at the next 8-byte boundary; the guard pattern covers the rest.)
    for (int32_t p = 0; p < blocks; ++p) {
        ASAN_POISON_MEMORY_REGION(m_instance->Block(p) + filled,
                                  static_cast<size_t>(m_max_block - filled) * sizeof(float));
    }
    m_instance->RunBlock(n);
    for (int32_t p = 0; p < blocks; ++p) {
        ASAN_UNPOISON_MEMORY_REGION(m_instance->Block(p), static_cast<size_t>(m_max_block) * sizeof(float));
    }

    for (int32_t p = 0; p < m_numbered && p < blocks; ++p) {
        const zq::host::PinInfo* info = m_instance->Pin(p);
        if (info == nullptr || info->datatype != zq::kAudio) {
            continue;
        }
        const float* block = m_instance->Block(p);
        if (info->direction == zq::kOut) {
            for (int32_t i = filled; i < guard_end; ++i) {
                uint32_t bits;
                std::memcpy(&bits, &block[i], sizeof bits);
                if (bits != kGuardBits) {
                    Fail("output pin %d (%s): sample %d written in a block of %d samples", p,
                         info->name.c_str(), i, n);
                }
            }
        } else if (filled > 0 &&
                   std::memcmp(block, m_input_copies[static_cast<size_t>(p)].data(),
                               static_cast<size_t>(filled) * sizeof(float)) != 0) {
            Fail("input pin %d (%s): the module wrote into the host's input block", p, info->name.c_str());
        }
    }
    return true;
}

bool Session::Step() {
    const int action = m_in.ConsumeIntegralInRange<int>(0, kActions - 1);
    if (action > kOpen && !m_opened) {
        Open();
    }
    switch (action) {
    case kSetSampleRate:
        m_instance->Dispatch(zq::kSetSampleRate, 0, 0, nullptr, ConsumeFloat(m_in));
        break;
    case kSetBlockSize:
        m_instance->Dispatch(zq::kSetBlockSize, 0, ConsumeInt(m_in, 1, 8192));
        break;
    case kGetPinProperties:
        QueryPin();
        break;
    case kGetModuleProperties:
        QueryModule();
        break;
    case kIsEventQueueEmpty:
        m_instance->Dispatch(zq::kIsEventQueueEmpty);
        break;
    case kGetProcessRoutineInfo:
        QueryProcessRoutineInfo();
        break;
    case kOtherOpcode:
        OtherOpcode();
        break;
    case kHostMessage:
        m_instance->Dispatch(zq::kHostMessage, m_in.ConsumeIntegral<int32_t>(), m_in.ConsumeIntegral<int32_t>(),
                             Scratch());
        break;
    case kOpen:
        if (!m_opened) {
            Open();
        } else {
            return RunBlock(ConsumeBlockSize(false));
        }
        break;
    case kBlock:
        return RunBlock(ConsumeBlockSize(false));
    case kBlockSmall:
        return RunBlock(ConsumeBlockSize(true));
    case kBlockRun: {
        const int32_t n = ConsumeBlockSize(false);
        const int32_t count = m_in.ConsumeIntegralInRange<int32_t>(1, kMaxBlockRun);
        for (int32_t i = 0; i < count; ++i) {
            if (!RunBlock(n)) {
                return false;
            }
        }
        break;
    }
    case kPinUpdate:
    case kPinUpdateNear:
        AddEvent(zq::kPinUpdate, true);
        break;
    case kMessageEvent:
        AddEvent(zq::kMessage, false);
        break;
    case kOtherEvent: {
        int32_t type = m_in.ConsumeBool() ? m_in.ConsumeIntegralInRange<int32_t>(0, 32)
                                          : m_in.ConsumeIntegral<int32_t>();
        if (type == zq::kDeferredCall || type == zq::kDeferredMemberCall) {
            type = 99;  // their targets would have to be the module's own
        }
        AddEvent(type, type == zq::kPinUpdate);
        break;
    }
    case kResume:
        m_instance->Dispatch(zq::kResume, ConsumeInt(m_in, -2, 8));
        break;
    case kWake:
        m_instance->Wake();
        break;
    case kSetVariable:
        // Version 2 hosts keep the variables themselves, any 16-bit value in an Enum.
        if (!m_v1) {
            m_instance->SetVariable(ConsumePin(), m_in.ConsumeIntegral<int16_t>());
        }
        break;
    case kSetSignal:
    case kSetSignalAgain:
        SetSignal();
        break;
    case kSetConnected: {
        const int count = m_in.ConsumeIntegralInRange<int>(0, 8);
        const uint8_t bits = m_in.ConsumeIntegral<uint8_t>();
        m_instance->config().connected.clear();
        for (int i = 0; i < count; ++i) {
            m_instance->config().connected.push_back(((bits >> i) & 1) != 0);
        }
        break;
    }
    case kSetHonourSleep:
        m_instance->config().honour_sleep = !m_instance->config().honour_sleep;
        break;
    default:
        break;
    }
    return true;
}

void Session::Run() {
    Create();
    for (int i = 0; i < kMaxActions && m_in.remaining_bytes() > 0; ++i) {
        if (m_instance->config().null_callback && !m_v1) {
            // No callback, no ProcessRoutineChanged: read record word 6 afresh.
            m_instance->OnHostRequest(zq::kProcessRoutineChanged, 0, 0, nullptr, 0.0f);
        }
        if (!Step()) {
            break;
        }
    }
    const intptr_t answer = m_instance->Close();
    if (answer != 1) {
        Fail("Close answered %ld", static_cast<long>(answer));
    }
}

}  // namespace

std::shared_ptr<zq::host::Library> LoadModule(const char* env_name, const char* default_path, int version) {
    const char* chosen = std::getenv(env_name);
    const std::string path = chosen != nullptr && chosen[0] != '\0' ? chosen : default_path;
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(path, &error);
    if (library == nullptr) {
        Fail("cannot load %s: %s", path.c_str(), error.c_str());
    }
    if (version != 0 && library->version() != version) {
        Fail("%s has interface version %d, this fuzzer drives version %d", path.c_str(), library->version(),
             version);
    }
    std::fprintf(stderr, "fuzz: driving %s (interface version %d, revision %d)\n", path.c_str(),
                 library->version(), library->revision());
    return library;
}

void RunSession(const std::shared_ptr<zq::host::Library>& library, const uint8_t* data, size_t size) {
    Session session(library, data, size);
    session.Run();
}

}  // namespace zqfuzz
