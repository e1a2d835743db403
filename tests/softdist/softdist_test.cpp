// Soft Dist through its binary interface: the built library, loaded and driven
// by the host library the way the host application does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "deliverable.h"
#include "golden.h"
#include "misaligned_call.h"
#include "zq_host.h"
#include "zq_interface.h"
#include "zq_pins_events.h"

#if SOFTDIST_COUNTS_TANH
#include "tanh_counter.h"
#endif

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Bit-for-bit equal, or both not a number.
::testing::AssertionResult SameSample(float actual, float expected) {
    if (std::isnan(actual) && std::isnan(expected)) {
        return ::testing::AssertionSuccess();
    }
    if (Bits(actual) == Bits(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " (0x" << std::hex << Bits(actual) << ") is not "
                                         << expected << " (0x" << Bits(expected) << ")";
}

std::shared_ptr<zq::host::Library> SoftDistLibrary() { return zqtest::LoadDeliverable(ZQ_MODULE_PATH_SOFTDIST); }

// The sample a fresh instance shapes from these inputs: computed, since its
// cache holds three zeros and these are not all zero.
float ShapedAlone(float x, float s, float l) {
    zqtest::ModuleHost softdist(ZQ_MODULE_PATH_SOFTDIST);
    EXPECT_TRUE(softdist.ok()) << softdist.error();
    if (!softdist.ok()) {
        return 0.0f;
    }
    softdist.Block("Signal In")[0] = x;
    softdist.Block("Shape")[0] = s;
    softdist.Block("Limit")[0] = l;
    softdist.host().RunBlock(1);
    return softdist.Block("Signal Out")[0];
}

class SoftDist : public ::testing::Test {
protected:
    // Creates and opens an instance; the host's block size is also the
    // module's countdown to sleep.
    void Start(zq::host::HostConfig config = zq::host::HostConfig()) {
        m_host.reset(new zqtest::ModuleHost(ZQ_MODULE_PATH_SOFTDIST, config));
        ASSERT_TRUE(m_host->ok()) << m_host->error();
        m_instance = &m_host->host();
        m_input = m_host->Block("Signal In");
        m_shape = m_host->Block("Shape");
        m_limit = m_host->Block("Limit");
        m_output = m_host->Block("Signal Out");
        ASSERT_NE(m_output, nullptr);
    }

    // A pin by the name the pin table gives it.
    int32_t Pin(const std::string& name) const { return m_host->Pin(name); }

    void StartStatic(int32_t block_size) {
        zq::host::HostConfig config;
        config.block_size = block_size;
        config.honour_sleep = false;
        Start(config);
    }

    // Runs one host block and answers the requests made during it.
    std::vector<zq::host::HostRequest> Run(int32_t n) {
        m_instance->ClearRequests();
        m_instance->RunBlock(n);
        return m_instance->requests();
    }

    static int Count(const std::vector<zq::host::HostRequest>& requests, int32_t opcode) {
        int count = 0;
        for (const zq::host::HostRequest& request : requests) {
            count += request.opcode == opcode ? 1 : 0;
        }
        return count;
    }

    int SleepRequestsIn(int32_t n) { return Count(Run(n), zq::kRequestSleep); }

    void SetSample(int32_t i, float x, float s, float l) {
        m_input[i] = x;
        m_shape[i] = s;
        m_limit[i] = l;
    }

    std::unique_ptr<zqtest::ModuleHost> m_host;
    zq::host::Instance* m_instance = nullptr;
    float* m_input = nullptr;
    float* m_shape = nullptr;
    float* m_limit = nullptr;
    float* m_output = nullptr;
};

// ---------------------------------------------------------------------------
// The deliverable and its descriptions

TEST_F(SoftDist, the_library_is_a_version_1_module_named_soft_dist) {
    std::shared_ptr<zq::host::Library> library = SoftDistLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version(), 1);
    EXPECT_NE(library->main_entry(), nullptr);
    EXPECT_EQ(library->get_module_properties(), nullptr);
    EXPECT_EQ(library->make_module(), nullptr);
#if defined(_WIN32)
    const std::string extension = ".dll";
#else
    const std::string extension = ".so";
#endif
    const std::string& path = library->path();
    ASSERT_GE(path.size(), extension.size());
    EXPECT_EQ(path.substr(path.size() - extension.size()), extension);

    // The signature text, with its terminating zero.
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(image.find(std::string("ZQ_MODULE", 10)), std::string::npos);

    const zq::host::ModuleInfo& info = library->info();
    EXPECT_EQ(info.name, "Soft Dist");
    EXPECT_EQ(info.id, "Orsel warps the hyperbolic tangent");
    EXPECT_FALSE(info.flags_written);
    // A first line and four credit lines, no line feed at the end.
    ASSERT_EQ(info.about.rfind("Soft Distortion module V1.1\n", 0), 0u) << info.about;
    int line_feeds = 0;
    for (char c : info.about) {
        line_feeds += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(line_feeds, 4);
    EXPECT_NE(info.about.back(), '\n');
    EXPECT_EQ(info.about.find("\n\n"), std::string::npos);

    Start();
    EXPECT_EQ(static_cast<uint32_t>(m_instance->record_v1()->magic), 0xF8558B01u);
    // The module writes its three texts and nothing else of the record.
    zq::ModuleProperties properties;
    std::memset(&properties, 0x5A, sizeof properties);
    EXPECT_EQ(m_instance->Dispatch(zq::kGetModuleProperties, 0, 0, &properties), 1);
    EXPECT_EQ(properties.flags, 0x5A5A5A5A);
    EXPECT_EQ(properties.reserved_4, 0x5A5A5A5A);
    EXPECT_EQ(properties.sdk_version, 0x5A5A5A5A);
}

TEST_F(SoftDist, it_describes_three_audio_inputs_and_one_audio_output) {
    Start();
    struct Row {
        const char* name;
        int32_t direction;
        const char* default_value;
    };
    const Row rows[] = {
        {"Signal In", zq::kIn, "0"},
        {"Shape", zq::kIn, "5"},
        {"Limit", zq::kIn, "5"},
        {"Signal Out", zq::kOut, "0"},
    };
    std::vector<void*> variables;
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        zq::PinProperties properties;
        std::memset(&properties, 0x5A, sizeof properties);
        ASSERT_EQ(m_instance->Dispatch(zq::kGetPinProperties, i, 0, &properties), 1);
        EXPECT_STREQ(properties.name, rows[i].name);
        EXPECT_EQ(properties.direction, rows[i].direction);
        EXPECT_EQ(properties.datatype, zq::kAudio);
        EXPECT_STREQ(properties.default_value, rows[i].default_value);
        // Never written: the host's bytes stay.
        EXPECT_EQ(properties.flags, 0x5A5A5A5A);
        EXPECT_EQ(properties.reserved_7, 0x5A5A5A5A);
        intptr_t extra;
        std::memset(&extra, 0x5A, sizeof extra);
        EXPECT_EQ(reinterpret_cast<intptr_t>(properties.datatype_extra), extra);
        // The variable is the module's block pointer, which the host has set.
        ASSERT_NE(properties.variable, nullptr);
        EXPECT_EQ(*static_cast<float**>(properties.variable), m_instance->Block(i));
        variables.push_back(properties.variable);
    }
    for (size_t a = 0; a < variables.size(); ++a) {
        for (size_t b = a + 1; b < variables.size(); ++b) {
            EXPECT_NE(variables[a], variables[b]);
        }
    }
    for (int32_t index : {-1, 4, 5, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        zq::PinProperties properties;
        std::memset(&properties, 0x5A, sizeof properties);
        zq::PinProperties untouched = properties;
        EXPECT_EQ(m_instance->Dispatch(zq::kGetPinProperties, index, 0, &properties), 0);
        EXPECT_EQ(std::memcmp(&properties, &untouched, sizeof properties), 0);
    }
}

// ---------------------------------------------------------------------------
// The shaping formula

// Every case's output as the extended precision steps give it, bit for bit:
// ((0.1 s) x) 100 rounded to a double, the library's tanh, then (t (10 l)) 0.1
// rounded once to a float. The same bits on every target.
TEST_F(SoftDist, each_case_is_shaped_exactly_as_the_extended_precision_steps_give) {
    const uint32_t kAnyNaN = 0x7FC00000u;  // any not-a-number passes
    struct Case {
        const char* what;
        float x, s, l;
        uint32_t bits;
    };
    const Case cases[] = {
        {"zeros", 0.0f, 0.0f, 0.0f, 0x00000000u},
        {"defaults, small signal", 0.1f, 0.5f, 0.5f, 0x3E6C9A9Fu},
        {"defaults, full signal", 1.0f, 0.5f, 0.5f, 0x3EFFFA0Du},
        {"defaults, negative signal", -0.25f, 0.5f, 0.5f, 0xBED9291Eu},
        {"negative shape", 0.3f, -0.5f, 0.5f, 0xBEE7B7CCu},
        {"negative limit", 0.3f, 0.5f, -0.5f, 0xBEE7B7CCu},
        {"all negative", -0.3f, -0.5f, -0.5f, 0xBEE7B7CCu},
        {"shape 0", 0.7f, 0.0f, 0.8f, 0x00000000u},
        {"limit 0", 0.7f, 0.4f, 0.0f, 0x00000000u},
        {"tiny drive", 1e-30f, 0.5f, 0.5f, 0x0E4AD2F8u},
        {"limit above 1", 0.05f, 0.9f, 7.5f, 0x404A82F3u},
        {"+inf signal", kInf, 0.5f, 0.8f, 0x3F4CCCCDu},            // 0.8
        {"-inf signal", -kInf, 0.5f, 0.8f, 0xBF4CCCCDu},           // -0.8
        {"+inf signal, negative shape", kInf, -0.5f, 0.8f, 0xBF4CCCCDu},
        {"+inf signal, shape 0", kInf, 0.0f, 0.8f, kAnyNaN},
        {"+inf shape", 0.2f, kInf, 0.8f, 0x3F4CCCCDu},
        {"+inf limit", 0.2f, 0.5f, kInf, 0x7F800000u},             // +inf
        {"+inf limit, silent signal", 0.0f, 0.5f, kInf, kAnyNaN},
        {"NaN signal", kNaN, 0.5f, 0.5f, kAnyNaN},
        {"NaN shape", 0.3f, kNaN, 0.5f, kAnyNaN},
        {"NaN limit", 0.3f, 0.5f, kNaN, kAnyNaN},
        {"drive 9.5 reaches the limit", 0.95f, 1.0f, 0.6f, 0x3F19999Au},  // 0.6
        {"large drive", 1.0f, 10.0f, 0.9f, 0x3F666666u},                  // 0.9
        {"large negative drive", 1.0f, -10.0f, 0.9f, 0xBF666666u},
        {"huge drive", 3e38f, 3e38f, 1.0f, 0x3F800000u},                  // 1.0
        {"drive near 1", 0.0999f, 1.0f, 1.0f, 0x3F42DC4Au},
        // Inputs at which all-double steps would round the float differently.
        {"precision-sensitive 1", -0x1.129b3cp-1f, 0x1.eee45p-1f, 0x1.a7de24p-1f, 0xBF53EBA9u},
        {"precision-sensitive 2", -0x1.a37b44p-1f, 0x1.3f682ep-1f, 0x1.f427ap-1f, 0xBF7A0F29u},
        {"precision-sensitive 3", -0x1.b55478p-2f, 0x1.25f448p-2f, 0x1.d56498p-3f, 0xBE457A15u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh instance: its cache holds zeros, so every case except the
        // zeros themselves is computed.
        Start();
        SetSample(0, c.x, c.s, c.l);
        m_instance->RunBlock(1);
        const float y = m_output[0];
        if (c.bits == kAnyNaN) {
            EXPECT_TRUE(std::isnan(y)) << y;
            continue;
        }
        EXPECT_EQ(Bits(y), c.bits) << y << " is 0x" << std::hex << Bits(y);
        if (std::isfinite(c.x) && std::isfinite(c.s) && std::isfinite(c.l)) {
            // Loosely the textbook form: a float's rounding apart.
            const double loose = static_cast<double>(c.l) *
                                 std::tanh(10.0 * static_cast<double>(c.s) * static_cast<double>(c.x));
            EXPECT_NEAR(y, loose, std::fabs(loose) * 2e-7 + 1e-44);
        }
    }
}

// The output of the block below (golden.h; ZQ_UPDATE_GOLDEN=1 prints a new one).
const uint64_t kStreamingBlockChecksum = 0xD8701C97C6A2020Bull;

TEST_F(SoftDist, every_sample_of_a_streaming_block_cut_at_events_is_shaped_bit_for_bit) {
    const int32_t n = 4000;
    auto fill = [&] {
        for (int32_t i = 0; i < n; ++i) {
            // All three change at every sample, over the interesting range of the curve.
            const float x = -4.0f + 8.0f * static_cast<float>(i) / static_cast<float>(n);
            const float s = 0.02f + 0.98f * std::fmod(static_cast<float>(i) * 0.37f, 1.0f);
            const float l = -1.0f + 2.0f * std::fmod(static_cast<float>(i) * 0.61f, 1.0f);
            SetSample(i, x, s, l);
            m_output[i] = kNaN;
        }
    };
    // The block in one stretch.
    Start();
    fill();
    m_instance->RunBlock(n);
    const std::vector<float> whole(m_output, m_output + n);

    // Status changes cut the block into stretches, one of them static.
    zq::host::HostConfig config;
    config.start_clock = 7000;
    Start(config);
    fill();
    m_instance->PinUpdate(7000, Pin("Signal In"), zq::kStreaming);
    m_instance->PinUpdate(7001, Pin("Shape"), zq::kChangedOnce);
    m_instance->PinUpdate(7777, Pin("Signal In"), zq::kStatic);
    m_instance->PinUpdate(9999, Pin("Limit"), zq::kStreaming);
    m_instance->RunBlock(n);
    EXPECT_EQ(m_instance->last_process_answer(), 7000u + n);
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(SameSample(m_output[i], whole[static_cast<size_t>(i)])) << "sample " << i;
    }
    zqtest::GoldenHash hash;
    hash.Add(whole);
    ZQ_EXPECT_GOLDEN(hash.value(), kStreamingBlockChecksum);
}

TEST_F(SoftDist, it_shapes_bit_for_bit_with_the_stack_a_32_bit_windows_host_leaves_misaligned) {
#if !ZQ_TEST_MISALIGNED_CALLS
    GTEST_SKIP() << "only a 32-bit Windows host may call with the stack aligned to 4 bytes";
#else
    Start();
    const int32_t n = 512;
    zq::ModuleRecordV1* record = m_instance->record_v1();
    for (int32_t misalign = 0; misalign < 32; misalign += 4) {
        SCOPED_TRACE(misalign);
        for (int32_t i = 0; i < n; ++i) {
            // A new signal each pass, so every sample is computed again.
            SetSample(i, std::sin(0.01f * static_cast<float>(i + n * misalign)), 0.3f + 0.001f * static_cast<float>(i),
                      0.8f);
        }
        // The host's own, aligned call gives the expected block; every
        // sample changes, so the second run computes each one again.
        m_instance->RunBlock(n);
        const std::vector<float> aligned(m_output, m_output + n);
        std::fill(m_output, m_output + n, kNaN);
        const uint32_t arguments[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)), 0,
                                      static_cast<uint32_t>(n)};
        CallWithStackOffset(reinterpret_cast<const void*>(record->process), arguments, 3, misalign);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(SameSample(m_output[i], aligned[static_cast<size_t>(i)])) << "sample " << i;
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// The cache of the last computed sample

TEST_F(SoftDist, a_run_of_identical_inputs_calls_tanh_at_most_once) {
#if !SOFTDIST_COUNTS_TANH
    GTEST_SKIP() << "counting tanh calls needs the dynamic linker's symbol interposition";
#else
    Start();
    const int32_t n = 256;

    // Right after Open the cache holds the shaped value of three zeros.
    for (int32_t i = 0; i < n; ++i) {
        SetSample(i, 0.0f, 0.0f, 0.0f);
    }
    ResetTanhCalls();
    m_instance->RunBlock(n);
    EXPECT_EQ(TanhCalls(), 0);
    EXPECT_EQ(m_output[0], 0.0f);

    // Inputs changing at every sample: at most one call each (the fast
    // estimate calls none where it decides the rounding).
    for (int32_t i = 0; i < n; ++i) {
        SetSample(i, 0.001f * static_cast<float>(i + 1), 0.5f, 0.5f);
    }
    ResetTanhCalls();
    m_instance->RunBlock(n);
    EXPECT_LE(TanhCalls(), n);

    // Samples that take the exact formula, a not-a-number signal under a
    // changing shape: one call each (the counter is live).
    for (int32_t i = 0; i < n; ++i) {
        SetSample(i, kNaN, 0.001f * static_cast<float>(i + 1), 0.5f);
    }
    ResetTanhCalls();
    m_instance->RunBlock(n);
    EXPECT_EQ(TanhCalls(), n);

    // A constant run: at most one call, at its first sample, none in the
    // next block.
    for (int32_t i = 0; i < n; ++i) {
        SetSample(i, 0.3f, 0.45f, 0.7f);
    }
    ResetTanhCalls();
    m_instance->RunBlock(n);
    EXPECT_LE(TanhCalls(), 1);
    const float expected = ShapedAlone(0.3f, 0.45f, 0.7f);
    ResetTanhCalls();
    m_instance->RunBlock(n);
    EXPECT_EQ(TanhCalls(), 0);
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(SameSample(m_output[i], expected)) << "sample " << i;
    }

    // Not-a-number on one input with the others unchanged costs no call.
    m_shape[10] = kNaN;
    m_limit[20] = kNaN;
    ResetTanhCalls();
    m_instance->RunBlock(n);
    EXPECT_EQ(TanhCalls(), 0);
#endif
}

TEST_F(SoftDist, the_cache_counts_not_a_number_and_signed_zeros_as_unchanged) {
    Start();
    enum Expect { kComputed, kRepeated };
    struct Row {
        const char* what;
        float x, s, l;
        Expect expect;
    };
    const Row rows[] = {
        {"a computed sample", 0.3f, 0.5f, 0.5f, kComputed},
        {"NaN shape, others unchanged", 0.3f, kNaN, 0.5f, kRepeated},
        {"NaN limit, others unchanged", 0.3f, 0.5f, kNaN, kRepeated},
        {"NaN signal, others unchanged", kNaN, 0.5f, 0.5f, kRepeated},
        {"NaN shape while the signal changes enters the formula", 0.4f, kNaN, 0.5f, kComputed},
        {"the cached NaN hides a new shape", 0.4f, 0.7f, 0.5f, kRepeated},
        {"a changed signal replaces the cached NaN", 0.5f, 0.7f, 0.5f, kComputed},
        {"-0.0 differs from 0.5", -0.0f, 0.7f, 0.5f, kComputed},
        {"+0.0 equals the cached -0.0", 0.0f, 0.7f, 0.5f, kRepeated},
        {"a changed limit alone", 0.0f, 0.7f, 0.25f, kComputed},
        {"+0.0 limit after a zero signal", 0.0f, 0.7f, 0.0f, kComputed},
        {"-0.0 limit equals the cached +0.0", 0.0f, 0.7f, -0.0f, kRepeated},
    };
    const int32_t n = static_cast<int32_t>(sizeof rows / sizeof rows[0]);
    for (int32_t i = 0; i < n; ++i) {
        SetSample(i, rows[i].x, rows[i].s, rows[i].l);
    }
    m_instance->RunBlock(n);
    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].what);
        const float expected =
            rows[i].expect == kComputed ? ShapedAlone(rows[i].x, rows[i].s, rows[i].l) : m_output[i - 1];
        EXPECT_TRUE(SameSample(m_output[i], expected));
    }
    EXPECT_TRUE(std::isnan(m_output[4]));
    EXPECT_TRUE(std::isnan(m_output[5]));
    EXPECT_EQ(Bits(m_output[8]), 0x80000000u);  // the -0.0 computed from the -0.0 signal

    // The cache carries over into the next block: computed afresh, the -0.0
    // limit would give -0.0.
    SetSample(0, 0.0f, 0.7f, -0.0f);
    m_output[0] = 1.0f;
    m_instance->RunBlock(1);
    EXPECT_EQ(Bits(m_output[0]), 0u);
}

