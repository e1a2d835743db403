// The reverb deliverable, driven through the host library the way the host
// drives it. What the module sets on its network is shown by comparing its
// outputs bit for bit with a ReverbEngine driven directly with the expected
// parameters; statuses, routine changes and sleep requests are read from the
// requests the module made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "reverb_engine.h"
#include "deliverable.h"
#include "noise.h"
#include "zq_host.h"
#include "zq_interface.h"
#include "zq_pins_events.h"

namespace {

// The values are the positions in the Mode pin's list "Normal,Freeze,Gated". A value beyond the
// list, such as the 7 and 3 used further down, is expected to behave as kNormal.
enum Mode : int32_t { kNormal = 0, kFreeze = 1, kGated = 2 };
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kSentinel = 12345.0f;  // written into outputs the module must leave alone

std::shared_ptr<zq::host::Library> ReverbLibrary() { return zqtest::LoadDeliverable(ZQ_MODULE_PATH_REVERB); }

// The smallest float step above -0.5, so it is the lowest Mix that is not bypassed; the clamp then
// takes it to -0.5 exactly, which gives wet 0 and full dry. It has to stay above kMixClamp, since
// objects in one source file are initialised in the order they are defined.
const float kJustAboveBypass = std::nextafter(-0.5f, 0.0f);

// What the module makes of every control value these tests give it, bit for
// bit: its clamps to 0.01..0.98 (Size, Width), 0.01..1 (Damp) and -0.5..0.5
// (Mix). The order of the clamp's operations decides the last bit, so even
// values inside a range need not pass unchanged (0.1 does not). A control
// that is not a number stays one.
struct ClampRow {
    // The control exactly as a test writes it to the pin. It is matched by its bits, so a new test
    // value needs a row of its own in each table it passes through.
    float control;
    // The clamped result as a bit pattern, because a decimal literal would hide differences of one
    // unit in the last place.
    uint32_t bits;
};
// Some rows show the rounding at work: 0.1f is 0x3DCCCCCD but comes out three units higher as
// 0x3DCCCCD0, and 7.0 ends at 0x3F7AE146, two units below the 0x3F7AE148 that 0.98 and 1.0 give.
// Rewriting the clamp as a plain min and max would break these rows.
const ClampRow kSizeOrWidthClamp[] = {
    {-3.0f, 0x3C23D700u}, {0.0f, 0x3C23D700u},  {0.01f, 0x3C23D700u}, {0.1f, 0x3DCCCCD0u}, {0.2f, 0x3E4CCCCCu},
    {0.25f, 0x3E800000u}, {0.3f, 0x3E99999Au},  {0.4f, 0x3ECCCCCDu},  {0.5f, 0x3F000000u}, {0.9f, 0x3F666666u},
    {0.95f, 0x3F733333u}, {0.98f, 0x3F7AE148u}, {1.0f, 0x3F7AE148u},  {7.0f, 0x3F7AE146u},
};
// The lower limit matches the Size and Width table, but the upper limit is 1, so 0.98 passes and
// 2.0 becomes exactly 1. The far larger 7.0 loses two units to rounding and gives 0x3F7FFFFE.
const ClampRow kDampClamp[] = {
    {-3.0f, 0x3C23D700u}, {0.0f, 0x3C23D700u}, {0.01f, 0x3C23D700u}, {0.1f, 0x3DCCCCD0u},  {0.2f, 0x3E4CCCCCu},
    {0.25f, 0x3E800000u}, {0.3f, 0x3E99999Au}, {0.4f, 0x3ECCCCCDu},  {0.5f, 0x3F000000u},  {0.8f, 0x3F4CCCCDu},
    {0.9f, 0x3F666666u},  {0.95f, 0x3F733333u}, {0.98f, 0x3F7AE148u}, {1.0f, 0x3F800000u}, {2.0f, 0x3F800000u},
    {7.0f, 0x3F7FFFFEu},
};
// Rounding depends on the range as well as on the value: 0.4 comes out as 0x3ECCCCCC here and as
// 0x3ECCCCCD in the other two tables. There is no row for -0.5 or anything below it, because a
// bypassed stretch is never mapped.
const ClampRow kMixClamp[] = {
    {kJustAboveBypass, 0xBF000000u}, {-0.4f, 0xBECCCCCCu}, {-0.3f, 0xBE99999Au}, {0.0f, 0x00000000u},
    {0.1f, 0x3DCCCCCEu},             {0.2f, 0x3E4CCCCCu},  {0.25f, 0x3E800000u}, {0.3f, 0x3E99999Au},
    {0.4f, 0x3ECCCCCCu},             {0.5f, 0x3F000000u},  {4.0f, 0x3F000000u},
};

// Looks the control up instead of computing the clamp, so the expected values do not depend on a
// second copy of the arithmetic. The array is taken by reference so that N, and with it the loop,
// follows the table's length.
template <std::size_t N>
float Clamped(const ClampRow (&rows)[N], float control) {
    // A control that is not a number has no row and must come back unchanged, so this test stands
    // before the search.
    if (std::isnan(control)) {
        return control;
    }
    for (const ClampRow& row : rows) {
        // Comparing bytes makes the match exact. One consequence is that -0.0f does not find the
        // row of 0.0f.
        if (std::memcmp(&row.control, &control, sizeof control) == 0) {
            float clamped;
            // The bits are copied into a float with memcpy, since reading them through a cast
            // pointer would break the aliasing rules.
            std::memcpy(&clamped, &row.bits, sizeof clamped);
            return clamped;
        }
    }
    // A non-fatal failure, because this function returns a value and cannot use the ASSERT macros.
    // The unclamped control is returned so that the test can run on, but it is already marked as
    // failed.
    ADD_FAILURE() << "no clamp row for the control " << control;
    return control;
}

// The shared noise at half scale, in blocks whose first and last samples
// differ, so that each one counts as changing.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_noise(seed) {}
    // n must be at least 1, as front and back need an element. With n equal to 1 both writes hit
    // the same sample, leaving -0.375, and such a block has equal ends and counts as static;
    // callers that need a changing input use 2 samples or more.
    std::vector<float> Block(int32_t n) {
        std::vector<float> out = m_noise.Block(static_cast<size_t>(n), 0.5f);
        out.front() = 0.375f;
        out.back() = -0.375f;
        return out;
    }

private:
    zqtest::Noise m_noise;
};

// Stricter than == for zeros, as 0.0f and -0.0f differ here, and looser for values that are not
// numbers, as any two of them match whatever their payload. The second rule is what lets whole
// blocks of such output be compared.
bool Same(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y || (std::isnan(a) && std::isnan(b));
}

// Index of the first sample where the two differ, or -1.
int32_t FirstDifference(const float* a, const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (!Same(a[i], b[i])) return i;
    }
    return -1;
}

// The order of the members matters, because the test tables fill them by position: size, width,
// damp, mix, gate. The defaults give room 0.84, damp 0.2, wet 1.5 and dry 1 in the engine, with
// the gate closed.
struct Controls {
    float size = 0.5f, width = 0.5f, damp = 0.5f, mix = 0.0f, gate = 0.0f;
};

// A ReverbEngine driven directly: what the module should have done.
class Reference {
public:
    // Holding the engine through a unique_ptr means that a Reference cannot be copied, so two
    // references never share or duplicate a network state by accident.
    Reference() : m_engine(new zq::ReverbEngine()) {}
    zq::ReverbEngine& engine() { return *m_engine; }
    // The control mapping, in the module's order of calls.
    void Map(const Controls& c) {
        // Map leaves the freeze state alone and sets the wet level from Mix each time. A caller
        // that expects a faded or muted wet level must therefore call setWet after Map, and one
        // that expects a freeze or a thaw must call setMode itself.
        m_engine->setRoomSize(Clamped(kSizeOrWidthClamp, c.size));
        m_engine->setWidth(Clamped(kSizeOrWidthClamp, c.width));
        m_engine->setDamp(Clamped(kDampClamp, c.damp));
        // Wet and dry come from one clamped value and add up to 1 before the engine scales them.
        // For a Mix of 0.25 the engine is given wet 0.75 and dry 0.25; for the default Mix of 0
        // both are 0.5.
        const float h = Clamped(kMixClamp, c.mix);
        m_engine->setWet(h + 0.5f);
        m_engine->setDry(0.5f - h);
    }
    void Run(const std::vector<float>& l, const std::vector<float>& r) {
        // The length comes from the left input alone, so r must hold at least as many samples as
        // l.
        const int32_t n = static_cast<int32_t>(l.size());
        // The outputs are sized to this stretch and replace those of the previous one. A test that
        // compares several stretches at once has to copy them out in between.
        out_left.assign(l.size(), 0.0f);
        out_right.assign(l.size(), 0.0f);
        m_engine->runReference(l.data(), r.data(), out_left.data(), out_right.data(), n);
    }
    std::vector<float> out_left, out_right;

private:
    std::unique_ptr<zq::ReverbEngine> m_engine;
};

zq::host::HostConfig Config(int32_t block_size = 1024, float sample_rate = 44100.0f) {
    zq::host::HostConfig config;
    config.block_size = block_size;
    config.sample_rate = sample_rate;
    return config;
}

