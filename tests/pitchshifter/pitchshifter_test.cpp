// The pitch shifter through its binary interface: loaded with the host
// library and driven block by block, the way the host does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "deliverable.h"
#include "zq_host.h"

namespace {

// Pitch values whose rate is exact.
const float kRateOne = 0.5f;       // 2^0
const float kRateThirtyTwo = 1.0f; // 2^5
const float kRateZero = -100.0f;   // 2^-1005, 0 in single precision

std::shared_ptr<zq::host::Library> PitchShifterLibrary() { return zqtest::LoadDeliverable(ZQ_MODULE_PATH_PITCHSHIFTER); }

// Drives one opened instance. By default the input is a ramp over the host
// clock, input(n) = n + 1, so every output sample names the input sample it
// came from; the output of every run is collected in `output`.
class Shifter {
public:
    explicit Shifter(zq::host::HostConfig config = zq::host::HostConfig())
        : m_host(ZQ_MODULE_PATH_PITCHSHIFTER, config) {
        EXPECT_TRUE(m_host.ok()) << m_host.error();
    }

    zq::host::Instance& instance() { return m_host.host(); }
    // Pins by the names the pin table gives them.
    int32_t Pin(const std::string& name) const { return m_host.Pin(name); }
    float* Block(const std::string& name) { return m_host.Block(name); }

    void SetSize(int32_t size) { instance().SetVariable(Pin("Bufer Size"), size); }

    // One host block of n samples with a steady Pitch.
    void Run(int32_t n, float pitch) {
        float* input = Block("Input");
        float* pitch_block = Block("Pitch");
        for (int32_t i = 0; i < n; ++i) {
            input[i] = Ramp(instance().clock() + static_cast<uint32_t>(i));
            pitch_block[i] = pitch;
        }
        RunPrepared(n);
    }

    // One host block of n samples over inputs already in the blocks.
    void RunPrepared(int32_t n) {
        instance().RunBlock(n);
        const float* out = Block("Output");
        output.insert(output.end(), out, out + n);
    }

    // Runs `total` samples in host blocks of at most `block`.
    void RunLong(int64_t total, float pitch, int32_t block = 1024) {
        for (int64_t done = 0; done < total; done += block) {
            Run(static_cast<int32_t>(std::min<int64_t>(block, total - done)), pitch);
        }
    }

    static float Ramp(uint64_t n) { return static_cast<float>(n + 1); }

    std::vector<float> output;

private:
    zqtest::ModuleHost m_host;
};

// What entry `entry` of a ring of `ring` entries holds once sample n has
// been written, for the ramp input: the latest sample written there, or 0
// from the cleared buffer.
float RingEntry(int64_t entry, int64_t n, int64_t ring) {
    if (entry > n) {
        return 0.0f;
    }
    return Shifter::Ramp(static_cast<uint64_t>(n - (n - entry) % ring));
}

// The per-sample rules written out plainly, one sample at a time, as the
// yardstick for the module's faster paths.
struct PlainShifter {
    std::vector<float> buffer = std::vector<float>(100000, 0.0f);
    float read_pos = 0.0f;
    float last_pitch = -20.0f;
    float rate = 0.0f;
    int32_t write_pos = 0;

