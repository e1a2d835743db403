// The lfo deliverable, driven through the host library the way the host
// drives it. Expected waves come from a plain per-sample model of the eight
// shapes below; the wrap points, thresholds and limits are also checked
// directly. Every test that draws random levels runs on a thread of its own,
// since the generator's state belongs to the thread and is never reseeded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deliverable.h"
#include "golden.h"
#include "zq_host.h"
#include "zq_interface.h"
#include "zq_pins_events.h"

namespace {

using ::testing::ElementsAre;

enum Wave : int32_t { kSine, kSaw, kRamp, kPulse100, kPulse50, kPulse25, kFastRand, kSlowRand };

// Speeds whose step is a power of two, so every phase is exact.
const float kSpeedStep2e12 = 0.9765625f;  // step 2^-12: the Saw wraps every 2048 samples
const float kStep2e12 = 0x1p-12f;

std::shared_ptr<zq::host::Library> LfoLibrary() { return zqtest::LoadDeliverable(ZQ_MODULE_PATH_LFO); }

// The phase step for a Speed sample: the product rounded once to float.
float StepFor(float speed) {
    if (!(speed > 0.0001f)) {
        speed = 0.0001f;
    }
    return static_cast<float>(static_cast<double>(speed) * 0.00025);
}

// The generator as written down: one state per model thread, starting at 1.
struct Lcg {
    uint32_t state = 1;
    uint32_t Next() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFFu;
    }
    float NextLevel() { return static_cast<float>((Next() % 10) * 0.1 - 0.5); }
};

// One sample at a time, one switch per sample: deliberately unlike the module.
struct Model {
    explicit Model(Lcg* lcg) : lcg(lcg) {}
    Lcg* lcg;
    float phase = 0.0f, level = 0.0f, tri = 0.0f, rising = 1.0f;

    bool SawStep(float inc) {
        phase += inc;
        if (phase >= 0.5f) {
            phase = -0.5f;
            return true;
        }
        return false;
    }
    float Step(int32_t wave, float inc) {
        switch (wave) {
        case kSine:
            if (rising >= 1.0f) {
                tri += inc;
                if (tri >= 0.5f) rising = 0.0f;
            } else {
                tri -= inc;
                if (tri <= -0.5f) rising = 1.0f;
            }
            return tri;
        case kSaw:
            SawStep(inc);
            return phase;
        case kRamp:
            phase -= inc;
            if (phase <= -0.5f) phase = 0.5f;
            return phase;
        case kPulse100:
        case kPulse50:
        case kPulse25: {
            SawStep(inc);
            const float threshold = wave == kPulse100 ? 0.0f : wave == kPulse50 ? -0.25f : -0.37f;
            level = phase > threshold ? 0.5f : -0.5f;
            return level;
        }
        case kFastRand:
            phase += inc;
            if (phase >= 0.05f) {
                phase = 0.0f;
                level = lcg->NextLevel();
            }
            return level;
        default:
            if (SawStep(inc)) level = lcg->NextLevel();
            return level;
        }
    }
};

// One opened lfo instance and the host's blocks around it.
class Lfo {
public:
    explicit Lfo(zq::host::HostConfig config = zq::host::HostConfig()) : m_host(ZQ_MODULE_PATH_LFO, config) {
        EXPECT_TRUE(m_host.ok()) << m_host.error();
    }
    zq::host::Instance& host() { return m_host.host(); }
    // A pin by the name the pin table gives it.
    int32_t Pin(const std::string& name) const { return m_host.Pin(name); }
    void SetSpeed(float speed) { m_host.Fill("Speed", speed); }
    void SetWave(int32_t wave) { host().SetVariable(Pin("Wave"), wave); }
    // Runs n samples in host blocks of at most `block` samples; the output.
    std::vector<float> Run(int32_t n, int32_t block = 1024) {
        std::vector<float> out;
        while (static_cast<int32_t>(out.size()) < n) {
            const int32_t len = std::min(block, n - static_cast<int32_t>(out.size()));
            const std::vector<float> ran = m_host.Run(len, "Output");
            out.insert(out.end(), ran.begin(), ran.end());
        }
        return out;
    }

private:
    zqtest::ModuleHost m_host;
};