// One opened reverb instance and the host's blocks around it.
class Reverb {
public:
    explicit Reverb(const zq::host::HostConfig& config = Config()) : m_host(ZQ_MODULE_PATH_REVERB, config) {
        // EXPECT is used because the fatal ASSERT macros return from the function they stand in,
        // which a constructor does not allow.
        EXPECT_TRUE(m_host.ok()) << m_host.error();
        // Recorded before any block runs, so it is the routine chosen at Open. Later tests compare
        // the current routine with it to see whether the module has switched.
        process_reverb = routine();
    }
    zq::host::Instance& host() { return m_host.host(); }
    // Read from the module's record on each call, so the answer follows every switch the module
    // makes.
    zq::ProcessEntry routine() const { return m_host.host().record_v2()->process; }
    // Pins by the names the pin table gives them.
    int32_t Pin(const std::string& name) const { return m_host.Pin(name); }
    float* Block(const std::string& pin) { return m_host.Block(pin); }
    void Fill(const std::string& pin, float value) { m_host.Fill(pin, value); }
    // Each control is written over its pin's whole block, so every stretch cut from the block
    // reads the same value. Tests that need a change within a block overwrite part of it
    // afterwards.
    void Set(const Controls& c) {
        Fill("Size", c.size);
        Fill("Width", c.width);
        Fill("Damp", c.damp);
        Fill("Mix", c.mix);
        Fill("Gate", c.gate);
    }
    void SetInputs(const std::vector<float>& l, const std::vector<float>& r) {
        // Just l.size() samples are replaced; whatever stood behind them in the pin's block stays
        // there.
        std::copy(l.begin(), l.end(), Block("L In (mono)"));
        std::copy(r.begin(), r.end(), Block("R In"));
    }
    // One host block; the outputs are first filled with the sentinel.
    void Run(int32_t n) {
        // Without the fill, a call that wrote nothing could pass on the previous block's output.
        // It also exposes writes beyond the end of a shorter stretch.
        Fill("L Out", kSentinel);
        Fill("R Out", kSentinel);
        host().RunBlock(n);
    }
    void Run(const std::vector<float>& l, const std::vector<float>& r) {
        SetInputs(l, r);
        Run(static_cast<int32_t>(l.size()));
    }
    // Runs a block through both and expects identical outputs.
    void RunBeside(Reference* reference, const std::vector<float>& l, const std::vector<float>& r) {
        // Both networks advance by the same stretch, which keeps their delay lines in step. A
        // stretch given to just one of them would make later comparisons fail, unless the module
        // is expected to skip its network for it, as in a bypass. The reference must already have
        // been given its parameters.
        Run(l, r);
        reference->Run(l, r);
        ExpectOutputs(*reference);
    }
    void ExpectOutputs(const Reference& reference) {
        // The length is that of the reference's latest Run, so the module must have processed the
        // same stretch last.
        const int32_t n = static_cast<int32_t>(reference.out_left.size());
        EXPECT_EQ(FirstDifference(Block("L Out"), reference.out_left.data(), n), -1)
            << "L Out, block " << host().current_block();
        EXPECT_EQ(FirstDifference(Block("R Out"), reference.out_right.data(), n), -1)
            << "R Out, block " << host().current_block();
    }
    // A status change of `pin` at the current clock.
    void Tell(const std::string& pin, int32_t status, int32_t value = 0) { m_host.Tell(pin, status, value); }
    // An Enum pin's value as the host keeps it.
    void Choose(const std::string& pin, int32_t value) { host().SetVariable(Pin(pin), value); }
    // IsInputConnected answers no for these inputs, yes for every other.
    void Unconnect(const std::vector<std::string>& pins) {
        // The list is built afresh from all connected, so calls do not add up: Unconnect({})
        // connects every pin again.
        std::vector<bool> connected(static_cast<size_t>(host().pin_blocks()), true);
        for (const std::string& pin : pins) {
            connected[static_cast<size_t>(Pin(pin))] = false;
        }
        // This changes just the answer the host will give. The tests follow it with a status
        // change on the pin concerned, which is when the module is expected to ask.
        host().config().connected = connected;
    }
    std::vector<zq::host::HostRequest> Requests(int32_t opcode) const { return m_host.host().RequestsWith(opcode); }

    zq::ProcessEntry process_reverb = nullptr;  // the routine Open selects

private:
    zqtest::ModuleHost m_host;
};

// A block of equal samples counts as static input, so besides silence this is what starts the
// module's sleep countdown.
const std::vector<float> Zeros(int32_t n) { return std::vector<float>(static_cast<size_t>(n), 0.0f); }

// ---------------------------------------------------------------------------
// Description

std::vector<std::string> Lines(const std::string& text) {
    // Splits at each line feed and keeps empty lines. The text after the last line feed is added
    // too, so "a\nb\n" would give three entries, the last one empty; that is how the count of six
    // below also rules out a final line feed.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(text.substr(start, lf - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(ReverbDescription, properties_come_from_one_library_buffer_that_outlives_instances) {
    auto library = ReverbLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version(), 2);
    zq::ModuleProperties first;
    // The struct is filled with a pattern that is neither zero nor a likely answer, so a field the
    // module does not write can be recognised afterwards.
    std::memset(&first, 0xA5, sizeof first);
    const int32_t untouched_word_4 = first.reserved_4;
    ASSERT_EQ(library->get_module_properties()(0, &first), 1);
    EXPECT_STREQ(first.name, "KX-Reverb");
    EXPECT_STREQ(first.id, "Velmoran ZQ Reverb ");
    EXPECT_EQ(first.flags, 0x240);
    EXPECT_EQ(first.reserved_4, untouched_word_4);
    EXPECT_EQ(first.sdk_version, 2210);

    // Title, authors, rights, an empty line and two web addresses; no final line feed.
    const std::vector<std::string> lines = Lines(first.about);
    // Fatal, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 6u) << first.about;
    EXPECT_EQ(lines[0], "KX-Reverb module v1.3.5");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_FALSE(lines[2].empty());
    EXPECT_EQ(lines[3], "");
    EXPECT_NE(lines[4].find("www."), std::string::npos);
    EXPECT_NE(lines[5].find("www."), std::string::npos);
    // A copy of the text, needed because the pointer in first leads into the buffer that the
    // second call writes again.
    const std::string about = first.about;

    { Reverb instance; }
    // Zeroed, so the pointer compared below can only have come from the second call.
    zq::ModuleProperties second;
    std::memset(&second, 0, sizeof second);
    ASSERT_EQ(library->get_module_properties()(0, &second), 1);
    // Both sides are pointers here, which checks the buffer's address; the next line compares the
    // text, since one side is a std::string.
    EXPECT_EQ(second.about, first.about);  // the same buffer, formatted anew
    EXPECT_EQ(about, first.about);

    zq::ModuleProperties other;
    // Filled with another pattern and compared as a whole, to show that a refused index leaves
    // every byte of the caller's struct alone.
    std::memset(&other, 0x5C, sizeof other);
    const zq::ModuleProperties before = other;
    EXPECT_EQ(library->get_module_properties()(1, &other), 0);
    EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);
}

TEST(ReverbDescription, eleven_pins_are_described_and_nothing_beyond) {
    struct Expected {
        const char* name;
        int32_t direction, datatype;
        const char* default_value;  // null: none
        const char* extra;          // null: none
        int32_t flags;
    };
    const Expected expected[] = {
        {"L In (mono)", zq::kIn, zq::kAudio, "0", nullptr, 0x200},
        {"R In", zq::kIn, zq::kAudio, "0", nullptr, 0x200},
        {"L Out", zq::kOut, zq::kAudio, nullptr, nullptr, 0},
        {"R Out", zq::kOut, zq::kAudio, nullptr, nullptr, 0},
        {"Gate", zq::kIn, zq::kAudio, "0", nullptr, 0x200},
        {"Size", zq::kIn, zq::kAudio, "5", nullptr, 0x200},
        {"Width", zq::kIn, zq::kAudio, "5", nullptr, 0x200},
        {"Damp", zq::kIn, zq::kAudio, "5", nullptr, 0x200},
        {"Mix", zq::kIn, zq::kAudio, "0", "5,-5,5,-5", 0x200},
        {"Mode", zq::kIn, zq::kEnum, "0", "Normal,Freeze,Gated", 0},
        {"Use Sleep Mode?", zq::kSetting, zq::kEnum, "1", "No,Yes", 0},
    };
    Reverb reverb;
    // Collects the address each pin gives for its variable. After sorting, equal addresses stand
    // side by side, so std::unique returns the end of the list exactly when no two pins share one.
    std::vector<void*> variables;
    for (int32_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(expected[i].name);
        zq::PinProperties p;
        // Zeroed first, so a text the module does not supply reads as a null pointer.
        std::memset(&p, 0, sizeof p);
        ASSERT_EQ(reverb.host().Dispatch(zq::kGetPinProperties, i, 0, &p), 1);
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_EQ(p.direction, expected[i].direction);
        EXPECT_EQ(p.datatype, expected[i].datatype);
        if (expected[i].default_value != nullptr) {
            EXPECT_STREQ(p.default_value, expected[i].default_value);
        } else {
            EXPECT_EQ(p.default_value, nullptr);
        }
        if (expected[i].extra != nullptr) {
            EXPECT_STREQ(p.datatype_extra, expected[i].extra);
        } else {
            EXPECT_EQ(p.datatype_extra, nullptr);
        }
        EXPECT_EQ(p.flags, expected[i].flags);
        EXPECT_EQ(p.reserved_7, 0);
        EXPECT_NE(p.variable, nullptr);
        variables.push_back(p.variable);
    }
    std::sort(variables.begin(), variables.end());
    EXPECT_EQ(std::unique(variables.begin(), variables.end()), variables.end()) << "a variable is shared";
    // The first index past the table, a negative one, a distant one and the lowest possible one: a
    // check of the upper bound alone would let the two negative ones through.
    for (int32_t index : {11, -1, 1000, INT32_MIN}) {
        zq::PinProperties p;
        std::memset(&p, 0, sizeof p);
        EXPECT_EQ(reverb.host().Dispatch(zq::kGetPinProperties, index, 0, &p), 0) << index;
    }
    EXPECT_EQ(static_cast<uint32_t>(reverb.host().record_v2()->magic), 0x08C3F6FFu);
}

