// The example gain module through its binary interface, loaded and driven by
// the host library the way the host application does: its description, what
// it does to the signal, its statuses and its sleep. These are the tests
// docs/adding-a-module.md asks of a new module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "deliverable.h"
#include "zq_host.h"

namespace {

// The pins by name, as the module describes them.
const char* const kIn = "In";
const char* const kGain = "Gain";
const char* const kBypass = "Bypass";
const char* const kOut = "Out";
const int32_t kBypassOn = 1;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<zq::host::Library> GainLibrary() { return zqtest::LoadDeliverable(ZQ_MODULE_PATH_GAIN); }

// One opened instance at `sample_rate`, announced blocks of 256.
zq::host::HostConfig GainConfig(float sample_rate, bool honour_sleep) {
    zq::host::HostConfig config;
    config.sample_rate = sample_rate;
    config.block_size = 256;
    config.honour_sleep = honour_sleep;
    return config;
}

class Gain : public zqtest::ModuleHost {
public:
    explicit Gain(float sample_rate = 44100.0f, bool honour_sleep = true)
        : ModuleHost(ZQ_MODULE_PATH_GAIN, GainConfig(sample_rate, honour_sleep)) {
        EXPECT_TRUE(ok()) << error();
    }
    // Runs one block and answers Out.
    std::vector<float> Run(int32_t n) { return ModuleHost::Run(n, kOut); }
};

TEST(GainDescription, describes_itself_and_its_four_pins) {
    auto library = GainLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version(), 2);
    EXPECT_EQ(library->revision(), 2120);
    EXPECT_EQ(library->info().name, "Gain");
    EXPECT_FALSE(library->info().flags_written);
    zqtest::ExpectPinTable(library->info().pins, {
        {"In", zq::kIn, zq::kAudio, true, "0", false, ""},
        {"Gain", zq::kIn, zq::kAudio, true, "10", false, ""},
        {"Bypass", zq::kIn, zq::kEnum, true, "0", true, "Off,On"},
        {"Out", zq::kOut, zq::kAudio, false, "", false, ""},
    });
}

TEST(GainOpen, creates_its_pins_before_it_announces_its_routine) {
    Gain gain;
    const std::vector<zq::host::HostRequest>& requests = gain.host().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].opcode, zq::kQueryPinCount);
    EXPECT_EQ(requests[1].opcode, zq::kProcessRoutineChanged);
}

// With In at 1, Out is the gain itself: a new Gain is reached by equal steps
// over 10 ms of samples and then held exactly.
TEST(GainGlide, a_new_gain_is_reached_in_equal_steps_over_10_ms_and_held_exactly) {
    struct Case {
        float rate;
        int32_t glide;  // samples
        float from, to;
    };
    for (const Case& c : {Case{44100.0f, 441, 1.0f, 0.5f}, Case{8000.0f, 80, 1.0f, 4.0f},
                          Case{48000.0f, 480, 1.0f, -2.0f}, Case{22050.5f, 220, 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.rate);
        Gain gain(c.rate);
        gain.Fill(kIn, 1.0f);
        gain.Fill(kGain, c.from);
        EXPECT_EQ(gain.Run(64), std::vector<float>(64, c.from)) << "the default gain of 1 needs no glide";
        gain.Fill(kGain, c.to);
        const std::vector<float> out = gain.Run(c.glide + 100);
        const float step = (c.to - c.from) / static_cast<float>(c.glide);
        EXPECT_NEAR(out[0], c.from + step, std::fabs(step) * 1e-3);
        for (int32_t i = 1; i < c.glide; ++i) {
            ASSERT_NEAR(out[static_cast<size_t>(i)] - out[static_cast<size_t>(i - 1)], step, std::fabs(step) * 1e-2)
                << "sample " << i;
        }
        for (int32_t i = c.glide - 1; i < c.glide + 100; ++i) {
            ASSERT_EQ(out[static_cast<size_t>(i)], c.to) << "sample " << i;
        }
    }
}

TEST(GainControls, the_gain_is_read_at_the_first_sample_of_each_stretch_and_a_non_finite_one_is_ignored) {
    Gain gain;
    gain.Fill(kIn, 1.0f);
    gain.Fill(kGain, 2.0f);
    gain.Run(1000);  // glide to 2 and hold
    // Later samples of the Gain block do not count, nor do non-finite gains.
    for (float ignored : {kNaN, std::numeric_limits<float>::infinity()}) {
        gain.Fill(kGain, ignored);
        gain.Block(kGain)[0] = 2.0f;
        gain.Block(kGain)[1] = 3.0f;
        EXPECT_EQ(gain.Run(500), std::vector<float>(500, 2.0f));
        gain.Fill(kGain, ignored);
        EXPECT_EQ(gain.Run(500), std::vector<float>(500, 2.0f));
    }
    // An event at sample 100 cuts the block: the second stretch reads its first sample.
    gain.Fill(kGain, 2.0f);
    std::fill(gain.Block(kGain) + 100, gain.Block(kGain) + 1000, 0.5f);
    gain.host().PinUpdate(gain.host().clock() + 100, gain.Pin(kIn), zq::kStreaming);
    const std::vector<float> out = gain.Run(1000);
    EXPECT_EQ(out[99], 2.0f);
    EXPECT_LT(out[100], 2.0f);
    EXPECT_EQ(out[100 + 441 - 1], 0.5f);
}

#if defined(ZQ_HOST_MODULE_DATA)
// The data file shows Gain in decibels: -6 dB is 10^(-6 / 20), 0 dB the
// default factor 1 exactly, and Bypass takes its choices by name.
TEST(GainDeclarations, a_gain_in_decibels_is_the_factor_its_mapping_gives) {
    Gain gain;
    std::string error;
    gain.Fill(kIn, 1.0f);
    ASSERT_TRUE(gain.Set(kGain, "-6dB", &error)) << error;
    EXPECT_EQ(gain.Run(1000).back(), 0.501187205f);
    ASSERT_TRUE(gain.Set(kGain, "0dB", &error)) << error;
    EXPECT_EQ(gain.Run(1000).back(), 1.0f);
    ASSERT_TRUE(gain.Set(kBypass, "on", &error)) << error;
    gain.Fill(kIn, 0.3f);
    EXPECT_EQ(gain.Run(64).back(), 0.3f);
    EXPECT_FALSE(gain.Set(kGain, "loud", &error));
    EXPECT_NE(error.find("Gain: 'loud' is not a number"), std::string::npos) << error;
}
#endif

TEST(GainBypass, bypass_on_copies_the_input_bit_for_bit_and_off_applies_the_gain) {
    Gain gain;
    gain.Fill(kGain, 0.25f);
    gain.Run(1000);
    std::vector<float> in(512);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = std::sin(static_cast<float>(i) * 0.1f) * 0.7f;
    }
    in[7] = kNaN;
    std::copy(in.begin(), in.end(), gain.Block(kIn));
    gain.Tell(kBypass, zq::kChangedOnce, kBypassOn);
    const std::vector<float> bypassed = gain.Run(512);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(std::memcmp(&bypassed[i], &in[i], sizeof(float)), 0) << "sample " << i;
    }
    gain.Tell(kBypass, zq::kChangedOnce, 0);
    const std::vector<float> gained = gain.Run(512);
    for (size_t i = 0; i < in.size(); ++i) {
        if (i != 7) {
            ASSERT_EQ(gained[i], in[i] * 0.25f) << "sample " << i;
        }
    }
    EXPECT_TRUE(std::isnan(gained[7]));
}