std::vector<float> ModelRun(Model* model, int32_t wave, float speed, int32_t n) {
    std::vector<float> out;
    const float inc = StepFor(speed);
    for (int32_t i = 0; i < n; ++i) out.push_back(model->Step(wave, inc));
    return out;
}

// Bit patterns, so that -0.0 and NaN compare as what they are.
std::vector<uint32_t> Bits(const std::vector<float>& samples) {
    std::vector<uint32_t> bits(samples.size());
    std::memcpy(bits.data(), samples.data(), samples.size() * sizeof(float));
    return bits;
}

// The output of the scenario below (golden.h; ZQ_UPDATE_GOLDEN=1 prints a new one).
const uint64_t kScenarioChecksum = 0x642fb772be7248b4ull;

template <class F>
void OnFreshThread(F f) {
    std::thread thread(f);
    thread.join();
}

std::vector<size_t> IndexesOf(const std::vector<float>& samples, float value) {
    std::vector<size_t> found;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == value) found.push_back(i);
    }
    return found;
}

// ---------------------------------------------------------------------------
// Description

TEST(Lfo, describes_itself_and_its_three_pins_without_an_instance) {
    auto library = LfoLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version(), 2);
    EXPECT_EQ(library->revision(), 2120);
    const zq::host::ModuleInfo& info = library->info();
    EXPECT_EQ(info.name, "Tarvo LFO");
    EXPECT_EQ(info.id, "Tarvo LFO");
    EXPECT_FALSE(info.flags_written);

    // The title, three credit lines, an empty line and two fixed lines.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = info.about.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(info.about.substr(start, lf - start));
    }
    lines.push_back(info.about.substr(start));
    ASSERT_EQ(lines.size(), 7u) << info.about;
    EXPECT_EQ(lines[0], "Tarvo LFO");
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(lines[i].empty()) << "credit line " << i;
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "LFO wave oscillator");
    EXPECT_EQ(lines[6], "Not for audio use");

    zqtest::ExpectPinTable(
        info.pins,
        {{"Speed", zq::kIn, zq::kAudio, true, "0", false, ""},
         {"Wave", zq::kIn, zq::kEnum, true, "1", true,
          "Sine=0,Saw=1,Ramp=2,100% Pulse=3,50% Pulse=4,25% Pulse=5,Fast Rand=6,Slow Rand=7"},
         {"Output", zq::kOut, zq::kAudio, false, "", false, ""}});
}

TEST(Lfo, instance_carries_its_magic_and_answers_false_beyond_its_pin_table) {
    Lfo lfo;
    EXPECT_EQ(static_cast<uint32_t>(lfo.host().record_v2()->magic), 0x840F01F8u);
    for (int32_t index : {3, -1, 100, INT32_MIN}) {
        SCOPED_TRACE(index);
        zq::PinProperties properties;
        std::memset(&properties, 0xA5, sizeof properties);
        zq::PinProperties untouched = properties;
        EXPECT_EQ(lfo.host().Dispatch(zq::kGetPinProperties, index, 0, &properties), 0);
        EXPECT_EQ(std::memcmp(&properties, &untouched, sizeof properties), 0);
    }
}

// ---------------------------------------------------------------------------
// Open

TEST(Lfo, open_asks_pin_count_then_publishes_its_routine_tells_output_streaming_and_asks_host_text) {
    zq::host::HostConfig config;
    config.start_clock = 777;
    Lfo lfo(config);
    const auto& r = lfo.host().requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].opcode, zq::kQueryPinCount);
    EXPECT_EQ(r[1].opcode, zq::kProcessRoutineChanged);
    EXPECT_EQ(r[2].opcode, zq::kReadSampleClock);
    EXPECT_EQ(r[3].opcode, zq::kPinStatusChanged);
    EXPECT_EQ(r[3].index, lfo.Pin("Output"));
    EXPECT_EQ(r[3].value, zq::kStreaming);
    EXPECT_EQ(r[3].ptr, 777);
    EXPECT_EQ(r[4].opcode, zq::kQueryHostText);
    EXPECT_NE(r[4].ptr, 0);
    for (const auto& request : r) EXPECT_EQ(request.opt, 0.0f);

    // Nothing more while it runs: no status, no sleep.
    lfo.host().ClearRequests();
    lfo.Run(5000);
    EXPECT_TRUE(lfo.host().requests().empty());
}