// ---------------------------------------------------------------------------
// Control mapping

struct MappingCase {
    // Also used as the name of the generated test, so it must be unique in the list and hold just
    // letters, digits and underscores.
    const char* what;
    Controls controls;
    // The engine's resulting parameters, as nominal values.
    float room, wet_direct_share, damp, wet, dry;
};

class ReverbMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ReverbMapping, controls_are_clamped_and_mapped_onto_the_engine) {
    const MappingCase& c = GetParam();
    Reverb reverb;
    Reference reference;
    // The check has two halves. The reference's parameters are first held against nominal numbers,
    // then the module's output is held against the reference bit for bit; together they tie the
    // module to the numbers in the table.
    reference.Map(c.controls);
    const zq::ReverbEngine& e = reference.engine();
    // The nominal values follow from the clamped controls. Size 0.5 gives 0.7 + 0.28 * 0.5 = 0.84,
    // and Size 7 is clamped to 0.98 and gives 0.9744. Damp is scaled by 0.4, so 0.5 gives 0.2.
    EXPECT_NEAR(e.roomSize, c.room, 1e-6);
    // The direct share is (1 + width) / 2: Width 0.5 gives 0.75, and Width 1, clamped to 0.98,
    // gives 0.99. The rest of the wet level goes to the opposite channel, so the two parts add up
    // to wet.
    EXPECT_NEAR(e.wetDirect, c.wet_direct_share * e.wet, 1e-6);
    EXPECT_NEAR(e.wetCross, (1.0f - c.wet_direct_share) * e.wet, 1e-6);
    EXPECT_NEAR(e.damp, c.damp, 1e-6);
    // The engine scales what Map passes in: wet by 3 and dry by 2. Mix 0.1 is passed as 0.6 and
    // 0.4 and arrives as 1.8 and 0.8.
    EXPECT_NEAR(e.wet, c.wet, 1e-6);
    EXPECT_NEAR(e.dry, c.dry, 1e-6);

    // Only the first sample of each control block counts.
    reverb.Set(c.controls);
    for (const char* pin : {"Size", "Width", "Damp", "Mix"}) {
        // Samples 1 to 511 get a different value, so a module that read the last sample or an
        // average would end up with other parameters. The pin blocks are not rewritten in the
        // loop, so sample 0 of each later block holds the control again.
        std::fill(reverb.Block(pin) + 1, reverb.Block(pin) + 512, 0.25f);
    }
    Noise noise(7);
    // One block would not be enough: Size and Damp act on the feedback of the comb filters, which
    // is not heard until the shortest comb delay has passed. Eight blocks make 4096 samples.
    for (int block = 0; block < 8; ++block) {
        reverb.RunBeside(&reference, noise.Block(512), noise.Block(512));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReverbMapping,
    ::testing::Values(
        MappingCase{"defaults", {}, 0.84f, 0.75f, 0.2f, 1.5f, 1.0f},
        // 0.4 passes the clamp unchanged only with its operations in order.
        MappingCase{"inside_the_ranges", {0.4f, 0.4f, 0.4f, 0.1f, 0.0f}, 0.812f, 0.7f, 0.16f, 1.8f, 0.8f},
        MappingCase{"size_0", {0.0f, 0.5f, 0.5f, 0.0f, 0.0f}, 0.7028f, 0.75f, 0.2f, 1.5f, 1.0f},
        MappingCase{"size_below_range", {-3.0f, 0.5f, 0.5f, 0.0f, 0.0f}, 0.7028f, 0.75f, 0.2f, 1.5f, 1.0f},
        MappingCase{"size_1", {1.0f, 0.5f, 0.5f, 0.0f, 0.0f}, 0.9744f, 0.75f, 0.2f, 1.5f, 1.0f},
        MappingCase{"size_above_range", {7.0f, 0.5f, 0.5f, 0.0f, 0.0f}, 0.9744f, 0.75f, 0.2f, 1.5f, 1.0f},
        MappingCase{"width_1", {0.5f, 1.0f, 0.5f, 0.0f, 0.0f}, 0.84f, 0.99f, 0.2f, 1.5f, 1.0f},
        MappingCase{"width_0", {0.5f, 0.0f, 0.5f, 0.0f, 0.0f}, 0.84f, 0.505f, 0.2f, 1.5f, 1.0f},
        MappingCase{"damp_0", {0.5f, 0.5f, 0.0f, 0.0f, 0.0f}, 0.84f, 0.75f, 0.004f, 1.5f, 1.0f},
        MappingCase{"damp_1", {0.5f, 0.5f, 1.0f, 0.0f, 0.0f}, 0.84f, 0.75f, 0.4f, 1.5f, 1.0f},
        MappingCase{"damp_above_range", {0.5f, 0.5f, 2.0f, 0.0f, 0.0f}, 0.84f, 0.75f, 0.4f, 1.5f, 1.0f},
        MappingCase{"mix_just_above_bypass", {0.5f, 0.5f, 0.5f, kJustAboveBypass, 0.0f}, 0.84f, 0.75f, 0.2f,
                    0.0f, 2.0f},
        MappingCase{"mix_half", {0.5f, 0.5f, 0.5f, 0.5f, 0.0f}, 0.84f, 0.75f, 0.2f, 3.0f, 0.0f},
        MappingCase{"mix_above_range", {0.5f, 0.5f, 0.5f, 4.0f, 0.0f}, 0.84f, 0.75f, 0.2f, 3.0f, 0.0f}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.what); });

TEST(ReverbControls, controls_are_read_at_the_first_sample_of_each_stretch) {
    Reverb reverb;
    Reference reference;
    Noise noise(11);
    const std::vector<float> l = noise.Block(512), r = noise.Block(512);
    // An event at sample 200 cuts the block; the second stretch reads its
    // controls at sample 200.
    const Controls first{0.1f, 0.9f, 0.3f, 0.2f, 0.0f};
    // Every control differs from the first set, so a control that was not read again at the cut
    // shows up in the second part.
    const Controls second{0.9f, 0.2f, 0.8f, -0.3f, 0.0f};
    reverb.Set(first);
    std::fill(reverb.Block("Size") + 200, reverb.Block("Size") + 512, second.size);
    std::fill(reverb.Block("Width") + 200, reverb.Block("Width") + 512, second.width);
    std::fill(reverb.Block("Damp") + 200, reverb.Block("Damp") + 512, second.damp);
    std::fill(reverb.Block("Mix") + 200, reverb.Block("Mix") + 512, second.mix);
    // Mode is set to the value it already has. The event's sole effect is to split the block at
    // sample 200 into stretches of 200 and 312 samples.
    reverb.host().PinUpdate(reverb.host().clock() + 200, reverb.Pin("Mode"), zq::kChangedOnce, kNormal);
    reverb.Run(l, r);

    reference.Map(first);
    reference.Run({l.begin(), l.begin() + 200}, {r.begin(), r.begin() + 200});
    // Copied now, as the second Run replaces the reference's outputs.
    std::vector<float> left = reference.out_left, right = reference.out_right;
    reference.Map(second);
    // The same engine goes on with the tail of the first 200 samples in its delay lines; a fresh
    // one would not match.
    reference.Run({l.begin() + 200, l.end()}, {r.begin() + 200, r.end()});
    left.insert(left.end(), reference.out_left.begin(), reference.out_left.end());
    right.insert(right.end(), reference.out_right.begin(), reference.out_right.end());
    EXPECT_EQ(FirstDifference(reverb.Block("L Out"), left.data(), 512), -1);
    EXPECT_EQ(FirstDifference(reverb.Block("R Out"), right.data(), 512), -1);
}

