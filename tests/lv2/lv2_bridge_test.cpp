// The bridge through its LV2 descriptor, driven by the tests' own host
// (direct_host.h): it plays each module as zqhost render does, bit for bit;
// bad bundles are refused with a message; bad hosts get no crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bundle_info.h"
#include "direct_host.h"
#include "scenarios.h"
#include "manifest.h"
#include "noise.h"
#include "zqhost_run.h"

namespace zqtest {
namespace {

using ::testing::HasSubstr;

std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

// A failed load is reported here without ending the test, so callers assert on the pointer before
// using it. A binary that loads may still have a null descriptor.
std::unique_ptr<BridgeBinary> LoadBinary(const std::string& bundle) {
    std::string error;
    std::unique_ptr<BridgeBinary> binary = BridgeBinary::Load(bundle, &error);
    EXPECT_NE(binary, nullptr) << error;
    return binary;
}

// Compares bytes, not values: == would find 0.0 equal to -0.0 and a NaN unequal to itself. Empty
// vectors are kept from memcmp because their data() may be null.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Where two renders first part, for the failure message.
std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            char text[96];
            // Nine significant digits are enough to tell two different finite floats apart.
            std::snprintf(text, sizeof text, "sample %zu: %.9g and %.9g", i, a[i], b[i]);
            return text;
        }
    }
    return "none";
}

class BridgeFollowsZqhost : public ::testing::TestWithParam<Scenario> {};

// zqhost gives the module the same start statuses, the same changes at the
// same samples and the same sleep; a connected audio port is a file feed.
// The host fills its output buffers with a pattern before each run: every
// sample must be written, as zqhost's output block holds it.
TEST_P(BridgeFollowsZqhost, bit_for_bit) {
    // One scenario is rendered twice, by zqhost into a WAV file and by the bridge into memory, and
    // the samples are compared as bits. The options built below must therefore describe to zqhost
    // the same rate, block, controls and steps that PlayThroughBridge takes from the scenario.
    const Scenario& s = GetParam();
    const std::string module = ModulePath(s.module);
    ASSERT_FALSE(module.empty());
    const int64_t frames = FramesOf(s);
    TempDir dir;
    // A host runs what it plays, no tail after it.
    std::vector<std::string> args = {"render", module, "--tail", "0"};
    // With an input, length and rate come from the file; without one they must be given as
    // options.
    if (!InputOf(s).empty()) {
        Audio audio;
        audio.rate = s.rate;
        audio.channels = s.input_channels;
        audio.samples = InputOf(s);
        WriteWav(dir / "in.wav", audio);
        args.push_back(dir / "in.wav");
    } else {
        args.push_back("--seconds");
        args.push_back(Seconds(frames, 1, s.rate));
        args.push_back("--rate");
        args.push_back(std::to_string(s.rate));
    }
    for (const Scenario::Control& control : s.controls) {
        // Without steps the option reads pin=value. With steps it becomes pin=value@0 followed by
        // ,value@time for each step, the time made from the step's position, the block and the
        // rate.
        std::string option = std::string(control.pin) + "=" + SetText(control, control.value);
        if (!control.steps.empty()) {
            option += "@0";
            for (const auto& step : control.steps) {
                option += "," + SetText(control, step.second) + "@" + Seconds(step.first, s.block, s.rate);
            }
        }
        args.push_back("--set");
        args.push_back(option);
    }
    args.insert(args.end(), s.zqhost_extra.begin(), s.zqhost_extra.end());
    args.insert(args.end(), {"--block", std::to_string(s.block), "-o", dir / "out.wav"});
    const RunResult zqhost = RunZqhost(args);
    ASSERT_EQ(zqhost.exit_code, 0) << zqhost.err;
    // A scenario meant to cover sleep proves nothing if zqhost played every block, so its report
    // must not say that 0 blocks were skipped.
    if (s.sleeps) {
        EXPECT_EQ(zqhost.out.find(" 0 of "), std::string::npos) << "zqhost skipped no block: " << zqhost.out;
    }

    std::unique_ptr<BridgeBinary> binary = LoadBinary(Bundle(s.module));
    ASSERT_NE(binary, nullptr);
    const std::vector<float> bridge = PlayThroughBridge(*binary, s);
    const std::vector<float> expected = ReadAudio(dir / "out.wav").samples;
    EXPECT_TRUE(SameBits(bridge, expected)) << "first difference at " << FirstDifference(bridge, expected);
}