TEST(Lfo, open_sends_no_clock_query_or_status_when_the_host_holds_no_output_pin) {
    for (int32_t pins : {2, 1, 0}) {
        SCOPED_TRACE(pins);
        zq::host::HostConfig config;
        config.pin_count = pins;
        Lfo lfo(config);
        std::vector<int32_t> opcodes;
        for (const auto& request : lfo.host().requests()) opcodes.push_back(request.opcode);
        EXPECT_THAT(opcodes, ElementsAre(zq::kQueryPinCount, zq::kProcessRoutineChanged, zq::kQueryHostText));
        // It still runs on the variables the host keeps.
        lfo.SetSpeed(1.0f);
        EXPECT_EQ(lfo.Run(1)[0], StepFor(1.0f));
    }
}

TEST(Lfo, opens_and_runs_without_a_host_callback) {
    zq::host::HostConfig config;
    config.null_callback = true;
    Lfo lfo(config);
    EXPECT_TRUE(lfo.host().requests().empty());
    lfo.SetSpeed(1.0f);
    EXPECT_EQ(lfo.Run(2)[1], 2.0f * StepFor(1.0f));
}

// ---------------------------------------------------------------------------
// Speed

TEST(Lfo, step_is_speed_times_0_00025_rounded_once_with_a_floor_at_speed_0_0001) {
    const float kMinimumStep = 0x1.ad7f28p-26f;  // 0.0001f x 0.00025
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float speed;
        float step;
    } cases[] = {
        // A float product with 0.00025f would give ...6ap-13 and ...16p-9 here.
        {1.0f, 0x1.0624dep-12f}, {0.7f, 0x1.6f0068p-13f}, {10.0f, 0x1.47ae14p-9f},
        {kSpeedStep2e12, kStep2e12},
        {std::nextafter(0.0001f, 1.0f), StepFor(std::nextafter(0.0001f, 1.0f))},
        // At, below, negative and not-a-number: all run at the minimum, forward.
        {0.0001f, kMinimumStep}, {0.00005f, kMinimumStep}, {0.0f, kMinimumStep},
        {-0.0f, kMinimumStep}, {-1.0f, kMinimumStep}, {-inf, kMinimumStep}, {nan, kMinimumStep},
        {-nan, kMinimumStep},
    };
    EXPECT_GT(StepFor(std::nextafter(0.0001f, 1.0f)), kMinimumStep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Lfo lfo;  // the Saw, from phase 0
        lfo.SetSpeed(c.speed);
        const std::vector<float> out = lfo.Run(3);
        EXPECT_EQ(out[0], c.step);
        EXPECT_EQ(out[2], c.step + c.step + c.step);
    }
}

TEST(Lfo, default_speed_barely_moves_the_saw) {
    Lfo lfo;  // Speed "0" and Wave "1" as the host sets them
    const std::vector<float> out = lfo.Run(4096);
    EXPECT_EQ(out[0], 0x1.ad7f28p-26f);
    EXPECT_GT(out[4095], out[0]);
    EXPECT_LT(out[4095], 0.0002f);
}

TEST(Lfo, reads_speed_only_at_the_first_sample_of_each_stretch) {
    Lfo lfo;
    float* speed = lfo.host().Block(lfo.Pin("Speed"));
    speed[0] = 1.0f;
    for (int i = 1; i < 64; ++i) speed[i] = 100.0f;
    const std::vector<float> first = lfo.Run(64);
    Model model(nullptr);
    EXPECT_EQ(Bits(first), Bits(ModelRun(&model, kSaw, 1.0f, 64)));

    // The next stretch takes its step from its own first sample.
    speed[0] = 4.0f;
    const std::vector<float> second = lfo.Run(64);
    EXPECT_EQ(Bits(second), Bits(ModelRun(&model, kSaw, 4.0f, 64)));
}

// ---------------------------------------------------------------------------
// Shapes: limits, wraps and thresholds