TEST(ReverbControls, a_control_that_is_not_a_number_reaches_the_engine_unchanged) {
    Noise noise(13);
    {
        SCOPED_TRACE("Size");
        Reverb reverb;
        Reference reference;
        Controls c;
        c.size = kNaN;
        reverb.Set(c);
        reference.Map(c);
        // Size acts through the comb feedback, so the bad value needs time to reach the output.
        // The stretch is therefore long, and the check below looks at its last sample.
        reverb.RunBeside(&reference, noise.Block(2048), noise.Block(2048));
        EXPECT_TRUE(std::isnan(reverb.Block("L Out")[2047]));
    }
    {
        SCOPED_TRACE("Mix: no bypass, not-a-number wet and dry");
        Reverb reverb;
        Reference reference;
        Controls c;
        c.mix = kNaN;
        reverb.Set(c);
        reference.Map(c);
        reverb.RunBeside(&reference, noise.Block(256), noise.Block(256));
        // Comparisons with a value that is not a number are false, so "Mix <= -0.5" does not hold
        // and the stretch is processed. Dry is affected as well as wet, so already the first
        // sample is not a number.
        EXPECT_TRUE(std::isnan(reverb.Block("L Out")[0]));
    }
    {
        SCOPED_TRACE("Gate in Freeze and Gated mode: closed");
        Reverb reverb;
        Reference reference;
        Controls c;
        reverb.Set(c);
        reference.Map(c);
        reverb.RunBeside(&reference, noise.Block(2048), noise.Block(2048));
        // "gate > 0" is false for such a value, so it has to act like a closed gate: thawed in
        // Freeze and silent in Gated. The noise run before puts a tail into the network, without
        // which neither effect could be heard.
        c.gate = kNaN;
        reverb.Set(c);
        reverb.Choose("Mode", kFreeze);
        reference.Map(c);
        reference.engine().setMode(0.0f);
        reverb.RunBeside(&reference, noise.Block(512), noise.Block(512));
        reverb.Choose("Mode", kGated);
        reference.Map(c);
        // Wet goes straight to 0 without a fade, because the gate has not been open in Gated mode
        // and there is nothing to release. The call must follow Map, which has just set the Mix
        // level.
        reference.engine().setWet(0.0f);
        reverb.RunBeside(&reference, noise.Block(512), noise.Block(512));
    }
}

// ---------------------------------------------------------------------------
// Bypass

struct BypassCase {
    const char* what;
    float mix;
    bool mono;
};

class ReverbBypass : public ::testing::TestWithParam<BypassCase> {};

TEST_P(ReverbBypass, mix_at_or_below_minus_half_copies_the_inputs_exactly) {
    Reverb reverb;
    reverb.Unconnect(GetParam().mono ? std::vector<std::string>{"R In"} : std::vector<std::string>{});
    reverb.Tell("R In", zq::kStreaming);  // mono is decided when R In's status changes
    Controls c;
    c.mix = GetParam().mix;
    reverb.Set(c);
    Noise noise(17);
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> l = noise.Block(300), r = noise.Block(300);
        reverb.Run(l, r);
        EXPECT_EQ(FirstDifference(reverb.Block("L Out"), l.data(), 300), -1);
        // In mono the left input goes to both outputs. R In still holds different noise, so a copy
        // taken from it would be noticed.
        EXPECT_EQ(FirstDifference(reverb.Block("R Out"), (GetParam().mono ? l : r).data(), 300), -1);
        // Index 300 is the first sample after the stretch.
        EXPECT_EQ(reverb.Block("L Out")[300], kSentinel) << "wrote past the stretch";
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, ReverbBypass,
                         ::testing::Values(BypassCase{"minus_half_stereo", -0.5f, false},
                                           BypassCase{"minus_half_mono", -0.5f, true},
                                           BypassCase{"below_stereo", -0.75f, false},
                                           BypassCase{"minus_infinity_mono", -kInf, true}),
                         [](const ::testing::TestParamInfo<BypassCase>& info) { return std::string(info.param.what); });

TEST(ReverbBypassState, bypass_clears_the_network_so_the_next_stretch_starts_from_empty_delay_lines) {
    Reverb reverb;
    // Two engines with the same parameters and input: reference is cleared along with the module,
    // while uncleared keeps its tail and shows that there was something to clear.
    Reference reference, uncleared;
    Controls c;
    reverb.Set(c);
    reference.Map(c);
    uncleared.Map(c);
    Noise noise(19);
    for (int block = 0; block < 4; ++block) {
        const std::vector<float> l = noise.Block(1024), r = noise.Block(1024);
        reverb.RunBeside(&reference, l, r);
        uncleared.Run(l, r);
    }
    Controls bypass = c;
    bypass.mix = -0.5f;
    reverb.Set(bypass);
    // The reference is not run for these two blocks, since a bypassed stretch does not go through
    // the network. Running it would fill its delay lines with input the module's network has not
    // seen.
    reverb.Run(noise.Block(1024), noise.Block(1024));
    reverb.Run(noise.Block(1024), noise.Block(1024));

    reverb.Set(c);
    reference.engine().clearDelays();
    reverb.RunBeside(&reference, Zeros(1024), Zeros(1024));
    // Within the shortest comb delay only the delay lines could sound.
    for (float s : reference.out_left) ASSERT_EQ(s, 0.0f);
    uncleared.Run(Zeros(1024), Zeros(1024));
    // Guards against an empty proof: if the tail were already silent here, the zeros checked above
    // would say nothing about the clearing.
    EXPECT_NE(uncleared.out_left[100], 0.0f) << "the tail would have sounded";
    reverb.RunBeside(&reference, Zeros(2048), Zeros(2048));
}

TEST(ReverbBypassState, bypass_leaves_a_frozen_network_frozen_and_its_tail_in_place) {
    Reverb reverb;
    Reference reference;
    Controls c;
    reverb.Set(c);
    reference.Map(c);
    Noise noise(23);
    reverb.RunBeside(&reference, noise.Block(2048), noise.Block(2048));
    reverb.Choose("Mode", kFreeze);
    c.gate = 1.0f;
    reverb.Set(c);
    reference.Map(c);
    // 0.5 freezes the engine and 0 thaws it. Map touches neither, so the freeze lasts through the
    // later Map calls of this test.
    reference.engine().setMode(0.5f);
    reverb.RunBeside(&reference, noise.Block(512), noise.Block(512));

    // Bypassed with the gate closed: no mode is applied and the clearing
    // leaves a frozen network alone.
    Controls bypass = c;
    bypass.mix = -1.0f;
    bypass.gate = 0.0f;
    reverb.Set(bypass);
    // Again the reference stays where it is, which is right because a frozen network is expected
    // to ignore the clearing.
    reverb.Run(noise.Block(512), noise.Block(512));

    // Normal mode never touches the freeze state: the held tail is still there.
    reverb.Choose("Mode", kNormal);
    c.gate = 0.0f;
    reverb.Set(c);
    reference.Map(c);
    reverb.RunBeside(&reference, Zeros(2048), Zeros(2048));
    // With silent input a network that had been cleared would give 0 here, so a sound this late in
    // the stretch can only be the held tail.
    EXPECT_NE(reference.out_left[2000], 0.0f);
}

// ---------------------------------------------------------------------------
// Mono, Freeze, Gated

TEST(ReverbModes, an_unconnected_right_input_feeds_the_network_from_the_left_input_alone) {
    Reverb reverb;
    reverb.Unconnect({"R In"});
    Reference reference;
    Controls c;
    // A width other than the default, so that the direct and crossed parts of the wet signal are
    // mixed in an unusual proportion.
    c.width = 0.3f;
    reverb.Set(c);
    reference.Map(c);
    reverb.Tell("R In", zq::kChangedOnce);
    Noise noise(29);
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> l = noise.Block(1024), r = noise.Block(1024);
        // R In gets noise of its own although it is unconnected, and the reference is given l
        // twice. If the module read R In after all, the outputs would differ.
        reverb.SetInputs(l, r);
        reverb.Run(1024);
        reference.Run(l, l);
        reverb.ExpectOutputs(reference);
    }
    // Connected again: stereo from the next stretch on.
    reverb.Unconnect({});
    // Connecting the pin in the host is not enough; its status change is what makes the module ask
    // again and return to stereo.
    reverb.Tell("R In", zq::kStreaming);
    reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
}

class ReverbFreeze : public ::testing::Test {
protected:
    // A tail in the network, then Mode Freeze with the gate open.
    void Freeze() {
        reverb.Set(c);
        reference.Map(c);
        reverb.RunBeside(&reference, noise.Block(2048), noise.Block(2048));
        reverb.Choose("Mode", kFreeze);
        reverb.RunBeside(&reference, noise.Block(512), noise.Block(512));  // gate closed: still running
        c.gate = 0.25f;
        reverb.Set(c);
        reference.Map(c);
        // The helper stops just before the first frozen stretch: module and reference are both set
        // up, and the test's next RunBeside is the first block processed with the gate open.
        reference.engine().setMode(0.5f);
    }
    Reverb reverb;
    Reference reference;
    Controls c;
    Noise noise{31};
};

TEST_F(ReverbFreeze, freeze_holds_the_tail_while_the_gate_is_open_and_lets_it_decay_after) {
    Freeze();
    for (int block = 0; block < 4; ++block) {
        reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
    }
    // Gate closed again: the tail decays as before.
    c.gate = 0.0f;
    reverb.Set(c);
    reference.Map(c);
    // Mode is still Freeze, so closing the gate thaws the network. The tail then decays from the
    // level at which it was held.
    reference.engine().setMode(0.0f);
    for (int block = 0; block < 4; ++block) {
        reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
    }
}