// gtest puts `what` into the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, BridgeFollowsZqhost, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.what; });

// ---------------------------------------------------------------------------
// The host's part, read off the fixture that reports what it is told:
// 10000 * (Side In connected) + 1000 * (In's status) + 100 * (Resumes) +
// (status events for In). It asks for sleep after a block of silence.

class SleeperBridge : public ::testing::Test {
protected:
    // A failed assertion leaves SetUp early, and gtest then does not run the test body.
    void SetUp() override {
        m_binary = LoadBinary(std::string(ZQ_LV2_FIXTURE_BUNDLES) + "/zqhost_sleeper.lv2");
        ASSERT_NE(m_binary, nullptr);
        m_plugin = DirectPlugin::Create(*m_binary, 44100.0, {kBlock, kBlock, true}, &m_log);
        ASSERT_NE(m_plugin, nullptr);
        m_in = m_plugin->PortIndex("in");
        m_side = m_plugin->PortIndex("side_in");
        m_out = m_plugin->PortIndex("out");
        m_report = m_plugin->PortIndex("report");
        // PortIndex gives -1 for a missing symbol; the minimum catches that for the four ports at
        // once, before they serve as indexes.
        ASSERT_GE(std::min({m_in, m_side, m_out, m_report}), 0);
    }
    // One run of the host's block with In at `level`; answers Report's last sample.
    float Run(float level) {
        std::fill_n(m_plugin->Buffer(m_in), kBlock, level);
        // Both outputs start at -1, a value that neither should give for the levels used here, so
        // a run that writes nothing shows.
        std::fill_n(m_plugin->Buffer(m_out), kBlock, -1.0f);
        std::fill_n(m_plugin->Buffer(m_report), kBlock, -1.0f);
        m_plugin->Run(kBlock);
        EXPECT_EQ(m_plugin->Buffer(m_out)[kBlock - 1], level == 0.0f ? 0.0f : level);
        // Report must have the same value at both ends of the block, so that its last sample can
        // speak for the run.
        EXPECT_EQ(m_plugin->Buffer(m_report)[0], m_plugin->Buffer(m_report)[kBlock - 1]);
        return m_plugin->Buffer(m_report)[kBlock - 1];
    }
    static const uint32_t kBlock = 64;
    // Members are destroyed in reverse order: the plug-in first, whose cleanup needs the library
    // and may still log, then the library, then the log.
    std::vector<std::string> m_log;
    std::unique_ptr<BridgeBinary> m_binary;
    std::unique_ptr<DirectPlugin> m_plugin;
    int m_in = -1, m_side = -1, m_out = -1, m_report = -1;
};

TEST_F(SleeperBridge, tells_statuses_and_connections_holds_outputs_asleep_and_wakes_on_a_signal) {
    m_plugin->Connect(m_side, nullptr);
    m_plugin->Activate();
    // 2001 is 1000 * 2 for Streaming plus 1 status event for In; no Resume and an unconnected Side
    // In add nothing.
    EXPECT_EQ(Run(0.5f), 2001.0f) << "In Streaming once, Side In not connected";
    EXPECT_EQ(Run(0.0f), 2001.0f) << "a block of silence: it asks for sleep at its end";
    EXPECT_EQ(Run(0.0f), 2001.0f) << "asleep: not called, Report holds its last sample";
    EXPECT_EQ(Run(0.0f), 2001.0f);
    // 2102 = 1000 * 2 + 100 * 1 + 2: one Resume and a second status event for In.
    EXPECT_EQ(Run(0.25f), 2102.0f) << "a signal wakes it: Resume, then In Streaming again";
    m_plugin->ConnectOwn(m_side);
    // Side In adds 10000 and nothing else. The event count covers In alone, so it stays at 2.
    EXPECT_EQ(Run(0.25f), 12102.0f) << "Side In plugged in: told Streaming, and connected";
    m_plugin->Connect(m_side, nullptr);
    EXPECT_EQ(Run(0.25f), 2102.0f) << "and plugged out again";
}