TEST(Lfo, saw_wraps_to_exactly_minus_half_in_cycles_of_whole_samples) {
    Lfo exact;
    exact.SetSpeed(kSpeedStep2e12);
    const std::vector<float> e = exact.Run(6200, 333);
    EXPECT_EQ(e[0], kStep2e12);
    EXPECT_EQ(e[2046], 0.5f - kStep2e12);
    EXPECT_EQ(e[2047], -0.5f);  // the phase reached 0.5 exactly: the sample of the wrap
    EXPECT_EQ(e[2048], -0.5f + kStep2e12);
    EXPECT_THAT(IndexesOf(e, -0.5f), ElementsAre(2047u, 6143u));

    Lfo lfo;
    lfo.SetSpeed(1.0f);
    const std::vector<float> out = lfo.Run(20000, 700);
    for (float x : out) {
        ASSERT_GE(x, -0.5f);
        ASSERT_LT(x, 0.5f);
    }
    const std::vector<size_t> wraps = IndexesOf(out, -0.5f);
    ASSERT_GE(wraps.size(), 4u);
    EXPECT_NEAR(static_cast<double>(wraps[0]), 0.5 / StepFor(1.0f), 2.0);
    for (size_t i = 1; i < wraps.size(); ++i) {
        EXPECT_EQ(wraps[i] - wraps[i - 1], wraps[1] - wraps[0]);
    }
    EXPECT_NEAR(static_cast<double>(wraps[1] - wraps[0]), std::ceil(1.0 / StepFor(1.0f)), 1.0);
    Model model(nullptr);
    EXPECT_EQ(Bits(out), Bits(ModelRun(&model, kSaw, 1.0f, 20000)));
}

TEST(Lfo, ramp_falls_and_wraps_to_exactly_plus_half) {
    Lfo exact;
    exact.SetWave(kRamp);
    exact.SetSpeed(kSpeedStep2e12);
    const std::vector<float> e = exact.Run(6200);
    EXPECT_EQ(e[0], -kStep2e12);
    EXPECT_EQ(e[2046], -0.5f + kStep2e12);
    EXPECT_EQ(e[2047], 0.5f);
    EXPECT_EQ(e[2048], 0.5f - kStep2e12);
    EXPECT_THAT(IndexesOf(e, 0.5f), ElementsAre(2047u, 6143u));

    Lfo lfo;
    lfo.SetWave(kRamp);
    lfo.SetSpeed(1.0f);
    const std::vector<float> out = lfo.Run(12000, 512);
    for (float x : out) {
        ASSERT_GT(x, -0.5f);
        ASSERT_LE(x, 0.5f);
    }
    Model model(nullptr);
    EXPECT_EQ(Bits(out), Bits(ModelRun(&model, kRamp, 1.0f, 12000)));
}

TEST(Lfo, pulses_are_low_with_the_phase_exactly_at_their_threshold) {
    // Speed 520 steps by exactly 0.5 + (-0.37f): from -0.5 onto -0.37f.
    const float speed25 = 520.0f;
    ASSERT_EQ(StepFor(speed25), 0.5f + -0.37f);

    struct Case {
        int32_t wave;
        float speed;
        size_t at_threshold;  // the sample whose phase equals the threshold
    } cases[] = {
        {kPulse100, kSpeedStep2e12, 2047 + 2048},  // 0 after the wrap at 2047
        {kPulse50, kSpeedStep2e12, 2047 + 1024},   // -0.25
        {kPulse25, speed25, 4},                    // 0.13, 0.26, 0.39, wrap, -0.37f
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        Lfo lfo;
        lfo.SetWave(c.wave);
        lfo.SetSpeed(c.speed);
        const std::vector<float> out = lfo.Run(static_cast<int32_t>(c.at_threshold) + 2);
        EXPECT_EQ(out[c.at_threshold - 1], -0.5f);
        EXPECT_EQ(out[c.at_threshold], -0.5f);
        EXPECT_EQ(out[c.at_threshold + 1], 0.5f);
    }
}

TEST(Lfo, pulses_stay_high_for_half_three_quarters_and_seven_eighths_of_the_cycle) {
    struct Case {
        int32_t wave;
        double high;
    } cases[] = {{kPulse100, 0.50}, {kPulse50, 0.75}, {kPulse25, 0.87}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        Lfo lfo;
        lfo.SetWave(c.wave);
        lfo.SetSpeed(1.0f);
        const std::vector<float> out = lfo.Run(40000, 1000);
        size_t high = 0;
        for (float x : out) {
            ASSERT_TRUE(x == 0.5f || x == -0.5f) << x;
            high += x == 0.5f;
        }
        EXPECT_NEAR(static_cast<double>(high) / out.size(), c.high, 0.002);
        Model model(nullptr);
        EXPECT_EQ(Bits(out), Bits(ModelRun(&model, c.wave, 1.0f, 40000)));
    }
}