    void Run(const float* input, float pitch, int16_t size, float* output, int32_t n) {
        const int32_t length = size < 0 ? 0 : size;
        if (pitch < last_pitch || pitch > last_pitch) {
            last_pitch = pitch;
            rate = static_cast<float>(std::pow(2.0, static_cast<double>(pitch) * 10.0 - 5.0));
        }
        for (int32_t i = 0; i < n; ++i) {
            buffer[static_cast<size_t>(write_pos)] = input[i];
            write_pos = write_pos + 1 > length ? 0 : write_pos + 1;
            const int32_t index = static_cast<int32_t>(read_pos);
            const float fraction = read_pos - static_cast<float>(index);
            const float a = buffer[static_cast<size_t>(index)];
            const float b = buffer[static_cast<size_t>(index) + 1];
            output[i] = a + fraction * (b - a);
            read_pos += rate;
            if (read_pos > static_cast<float>(length)) {
                read_pos = 0.0f;
            }
        }
    }
};

// Equal bit patterns, or both not a number.
bool SameSample(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Inputs that tell the order of the operations apart: signed zeros,
// infinities, not-a-number, subnormals and ordinary values.
float AwkwardSample(std::mt19937& random) {
    static const float kSpecial[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::denorm_min(), -1e-40f, 1.0f};
    if (random() % 8 == 0) {
        return kSpecial[random() % 8];
    }
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
}

// ---------------------------------------------------------------------------
// Description

TEST(PitchShifterDescription, describes_the_module_and_its_four_pins) {
    const zq::host::ModuleInfo& info = PitchShifterLibrary()->info();
    EXPECT_EQ(PitchShifterLibrary()->version(), 2);
    EXPECT_EQ(info.revision, 2120);
    EXPECT_EQ(info.name, "Tarvo PitchShifter");
    EXPECT_EQ(info.id, "Tarvo PitchShifter");
    EXPECT_FALSE(info.flags_written);

    // The first line, three credit lines, an empty line, the closing two.
    const std::string& about = info.about;
    ASSERT_EQ(about.rfind("Tarvo PitchShifter v1.0\n", 0), 0u) << about;
    const std::string tail = "\n\n'Almost' Realtime pitchshifting\nwith a touch of zing !\n";
    ASSERT_GE(about.size(), tail.size());
    EXPECT_EQ(about.substr(about.size() - tail.size()), tail);
    const std::string credits = about.substr(24, about.size() - 24 - tail.size() + 1);
    int lines = 0;
    for (size_t start = 0; start < credits.size(); ++lines) {
        const size_t end = credits.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_GT(end, start) << "empty credit line";
        start = end + 1;
    }
    EXPECT_EQ(lines, 3) << about;

    zqtest::ExpectPinTable(info.pins,
                           {{"Input", zq::kIn, zq::kAudio, true, "0", false, ""},
                            {"Pitch", zq::kIn, zq::kAudio, true, "5", false, ""},
                            {"Bufer Size", zq::kIn, zq::kEnum, true, "900", true,
                             "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600"},
                            {"Output", zq::kOut, zq::kAudio, false, "", false, ""}});
}

TEST(PitchShifterDescription, answers_no_pin_below_0_or_above_3_and_writes_nothing) {
    Shifter shifter;
    EXPECT_EQ(static_cast<uint32_t>(shifter.instance().record_v2()->magic), 0xF8831000u);
    for (int32_t index : {4, -1, 1000}) {
        zq::PinProperties properties;
        std::memset(&properties, 0xA5, sizeof properties);
        zq::PinProperties untouched = properties;
        EXPECT_EQ(shifter.instance().Dispatch(zq::kGetPinProperties, index, 0, &properties), 0) << index;
        EXPECT_EQ(std::memcmp(&properties, &untouched, sizeof properties), 0) << index;
    }
}

// ---------------------------------------------------------------------------
// Open

struct OpenCase {
    int32_t pin_count;
    bool output_status;
};
std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << "pins " << c.pin_count; }

class PitchShifterOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(PitchShifterOpen, sends_its_requests_in_order_and_the_status_only_for_an_existing_output) {
    zq::host::HostConfig config;
    config.pin_count = GetParam().pin_count;
    config.start_clock = 12345;
    config.host_text = std::string(300, 'h');  // the host fills the whole area
    Shifter shifter(config);