// ---------------------------------------------------------------------------
// Status handling and sleep

TEST_F(SoftDist, signal_out_carries_the_highest_input_status_stamped_at_the_event) {
    zq::host::HostConfig config;
    config.start_clock = 1000;
    config.honour_sleep = false;
    Start(config);
    struct Step {
        int32_t pin, status, signal_out;
    };
    const Step steps[] = {
        {Pin("Shape"), zq::kChangedOnce, 1},
        {Pin("Signal In"), zq::kStreaming, 2},
        {Pin("Limit"), zq::kChangedOnce, 2},
        {Pin("Limit"), zq::kStreaming, 2},
        {Pin("Signal In"), zq::kStatic, 2},
        {Pin("Limit"), zq::kStatic, 0},  // the ChangedOnce shape has fallen back to Static
        {Pin("Signal In"), zq::kChangedOnce, 1},
        {Pin("Shape"), 5, 5},  // above Streaming counts as streaming
        {Pin("Shape"), zq::kStatic, 0},
    };
    const int32_t count = static_cast<int32_t>(sizeof steps / sizeof steps[0]);
    for (int32_t i = 0; i < count; ++i) {
        m_instance->PinUpdate(1003 + static_cast<uint32_t>(7 * i), steps[i].pin, steps[i].status);
    }
    const std::vector<zq::host::HostRequest> requests = Run(128);
    std::vector<zq::host::HostRequest> statuses;
    for (const zq::host::HostRequest& request : requests) {
        if (request.opcode == zq::kPinStatusChanged) {
            statuses.push_back(request);
        }
    }
    ASSERT_EQ(statuses.size(), static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i].index, Pin("Signal Out"));
        EXPECT_EQ(statuses[i].value, steps[i].signal_out);
        EXPECT_EQ(statuses[i].ptr, static_cast<intptr_t>(1003 + 7 * i));
    }
}

