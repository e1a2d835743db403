// The bundles in the LV2 world's own programs: lv2_validate checks their
// Turtle, lv2ls and lv2info find them with the ports the modules describe,
// lv2apply plays a file through them bit for bit as zqhost render does (one
// frame per run: block size 1), lv2bench runs them all, and `cmake
// --install` puts them where a host finds them. The i386 build runs the
// i386 programs (unpacked by cmake/lv2-hosts-i386.sh into the build tree).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "bundle_info.h"
#include "bundle_ports.h"
#include "lv2_ports.h"
#include "manifest.h"
#include "module_data.h"
#include "noise.h"
#include "pin_declarations.h"
#include "zq_host.h"
#include "lv2_programs.h"
#include "zqhost_run.h"

namespace zqtest {
namespace {

using ::testing::HasSubstr;

class EveryBundle : public ::testing::TestWithParam<BuiltModule> {};

TEST_P(EveryBundle, passes_lv2_validate_without_an_error_or_a_warning) {
    const std::string bundle = Bundle(GetParam().name);
    // The wildcard stands outside the quotes so that the shell expands it, while the folder's name
    // stays protected.
    const RunResult run = RunShell("lv2_validate " + Quote(bundle) + "/*.ttl");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr("Found 0 errors"));
    // Whatever else it prints counts as a failure, which is how a warning is caught when the exit
    // code and the error count are both zero.
    for (const std::string& line : Lines(run.out + run.err)) {
        // The one note it makes is about Debian's own vocabulary files.
        if (line.rfind("Found 0 errors", 0) != 0 && line.rfind("Skipping file /usr/lib/lv2/", 0) != 0) {
            // Records the line and goes on, so one run shows all the complaints.
            ADD_FAILURE() << "lv2_validate says: " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, EveryBundle, ::testing::ValuesIn(Deliverables()), ModuleName());

TEST(Lv2ls, finds_every_plug_in_and_each_variant) {
    const RunResult run = RunLv2("lv2ls", "");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const BuiltModule& module : Deliverables()) {
        EXPECT_THAT(Lines(run.out), ::testing::Contains(kUriPrefix + module.name));
    }
    for (const PluginCase& plugin : EveryPlugin()) {
        EXPECT_THAT(Lines(run.out), ::testing::Contains(plugin.uri));
    }
    EXPECT_THAT(Lines(run.out), ::testing::Contains(std::string(kUriPrefix) + "reverb:mono"));
    EXPECT_THAT(Lines(run.out), ::testing::Contains(std::string(kUriPrefix) + "lfo:cv"));
}

// What lv2info says of one port.
struct PortFacts {
    std::string type, symbol, name, minimum, maximum, fallback, properties, group, designation;
    std::map<std::string, std::string> scale_points;  // label -> value
};

// What lv2info says of a plug-in.
struct PluginFacts {
    std::string name, kind;
    std::set<std::string> presets;
    std::vector<PortFacts> ports;  // in index order
};

// One line of a port's report into `port`; false when it is none of them.
bool ReadPortLine(const std::string& line, bool* in_scale, bool* in_type, bool* in_properties, PortFacts* port) {
    auto value = [&](const char* key) -> std::string {
        const size_t length = std::strlen(key);
        return line.compare(0, length, key) == 0 ? line.substr(line.find_first_not_of(' ', length)) : "";
    };
    const struct {
        const char* key;
        std::string* field;
    } fields[] = {{"Symbol:", &port->symbol},   {"Name:", &port->name},          {"Minimum:", &port->minimum},
                  {"Maximum:", &port->maximum}, {"Default:", &port->fallback},   {"Group:", &port->group},
                  {"Designation:", &port->designation}};
    for (const auto& field : fields) {
        if (line.rfind(field.key, 0) == 0) {
            *field.field = value(field.key);
            *in_scale = *in_type = *in_properties = false;
            return true;
        }
    }
    if (line.rfind("Type:", 0) == 0) {
        port->type = value("Type:");
        *in_type = true;
    } else if (line.rfind("Scale Points:", 0) == 0) {
        *in_scale = true;
        *in_type = false;
    } else if (line.rfind("Properties:", 0) == 0) {
        port->properties = value("Properties:");
        *in_properties = true;
    } else if (*in_scale && line.find(" = \"") != std::string::npos) {
        const size_t equals = line.find(" = \"");
        port->scale_points[line.substr(equals + 4, line.size() - equals - 5)] = line.substr(0, equals);
    } else if ((*in_type || *in_properties) && !line.empty()) {
        (*in_type ? port->type : port->properties) += " " + line;
    } else {
        return false;
    }
    return true;
}

PluginFacts ParseLv2info(const std::string& report) {
    PluginFacts plugin;
    bool in_scale = false, in_type = false, in_properties = false, in_presets = false;
    for (const std::string& raw : Lines(report)) {
        const size_t start = raw.find_first_not_of(" \t");
        const std::string line = raw.substr(start == std::string::npos ? raw.size() : start);
        if (line.rfind("Port ", 0) == 0) {
            plugin.ports.emplace_back();
            in_scale = in_type = in_properties = in_presets = false;
        } else if (!plugin.ports.empty()) {
            ReadPortLine(line, &in_scale, &in_type, &in_properties, &plugin.ports.back());
        } else if (line.rfind("Name:", 0) == 0) {
            plugin.name = line.substr(line.find_first_not_of(' ', 5));
        } else if (line.rfind("Class:", 0) == 0) {
            plugin.kind = line.substr(line.find_first_not_of(' ', 6));
        } else if (line.rfind("Presets:", 0) == 0) {
            in_presets = true;
        } else if (in_presets && !line.empty()) {
            plugin.presets.insert(line);
        }
    }
    return plugin;
}

const std::string kLv2 = "http://lv2plug.in/ns/lv2core#";
const std::string kGroups = "http://lv2plug.in/ns/ext/port-groups#";

// The label the LV2 vocabulary gives the class that the module's data file
// names ("lv2:ReverbPlugin" -> "Reverb Plugin"); "Plugin" without one.
std::string ClassLabel(const BuiltModule& module) {
    nlohmann::json data;
    std::string error;
    EXPECT_TRUE(zq::host::LoadModuleData(module.path, &data, &error)) << error;
    const nlohmann::json kind = data.value("lv2", nlohmann::json::object()).value("class", nlohmann::json());
    const std::string name = kind.is_array() ? kind.at(0).get<std::string>() : kind.is_string() ? kind.get<std::string>() : "";
    if (name.empty()) {
        return "Plugin";
    }
    const std::vector<std::string> lines = Lines(ReadText("/usr/lib/lv2/core.lv2/lv2core.ttl"));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != name) {
            continue;
        }
        for (size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
            const size_t label = lines[j].find("rdfs:label \"");
            if (label != std::string::npos) {
                const size_t from = label + 12;
                return lines[j].substr(from, lines[j].find('"', from) - from);
            }
        }
    }
    ADD_FAILURE() << name << " is no class of the LV2 core vocabulary";
    return "";
}