TEST_F(ReverbFreeze, switching_mode_away_while_frozen_keeps_the_freeze_until_l_in_is_disconnected) {
    Freeze();
    reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
    // Neither mode sets the freeze state, so the reference gets no setMode call in this loop and
    // its network stays frozen throughout.
    for (int32_t mode : {kNormal, kGated}) {
        reverb.Tell("Mode", zq::kChangedOnce, mode);
        c.gate = 0.0f;
        reverb.Set(c);
        reference.Map(c);
        // The gate was open in Freeze but has not been open in Gated mode, so the wet level is 0
        // at once and no fade runs.
        if (mode == kGated) reference.engine().setWet(0.0f);
        reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
    }
    // Back in Normal the mapping brings the wet level back, which makes the tail audible for the
    // check that follows.
    reverb.Tell("Mode", zq::kChangedOnce, kNormal);
    reference.Map(c);
    reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
    // Mix 0 gives a dry gain of 1, so without a tail the output would equal the input.
    EXPECT_NE(reverb.Block("L Out")[1000], reverb.Block("L In (mono)")[1000]) << "the held tail sounds";

    reverb.Unconnect({"L In (mono)"});
    reverb.Tell("L In (mono)", zq::kChangedOnce);
    // The order matters: a frozen engine ignores clearDelays, so it has to be thawed first, or the
    // held tail would survive the disconnection.
    reference.engine().setMode(0.0f);
    reference.engine().clearDelays();
    for (int block = 0; block < 3; ++block) {
        reverb.RunBeside(&reference, noise.Block(1024), noise.Block(1024));
    }
}

TEST(ReverbModes, gated_mode_with_the_gate_never_open_passes_only_the_dry_signal) {
    Reverb reverb;
    reverb.Choose("Mode", kGated);
    // The engine doubles the 0.5 that Map passes for dry, so dry is exactly 1 and the outputs can
    // be compared with the inputs bit for bit.
    Controls c;  // Mix 0: dry 1
    reverb.Set(c);
    Noise noise(37);
    for (int block = 0; block < 4; ++block) {
        const std::vector<float> l = noise.Block(1024), r = noise.Block(1024);
        reverb.Run(l, r);
        EXPECT_EQ(FirstDifference(reverb.Block("L Out"), l.data(), 1024), -1);
        EXPECT_EQ(FirstDifference(reverb.Block("R Out"), r.data(), 1024), -1);
    }
}

// With a block size of 16 the fade steps by exactly 1/16 per call.
class ReverbGated : public ::testing::Test {
protected:
    // The module takes its fade step from the host's block size. 1/16 is exact in binary, so
    // sixteen additions reach exactly 1 and the levels 1 - k/16 can be written down without
    // rounding.
    ReverbGated() : reverb(Config(kFrames)) {
        reverb.Choose("Mode", kGated);
        c.mix = 0.25f;  // wet level h + 0.5 = 0.75
        Gate(0.5f);
    }
    void Gate(float gate) {
        c.gate = gate;
        reverb.Set(c);
    }
    // One call with the wet level at `share` of the Mix level.
    void Call(float share) {
        // Map comes first, because it sets the wet level to the full 0.75; the share is then put
        // in its place. A share of 0.75 would give 0.5625.
        reference.Map(c);
        reference.engine().setWet(0.75f * share);
        // The stretch is 64 samples although the block size is 16. The fade has to move on by one
        // step per call, so a step counted in samples would fail here.
        reverb.RunBeside(&reference, noise.Block(64), noise.Block(64));
    }
    static const int32_t kFrames = 16;
    Reverb reverb;
    Reference reference;
    Controls c;
    Noise noise{41};
};

TEST_F(ReverbGated, the_release_fades_the_wet_level_linearly_over_one_block_of_calls) {
    for (int call = 0; call < 3; ++call) Call(1.0f);
    Gate(0.0f);
    // There are 17 calls for 16 steps: the first call after closing still sounds at full level (k
    // = 0), the next at 15/16, and the last is at 0 (k = 16).
    for (int32_t k = 0; k <= kFrames; ++k) Call(1.0f - static_cast<float>(k) / kFrames);
    // Silent calls after the fade, during which the fade position returns to its start; the second
    // release below depends on that.
    for (int call = 0; call < 3; ++call) Call(0.0f);
    Gate(0.125f);  // back at the Mix level at once
    Call(1.0f);
    Gate(0.0f);  // a new release starts from the top
    for (int32_t k = 0; k <= kFrames; ++k) Call(1.0f - static_cast<float>(k) / kFrames);
    Call(0.0f);
}

TEST_F(ReverbGated, a_gate_opening_mid_fade_restores_the_wet_level_and_the_next_release_goes_on_from_there) {
    Call(1.0f);
    Gate(0.0f);
    // Five calls, at 1 down to 12/16, which leave the fade position at 5/16.
    for (int32_t k = 0; k < 5; ++k) Call(1.0f - static_cast<float>(k) / kFrames);
    Gate(1.0f);
    Call(1.0f);
    Call(1.0f);
    Gate(0.0f);
    // Opening the gate restores the level but not the fade position, so this release starts at 1 -
    // 5/16 = 0.6875 instead of 1. The position returns to the start just when the gate stays
    // closed after a finished fade.
    for (int32_t k = 5; k <= kFrames; ++k) Call(1.0f - static_cast<float>(k) / kFrames);
    Call(0.0f);
    Call(0.0f);
}

// ---------------------------------------------------------------------------
// The mapping runs only when something it reads has changed

// A stretch as the module must process it with the mapping and the mode step
// run every time, on an engine driven directly. The inputs keep changing, so
// the sleep logic takes no part. The mode step is the module's, restated: this
// model shows that skipping changes nothing, while ReverbFreeze and
// ReverbGated pin what the step itself does.
class EveryStretch {
public:
    explicit EveryStretch(int32_t block_size) { Open(block_size); }
    // Opening again replaces the step and nothing else: the fade position, the gate memory and the
    // cleared flag carry over, as they do in the module.
    void Open(int32_t block_size) { m_inv_block_size = 1.0f / static_cast<float>(block_size); }
    void LeftDisconnected() {
        // Thawed before the clearing, since a frozen engine would keep its delay lines.
        reference.engine().setMode(0.0f);
        reference.engine().clearDelays();
        m_cleared = true;
    }
    void Run(const Controls& c, int32_t mode, const std::vector<float>& l, const std::vector<float>& r) {
        // False when Mix is not a number, so such a stretch goes on to the mapping. The function
        // returns before Map, which has no clamp row for a bypassed Mix, and controls changed
        // during a bypass reach the engine with the first stretch after it.
        if (c.mix <= -0.5f) {
            reference.out_left = l;
            reference.out_right = r;
            // One clearing is enough for a run of bypassed stretches, because the network does not
            // run in between.
            if (!m_cleared) reference.engine().clearDelays();
            m_cleared = true;
            return;
        }
        reference.Map(c);
        zq::ReverbEngine& e = reference.engine();
        const float h = Clamped(kMixClamp, c.mix);
        if (mode == kFreeze) {
            // Any gate above 0 freezes; 0, a negative value and one that is not a number all thaw.
            // The call is made on every stretch, so a network thawed by a disconnection freezes
            // again on the next one.
            e.setMode(c.gate > 0.0f ? 0.5f : 0.0f);
        } else if (mode == kGated) {
            if (c.gate > 0.0f) {
                // Remembers that the gate was open, which is what tells a release from lasting
                // silence later. The wet level needs no action, as Map has just set it.
                m_gate_hold = c.gate;
            } else if (m_gate_hold > 0.0f) {
                // The level is set before the position moves on. With a step of 1/16 the closed
                // calls get 1, 15/16 and so on to 0, and the call that reaches 0 also ends the
                // release in the branch below.
                e.setWet((h + 0.5f) * (1.0f - m_gate_ramp));
                if (m_gate_ramp < 1.0f) {
                    // The position is summed step by step instead of being computed from a call
                    // count. For a block size of 48 the step is not exact in binary, and a product
                    // could differ from the sum in the last bit.
                    m_gate_ramp += m_inv_block_size;
                } else {
                    m_gate_hold = 0.0f;
                }
            } else {
                // The one place where the fade position goes back to 0. A gate that opens during a
                // fade skips it, so the next release goes on from the position already reached.
                m_gate_ramp = 0.0f;
                e.setWet(0.0f);
            }
        }
        reference.Run(l, r);
        // The network has taken in new input, so the next bypass has to clear it again.
        m_cleared = false;
    }
    Reference reference;

private:
    float m_inv_block_size = 0.0f;
    float m_gate_hold = 0.0f;
    float m_gate_ramp = 0.0f;
    // True at the start, since a new engine has nothing in its delay lines.
    bool m_cleared = true;
};