TEST_F(SoftDist, static_inputs_ask_for_sleep_once_a_block_of_samples_has_run) {
    StartStatic(64);
    m_instance->PinUpdate(0, Pin("Signal In"), zq::kChangedOnce);
    EXPECT_EQ(SleepRequestsIn(32), 0);
    EXPECT_EQ(SleepRequestsIn(31), 0);
    EXPECT_EQ(SleepRequestsIn(1), 1);  // 64 samples since the change
    // Every later stretch asks again, each exactly once.
    EXPECT_EQ(SleepRequestsIn(5), 1);
    EXPECT_EQ(SleepRequestsIn(100), 1);

    // A further change while static restarts the countdown from the full block.
    m_instance->PinUpdate(m_instance->clock(), Pin("Limit"), zq::kChangedOnce);
    EXPECT_EQ(SleepRequestsIn(40), 0);
    EXPECT_EQ(SleepRequestsIn(23), 0);
    EXPECT_EQ(SleepRequestsIn(1), 1);
}

TEST_F(SoftDist, the_countdown_takes_the_block_size_in_force_at_the_status_change) {
    StartStatic(16);
    m_instance->PinUpdate(0, Pin("Shape"), zq::kStatic);
    EXPECT_EQ(SleepRequestsIn(1), 0);
    m_instance->Dispatch(zq::kSetBlockSize, 0, 1000);
    EXPECT_EQ(SleepRequestsIn(15), 1);
    m_instance->PinUpdate(m_instance->clock(), Pin("Shape"), zq::kStatic);
    EXPECT_EQ(SleepRequestsIn(999), 0);
    EXPECT_EQ(SleepRequestsIn(1), 1);
}