std::string Printed(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

const char* PortType(const zq::host::lv2::Port& port) {
    switch (port.kind) {
    case zq::host::lv2::Port::kAudioIn:
    case zq::host::lv2::Port::kAudioOut:
        return "AudioPort";
    case zq::host::lv2::Port::kCvOut:
        return "CVPort";
    default:
        return "ControlPort";
    }
}

// One port of lv2info's report against the port rule's.
void ExpectPort(const std::string& uri, const zq::host::lv2::Port& want, const PortFacts& got) {
    SCOPED_TRACE(want.symbol);
    const bool output = want.kind == zq::host::lv2::Port::kAudioOut || want.kind == zq::host::lv2::Port::kCvOut;
    const bool control = std::string(PortType(want)) == "ControlPort";
    EXPECT_THAT(got.type, HasSubstr(kLv2 + PortType(want)));
    EXPECT_THAT(got.type, HasSubstr(kLv2 + (output ? "OutputPort" : "InputPort")));
    EXPECT_EQ(got.symbol, want.symbol);
    EXPECT_EQ(got.name, want.label);
    EXPECT_EQ(got.fallback, control ? Printed(want.default_value) : "");
    EXPECT_EQ(got.minimum, control ? Printed(want.minimum) : "");
    EXPECT_EQ(got.maximum, control ? Printed(want.maximum) : "");
    std::map<std::string, std::string> scale_points;
    for (const zq::host::EnumChoice& choice : want.choices) {
        scale_points[choice.label] = std::to_string(choice.value);
    }
    EXPECT_EQ(got.scale_points, scale_points);
    if (want.kind == zq::host::lv2::Port::kEnum) {
        EXPECT_THAT(got.properties, HasSubstr(kLv2 + "integer"));
        EXPECT_THAT(got.properties, HasSubstr(kLv2 + "enumeration"));
    }
    EXPECT_EQ(got.properties.find(kLv2 + "toggled") != std::string::npos, want.toggled);
    if (want.kind == zq::host::lv2::Port::kEnabled) {
        EXPECT_EQ(got.designation, kLv2 + "enabled");
    } else if (!want.group.empty()) {
        EXPECT_EQ(got.group, uri + "#" + want.group);
        EXPECT_EQ(got.designation, kGroups + want.channel);
    } else {
        EXPECT_EQ(got.designation, "");
    }
}

class Lv2info : public ::testing::TestWithParam<PluginCase> {};

// lv2info's report against the module's own pin table and its declarations:
// the ports in their units' ranges, toggles, the groups, the bypass, the
// presets, and nothing of a hidden setting.
TEST_P(Lv2info, shows_the_ports_ranges_toggles_groups_the_bypass_and_the_presets) {
    const PluginCase& c = GetParam();
    const BuiltModule module = {c.module, 0, 0, ModulePath(c.module), false};
    std::string module_name;
    const std::vector<zq::host::lv2::Port> expected = PortsOfBundle(c.module, &module_name, c.uri);
    ASSERT_FALSE(expected.empty());
    const RunResult run = RunLv2("lv2info", c.uri);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const PluginFacts plugin = ParseLv2info(run.out);
    if (c.uri == kUriPrefix + c.module) {
        EXPECT_EQ(plugin.name, module_name);
    }
    EXPECT_EQ(plugin.kind, ClassLabel(module));
    ASSERT_EQ(plugin.ports.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); ++i) {
        ExpectPort(c.uri, expected[i], plugin.ports[i]);
        EXPECT_NE(plugin.ports[i].symbol, "use_sleep_mode") << "a setting only the host application needs";
    }
    EXPECT_EQ(plugin.ports.back().symbol, "enabled");
    std::set<std::string> presets;
    for (const zq::host::Preset& preset : zq::host::LoadDeclarations(module.path).presets) {
        presets.insert(preset.name);
    }
    EXPECT_EQ(plugin.presets, presets);
}