    std::vector<int32_t> expected = {zq::kQueryPinCount, zq::kProcessRoutineChanged};
    if (GetParam().output_status) {
        expected.push_back(zq::kReadSampleClock);
        expected.push_back(zq::kPinStatusChanged);
    }
    expected.push_back(zq::kQueryHostText);
    std::vector<int32_t> opcodes;
    for (const zq::host::HostRequest& request : shifter.instance().requests()) {
        opcodes.push_back(request.opcode);
    }
    ASSERT_EQ(opcodes, expected);

    const std::vector<zq::host::HostRequest> status = shifter.instance().RequestsWith(zq::kPinStatusChanged);
    if (GetParam().output_status) {
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].index, shifter.Pin("Output"));
        EXPECT_EQ(status[0].value, zq::kStreaming);
        EXPECT_EQ(status[0].ptr, 12345);
    }
    EXPECT_NE(shifter.instance().RequestsWith(zq::kQueryHostText)[0].ptr, 0);

    // Processing does not depend on the pins the host holds.
    shifter.instance().ClearRequests();
    shifter.Run(64, kRateOne);
    EXPECT_TRUE(shifter.instance().requests().empty());
    for (int32_t n = 0; n < 64; ++n) {
        ASSERT_EQ(shifter.output[static_cast<size_t>(n)], Shifter::Ramp(12345u + static_cast<uint64_t>(n)));
    }
}

INSTANTIATE_TEST_SUITE_P(HeldPins, PitchShifterOpen,
                         ::testing::Values(OpenCase{-1, true}, OpenCase{5, true}, OpenCase{3, false},
                                           OpenCase{1, false}, OpenCase{0, false}));

TEST(PitchShifterOpenWithoutCallback, opens_and_shifts_without_a_host_callback) {
    zq::host::HostConfig config;
    config.null_callback = true;
    Shifter shifter(config);
    shifter.Run(300, kRateThirtyTwo);
    EXPECT_EQ(shifter.output[0], Shifter::Ramp(0));
    EXPECT_EQ(shifter.output[1], 0.0f);
    EXPECT_EQ(shifter.output[29], Shifter::Ramp(0));
}

TEST(PitchShifterOpen, a_second_open_clears_the_ring_and_both_positions) {
    Shifter shifter;
    shifter.Run(500, kRateThirtyTwo);
    shifter.instance().Open();
    shifter.output.clear();
    shifter.Run(30, kRateThirtyTwo);
    EXPECT_EQ(shifter.output[0], Shifter::Ramp(500));
    for (size_t n = 1; n < 29; ++n) {
        ASSERT_EQ(shifter.output[n], 0.0f) << n;
    }
    EXPECT_EQ(shifter.output[29], Shifter::Ramp(500));
}

// ---------------------------------------------------------------------------
// Rate

TEST(PitchShifterRate, defaults_pass_the_input_through_unchanged_across_stretches_and_wraps) {
    Shifter shifter;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(0.001f, 1.0f);
    std::vector<float> input;
    zq::host::Instance& instance = shifter.instance();
    // The host's own default Pitch block; events cut the blocks into stretches.
    for (int block = 0; block < 12; ++block) {
        float* in = shifter.Block("Input");
        for (int32_t i = 0; i < 333; ++i) {
            in[i] = random() % 2 != 0 ? sample(random) : -sample(random);
            input.push_back(in[i]);
        }
        instance.PinUpdate(instance.clock() + 1 + static_cast<uint32_t>(block) * 17 % 300, shifter.Pin("Pitch"),
                           zq::kStreaming);
        shifter.RunPrepared(333);
    }
    ASSERT_EQ(shifter.output.size(), input.size());
    EXPECT_EQ(std::memcmp(shifter.output.data(), input.data(), input.size() * sizeof(float)), 0);
}

// At a rate below 1, output sample 1 is input 0 + rate x (input 1 - input 0),
// which shows the rate itself for input 0 = 0 and input 1 = 1.
struct RateCase {
    float pitch;
    float rate;
};
std::ostream& operator<<(std::ostream& out, const RateCase& c) { return out << "pitch " << c.pitch; }