TEST_F(SoftDist, no_sleep_is_requested_while_an_event_is_queued) {
    StartStatic(64);
    m_instance->PinUpdate(0, Pin("Signal In"), zq::kStatic);
    EXPECT_EQ(SleepRequestsIn(32), 0);
    // An event for a later block, handed to the module directly.
    zq::ZqEvent event = {500, zq::kPinUpdate, zq::kStatic, 0, Pin("Shape")};
    m_instance->Dispatch(zq::kAddEvent, 0, 0, &event);
    EXPECT_EQ(m_instance->Dispatch(zq::kIsEventQueueEmpty), 0);
    for (int block = 0; block < 14; ++block) {  // up to clock 480
        ASSERT_EQ(SleepRequestsIn(32), 0) << "block " << block;
    }
    // The stretch before the event finds it queued; the one after it starts
    // a new countdown.
    EXPECT_EQ(SleepRequestsIn(32), 0);  // clock 480 to 512, the event at 500
    EXPECT_EQ(m_instance->Dispatch(zq::kIsEventQueueEmpty), 1);
    EXPECT_EQ(SleepRequestsIn(32), 0);  // 44 samples since the event
    EXPECT_EQ(SleepRequestsIn(32), 1);
}

TEST_F(SoftDist, a_streaming_input_switches_back_to_shaping_without_sleep) {
    StartStatic(32);
    m_instance->PinUpdate(0, Pin("Signal In"), zq::kChangedOnce);
    EXPECT_EQ(SleepRequestsIn(64), 1);
    EXPECT_EQ(SleepRequestsIn(64), 1);
    m_instance->PinUpdate(m_instance->clock() + 10, Pin("Limit"), zq::kStreaming);
    // The stretch before the event is static but finds the event queued.
    std::vector<zq::host::HostRequest> requests = Run(64);
    EXPECT_EQ(Count(requests, zq::kRequestSleep), 0);
    ASSERT_EQ(Count(requests, zq::kPinStatusChanged), 1);
    EXPECT_EQ(m_instance->RequestsWith(zq::kPinStatusChanged)[0].value, zq::kStreaming);
    for (int block = 0; block < 8; ++block) {
        ASSERT_EQ(SleepRequestsIn(64), 0) << "block " << block;
    }
}