// What a musician reads in lv2info, as facts of the data files: one row per
// control (the port rule's own output is checked above).
struct ShownControl {
    const char* uri;
    const char* symbol;
    const char* name;
    const char* minimum;
    const char* maximum;
    const char* fallback;
};

TEST(Lv2info, shows_each_control_in_a_musicians_unit_with_its_range) {
    const ShownControl rows[] = {
        {"urn:zq:lv2:reverb", "mix", "Mix (%)", "0.000000", "100.000000", "50.000000"},
        {"urn:zq:lv2:reverb:mono", "width", "Width (%)", "0.000000", "100.000000", "50.000000"},
        {"urn:zq:lv2:reverb", "gate", "Gate", "0.000000", "1.000000", "0.000000"},
        {"urn:zq:lv2:pitchshifter", "pitch", "Pitch (st)", "-60.000000", "60.000000", "0.000000"},
        {"urn:zq:lv2:softdist", "shape", "Shape (dB)", "-20.000000", "20.000000", "13.979400"},
        {"urn:zq:lv2:softdist", "limit", "Limit (dB)", "-40.000000", "0.000000", "-6.020600"},
        {"urn:zq:lv2:lfo:cv", "speed", "Speed (Hz)", "0.000000", "10.000000", "0.000000"},
    };
    for (const ShownControl& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " " + row.symbol);
        const RunResult run = RunLv2("lv2info", row.uri);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        bool found = false;
        for (const PortFacts& port : ParseLv2info(run.out).ports) {
            if (port.symbol == row.symbol) {
                found = true;
                EXPECT_EQ(port.name, row.name);
                EXPECT_EQ(port.minimum, row.minimum);
                EXPECT_EQ(port.maximum, row.maximum);
                EXPECT_EQ(port.fallback, row.fallback);
            }
        }
        EXPECT_TRUE(found);
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Lv2info, ::testing::ValuesIn(EveryPlugin()),
                         [](const ::testing::TestParamInfo<PluginCase>& info) { return TestNameOf(info.param.uri); });

// ---------------------------------------------------------------------------
// lv2apply against zqhost render --block 1. lv2apply maps the file's
// channels onto the audio inputs one to one, so it cannot play a module
// without audio inputs (the LFO: "Unable to map 1 inputs to 0 ports"):
// lv2_bridge_test plays those one frame a run, as lv2apply would.