TEST_F(SleeperBridge, starts_afresh_at_a_second_activation) {
    m_plugin->Connect(m_side, nullptr);
    m_plugin->Activate();
    // Signal, silence, sleep and a signal again bring the counts to one Resume and two events, so
    // a second activation that kept them could not give 2001.
    Run(0.5f);
    Run(0.0f);
    Run(0.0f);
    EXPECT_EQ(Run(0.25f), 2102.0f);
    m_plugin->Deactivate();
    m_plugin->Activate();
    EXPECT_EQ(Run(0.5f), 2001.0f) << "a fresh instance, told its start";
}

TEST_F(SleeperBridge, writes_silence_when_run_before_activation_or_after_deactivation) {
    // The first round runs before any activation, the second after the deactivation that ended the
    // first. Out is filled with -1 and In with 0.5, so a 0 can come neither from a buffer left
    // alone nor from the signal passed through.
    for (int round = 0; round < 2; ++round) {
        std::fill_n(m_plugin->Buffer(m_in), kBlock, 0.5f);
        std::fill_n(m_plugin->Buffer(m_out), kBlock, -1.0f);
        m_plugin->Run(kBlock);
        EXPECT_EQ(m_plugin->Buffer(m_out)[0], 0.0f);
        EXPECT_EQ(m_plugin->Buffer(m_out)[kBlock - 1], 0.0f);
        m_plugin->Activate();
        m_plugin->Run(kBlock);
        m_plugin->Deactivate();
    }
}

// ---------------------------------------------------------------------------
// Bad bundles: instantiate answers null with a message, never a crash.

struct BadBundle {
    const char* what;
    // Gets the copied bundle and the path of its module and damages one of them. A plain function
    // pointer is enough because the lambdas below capture nothing.
    void (*spoil)(const std::string& bundle, const std::string& module);
    const char* message;  // in the log; empty: the binary offers no descriptor at all
};

// gtest finds this through the argument's namespace when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const BadBundle& bad, std::ostream* os) { *os << bad.what; }

// Takes the module's name from the bundle's own data, so it must be called while that data is
// still intact: in the test below it is evaluated before `spoil` runs.
std::string ModuleFileOf(const std::string& bundle) {
    zq::host::lv2::BundleInfo info;
    std::string error;
    EXPECT_TRUE(zq::host::lv2::ReadBundleInfo(bundle, &info, &error)) << error;
    return bundle + "/" + info.module;
}

const BadBundle kBadBundles[] = {
    {"module_missing", [](const std::string&, const std::string& module) { std::filesystem::remove(module); },
     "cannot load the module"},
    {"module_is_text", [](const std::string&, const std::string& module) { WriteText(module, "no module\n"); },
     "cannot load the module"},
    {"module_is_another_library",
     [](const std::string&, const std::string& module) {
         // The module's file is already there, so copying onto it fails unless overwriting is
         // asked for.
         std::filesystem::copy_file(ZQ_NOT_A_MODULE_PATH, module, std::filesystem::copy_options::overwrite_existing);
     },
     "cannot load the module"},
    {"module_with_other_ports",
     [](const std::string& bundle, const std::string&) {
         zq::host::lv2::BundleInfo info;
         std::string error;
         zq::host::lv2::ReadBundleInfo(bundle, &info, &error);
         // The module itself stays as it was and the recorded name of its last port changes, so
         // the load succeeds and the comparison of ports is what must refuse the bundle.
         info.plugins.front().ports.back() += "_renamed";
         zq::host::lv2::WriteBundleInfo(bundle, info, &error);
     },
     "no longer has the ports its bundle describes"},
    {"bridge_json_missing",
     [](const std::string& bundle, const std::string&) { std::filesystem::remove(bundle + "/bridge.json"); }, ""},
};