class PitchShifterRateValue : public ::testing::TestWithParam<RateCase> {};

TEST_P(PitchShifterRateValue, computes_the_rate_in_double_precision_from_the_first_pitch_sample) {
    Shifter shifter;
    float* in = shifter.Block("Input");
    float* pitch = shifter.Block("Pitch");
    in[0] = 0.0f;
    in[1] = 1.0f;
    pitch[0] = GetParam().pitch;
    pitch[1] = 0.5f;  // only the stretch's first Pitch sample counts
    shifter.RunPrepared(2);
    EXPECT_EQ(shifter.output[1], GetParam().rate) << GetParam().pitch;
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, PitchShifterRateValue,
    ::testing::Values(RateCase{0.0f, 0x1p-5f},
                      // In single precision these would give 0x1p-2 and 0x1.6a09e6p-1.
                      RateCase{0.3f, 0x1.000002p-2f}, RateCase{0.45f, 0x1.6a09e4p-1f},
                      RateCase{0.15f, 0x1.6a09e8p-4f}));

TEST(PitchShifterRate, an_octave_up_reads_32_entries_per_sample_ahead_through_the_cleared_ring) {
    Shifter shifter;
    shifter.Run(60, kRateThirtyTwo);
    // The read position visits 0, 32, ..., 896 and returns to 0: a pass of 29.
    EXPECT_EQ(shifter.output[0], Shifter::Ramp(0));
    for (size_t n = 1; n <= 28; ++n) {
        ASSERT_EQ(shifter.output[n], 0.0f) << n;
    }
    EXPECT_EQ(shifter.output[29], Shifter::Ramp(0));
    // Entry 32 is written at sample 32: the second pass still finds it
    // empty, the third finds it written.
    EXPECT_EQ(shifter.output[30], 0.0f);
    EXPECT_EQ(shifter.output[58], Shifter::Ramp(0));
    EXPECT_EQ(shifter.output[59], Shifter::Ramp(32));
}

TEST(PitchShifterRate, pitch_0_reads_at_one_32nd_and_interpolates_until_the_write_overtakes) {
    Shifter shifter;
    shifter.RunLong(4000, 0.0f, 500);
    const int64_t ring = 901;
    for (int64_t n = 0; n < 4000; ++n) {
        const int64_t index = n / 32;
        const float fraction = static_cast<float>(n % 32) / 32.0f;
        const float a = RingEntry(index, n, ring);
        const float b = RingEntry(index + 1, n, ring);
        ASSERT_EQ(shifter.output[static_cast<size_t>(n)], a + fraction * (b - a)) << n;
    }
    // Slowed down 32 times: the ramp rises by 1/32 per sample ...
    EXPECT_EQ(shifter.output[100], 1.0f + 100.0f / 32.0f);
    EXPECT_EQ(shifter.output[929], 1.0f + 929.0f / 32.0f);
    // ... until the write position, one ring later, reaches the read entries.
    EXPECT_GT(shifter.output[935] - shifter.output[900], 800.0f);
}

// A rate above L returns the read position to 0 after every sample, a rate of
// 0 holds it there: either way the output is entry 0, renewed once per ring.
class PitchShifterExtremePitch : public ::testing::TestWithParam<float> {};

