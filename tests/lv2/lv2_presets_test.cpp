// The bundles as lilv reads them (tests/lv2/lilv_probe.cpp): each control
// in its unit, each preset with its values in the ports' units, and every
// preset of every plug-in played through lilv as zqhost render --preset
// plays it, bit for bit (one frame per run, as lv2apply runs: block 1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lv2_programs.h"
#include "noise.h"
#include "pin_declarations.h"
#include "turtle.h"

namespace zqtest {
namespace {

// Namespace of the LV2 units vocabulary: the probe prints full URIs, while Lv2Unit answers in the
// short form that starts with "units:".
const char* const kUnits = "http://lv2plug.in/ns/extensions/units#";

#if defined(ZQ_LILV_PROBE)
// LV2_PATH is set for this one command only, and stdin is empty so that the program cannot wait
// for input. The arguments reach the shell as they stand, so a caller has to quote file paths
// itself.
RunResult RunProbe(const std::string& args) {
    return RunShell("LV2_PATH=" + Quote(Lv2Path()) + " " + Quote(ZQ_LILV_PROBE) + " " + args + " </dev/null");
}
#define REQUIRE_PROBE()
#else
// Keeps the tests compiling without lilv. The empty result is never judged, because each test
// calls REQUIRE_PROBE first and GTEST_SKIP returns from the test body there.
RunResult RunProbe(const std::string&) { return RunResult(); }
#define REQUIRE_PROBE() GTEST_SKIP() << "the build has no lilv to read the bundles with (liblilv-dev)"
#endif

// Preset values are compared as text, so this has to match the probe's output digit for digit:
// 0.75 becomes "0.750000".
std::string Printed(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// Each preset of a plug-in as lilv reads it: label and "symbol = value" lines.
struct ReadPreset {
    std::string uri, label;
    // In the order the probe prints them, which the comparison relies on.
    std::vector<std::string> values;
};

// A line "preset urn:x Big Hall" opens an entry with the URI "urn:x" and the label "Big Hall":
// only the first space after the URI splits, so a label may hold spaces. The lines after it belong
// to that entry until the next "preset " line, and lines before the first one are dropped.
std::vector<ReadPreset> PresetsOf(const std::string& uri) {
    const RunResult run = RunProbe("presets " + uri);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<ReadPreset> presets;
    for (const std::string& line : Lines(run.out)) {
        if (line.rfind("preset ", 0) == 0) {
            const size_t space = line.find(' ', 7);
            presets.push_back({line.substr(7, space - 7), line.substr(space + 1), {}});
        } else if (!presets.empty()) {
            presets.back().values.push_back(line);
        }
    }
    return presets;
}

class Lilv : public ::testing::TestWithParam<PluginCase> {};

TEST_P(Lilv, reads_each_control_in_its_unit) {
    REQUIRE_PROBE();
    const PluginCase& c = GetParam();
    std::string name;
    const std::vector<zq::host::lv2::Port> ports = PortsOfBundle(c.module, &name, c.uri);
    const RunResult run = RunProbe("ports " + c.uri);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // The loop below indexes both lists with one counter, so a different length has to end the
    // test here.
    ASSERT_EQ(lines.size(), ports.size()) << run.out;
    for (size_t i = 0; i < ports.size(); ++i) {
        const std::string unit = ports[i].in_unit ? zq::host::lv2::Lv2Unit(ports[i].unit.suffix) : "";
        // The prefix "units:" gives way to the full namespace, so "units:db" is expected as kUnits
        // followed by "db". A port without a unit is expected as "-".
        const std::string expected = unit.empty() ? "-" : kUnits + unit.substr(std::strlen("units:"));
        EXPECT_EQ(lines[i], ports[i].symbol + " " + expected);
    }
}

// Each preset sets every control but the bypass: the values its data file
// gives in the ports' units, the others at their defaults.
TEST_P(Lilv, reads_every_preset_with_its_values_in_the_ports_units) {
    REQUIRE_PROBE();
    const PluginCase& c = GetParam();
    std::string name;
    const std::vector<zq::host::lv2::Port> ports = PortsOfBundle(c.module, &name, c.uri);
    const zq::host::ModuleDeclarations declarations = zq::host::LoadDeclarations(ModulePath(c.module));
    const std::vector<ReadPreset> read = PresetsOf(c.uri);
    // The count catches a preset too many; the search by URI below catches one that is missing,
    // whatever order lilv lists them in.
    ASSERT_EQ(read.size(), declarations.presets.size());
    for (const zq::host::Preset& preset : declarations.presets) {
        SCOPED_TRACE(preset.name);
        const std::string uri = zq::host::lv2::PresetUri(c.uri, preset.name);
        std::vector<std::string> expected;
        for (const zq::host::lv2::Port& port : ports) {
            if (port.kind != zq::host::lv2::Port::kControl && port.kind != zq::host::lv2::Port::kEnum) {
                continue;
            }
            float value = port.default_value;
            for (const auto& [pin, text] : preset.values) {
                std::string error;
                // A preset names its controls by pin, which is the port's name and not its symbol.
                // A control the preset leaves out keeps the default set above.
                if (pin == port.name) {
                    ASSERT_TRUE(zq::host::lv2::PortValueOf(port, declarations.Pin(pin), text, &value, &error)) << error;
                }
            }
            // Built in port order, and the vectors are compared element by element, so the probe
            // has to report the values in that order too.
            expected.push_back(port.symbol + " = " + Printed(value));
        }
        bool found = false;
        for (const ReadPreset& got : read) {
            if (got.uri == uri) {
                found = true;
                EXPECT_EQ(got.label, preset.name);
                EXPECT_EQ(got.values, expected);
            }
        }
        EXPECT_TRUE(found) << uri;
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Lilv, ::testing::ValuesIn(EveryPlugin()),
                         [](const ::testing::TestParamInfo<PluginCase>& info) { return TestNameOf(info.param.uri); });

// One preset of one plug-in.
struct PresetCase {
    std::string what;
    std::string module;
    std::string uri;     // the plug-in's
    std::string preset;  // its name
    // 0 makes the test render a fixed length instead of playing an input file.
    int channels = 0;    // audio inputs
};

// Lets gtest show the case by its name in messages instead of dumping the struct's bytes.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.what; }

std::vector<PresetCase> EveryPreset() {
    std::vector<PresetCase> cases;
    for (const PluginCase& plugin : EveryPlugin()) {
        std::string name;
        int channels = 0;
        for (const zq::host::lv2::Port& port : PortsOfBundle(plugin.module, &name, plugin.uri)) {
            channels += port.kind == zq::host::lv2::Port::kAudioIn ? 1 : 0;
        }
        for (const zq::host::Preset& preset : zq::host::LoadDeclarations(ModulePath(plugin.module)).presets) {
            std::string what = TestNameOf(plugin.uri) + "_";
            for (char c : preset.name) {
                // gtest accepts only letters, digits and underscores in a test name, so "Big
                // Hall!" becomes "Big_Hall_". Names that differ only in punctuation would collide.
                // The cast is needed because isalnum is undefined for negative char values.
                what += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            }
            cases.push_back({what, plugin.module, plugin.uri, preset.name, channels});
        }
    }
    return cases;
}

class Presets : public ::testing::TestWithParam<PresetCase> {};

// Plucked notes (a mono plug-in gets one channel, the stereo reverb two),
// then silence for a tail.
TEST_P(Presets, play_through_lilv_as_zqhost_render_plays_them) {
    REQUIRE_PROBE();
    const PresetCase& c = GetParam();
    TempDir dir;
    // 0.75 * 44100 = 33075. The probe gets this count and zqhost gets the seconds and rate below,
    // so all three have to change together.
    const int64_t frames = 33075;  // 0.75 s
    std::vector<std::string> args = {"render", ModulePath(c.module), "-o", dir / "zqhost.wav", "--preset", c.preset,
                                     "--block", "1", "--format", "float"};
    std::string input = "-";
    if (c.channels > 0) {
        Audio audio;
        audio.rate = 44100;
        audio.channels = c.channels;
        Noise noise(31);
        for (int64_t frame = 0; frame < frames; ++frame) {
            // The envelope restarts every 4000 frames, which gives two notes, at frames 0 and
            // 4000. Each falls by a factor of e every 600 frames, to about 0.001 at its end. From
            // frame 8000 on, the remaining 25075 frames are silent.
            const double envelope = frame < 8000 ? std::exp(-static_cast<double>(frame % 4000) / 600.0) : 0.0;
            for (int ch = 0; ch < c.channels; ++ch) {
                audio.samples.push_back(static_cast<float>(envelope) * noise.Next(0.5f));
            }
        }
        WriteWav(dir / "in.wav", audio);
        input = dir / "in.wav";
        // The input file goes right after the module path, ahead of "-o".
        args.insert(args.begin() + 2, input);
        // Without an added tail the render ends with the input, at the same number of frames the
        // probe is asked for.
        args.insert(args.end(), {"--tail", "0"});
    } else {
        args.insert(args.end(), {"--seconds", "0.75", "--rate", "44100"});
    }
    const RunResult zqhost = RunZqhost(args);
    ASSERT_EQ(zqhost.exit_code, 0) << zqhost.err;
    const RunResult lilv = RunProbe("apply " + c.uri + " " + zq::host::lv2::PresetUri(c.uri, c.preset) + " " +
                                    Quote(input) + " " + Quote(dir / "lilv.wav") + " " + std::to_string(frames));
    ASSERT_EQ(lilv.exit_code, 0) << lilv.err;
    ExpectSameAudio(dir / "lilv.wav", dir / "zqhost.wav");
}

INSTANTIATE_TEST_SUITE_P(Presets, Presets, ::testing::ValuesIn(EveryPreset()),
                         [](const ::testing::TestParamInfo<PresetCase>& info) { return info.param.what; });

}  // namespace
}  // namespace zqtest