TEST(Lfo, triangle_starts_at_its_step_turns_past_the_limits_and_keeps_the_overshoot) {
    Lfo lfo;
    lfo.SetWave(kSine);
    lfo.SetSpeed(1.0f);
    const float inc = StepFor(1.0f);
    const std::vector<float> out = lfo.Run(20000, 999);
    EXPECT_EQ(out[0], inc);
    for (float x : out) {
        ASSERT_GE(x, -0.5f - inc);
        ASSERT_LE(x, 0.5f + inc);
    }
    size_t top = 0;
    while (top + 1 < out.size() && out[top + 1] > out[top]) ++top;
    size_t bottom = top + 1;
    while (bottom + 1 < out.size() && out[bottom + 1] < out[bottom]) ++bottom;
    ASSERT_LT(bottom + 1, out.size());
    // It turns only at or past the limit and keeps the overshoot.
    EXPECT_GT(out[top], 0.5f);
    EXPECT_LT(out[top - 1], 0.5f);
    EXPECT_EQ(out[top + 1], out[top] - inc);
    EXPECT_LT(out[bottom], -0.5f);
    EXPECT_GT(out[bottom - 1], -0.5f);
    EXPECT_EQ(out[bottom + 1], out[bottom] + inc);
    EXPECT_NEAR(static_cast<double>(top), 0.5 / inc, 2.0);
    EXPECT_NEAR(static_cast<double>(bottom - top), 1.0 / inc, 2.0);  // a cycle of about 8000
    Model model(nullptr);
    EXPECT_EQ(Bits(out), Bits(ModelRun(&model, kSine, 1.0f, 20000)));

    // With an exact step it turns on reaching the limits exactly.
    Lfo exact;
    exact.SetWave(kSine);
    exact.SetSpeed(kSpeedStep2e12);
    const std::vector<float> e = exact.Run(6200);
    EXPECT_EQ(e[2046], 0.5f - kStep2e12);
    EXPECT_EQ(e[2047], 0.5f);
    EXPECT_EQ(e[2048], 0.5f - kStep2e12);
    EXPECT_EQ(e[2047 + 4096], -0.5f);
    EXPECT_EQ(e[2048 + 4096], -0.5f + kStep2e12);
}

// ---------------------------------------------------------------------------
// Random levels

TEST(Lfo, random_shapes_hold_zero_until_the_first_draw_which_gives_minus_0_4_then_0_2_on_a_fresh_thread) {
    struct Result {
        std::vector<float> fast, slow, exact;
    };
    Result r;
    OnFreshThread([&] {
        Lfo fast;
        fast.SetWave(kFastRand);
        fast.SetSpeed(1.0f);
        r.fast = fast.Run(1000);
    });
    OnFreshThread([&] {
        Lfo slow;
        slow.SetWave(kSlowRand);
        slow.SetSpeed(kSpeedStep2e12);
        r.slow = slow.Run(2048 + 4096 + 1);
    });
    OnFreshThread([&] {
        Lfo exact;
        exact.SetWave(kFastRand);
        exact.SetSpeed(100.0f);  // step 0.025f: two steps reach 0.05f exactly
        r.exact = exact.Run(5);
    });
    EXPECT_THAT(r.exact, ElementsAre(0.0f, -0.4f, -0.4f, 0.2f, 0.2f));
    // Fast Rand: a draw each time the phase reaches 0.05, about every 200 samples.
    const size_t first = IndexesOf(r.fast, -0.4f).at(0);
    EXPECT_NEAR(static_cast<double>(first), 0.05 / StepFor(1.0f) - 1.0, 1.0);
    for (size_t i = 0; i < first; ++i) ASSERT_EQ(r.fast[i], 0.0f) << i;
    const size_t second = IndexesOf(r.fast, 0.2f).at(0);
    EXPECT_NEAR(static_cast<double>(second - first), 0.05 / StepFor(1.0f), 1.0);
    for (size_t i = first; i < second; ++i) ASSERT_EQ(r.fast[i], -0.4f) << i;
    // Slow Rand: a draw at each wrap of the Saw.
    EXPECT_EQ(r.slow[2046], 0.0f);
    EXPECT_EQ(r.slow[2047], -0.4f);
    EXPECT_EQ(r.slow[2047 + 4095], -0.4f);
    EXPECT_EQ(r.slow[2047 + 4096], 0.2f);
}