// The module and the model side by side, stretch by stretch.
class MappingScript {
public:
    static const int32_t kBlock = 16;  // a Gated fade of 16 calls
    MappingScript() : reverb(HostConfig()), model(kBlock) {}
    static zq::host::HostConfig HostConfig() {
        zq::host::HostConfig config = Config(kBlock);
        // The host goes on calling even if the module asks for sleep, so module and model process
        // the same number of stretches.
        config.honour_sleep = false;
        return config;
    }
    // The ASSERTs below leave just this method, so callers check HasFatalFailure before they go
    // on. The text in what names the step at which the outputs parted.
    void Stretches(int count, int32_t n, const std::string& what) {
        for (int i = 0; i < count; ++i) {
            reverb.Set(controls);
            // The value is set without a status event, so the module has to notice the new mode by
            // itself.
            reverb.Choose("Mode", mode);
            const std::vector<float> l = noise.Block(n), r = noise.Block(n);
            reverb.Run(l, r);
            model.Run(controls, mode, l, r);
            const int32_t left = FirstDifference(reverb.Block("L Out"), model.reference.out_left.data(), n);
            const int32_t right = FirstDifference(reverb.Block("R Out"), model.reference.out_right.data(), n);
            ASSERT_EQ(left, -1) << what << ": L Out, stretch " << i << " of " << count;
            ASSERT_EQ(right, -1) << what << ": R Out, stretch " << i << " of " << count;
        }
    }
    // The host's answer is changed before the status is sent, since the module asks for it when it
    // handles the event. The model is updated in the same call, and no stretch may run in between.
    void DisconnectLeft() {
        reverb.Unconnect({"L In (mono)"});
        reverb.Tell("L In (mono)", zq::kChangedOnce);
        model.LeftDisconnected();
    }
    // The model needs no counterpart, as connecting the input changes nothing in its network.
    void ConnectLeft() {
        reverb.Unconnect({});
        reverb.Tell("L In (mono)", zq::kStreaming);
    }
    // Open again with another block size: the Gated fade's step changes.
    void Reopen(int32_t block_size) {
        reverb.host().config().block_size = block_size;
        reverb.host().Open();
        model.Open(block_size);
    }

    Reverb reverb;
    EveryStretch model;
    Controls controls;
    int32_t mode = kNormal;
    Noise noise{59};
};

TEST(ReverbMappingSkip, every_input_the_mapping_reads_brings_its_change_to_the_network) {
    MappingScript script;
    Controls& c = script.controls;
    int32_t& mode = script.mode;
    // The changes are kept as functions run in order on one shared script. Each step builds on the
    // controls and mode left by the earlier ones, so moving a step changes what the later ones
    // show.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Each change follows stretches that read the same, so the module has
    // been skipping the mapping when it comes; the outputs are compared bit
    // for bit (any NaN counts as the same).
    const Step steps[] = {
        {"held defaults", [] {}},
        {"Size", [&] { c.size = 0.9f; }},
        {"Width", [&] { c.width = 0.1f; }},
        {"Damp", [&] { c.damp = 0.95f; }},
        {"Mix", [&] { c.mix = 0.3f; }},
        {"Mix to the other side of the bypass", [&] { c.mix = -0.5f; }},
        {"Size changed during the bypass", [&] { c.size = 0.2f; }},
        {"Mix back", [&] { c.mix = 0.1f; }},
        {"Mode Freeze, gate closed", [&] { mode = kFreeze; }},
        {"gate open: frozen", [&] { c.gate = 0.5f; }},
        {"another open gate value", [&] { c.gate = 1.0f; }},
        {"L In disconnected while frozen: the next stretch freezes again", [&] { script.DisconnectLeft(); }},
        {"L In connected", [&] { script.ConnectLeft(); }},
        {"Mode Normal while frozen: stays frozen", [&] { mode = kNormal; }},
        {"gate closed in Normal", [&] { c.gate = 0.0f; }},
        {"Mode Freeze, gate closed: thaws", [&] { mode = kFreeze; }},
        {"Mode Gated, gate closed: wet 0", [&] { mode = kGated; }},
        {"gate open", [&] { c.gate = 0.25f; }},
        {"gate closed: the fade", [&] { c.gate = 0.0f; }},
        {"gate open mid fade", [&] { c.gate = 0.75f; }},
        {"gate closed again", [&] { c.gate = 0.0f; }},
        {"gate not a number: closed", [&] { c.gate = kNaN; }},
        {"Mix during the Gated silence", [&] { c.mix = 0.4f; }},
        {"gate open, then a block size of 48 at Open", [&] {
             // The gate is open when the block size changes, so the release in the next step is
             // the first to use the new fade step.
             c.gate = 0.5f;
             script.Reopen(48);
         }},
        {"gate closed: the fade now takes 48 calls", [&] { c.gate = 0.0f; }},
        {"Mode out of the list: Normal", [&] { mode = 7; }},
        // Last: a Size that is not a number leaves the lowpass states so for
        // good, and every output after it.
        {"Size not a number", [&] { c.size = kNaN; }},
    };
    for (const Step& step : steps) {
        step.change();
        // The two lengths together make 35 stretches, more than the 17 calls of a fade with block
        // size 16, so such a fade ends within its step. After the block size of 48 the fade is
        // still under way when the mode changes.
        script.Stretches(5, 64, step.what);
        script.Stretches(30, 37, step.what);
        if (HasFatalFailure()) return;
    }
}