class BadBundles : public ::testing::TestWithParam<BadBundle> {};

TEST_P(BadBundles, are_refused_with_a_message) {
    for (const BuiltModule& module : Deliverables()) {
        SCOPED_TRACE(module.name);
        // A fresh copy per module keeps the damage out of the built bundles and out of the next
        // round. The copy below is not recursive: it takes the files at the top of the bundle
        // folder, not those in subfolders.
        TempDir dir;
        const std::string bundle = dir / (module.name + ".lv2");
        std::filesystem::copy(Bundle(module.name), bundle);
        GetParam().spoil(bundle, ModuleFileOf(bundle));
        // The bridge binary must load even from a spoiled bundle, as it is a file apart from the
        // module; the fault shows at the descriptor or at instantiation.
        std::unique_ptr<BridgeBinary> binary = LoadBinary(bundle);
        ASSERT_NE(binary, nullptr);
        if (std::string(GetParam().message).empty()) {
            EXPECT_EQ(binary->descriptor(), nullptr);
            continue;
        }
        ASSERT_NE(binary->descriptor(), nullptr);
        std::vector<std::string> log;
        EXPECT_EQ(DirectPlugin::Create(*binary, 48000.0, kBlock256, &log), nullptr);
        // One message is expected, naming both the cause and the plug-in's URI; none, or a second
        // one, fails the test.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_THAT(log[0], HasSubstr(GetParam().message));
        EXPECT_THAT(log[0], HasSubstr(binary->descriptor()->URI));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BadBundles, ::testing::ValuesIn(kBadBundles),
                         [](const ::testing::TestParamInfo<BadBundle>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Bad hosts and odd ones.

class EveryBundle : public ::testing::TestWithParam<BuiltModule> {};

bool AllFinite(const std::vector<float>& samples) {
    for (float v : samples) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

TEST_P(EveryBundle, plays_at_every_rate_from_8_to_384_khz) {
    std::unique_ptr<BridgeBinary> binary = LoadBinary(Bundle(GetParam().name));
    ASSERT_NE(binary, nullptr);
    for (double rate : {8000.0, 11025.0, 44100.0, 96000.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        std::vector<std::string> log;
        // Made just to count the audio inputs, since the noise must be interleaved with that many
        // channels. A plug-in without any gets an empty input.
        std::unique_ptr<DirectPlugin> probe = DirectPlugin::Create(*binary, rate, kBlock256, &log);
        ASSERT_NE(probe, nullptr);
        const size_t channels = probe->AudioInputs().size();
        probe.reset();
        // A quarter of a second, cut to whole frames: 11025 / 4 gives 2756.
        const int64_t frames = static_cast<int64_t>(rate / 4);
        Noise noise(3);
        const std::vector<float> input = noise.Block(static_cast<size_t>(frames) * channels, 0.5f);
        const std::vector<float> output = RenderDirect(*binary, rate, kBlock256, 256, input, frames, {});
        ASSERT_FALSE(output.empty());
        // Catches unwritten samples too, as RenderDirect fills the output buffers with a NaN
        // before each run.
        EXPECT_TRUE(AllFinite(output));
    }
}

// Every port null, and runs of 0 samples: a host out of its contract gets
// silence or the module's defaults, not a crash.
TEST_P(EveryBundle, survives_every_port_left_null_and_runs_of_no_samples) {
    std::unique_ptr<BridgeBinary> binary = LoadBinary(Bundle(GetParam().name));
    ASSERT_NE(binary, nullptr);
    std::vector<std::string> log;
    std::unique_ptr<DirectPlugin> plugin = DirectPlugin::Create(*binary, 44100.0, kBlock256, &log);
    ASSERT_NE(plugin, nullptr);
    // Create connected these ports to buffers; the nulls replace that before activation, controls
    // included.
    for (size_t port = 0; port < plugin->ports().size(); ++port) {
        plugin->Connect(static_cast<int>(port), nullptr);
    }
    plugin->Activate();
    // Empty runs come first and between others, and 5000 is far above the usual block of 256. No
    // output is compared; the test passes by getting to its end.
    for (uint32_t n : {0u, 256u, 0u, 100u, 5000u}) {
        plugin->Run(n);
    }
    plugin->Deactivate();
}

// The host's buffers may move at every run, outputs may be the inputs'
// buffers, runs may be empty or longer than the maximum it announced: the
// output stays what runs of the maximum in buffers of their own give.
TEST_P(EveryBundle, gives_the_same_output_in_place_with_moving_buffers_empty_runs_and_long_ones) {
    std::unique_ptr<BridgeBinary> binary = LoadBinary(Bundle(GetParam().name));
    ASSERT_NE(binary, nullptr);
    const uint32_t block = 256;
    const uint32_t runs = 40;
    std::vector<std::string> log;
    std::unique_ptr<DirectPlugin> reference = DirectPlugin::Create(*binary, 44100.0, kBlock256, &log);
    ASSERT_NE(reference, nullptr);
    const std::vector<int> ins = reference->AudioInputs();
    const std::vector<int> outs = reference->AudioOutputs();
    Noise noise(11);
    std::vector<std::vector<float>> input(ins.size());
    for (std::vector<float>& channel : input) {
        // Kept per channel, 40 * 256 = 10240 samples each, so that a run can point straight into
        // it.
        channel = noise.Block(block * runs, 0.5f);
    }

    // Reference: runs of the maximum, every port in a buffer of its own.
    std::vector<float> expected;
    reference->Activate();
    for (uint32_t r = 0; r < runs; ++r) {
        for (size_t c = 0; c < ins.size(); ++c) {
            std::copy_n(input[c].data() + r * block, block, reference->Buffer(ins[c]));
        }
        reference->Run(block);
        for (int port : outs) {
            // Samples are collected run by run, and within a run output by output. The two
            // variants below must collect in the same order for the comparison to mean anything.
            expected.insert(expected.end(), reference->Buffer(port), reference->Buffer(port) + block);
        }
    }

    // In place and moving: run r reads the host's input straight from the
    // whole signal, writes each output over an input's buffer when there is
    // one, and gets empty runs between.
    std::unique_ptr<DirectPlugin> odd = DirectPlugin::Create(*binary, 44100.0, kBlock256, &log);
    ASSERT_NE(odd, nullptr);
    std::vector<std::vector<float>> scratch(outs.size(), std::vector<float>(block));
    std::vector<float> in_place;
    odd->Activate();
    for (uint32_t r = 0; r < runs; ++r) {
        // New buffers at each run, freed at its end, so the ports must be connected again before
        // the next run. They are copies because an output written in place would destroy the input
        // that the long runs below still need.
        std::vector<std::vector<float>> moved(ins.size());
        for (size_t c = 0; c < ins.size(); ++c) {
            moved[c].assign(input[c].begin() + r * block, input[c].begin() + (r + 1) * block);
            odd->Connect(ins[c], moved[c].data());
        }
        for (size_t k = 0; k < outs.size(); ++k) {
            odd->Connect(outs[k], k < moved.size() ? moved[k].data() : scratch[k].data());
        }
        // An empty run must neither take input nor advance the plug-in, or the output of the next
        // run would differ from the reference.
        odd->Run(0);
        odd->Run(block);
        for (size_t k = 0; k < outs.size(); ++k) {
            const float* b = k < moved.size() ? moved[k].data() : scratch[k].data();
            in_place.insert(in_place.end(), b, b + block);
        }
    }
    EXPECT_TRUE(SameBits(in_place, expected)) << "first difference at " << FirstDifference(in_place, expected);

    // Long runs: four blocks in one run are cut into the same pieces.
    std::unique_ptr<DirectPlugin> longer = DirectPlugin::Create(*binary, 44100.0, kBlock256, &log);
    ASSERT_NE(longer, nullptr);
    std::vector<std::vector<float>> outputs(outs.size(), std::vector<float>(block * runs));
    for (size_t c = 0; c < ins.size(); ++c) {
        longer->Connect(ins[c], input[c].data());
    }
    for (size_t k = 0; k < outs.size(); ++k) {
        longer->Connect(outs[k], outputs[k].data());
    }
    longer->Activate();
    // Ten runs of 4 * 256 = 1024 samples; `runs` must stay a multiple of 4, or the last run would
    // go past the buffers.
    for (uint32_t r = 0; r < runs; r += 4) {
        for (size_t c = 0; c < ins.size(); ++c) {
            longer->Connect(ins[c], input[c].data() + r * block);
        }
        for (size_t k = 0; k < outs.size(); ++k) {
            longer->Connect(outs[k], outputs[k].data() + r * block);
        }
        longer->Run(4 * block);
    }
    std::vector<float> long_runs;
    // Cut back into pieces of 256, output by output within each, to match the order of `expected`.
    for (uint32_t r = 0; r < runs; ++r) {
        for (size_t k = 0; k < outs.size(); ++k) {
            long_runs.insert(long_runs.end(), outputs[k].begin() + r * block, outputs[k].begin() + (r + 1) * block);
        }
    }
    EXPECT_TRUE(SameBits(long_runs, expected)) << "first difference at " << FirstDifference(long_runs, expected);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, EveryBundle, ::testing::ValuesIn(Deliverables()), ModuleName());

// The reverb with R In left null runs in mono, as zqhost render plays a
// mono file.
TEST(OptionalPort, left_null_is_unconnected) {
    const std::string module = ModulePath("reverb");
    ASSERT_FALSE(module.empty());
    Noise noise(5);
    const int64_t frames = 22050;
    Audio audio;
    audio.rate = 44100;
    audio.channels = 1;
    audio.samples = noise.Block(static_cast<size_t>(frames), 0.5f);
    TempDir dir;
    WriteWav(dir / "mono.wav", audio);
    // The bridge side below sets Mix alone, so the other values given here must equal the defaults
    // its ports start with.
    const RunResult zqhost = RunZqhost({"render", module, dir / "mono.wav", "-o", dir / "out.wav", "--tail", "0", "--block", "256",
                                        "--set", "Mix=75%", "--set", "Size=0.5", "--set", "Width=0.5", "--set",
                                        "Damp=0.5", "--set", "Gate=0", "--set", "Mode=0", "--set",
                                        "Use Sleep Mode?=1"});
    ASSERT_EQ(zqhost.exit_code, 0) << zqhost.err;

    std::unique_ptr<BridgeBinary> binary = LoadBinary(Bundle("reverb"));
    ASSERT_NE(binary, nullptr);
    std::vector<std::string> log;
    std::unique_ptr<DirectPlugin> plugin = DirectPlugin::Create(*binary, 44100.0, kBlock256, &log);
    ASSERT_NE(plugin, nullptr);
    plugin->Control(plugin->PortIndex("mix")) = 75.0f;  // per cent wet: the pin value 0.25
    // Done before activation, so the plug-in starts with R In unconnected; `l_in_mono` keeps its
    // own buffer and carries the mono signal.
    plugin->Connect(plugin->PortIndex("r_in"), nullptr);
    const int left = plugin->PortIndex("l_in_mono");
    const std::vector<int> outs = plugin->AudioOutputs();
    plugin->Activate();
    std::vector<float> output;
    for (int64_t frame = 0; frame < frames; frame += 256) {
        // 22050 = 86 * 256 + 34, so the 87th and last run has 34 samples.
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(256, frames - frame));
        std::copy_n(audio.samples.data() + frame, n, plugin->Buffer(left));
        plugin->Run(n);
        // Interleaved frame by frame, as the samples read from the WAV file are.
        for (uint32_t i = 0; i < n; ++i) {
            for (int port : outs) {
                output.push_back(plugin->Buffer(port)[i]);
            }
        }
    }
    const std::vector<float> expected = ReadAudio(dir / "out.wav").samples;
    EXPECT_TRUE(SameBits(output, expected)) << "first difference at " << FirstDifference(output, expected);
}

}  // namespace
}  // namespace zqtest