TEST_F(SoftDist, a_resumed_module_without_a_status_change_asks_to_sleep_at_once) {
    zq::host::HostConfig config;
    config.block_size = 32;
    Start(config);  // the host honours sleep
    m_instance->PinUpdate(0, Pin("Signal In"), zq::kChangedOnce);
    EXPECT_EQ(SleepRequestsIn(32), 1);
    EXPECT_TRUE(m_instance->asleep());
    EXPECT_FALSE(m_instance->RunBlock(32));
    EXPECT_FALSE(m_instance->RunBlock(32));
    m_instance->Wake();
    // Resume moves the clock; the countdown is still run out.
    const std::vector<zq::host::HostRequest> requests = Run(8);
    EXPECT_EQ(Count(requests, zq::kReadSampleClock), 1);
    EXPECT_EQ(Count(requests, zq::kRequestSleep), 1);
    EXPECT_EQ(Count(requests, zq::kPinStatusChanged), 0);
    EXPECT_EQ(m_instance->last_process_answer(), 32u * 3 + 8);
}

// ---------------------------------------------------------------------------
// The version 1 block loop in this module's use

TEST_F(SoftDist, a_status_change_inside_a_block_takes_effect_at_its_sample) {
    struct Case {
        int32_t offset;        // of the Static event in a 64-sample block
        int sleeps_in_block;   // countdown of 16 from there
        int sleeps_in_next;
    };
    const Case cases[] = {
        {0, 1, 1}, {40, 1, 1}, {48, 1, 1}, {49, 0, 1}, {63, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        zq::host::HostConfig config;
        config.block_size = 16;
        config.honour_sleep = false;
        config.start_clock = 3000;
        Start(config);
        m_instance->PinUpdate(3000, Pin("Signal In"), zq::kStreaming);
        EXPECT_EQ(SleepRequestsIn(64), 0);
        m_instance->PinUpdate(3064 + static_cast<uint32_t>(c.offset), Pin("Signal In"), zq::kStatic);
        const std::vector<zq::host::HostRequest> requests = Run(64);
        EXPECT_EQ(Count(requests, zq::kRequestSleep), c.sleeps_in_block);
        const std::vector<zq::host::HostRequest> statuses = m_instance->RequestsWith(zq::kPinStatusChanged);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].value, zq::kStatic);
        EXPECT_EQ(statuses[0].ptr, static_cast<intptr_t>(3064 + c.offset));
        EXPECT_EQ(m_instance->last_process_answer(), 3128u);
        EXPECT_EQ(SleepRequestsIn(64), c.sleeps_in_next);
    }
}

TEST_F(SoftDist, a_static_module_keeps_asking_for_sleep_past_two_to_the_31_samples) {
    // A host that never lets it sleep: the countdown must not wrap round.
    zq::host::HostConfig config;
    config.block_size = 64;
    config.honour_sleep = false;
    config.max_block = 1 << 20;
    Start(config);
    m_instance->PinUpdate(0, Pin("Signal In"), zq::kStatic);
    const int64_t blocks = (int64_t{1} << 31) / config.max_block + 2;
    int64_t without_request = 0;
    for (int64_t block = 0; block < blocks; ++block) {
        without_request += SleepRequestsIn(config.max_block) == 1 ? 0 : 1;
    }
    EXPECT_EQ(without_request, 0);
}

}  // namespace