TEST(ReverbMappingSkip, a_long_run_of_random_changes_matches_the_mapping_run_every_stretch) {
    MappingScript script;
    // The starting state is fixed, so every run plays the same sequence and a failing stretch
    // number can be found again.
    uint32_t state = 0x2545F491u;
    auto next = [&state](uint32_t n) {
        // The unsigned product wraps modulo 2^32 by definition. The low bits of such a generator
        // repeat after short periods, so the lowest eight are dropped before the remainder is
        // taken.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    // Used for Size, Width and Damp, so each value needs a row in both kSizeOrWidthClamp and
    // kDampClamp. The draws below name the array lengths as plain numbers, which must follow any
    // change here.
    const float levels[] = {0.5f, 0.9f, 0.01f, 1.0f, -3.0f, 7.0f, 0.25f, 0.98f};
    // The values above -0.5 each have a row in kMixClamp. -0.5 and -0.75 need none, as they bypass
    // the stretch.
    const float mixes[] = {0.0f, 0.3f, -0.4f, 0.5f, 4.0f, -0.5f, -0.75f, kJustAboveBypass};
    // Half of the entries close the gate: the two zeros and the negative one. 2e-8 is tiny but
    // above 0, so it counts as open.
    const float gates[] = {0.0f, 0.0f, 0.5f, 1.0f, -1.0f, 2e-8f};
    // Starts at 2, because a stretch of one sample has equal ends and would count as static, while
    // the model assumes an input that keeps changing.
    const int32_t lengths[] = {2, 7, 16, 64, 100, 257};
    Controls& c = script.controls;
    for (int stretch = 0; stretch < 600; ++stretch) {
        switch (next(10)) {
        case 0: c.size = levels[next(8)]; break;
        case 1: c.width = levels[next(8)]; break;
        case 2: c.damp = levels[next(8)]; break;
        case 3: c.mix = mixes[next(8)]; break;
        case 4: c.gate = gates[next(6)]; break;
        // Draws 0 to 3; 3 is not in the list of modes and is expected to act as Normal.
        case 5: script.mode = static_cast<int32_t>(next(4)); break;
        case 6:
            if (next(2) == 0) {
                script.DisconnectLeft();
            } else {
                script.ConnectLeft();
            }
            break;
        default: break;  // nothing changes: the mapping may be skipped
        }
        script.Stretches(1, lengths[next(6)], "stretch " + std::to_string(stretch));
        if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Output statuses

struct StatusCase {
    // The cases tell two situations apart. A module that has processed a signal reports streaming
    // even for a static input, since a tail may follow; a fresh or bypassed one passes on the
    // status it was given.
    const char* what;
    // 0 fresh, 1 after a changing stretch, 2 after a bypassed stretch
    int history;
    const char* pin;
    int32_t status;
    std::vector<std::string> unconnected;
    int32_t expected;
};

class ReverbStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReverbStatus, every_input_status_change_sends_the_status_of_both_outputs) {
    const StatusCase& s = GetParam();
    zq::host::HostConfig config = Config();
    // A clock that does not start at 0 lets the check below tell an absolute time from an offset
    // within the block.
    config.start_clock = 5000;
    Reverb reverb(config);
    Noise noise(43);
    if (s.history >= 1) reverb.Run(noise.Block(256), noise.Block(256));
    if (s.history == 2) {
        reverb.Fill("Mix", -0.5f);
        reverb.Run(noise.Block(256), noise.Block(256));
    }
    reverb.Unconnect(s.unconnected);
    reverb.Fill("L In (mono)", 0.0f);  // static after the event: the routine stays as chosen
    reverb.Fill("R In", 0.0f);
    // Drops the requests made while the history was built, so that what remains belongs to this
    // one event.
    reverb.host().ClearRequests();
    // The event falls inside the block, 37 samples in. The statuses must carry that time and not
    // the start of the block.
    const uint32_t at = reverb.host().clock() + 37;
    reverb.host().PinUpdate(at, reverb.Pin(s.pin), s.status);
    reverb.host().RunBlock(64);

    std::vector<zq::host::HostRequest> told;
    for (const zq::host::HostRequest& r : reverb.host().requests()) {
        // Other requests may come between these, so just the two kinds are collected; their order
        // among themselves is kept.
        if (r.opcode == zq::kReadSampleClock || r.opcode == zq::kPinStatusChanged) told.push_back(r);
    }
    ASSERT_EQ(told.size(), 4u);
    for (int k = 0; k < 2; ++k) {
        // The expected sequence is clock, status of L Out, clock, status of R Out, so for k = 1
        // the entries 2 and 3 are checked.
        EXPECT_EQ(told[2 * k].opcode, zq::kReadSampleClock);
        EXPECT_EQ(told[2 * k + 1].opcode, zq::kPinStatusChanged);
        EXPECT_EQ(told[2 * k + 1].index, reverb.Pin(k == 0 ? "L Out" : "R Out"));
        EXPECT_EQ(told[2 * k + 1].value, s.expected);
        EXPECT_EQ(static_cast<uint32_t>(told[2 * k + 1].ptr), at);
    }
    if (s.expected == zq::kStreaming) {
        EXPECT_EQ(reverb.routine(), reverb.process_reverb);
    } else {
        // When the outputs are reported as not streaming, the module must have left its processing
        // routine, with a single notice to the host.
        EXPECT_NE(reverb.routine(), reverb.process_reverb);
        EXPECT_EQ(reverb.Requests(zq::kProcessRoutineChanged).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReverbStatus,
    ::testing::Values(
        StatusCase{"fresh_control", 0, "Size", zq::kChangedOnce, {}, zq::kChangedOnce},
        StatusCase{"fresh_mode", 0, "Mode", zq::kChangedOnce, {}, zq::kChangedOnce},
        StatusCase{"fresh_left_streaming", 0, "L In (mono)", zq::kStreaming, {}, zq::kStreaming},
        StatusCase{"fresh_right_streaming", 0, "R In", zq::kStreaming, {}, zq::kStreaming},
        StatusCase{"running_control", 1, "Gate", zq::kChangedOnce, {}, zq::kStreaming},
        StatusCase{"running_left_static", 1, "L In (mono)", zq::kStatic, {}, zq::kStreaming},
        StatusCase{"bypassed_control", 2, "Damp", zq::kChangedOnce, {}, zq::kChangedOnce},
        StatusCase{"running_left_disconnected", 1, "L In (mono)", zq::kChangedOnce, {"L In (mono)"}, zq::kChangedOnce},
        StatusCase{"running_right_disconnected", 1, "R In", zq::kChangedOnce, {"R In"}, zq::kStreaming},
        StatusCase{"left_disconnected_streaming", 1, "L In (mono)", zq::kStreaming, {"L In (mono)"}, zq::kStreaming}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.what); });

TEST(ReverbStatusPins, output_statuses_skip_the_outputs_a_host_does_not_hold) {
    // Pins count from 0 in the order L In, R In, L Out, R Out. A host that holds three has L Out
    // but not R Out, and one that holds two or fewer has neither output.
    for (int32_t held : {3, 2, 1, 0}) {
        SCOPED_TRACE(held);
        zq::host::HostConfig config = Config();
        config.pin_count = held;
        Reverb reverb(config);
        reverb.host().ClearRequests();
        reverb.Tell("L In (mono)", zq::kChangedOnce);
        reverb.host().RunBlock(64);
        const auto sent = reverb.Requests(zq::kPinStatusChanged);
        // The clock is read once for each status sent, so an output that is skipped must not cost
        // a read either.
        EXPECT_EQ(reverb.Requests(zq::kReadSampleClock).size(), sent.size());
        ASSERT_EQ(sent.size(), held == 3 ? 1u : 0u);
        if (held == 3) {
            EXPECT_EQ(sent[0].index, reverb.Pin("L Out"));
        }
    }
}

// ---------------------------------------------------------------------------
// Sleep

TEST(ReverbSleep, a_module_told_of_static_inputs_before_any_signal_asks_for_sleep_one_block_later) {
    zq::host::HostConfig config = Config(256);
    config.honour_sleep = false;
    Reverb reverb(config);
    reverb.Tell("Size", zq::kChangedOnce);
    // The count goes 256, 192, 128, 64, 0 and reaches 0 in the fourth stretch, which is block 3.
    // Blocks 3, 4 and 5 each bring a request, as this host does not stop calling.
    for (int stretch = 0; stretch < 6; ++stretch) reverb.Run(Zeros(64), Zeros(64));
    // 256 samples counted off in stretches of 64, then a request per call.
    const auto sleeps = reverb.Requests(zq::kRequestSleep);
    ASSERT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0].block, 3);
    EXPECT_EQ(sleeps[2].block, 5);
}

TEST(ReverbSleep, a_countdown_from_a_nonsense_block_size_stops_at_the_int32_range_instead_of_wrapping) {
    // INT32_MIN less a stretch would wrap to a wait of about 2^31 samples.
    zq::host::HostConfig config = Config(INT32_MIN);
    config.honour_sleep = false;
    Reverb reverb(config);
    reverb.Tell("Size", zq::kChangedOnce);
    reverb.Run(Zeros(64), Zeros(64));
    reverb.Run(Zeros(64), Zeros(64));
    const auto sleeps = reverb.Requests(zq::kRequestSleep);
    // The count is below 0 from the start and has to stay there, so the request comes in block 0
    // and again in block 1.
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0].block, 0);
}

// Gated with the gate closed: the wet level is 0, so every stretch of
// silence is silent at once and only the tail wait decides the timing.
class SilentReverb {
public:
    // Ends right after one changing block, with the tail wait not yet started; the first static
    // stretch the caller runs will start it.
    SilentReverb(float sample_rate, int32_t sleep_mode, bool honour_sleep = true) {
        zq::host::HostConfig config = Config(kBlock, sample_rate);
        config.honour_sleep = honour_sleep;
        reverb.reset(new Reverb(config));
        reverb->Choose("Mode", kGated);
        reverb->Choose("Use Sleep Mode?", sleep_mode);
        Noise noise(47);
        // The ends of a noise block differ, so this stretch counts as a signal and the module
        // takes the tail wait instead of the shorter wait of one block.
        reverb->Run(noise.Block(kBlock), noise.Block(kBlock));  // the input changes once
        first_static_block = reverb->host().current_block() + 1;
    }
    static const int32_t kBlock = 64;
    std::unique_ptr<Reverb> reverb;
    int64_t first_static_block;
};

struct WaitCase {
    const char* what;
    float sample_rate;
    int64_t stretches_after_the_first_static_one;  // until the one that fades
};

class ReverbTailWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ReverbTailWait, the_tail_wait_counts_half_the_sample_rate_after_the_first_static_stretch) {
    const WaitCase& w = GetParam();
    SilentReverb silent(w.sample_rate, 1);
    Reverb& reverb = *silent.reverb;
    reverb.host().ClearRequests();
    // The first static stretch starts the wait without counting towards it. At a rate of 1024 the
    // wait is 512 samples, or 8 further stretches of 64; at 1026 it is 513, which takes a ninth;
    // at 44100 it is 22050, or 344.5 stretches, so 345.
    const int64_t fade = silent.first_static_block + w.stretches_after_the_first_static_one;
    while (reverb.host().current_block() < fade + 4) reverb.Run(Zeros(SilentReverb::kBlock), Zeros(SilentReverb::kBlock));
    const auto changes = reverb.Requests(zq::kProcessRoutineChanged);
    const auto sleeps = reverb.Requests(zq::kRequestSleep);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].block, fade) << "fade stretch";
    // A single request, since this host honours it and stops calling the module.
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].block, fade + 1) << "one block of 64 later";
    EXPECT_TRUE(reverb.host().asleep());
}

// Half the rate H; the fade comes with the first later stretch of 64 that
// brings the count to 0 or below.
INSTANTIATE_TEST_SUITE_P(
    Rates, ReverbTailWait,
    ::testing::Values(WaitCase{"rate_1024_exact_count", 1024.0f, 8}, WaitCase{"rate_1026", 1026.0f, 9},
                      WaitCase{"rate_1000", 1000.0f, 8}, WaitCase{"rate_1025_9_truncated", 1025.9f, 8},
                      WaitCase{"rate_44100", 44100.0f, 345},
                      WaitCase{"negative_rate_no_wait", -44100.0f, 1},
                      WaitCase{"not_a_number_counts_as_44100", kNaN, 345},
                      WaitCase{"below_int32_range_no_wait", -kInf, 1}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.what); });

TEST(ReverbTailWaitRange, a_rate_beyond_the_int32_range_waits_as_long_as_the_largest_rate) {
    for (float rate : {kInf, 3e9f}) {
        SilentReverb silent(rate, 1);
        // 500 stretches of 64 are 32000 samples, more than the 22050 that a rate of 44100 waits. A
        // module that fell back to that rate would have asked for sleep by now.
        for (int block = 0; block < 500; ++block) silent.reverb->Run(Zeros(SilentReverb::kBlock), Zeros(SilentReverb::kBlock));
        EXPECT_TRUE(silent.reverb->Requests(zq::kRequestSleep).empty()) << rate;
    }
}

TEST(ReverbSleep, a_one_sample_stretch_compares_its_sample_with_itself_and_counts_as_static) {
    SilentReverb silent(1024.0f, 1);  // a wait of 512 samples
    Reverb& reverb = *silent.reverb;
    reverb.Fill("L In (mono)", 0.0f);
    reverb.Fill("R In", 0.0f);
    // The sample differs from everything before it, but a stretch is judged by its own first and
    // last samples, which here are the same one.
    reverb.Block("L In (mono)")[0] = 0.75f;
    reverb.Run(1);  // starts the wait
    reverb.Block("L In (mono)")[0] = 0.0f;
    const int64_t wait_start = reverb.host().current_block();
    reverb.host().ClearRequests();
    for (int block = 0; block < 10; ++block) reverb.Run(Zeros(64), Zeros(64));
    const auto changes = reverb.Requests(zq::kProcessRoutineChanged);
    ASSERT_EQ(changes.size(), 1u);
    // The wait of 512 samples runs from the one-sample stretch, so it ends with the eighth stretch
    // of 64 after it. Had that stretch counted as a signal, the fade would come one block later.
    EXPECT_EQ(changes[0].block, wait_start + 8);
}

