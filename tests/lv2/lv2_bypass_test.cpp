// The bypass every plug-in offers (the "enabled" port), through the
// tests' own host: off, each output fades to its dry input in a straight
// line over 5 ms and is then the dry input bit for bit; on again, it fades
// back to the module's output; the LFO fades to silence. And the variants:
// the LFO's CV output plays what its audio output plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bundle_ports.h"
#include "direct_host.h"
#include "manifest.h"
#include "noise.h"

namespace zqtest {
namespace {

const double kRate = 48000.0;
const int32_t kFade = 240;  // 5 ms at 48 kHz
const uint32_t kRun = 256;

std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A plug-in of a bundle, activated, its audio inputs on its own buffers.
struct Played {
    std::unique_ptr<BridgeBinary> binary;
    std::unique_ptr<DirectPlugin> plugin;
    std::vector<int> ins, outs;
    int enabled = -1;
};

Played Play(const std::string& module, const std::string& uri = std::string()) {
    Played played;
    std::string error;
    played.binary = BridgeBinary::Load(Bundle(module), &error, uri);
    EXPECT_NE(played.binary, nullptr) << error;
    if (played.binary == nullptr || played.binary->descriptor() == nullptr) {
        return played;
    }
    std::vector<std::string> log;
    played.plugin = DirectPlugin::Create(*played.binary, kRate, {256, 256, true}, &log);
    EXPECT_NE(played.plugin, nullptr) << (log.empty() ? "" : log.front());
    if (played.plugin != nullptr) {
        played.ins = played.plugin->AudioInputs();
        played.outs = played.plugin->AudioOutputs();
        played.enabled = played.plugin->PortIndex("enabled");
    }
    return played;
}

// A constant into Soft Dist: the module puts out a constant too, so the
// fade between them is a straight line whose every step is one 240th of
// the distance, and neither end is touched by the arithmetic.
TEST(Bypass, fades_in_a_straight_line_to_the_dry_input_and_back_over_5_ms) {
    Played played = Play("softdist");
    ASSERT_NE(played.plugin, nullptr);
    DirectPlugin& plugin = *played.plugin;
    ASSERT_GE(played.enabled, 0);
    const float dry = 0.8f;
    std::fill_n(plugin.Buffer(played.ins[0]), kRun, dry);
    plugin.Activate();
    std::vector<float> out;
    auto run = [&](float enabled) {
        plugin.Control(played.enabled) = enabled;
        plugin.Run(kRun);
        out.insert(out.end(), plugin.Buffer(played.outs[0]), plugin.Buffer(played.outs[0]) + kRun);
    };
    run(1.0f);
    const float wet = out.back();
    ASSERT_NE(wet, dry);
    run(0.0f);
    run(0.0f);
    run(std::nanf(""));  // not a number: as it was
    run(1.0f);
    run(1.0f);
    const float step = (dry - wet) / kFade;
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_LE(std::fabs(out[i] - out[i - 1]), std::fabs(step) * 1.0001f) << "sample " << i;
    }
    // Off at sample 256: the 240th sample after it is the dry input itself.
    EXPECT_TRUE(SameBits(out[255], wet));
    EXPECT_NE(out[256 + kFade - 2], dry);
    for (size_t i = 256 + kFade - 1; i < 4 * kRun; ++i) {
        ASSERT_TRUE(SameBits(out[i], dry)) << "sample " << i;
    }
    // On at sample 1024: back to the module's output, bit for bit.
    EXPECT_NE(out[1024 + kFade - 2], wet);
    for (size_t i = 1024 + kFade - 1; i < out.size(); ++i) {
        ASSERT_TRUE(SameBits(out[i], wet)) << "sample " << i;
    }
}

// Every plug-in, bypassed from its first run on, with noise into every
// audio input it has (the reverb's R In also left unconnected): once the
// fade is over, every output is its dry input, the first input where its
// own is missing or unconnected, silence where there is none (the LFO).
TEST(Bypass, leaves_every_output_its_dry_input_bit_for_bit_once_faded) {
    for (const BuiltModule& module : Deliverables()) {
        std::string error;
        for (const std::string& uri : BundleUris(Bundle(module.name), &error)) {
            for (bool all_connected : {true, false}) {
                SCOPED_TRACE(uri + (all_connected ? "" : ", its second input unconnected"));
                Played played = Play(module.name, uri);
                ASSERT_NE(played.plugin, nullptr);
                DirectPlugin& plugin = *played.plugin;
                if (!all_connected) {
                    if (played.ins.size() < 2) {
                        continue;
                    }
                    plugin.Connect(played.ins[1], nullptr);
                }
                plugin.Control(played.enabled) = 0.0f;
                plugin.Activate();
                Noise noise(17);
                for (int r = 0; r < 4; ++r) {
                    for (int in : played.ins) {
                        noise.Fill(plugin.Buffer(in), kRun, 0.5f);
                    }
                    plugin.Run(kRun);
                    for (size_t k = 0; k < played.outs.size(); ++k) {
                        const bool own = k < played.ins.size() && (all_connected || k == 0);
                        const float* dry = played.ins.empty() ? nullptr : plugin.Buffer(played.ins[own ? k : 0]);
                        for (uint32_t i = r == 0 ? kFade - 1 : 0; i < kRun; ++i) {
                            ASSERT_TRUE(SameBits(plugin.Buffer(played.outs[k])[i], dry != nullptr ? dry[i] : 0.0f))
                                << "output " << k << ", run " << r << ", sample " << i;
                        }
                    }
                }
            }
        }
    }
}

// A host that hands an output the buffer of its input: the dry signal is
// read before the output is written.
TEST(Bypass, is_the_dry_input_in_a_host_that_shares_an_input_and_an_output_buffer) {
    Played played = Play("pitchshifter");
    ASSERT_NE(played.plugin, nullptr);
    DirectPlugin& plugin = *played.plugin;
    float* shared = plugin.Buffer(played.ins[0]);
    plugin.Connect(played.outs[0], shared);
    plugin.Control(plugin.PortIndex("pitch")) = 12.0f;  // an octave up: the module's output differs
    plugin.Control(played.enabled) = 0.0f;
    plugin.Activate();
    Noise noise(23);
    for (int r = 0; r < 3; ++r) {
        const std::vector<float> input = noise.Block(kRun, 0.5f);
        std::copy(input.begin(), input.end(), shared);
        plugin.Run(kRun);
        for (uint32_t i = r == 0 ? kFade - 1 : 0; i < kRun; ++i) {
            ASSERT_TRUE(SameBits(shared[i], input[i])) << "run " << r << ", sample " << i;
        }
    }
}

// The CV variant of the LFO is the same wave on a CV port.
TEST(Variants, the_lfo_on_a_cv_port_plays_what_it_plays_on_an_audio_port) {
    const std::vector<std::pair<std::string, float>> set = {{"speed", 5.0f}, {"wave", 7.0f}};
    std::string error;
    std::unique_ptr<BridgeBinary> audio = BridgeBinary::Load(Bundle("lfo"), &error);
    std::unique_ptr<BridgeBinary> cv = BridgeBinary::Load(Bundle("lfo"), &error, "urn:zq:lv2:lfo:cv");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(cv, nullptr);
    ASSERT_NE(cv->descriptor(), nullptr);
    const std::vector<float> a = RenderDirect(*audio, kRate, {256, 256, true}, kRun, {}, 48000, set);
    const std::vector<float> c = RenderDirect(*cv, kRate, {256, 256, true}, kRun, {}, 48000, set);
    ASSERT_EQ(a.size(), 48000u);
    ASSERT_EQ(c.size(), a.size());
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);
    EXPECT_NE(a[0], a[47999]) << "the wave moves";
}

}  // namespace
}  // namespace zqtest