TEST(Lfo, random_levels_follow_the_generator_over_many_draws) {
    std::vector<float> out;
    OnFreshThread([&] {
        Lfo lfo;
        lfo.SetWave(kFastRand);
        lfo.SetSpeed(10.0f);  // a draw about every 20 samples
        out = lfo.Run(200000, 4096);
    });
    Lcg lcg;
    Model model(&lcg);
    EXPECT_EQ(Bits(out), Bits(ModelRun(&model, kFastRand, 10.0f, 200000)));
    // Ten levels from -0.5 to 0.4, never +0.5.
    for (float x : out) ASSERT_TRUE(std::fabs(x * 10.0f - std::round(x * 10.0f)) < 1e-4f && x < 0.45f) << x;
    EXPECT_EQ(IndexesOf(out, 0.4f).empty(), false);
    EXPECT_EQ(IndexesOf(out, -0.5f).empty(), false);
}

TEST(Lfo, threads_draw_independent_sequences_that_each_start_at_one) {
    const int32_t kDraws = 3000;
    const float kEverySample = 400.0f;  // step 0.1: Fast Rand draws on every sample
    std::vector<float> a, b;
    auto run = [&](std::vector<float>* out) {
        Lfo lfo;
        lfo.SetWave(kFastRand);
        lfo.SetSpeed(kEverySample);
        *out = lfo.Run(kDraws, 1);  // short blocks, so the two threads interleave
    };
    std::thread ta(run, &a);
    std::thread tb(run, &b);
    ta.join();
    tb.join();
    Lcg lcg;
    std::vector<float> expected;
    for (int32_t i = 0; i < kDraws; ++i) expected.push_back(lcg.NextLevel());
    EXPECT_EQ(Bits(a), Bits(expected));
    EXPECT_EQ(Bits(b), Bits(expected));
}

TEST(Lfo, instances_on_one_thread_draw_from_one_shared_sequence) {
    std::vector<float> a, b;
    OnFreshThread([&] {
        Lfo one, two;
        for (Lfo* lfo : {&one, &two}) {
            lfo->SetWave(kFastRand);
            lfo->SetSpeed(400.0f);
        }
        for (int i = 0; i < 500; ++i) {
            a.push_back(one.Run(1)[0]);
            b.push_back(two.Run(1)[0]);
            b.push_back(two.Run(1)[0]);
        }
    });
    Lcg lcg;
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(a[i], lcg.NextLevel()) << i;
        ASSERT_EQ(b[2 * i], lcg.NextLevel()) << i;
        ASSERT_EQ(b[2 * i + 1], lcg.NextLevel()) << i;
    }
}

// ---------------------------------------------------------------------------
// Shape switches

TEST(Lfo, shape_switches_carry_phase_and_level_over_and_the_triangle_resumes_frozen) {
    OnFreshThread([&] {
        Lfo lfo;
        lfo.SetSpeed(1.0f);
        const float inc = StepFor(1.0f);
        auto stretch = [&](int32_t wave, int32_t n) {
            lfo.SetWave(wave);
            return lfo.Run(n);
        };
        const std::vector<float> saw = stretch(kSaw, 1000);
        const std::vector<float> ramp = stretch(kRamp, 10);
        EXPECT_EQ(ramp[0], saw.back() - inc);  // continues downward from the Saw's phase

        const std::vector<float> tri = stretch(kSine, 300);
        EXPECT_EQ(tri[0], inc);  // its own state, fresh from Open
        const std::vector<float> saw2 = stretch(kSaw, 1);
        EXPECT_EQ(saw2[0], ramp.back() + inc);  // the triangle left the phase alone
        const std::vector<float> tri2 = stretch(kSine, 1);
        EXPECT_EQ(tri2[0], tri.back() + inc);

        // A pulse sets the level on its first sample; Slow Rand holds it until
        // its first draw, at the next wrap.
        const std::vector<float> pulse = stretch(kPulse100, 1);
        EXPECT_EQ(pulse[0], 0.5f);
        const std::vector<float> slow = stretch(kSlowRand, 500);
        for (float x : slow) ASSERT_EQ(x, 0.5f);

        // Fast Rand from a negative phase waits for the phase to climb to 0.05.
        const std::vector<float> ramp2 = stretch(kRamp, 2500);
        ASSERT_LT(ramp2.back(), 0.0f);
        const std::vector<float> fast = stretch(kFastRand, 4000);
        size_t first_draw = 0;
        while (fast[first_draw] == 0.5f) ++first_draw;
        EXPECT_NEAR(static_cast<double>(first_draw), (0.05 - ramp2.back()) / inc - 1.0, 2.0);
        EXPECT_EQ(fast[first_draw], -0.4f);  // this thread's first draw

        // From a phase at or above 0.05 it draws on the first sample.
        stretch(kSaw, 1000);
        EXPECT_EQ(stretch(kPulse25, 1)[0], 0.5f);
        EXPECT_NE(stretch(kFastRand, 1)[0], 0.5f);
    });
}