struct SleepModeCase {
    int32_t sleep_mode;
    bool requests_sleep;
};

class ReverbSleepSequence : public ::testing::TestWithParam<SleepModeCase> {};

TEST_P(ReverbSleepSequence, the_first_silent_stretch_after_the_wait_fades_to_zero_and_one_block_later_the_module_sleeps) {
    const int32_t kBlock = 256;
    zq::host::HostConfig config = Config(kBlock);
    config.honour_sleep = false;  // keep calling, to see the routine's answer repeat
    Reverb reverb(config);
    reverb.Choose("Use Sleep Mode?", GetParam().sleep_mode);
    Reference reference;
    Controls c;
    reverb.Set(c);
    reference.Map(c);
    Noise noise(53);
    for (int block = 0; block < 8; ++block) {
        reverb.RunBeside(&reference, noise.Block(kBlock), noise.Block(kBlock));
    }
    reverb.host().ClearRequests();

    // The tail, block by block beside the reference, until the fade.
    int32_t countdown = 22050;  // set by the first static stretch, which does not count
    int64_t stretches = 0;
    bool faded = false;
    // The bound on the number of stretches ends the loop if the tail never becomes silent; the
    // ASSERT after the loop then reports it.
    while (!faded && stretches < 4000) {
        reverb.Run(Zeros(kBlock), Zeros(kBlock));
        reference.Run(Zeros(kBlock), Zeros(kBlock));
        // The increment follows the comparison, so the first static stretch is left out of the
        // countdown.
        if (stretches++ > 0) countdown -= kBlock;
        // Both conditions must hold in the same stretch: the wait is over and the network is
        // silent. The reference has just processed this stretch, so its answer matches what the
        // module sees.
        faded = countdown <= 0 && reference.engine().isSilent();
        // The fading stretch is not compared here, as the module has scaled its output; the loop
        // further down checks it with the gain applied.
        if (!faded) {
            reverb.ExpectOutputs(reference);
            ASSERT_TRUE(reverb.Requests(zq::kProcessRoutineChanged).empty()) << "faded early";
        }
    }
    ASSERT_TRUE(faded);
    EXPECT_GT(stretches, 22050 / kBlock + 1) << "the tail should outlast the wait here";
    // The faded stretch: the network's output times (n - 1 - i) / n, 0 at the end.
    const float f = 1.0f / kBlock;
    for (int32_t i = 0; i < kBlock; ++i) {
        // For a block of 256 the gain runs from 255/256 at the first sample to 0 at the last. The
        // factor 1/256 is exact, so multiplying by it gives the same bits as dividing.
        const float gain = static_cast<float>(kBlock - 1 - i) * f;
        ASSERT_TRUE(Same(reverb.Block("L Out")[i], reference.out_left[static_cast<size_t>(i)] * gain)) << i;
        ASSERT_TRUE(Same(reverb.Block("R Out")[i], reference.out_right[static_cast<size_t>(i)] * gain)) << i;
    }
    EXPECT_EQ(reverb.Block("L Out")[kBlock - 1], 0.0f);
    EXPECT_EQ(reverb.Block("R Out")[kBlock - 1], 0.0f);
    EXPECT_EQ(reverb.Requests(zq::kProcessRoutineChanged).size(), 1u);
    const int64_t fade = reverb.host().current_block();
    // The module clears its network with the fade, so the reference has to follow before the next
    // comparison.
    reference.engine().clearDelays();

    // One block later: the request, repeated by every further call, or the
    // switch to waiting, which writes nothing.
    reverb.RunBeside(&reference, Zeros(kBlock), Zeros(kBlock));
    if (GetParam().requests_sleep) {
        reverb.RunBeside(&reference, Zeros(kBlock), Zeros(kBlock));
        const auto sleeps = reverb.Requests(zq::kRequestSleep);
        ASSERT_EQ(sleeps.size(), 2u);
        EXPECT_EQ(sleeps[0].block, fade + 1);
        EXPECT_EQ(sleeps[1].block, fade + 2);
        EXPECT_EQ(reverb.Requests(zq::kProcessRoutineChanged).size(), 1u);
    } else {
        // The waiting routine is in charge from this block on, so the sentinel survives in the
        // output.
        reverb.Run(Zeros(kBlock), Zeros(kBlock));
        EXPECT_EQ(reverb.Block("L Out")[0], kSentinel);
        EXPECT_TRUE(reverb.Requests(zq::kRequestSleep).empty());
        const auto changes = reverb.Requests(zq::kProcessRoutineChanged);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[1].block, fade + 1);
    }

    // Woken by a streaming input, it starts again from empty delay lines.
    reverb.Tell("L In (mono)", zq::kStreaming);
    for (int block = 0; block < 3; ++block) {
        reverb.RunBeside(&reference, noise.Block(kBlock), noise.Block(kBlock));
    }
}

INSTANTIATE_TEST_SUITE_P(SleepModes, ReverbSleepSequence,
                         ::testing::Values(SleepModeCase{1, true}, SleepModeCase{0, false},
                                           SleepModeCase{2, false}),
                         [](const ::testing::TestParamInfo<SleepModeCase>& info) {
                             return "sleep_mode_" + std::to_string(info.param.sleep_mode);
                         });

TEST(ReverbSleep, the_sleep_request_stops_a_host_that_honours_it_until_an_input_changes_status) {
    SilentReverb silent(1024.0f, 1);
    Reverb& reverb = *silent.reverb;
    // Twelve are enough: one static stretch to start the wait, eight to count it off and one more
    // block until the request.
    for (int block = 0; block < 12; ++block) reverb.Run(Zeros(64), Zeros(64));
    ASSERT_TRUE(reverb.host().asleep());
    EXPECT_EQ(reverb.Requests(zq::kRequestSleep).size(), 1u);
    reverb.Tell("L In (mono)", zq::kStreaming);
    reverb.Run(Zeros(64), Zeros(64));
    EXPECT_FALSE(reverb.host().asleep());
    EXPECT_EQ(reverb.routine(), reverb.process_reverb);
    // The output is silent either way, but a call that did not process would have left the
    // sentinel.
    EXPECT_EQ(reverb.Block("L Out")[0], 0.0f);  // processed again
}

TEST(ReverbSleep, wait_for_input_wakes_only_on_a_left_sample_above_the_bound) {
    SilentReverb silent(1024.0f, 0);
    Reverb& reverb = *silent.reverb;
    for (int block = 0; block < 12; ++block) reverb.Run(Zeros(64), Zeros(64));
    // Recorded so that the loop below can show that the module stays in this routine.
    const zq::ProcessEntry waiting = reverb.routine();
    ASSERT_NE(waiting, reverb.process_reverb);
    reverb.host().ClearRequests();

    struct Input {
        const char* what;
        float left, right;
    };
    // The bound applies to the signed left sample, so -1.0 does not wake the module however loud
    // it is, and 1e-8 itself is still not above the bound.
    for (const Input& in : {Input{"negative left", -1.0f, 0.0f}, Input{"right alone", 0.0f, 1.0f},
                            Input{"left at the bound", 1e-8f, 0.0f}}) {
        SCOPED_TRACE(in.what);
        reverb.Fill("L In (mono)", in.left);
        reverb.Fill("R In", in.right);
        reverb.Run(64);
        EXPECT_EQ(reverb.routine(), waiting);
        EXPECT_EQ(reverb.Block("L Out")[0], kSentinel) << "outputs written";
        EXPECT_EQ(reverb.Block("R Out")[63], kSentinel) << "outputs written";
    }
    // The statuses, the routine and sleep are all left alone while waiting, so no request of any
    // kind may have been made.
    EXPECT_TRUE(reverb.host().requests().empty());

    // One positive sample late in the stretch: the whole stretch is processed
    // (dry only, as the gate is closed), from its first sample.
    reverb.Fill("L In (mono)", 0.0f);
    reverb.Fill("R In", 0.25f);
    // Placed in the middle of the block, so the module has to search the whole stretch and not
    // just its ends.
    reverb.Block("L In (mono)")[37] = 2e-8f;
    reverb.Run(64);
    EXPECT_EQ(reverb.routine(), reverb.process_reverb);
    EXPECT_EQ(reverb.Requests(zq::kProcessRoutineChanged).size(), 1u);
    // Sample 0 comes before the one that woke the module, so this shows that the stretch is
    // processed from its beginning. The dry gain is 1, which is why the input values come back
    // exactly.
    EXPECT_EQ(reverb.Block("R Out")[0], 0.25f);
    EXPECT_EQ(reverb.Block("R Out")[63], 0.25f);
    EXPECT_EQ(reverb.Block("L Out")[37], 2e-8f);
    EXPECT_EQ(reverb.Block("L Out")[0], 0.0f);
}

}  // namespace