TEST_P(PitchShifterExtremePitch, outputs_entry_0_renewed_once_per_pass_of_the_writer) {
    Shifter shifter;
    shifter.RunLong(3000, GetParam(), 700);
    for (int64_t n = 0; n < 3000; ++n) {
        ASSERT_EQ(shifter.output[static_cast<size_t>(n)], RingEntry(0, n, 901)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Pitches, PitchShifterExtremePitch,
                         ::testing::Values(3.6f, 100.0f, std::numeric_limits<float>::infinity(),
                                           kRateZero, -std::numeric_limits<float>::infinity(),
                                           // The first stretch's rate stays 0.0 for these two:
                                           -20.0f, std::numeric_limits<float>::quiet_NaN()));

TEST(PitchShifterRate, a_pitch_that_is_not_a_number_keeps_the_rate_in_force) {
    Shifter shifter;
    shifter.Run(100, kRateOne);
    shifter.RunLong(2000, std::numeric_limits<float>::quiet_NaN(), 256);
    for (size_t n = 0; n < shifter.output.size(); ++n) {
        ASSERT_EQ(shifter.output[n], Shifter::Ramp(n)) << n;
    }
}

TEST(PitchShifterRate, a_stretch_of_no_samples_takes_the_pitch_and_processes_nothing) {
    Shifter shifter;
    shifter.Block("Output")[0] = 42.0f;
    shifter.Block("Pitch")[0] = kRateThirtyTwo;
    shifter.RunPrepared(0);
    EXPECT_EQ(shifter.Block("Output")[0], 42.0f);
    // The next stretch keeps rate 32, and both positions are still at 0.
    shifter.Run(31, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(shifter.output[0], Shifter::Ramp(0));
    EXPECT_EQ(shifter.output[1], 0.0f);
    EXPECT_EQ(shifter.output[29], Shifter::Ramp(0));
}

// Stretches of every length at rate 1 with the read position behind, level
// with and ahead of the write position, across wraps and size changes, mixed
// with other rates: the output matches the plain per-sample rules bit for bit.
TEST(PitchShifterRate, every_stretch_matches_the_per_sample_rules_bit_for_bit) {
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "input block is also the output block" : "own output block");
        Shifter shifter;
        zq::host::Instance& instance = shifter.instance();
        float* output = shifter.Block("Output");
        if (in_place) {
            // As a host that hands one block to both pins would.
            output = shifter.Block("Input");
            *static_cast<float**>(instance.Pin(shifter.Pin("Output"))->variable) = output;
        }
        PlainShifter plain;
        std::mt19937 random(in_place ? 11 : 5);
        const float pitches[] = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f, kRateZero, 0.0f, 0.4f, 0.6f, 3.6f};
        const int16_t sizes[] = {225, 450, 900, 1800, 3600, 7, 1, 0, -3};
        int16_t size = 900;
        std::vector<float> input;
        std::vector<float> expected;
        for (int stretch = 0; stretch < 3000; ++stretch) {
            if (random() % 40 == 0) {
                size = sizes[random() % 9];
                shifter.SetSize(size);
            }
            const float pitch = pitches[random() % 10];
            const int32_t n = 1 + static_cast<int32_t>(random() % (random() % 4 == 0 ? 1000 : 40));
            input.resize(static_cast<size_t>(n));
            expected.resize(static_cast<size_t>(n));
            float* in = shifter.Block("Input");
            for (int32_t i = 0; i < n; ++i) {
                in[i] = input[static_cast<size_t>(i)] = AwkwardSample(random);
                shifter.Block("Pitch")[i] = pitch;
            }
            instance.RunBlock(n);
            plain.Run(input.data(), pitch, size, expected.data(), n);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(SameSample(output[i], expected[static_cast<size_t>(i)]))
                    << "stretch " << stretch << " sample " << i << ": " << output[i] << " instead of "
                    << expected[static_cast<size_t>(i)];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Ring length

// Rate 0 keeps the read position on entry 0, so the output shows when the
// write position returns there; rate 32 adds the read position's own wrap.
struct SizeCase {
    int32_t size;    // Bufer Size as the host writes it
    int64_t length;  // L it acts as
};
std::ostream& operator<<(std::ostream& out, const SizeCase& c) { return out << "size " << c.size; }

class PitchShifterSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PitchShifterSize, runs_a_ring_of_l_plus_1_entries) {
    const int64_t ring = GetParam().length + 1;
    const int64_t total = 2 * ring + 100;
    {
        SCOPED_TRACE("rate 0");
        Shifter shifter;
        shifter.SetSize(GetParam().size);
        shifter.RunLong(total, kRateZero);
        for (int64_t n = 0; n < total; ++n) {
            ASSERT_EQ(shifter.output[static_cast<size_t>(n)], RingEntry(0, n, ring)) << n;
        }
    }
    {
        SCOPED_TRACE("rate 32");
        Shifter shifter;
        shifter.SetSize(GetParam().size);
        shifter.RunLong(total, kRateThirtyTwo);
        const int64_t pass = GetParam().length / 32 + 1;
        for (int64_t n = 0; n < total; ++n) {
            ASSERT_EQ(shifter.output[static_cast<size_t>(n)], RingEntry(32 * (n % pass), n, ring)) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ListValues, PitchShifterSize,
                         ::testing::Values(SizeCase{225, 225}, SizeCase{450, 450}, SizeCase{900, 900},
                                           SizeCase{1800, 1800}, SizeCase{3600, 3600}));

// Values the list never gives stay inside the buffer: above 3600 they are
// rings of their own, 0 and below act as a ring of one entry.
INSTANTIATE_TEST_SUITE_P(ValuesOffTheList, PitchShifterSize,
                         ::testing::Values(SizeCase{3601, 3601}, SizeCase{32767, 32767}, SizeCase{1, 1},
                                           SizeCase{0, 0}, SizeCase{-1, 0}, SizeCase{-900, 0},
                                           SizeCase{-32768, 0}));

TEST(PitchShifterSize, the_default_writer_visits_901_entries) {
    Shifter shifter;
    shifter.RunLong(1802, kRateZero);
    EXPECT_EQ(shifter.output[900], Shifter::Ramp(0));
    EXPECT_EQ(shifter.output[901], Shifter::Ramp(901));
    EXPECT_EQ(shifter.output[1801], Shifter::Ramp(901));
}

TEST(PitchShifterSize, shrinking_lets_each_position_act_once_at_its_old_place_and_keeps_the_entries) {
    Shifter shifter;
    shifter.SetSize(3600);
    shifter.Run(250, kRateOne);   // both positions at 250
    shifter.Run(60, kRateZero);   // the writer on to 310, the reader held at 250
    ASSERT_EQ(shifter.output[309], Shifter::Ramp(250));

    shifter.SetSize(225);
    shifter.Run(119, kRateOne);
    // The reader reads entry 250 once more, the writer writes entry 310 once
    // more; then both wrap to 0 and run in step.
    EXPECT_EQ(shifter.output[310], Shifter::Ramp(250));
    for (size_t n = 311; n < 429; ++n) {
        ASSERT_EQ(shifter.output[n], Shifter::Ramp(n)) << n;
    }

    // Grown again, the ring still holds what lay beyond 225: from entry 118
    // the reader visits 278 (an old sample), 310 (the writer's last sample
    // there) and 342 (never written).
    shifter.SetSize(3600);
    shifter.Run(8, kRateThirtyTwo);
    EXPECT_EQ(shifter.output[429], Shifter::Ramp(429));
    EXPECT_EQ(shifter.output[429 + 5], Shifter::Ramp(278));
    EXPECT_EQ(shifter.output[429 + 6], Shifter::Ramp(310));
    EXPECT_EQ(shifter.output[429 + 7], 0.0f);
}

TEST(PitchShifterSize, a_size_off_the_list_after_a_long_ring_wraps_both_positions_to_entry_0) {
    for (int32_t size : {-1, 0, -32768}) {
        SCOPED_TRACE(size);
        Shifter shifter;
        shifter.SetSize(32767);
        shifter.RunLong(30000, kRateOne);
        shifter.SetSize(size);
        shifter.Run(50, kRateThirtyTwo);
        // One ring entry: write then read entry 0, the input itself.
        for (size_t n = 30000; n < 30050; ++n) {
            ASSERT_EQ(shifter.output[n], Shifter::Ramp(n)) << n;
        }
    }
}

}  // namespace