TEST(Lfo, follows_the_model_through_wave_events_inside_blocks_and_varying_speed) {
    std::vector<float> out;
    std::vector<uint32_t> changes;   // offsets of the Wave events
    std::vector<int32_t> waves;      // wave from each change on
    std::vector<float> speed(4096);
    for (size_t i = 0; i < speed.size(); ++i) {
        speed[i] = static_cast<float>(i % 13) * 3.1f - 6.0f;  // negative ones run at the floor
    }
    speed[1500] = std::numeric_limits<float>::quiet_NaN();
    uint32_t at = 0;
    for (int32_t k = 0; at < 4096 * 3; ++k) {
        changes.push_back(at);
        waves.push_back((k * 5 + 3) % 8);
        at += 1 + static_cast<uint32_t>((k * 977) % 700);
    }
    OnFreshThread([&] {
        Lfo lfo;
        std::copy(speed.begin(), speed.end(), lfo.host().Block(lfo.Pin("Speed")));
        for (size_t i = 0; i < changes.size(); ++i) {
            lfo.host().PinUpdate(changes[i], lfo.Pin("Wave"), zq::kChangedOnce, waves[i]);
        }
        out = lfo.Run(4096 * 3, 4096);
    });
    Lcg lcg;
    Model model(&lcg);
    std::vector<float> expected;
    for (size_t i = 0; i < changes.size(); ++i) {
        const uint32_t end = std::min<uint32_t>(i + 1 < changes.size() ? changes[i + 1] : UINT32_MAX, 4096 * 3);
        // A stretch ends at an event or at the end of a host block.
        for (uint32_t s = changes[i]; s < end;) {
            const uint32_t stop = std::min(end, (s / 4096 + 1) * 4096);
            const float inc = StepFor(speed[s % 4096]);
            for (; s < stop; ++s) expected.push_back(model.Step(waves[i], inc));
        }
    }
    EXPECT_EQ(Bits(out), Bits(expected));
    // The same bits on every target: a change here is a change of the output.
    zqtest::GoldenHash hash;
    hash.Add(out);
    ZQ_EXPECT_GOLDEN(hash.value(), kScenarioChecksum);
}

TEST(Lfo, leaves_the_output_unwritten_for_a_wave_outside_the_list_or_an_empty_stretch) {
    struct Case {
        int32_t wave;
        int32_t frames;
    } cases[] = {{8, 64}, {-1, 64}, {32767, 64}, {-32768, 64}, {kSaw, 0}, {kFastRand, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wave << " " << c.frames);
        Lfo lfo;
        lfo.SetSpeed(1.0f);
        const std::vector<float> before = lfo.Run(100);
        float* output = lfo.host().Block(lfo.Pin("Output"));
        std::fill(output, output + 4096, 123.0f);
        lfo.SetWave(c.wave);
        zq::ModuleRecordV2* record = lfo.host().record_v2();
        record->process(record->instance, 0, c.frames);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(output[i], 123.0f) << i;
        // Nothing moved: the Saw goes on from where it was.
        lfo.SetWave(kSaw);
        EXPECT_EQ(lfo.Run(1)[0], before.back() + StepFor(1.0f));
    }
}

}  // namespace