// Out's status follows the inputs: Streaming while In or Gain streams,
// ChangedOnce otherwise. With nothing streaming, the module asks for sleep
// once the glide is over, and a host that honours it calls no more until an
// event wakes it.
TEST(GainSleep, static_inputs_send_changed_once_and_ask_for_sleep_once_the_glide_is_over) {
    Gain gain;
    gain.Fill(kIn, 0.5f);
    gain.Tell(kIn, zq::kStreaming);
    gain.Run(256);
    auto statuses = gain.host().RequestsWith(zq::kPinStatusChanged);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].index, gain.Pin(kOut));
    EXPECT_EQ(statuses[0].value, zq::kStreaming);
    gain.Fill(kGain, 0.5f);  // a glide starts in the next block
    gain.Run(256);
    EXPECT_TRUE(gain.host().RequestsWith(zq::kRequestSleep).empty()) << "streaming";

    gain.host().ClearRequests();
    gain.Tell(kIn, zq::kChangedOnce);
    gain.Fill(kGain, 2.0f);  // a glide of 441 samples from here
    gain.Run(256);
    statuses = gain.host().RequestsWith(zq::kPinStatusChanged);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].value, zq::kChangedOnce);
    EXPECT_TRUE(gain.host().RequestsWith(zq::kRequestSleep).empty()) << "during the glide";
    gain.Run(256);
    auto sleeps = gain.host().RequestsWith(zq::kRequestSleep);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].block, gain.host().current_block());
    EXPECT_EQ(gain.Block(kOut)[255], 1.0f);  // 0.5 times the gain of 2

    EXPECT_TRUE(gain.host().asleep());
    EXPECT_FALSE(gain.host().RunBlock(256));
    gain.Tell(kIn, zq::kStreaming);
    EXPECT_TRUE(gain.host().RunBlock(256));
    EXPECT_FALSE(gain.host().asleep());
    EXPECT_EQ(gain.host().RequestsWith(zq::kRequestSleep).size(), 1u);
}

TEST(GainSleep, a_host_that_ignores_sleep_is_asked_again_in_every_static_stretch) {
    Gain gain(44100.0f, false);
    gain.Tell(kGain, zq::kStatic);
    for (int block = 0; block < 4; ++block) {
        gain.Run(64);
    }
    EXPECT_EQ(gain.host().RequestsWith(zq::kRequestSleep).size(), 4u);
}

}  // namespace