struct ApplyCase {
    std::string what;
    std::string module;
    std::string uri;
    int channels = 0;
    // symbol, pin name, value: lv2apply -c VALUE and zqhost --set PIN=TEXT,
    // the same number in the same unit
    struct Control {
        std::string symbol, pin, value, text;
    };
    std::vector<Control> controls;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.what; }

// A port's value as lv2apply takes it, and as zqhost --set takes the same:
// in the port's unit ("75%"), a toggle as on or off.
ApplyCase::Control ControlAt(const zq::host::lv2::Port& port, float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    const std::string set = port.toggled ? (value > 0.0f ? "on" : "off") : text + (port.in_unit ? port.unit.suffix : "");
    return {port.symbol, port.name, text, set};
}

// For every plug-in with an audio input (the reverb's mono one included):
// every control at its default, and every control moved (three quarters
// through its range, a toggle on, an Enum at its last choice).
std::vector<ApplyCase> ApplyCases() {
    std::vector<ApplyCase> cases;
    for (const PluginCase& plugin : EveryPlugin()) {
        std::string name;
        const std::vector<zq::host::lv2::Port> ports = PortsOfBundle(plugin.module, &name, plugin.uri);
        for (bool moved : {false, true}) {
            ApplyCase c;
            c.what = TestNameOf(plugin.uri) + (moved ? "_with_every_control_moved" : "_at_its_defaults");
            c.module = plugin.module;
            c.uri = plugin.uri;
            for (const zq::host::lv2::Port& port : ports) {
                if (port.kind == zq::host::lv2::Port::kAudioIn) {
                    ++c.channels;
                } else if (port.kind == zq::host::lv2::Port::kControl || port.kind == zq::host::lv2::Port::kEnum) {
                    float value = port.default_value;
                    if (moved) {
                        value = !port.choices.empty() ? static_cast<float>(port.choices.back().value)
                                : port.toggled        ? 1.0f
                                                      : port.minimum + 0.75f * (port.maximum - port.minimum);
                    }
                    c.controls.push_back(ControlAt(port, value));
                }
            }
            if (c.channels > 0) {
                cases.push_back(c);
            }
        }
    }
    return cases;
}

class Lv2apply : public ::testing::TestWithParam<ApplyCase> {};

// The mono reverb's one input is a mono file, which zqhost plays into L In
// alone, R In unconnected: the module's own mono mode in both.
TEST_P(Lv2apply, plays_a_file_as_zqhost_render_does_at_block_1_with_the_controls_in_their_units) {
    const ApplyCase& c = GetParam();
    TempDir dir;
    // Noise, then silence long enough for a sleep, then noise again.
    Audio input;
    input.rate = 44100;
    input.channels = c.channels;
    Noise noise(21);
    for (int frame = 0; frame < 44100; ++frame) {
        const bool quiet = frame >= 8820 && frame < 35280;
        for (int ch = 0; ch < c.channels; ++ch) {
            input.samples.push_back(quiet ? 0.0f : noise.Next(0.5f));
        }
    }
    WriteWav(dir / "in.wav", input);
    std::string controls;
    std::vector<std::string> args = {"render", ModulePath(c.module), dir / "in.wav", "-o", dir / "zqhost.wav",
                                     "--tail", "0", "--block", "1"};
    for (const ApplyCase::Control& control : c.controls) {
        controls += " -c " + control.symbol + " " + control.value;
        args.push_back("--set");
        args.push_back(control.pin + "=" + control.text);
    }
    const RunResult apply = RunLv2("lv2apply", "-i " + Quote(dir / "in.wav") + " -o " + Quote(dir / "lv2apply.wav") +
                                                   controls + " " + c.uri);
    ASSERT_EQ(apply.exit_code, 0) << apply.err;
    const RunResult zqhost = RunZqhost(args);
    ASSERT_EQ(zqhost.exit_code, 0) << zqhost.err;
    ExpectSameAudio(dir / "lv2apply.wav", dir / "zqhost.wav");
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2apply, ::testing::ValuesIn(ApplyCases()),
                         [](const ::testing::TestParamInfo<ApplyCase>& info) { return info.param.what; });

// lv2bench runs each of our plug-ins by its URI: whatever else is installed
// on the machine (other collections, the other architecture's builds) is
// neither run nor judged.
void ExpectBenched(const std::string& args, const std::string& bundles) {
    for (const PluginCase& plugin : EveryPlugin()) {
        const RunResult run = RunLv2("lv2bench", args + " " + plugin.uri, bundles);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        bool timed = false;
        for (const std::string& line : Lines(run.out)) {
            double seconds = -1.0;
            char uri[256];
            if (std::sscanf(line.c_str(), "%lf %255s", &seconds, uri) == 2 && plugin.uri == uri) {
                timed = seconds >= 0.0;
            }
        }
        EXPECT_TRUE(timed) << plugin.uri << " missing in:\n" << run.out << run.err;
        for (const std::string& line : Lines(run.err)) {
            if (line.find("error") != std::string::npos) {
                ADD_FAILURE() << plugin.uri << ": " << line;
            }
        }
    }
}

TEST(Lv2bench, runs_every_plug_in) { ExpectBenched("-b 256 -n 44100", ZQ_LV2_BUNDLES_DIR); }

std::string Install(const std::string& build, const std::string& prefix) {
    const RunResult install =
        RunShell(Quote(ZQ_CMAKE_COMMAND) + " --install " + Quote(build) + " --prefix " + Quote(prefix));
    EXPECT_EQ(install.exit_code, 0) << install.out << install.err;
    return install.out;
}

// The installed bundles stand alone: a host finds and plays them from the
// prefix's multiarch folder, which holds them and nothing else of ours.
TEST(Install, puts_every_bundle_under_the_multiarch_lv2_folder) {
    TempDir prefix;
    Install(ZQ_BUILD_DIR, prefix.path());
    const std::string installed = prefix / ZQ_LV2_INSTALL_DIR;
    const RunResult list = RunLv2("lv2ls", "", installed);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    for (const BuiltModule& module : Deliverables()) {
        EXPECT_THAT(Lines(list.out), ::testing::Contains(kUriPrefix + module.name));
        EXPECT_TRUE(Exists(installed + "/" + module.name + ".lv2/manifest.ttl"));
    }
    ExpectBenched("-b 64 -n 640", installed);
}

// The word size of an ELF file: 1 for 32-bit, 2 for 64-bit (EI_CLASS).
int ElfClass(const std::string& path) {
    const std::string bytes = ReadText(path);
    return bytes.size() > 4 && bytes.compare(0, 4, "\x7f" "ELF") == 0 ? bytes[4] : 0;
}

// Both architectures' builds in one prefix: neither overwrites the other,
// and the 64-bit and the 32-bit programs each play their own from their own
// folder. Run by the i386 build, with the native build beside it.
TEST(Install, puts_both_architectures_side_by_side) {
    const std::string other = ZQ_SIDE_BY_SIDE_BUILD_DIR;
    if (other.empty() || !Exists(other + "/lv2")) {
        GTEST_SKIP() << "needs the i386 build, and the native build's bundles beside it";
    }
    TempDir prefix;
    Install(other, prefix.path());
    Install(ZQ_BUILD_DIR, prefix.path());
    const std::string own = prefix / ZQ_LV2_INSTALL_DIR;
    const std::string native = prefix / "lib/x86_64-linux-gnu/lv2";
    ASSERT_NE(own, native);
    TempDir dir;
    Audio input;
    input.rate = 44100;
    input.channels = 1;
    Noise noise(2);
    input.samples = noise.Block(4410, 0.5f);
    WriteWav(dir / "in.wav", input);
    for (const BuiltModule& module : Deliverables()) {
        SCOPED_TRACE(module.name);
        EXPECT_EQ(ElfClass(own + "/" + module.name + ".lv2/" + ZQ_LV2_BRIDGE_NAME), 1);
        EXPECT_EQ(ElfClass(native + "/" + module.name + ".lv2/" + ZQ_LV2_BRIDGE_NAME), 2);
    }
    // The i386 programs in their folder, Debian's 64-bit ones in theirs.
    for (const std::string& folder : {own, native}) {
        const std::string program = folder == own ? Program("lv2bench") : "lv2bench";
        for (const BuiltModule& module : Deliverables()) {
            const RunResult run = RunShell("LV2_PATH=" + Quote(Lv2Path(folder)) + " " + program + " -b 64 -n 640 " +
                                           kUriPrefix + module.name + " </dev/null");
            EXPECT_EQ(run.exit_code, 0) << folder << ": " << run.err;
            EXPECT_THAT(run.out, HasSubstr(kUriPrefix + module.name)) << folder << ": " << run.err;
            EXPECT_THAT(run.err, ::testing::Not(HasSubstr("error"))) << folder;
        }
    }
}

}  // namespace
}  // namespace zqtest
