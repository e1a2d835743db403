// The bundles in the LV2 world's own programs: lv2_validate checks their
// Turtle, lv2ls and lv2info find them with the ports the modules describe,
// lv2apply plays a file through them bit for bit as zqhost render does (one
// frame per run: block size 1), lv2bench runs them all, and `cmake
// --install` puts them where a host finds them. The i386 build runs the
// i386 programs (unpacked by cmake/lv2-hosts-i386.sh into the build tree).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

#include "manifest.h"
#include "noise.h"
#include "zqhost_run.h"

namespace zqtest {
namespace {

using ::testing::HasSubstr;

// Each test builds a shell command, runs it and checks the exit code together with the text or the
// sound file it leaves. RunLv2 joins the search path, the program of the right word size and the
// arguments; lv2_validate is called directly. What lv2info prints is parsed into one record per
// port and held against a table written out by hand, so a change in a module's ports has to be
// made in that table too. The modules' names tie it together: they give the bundle folders, the
// plug-in URIs and the names of the tests.
const char* const kUriPrefix = "urn:zq:lv2:";

// The LV2 vocabulary's own bundles give the class names lv2info shows.
std::string Lv2Path(const std::string& bundles = ZQ_LV2_BUNDLES_DIR) { return bundles + ":/usr/lib/lv2"; }

// A command line running one of the LV2 programs of this build's word size.
std::string Program(const std::string& name) {
    // With no root given, the shell finds the program on its own path. Otherwise both the program
    // and its libraries come from the unpacked tree.
    const std::string root = ZQ_LV2_HOSTS_ROOT;
    if (root.empty()) {
        return name;
    }
    // The library path is set as a prefix of the command, so it holds for this one program and not
    // for the test process.
    return "LD_LIBRARY_PATH=" + Quote(root + "/usr/lib/i386-linux-gnu") + " " + Quote(root + "/usr/bin/" + name);
}

// The result reads LV2_PATH=... program args </dev/null, and with an unpacked tree a second
// assignment stands before the program. The arguments go in as they are, so callers quote file
// names themselves. Input from /dev/null means no program can wait for the terminal.
RunResult RunLv2(const std::string& program, const std::string& args, const std::string& bundles = ZQ_LV2_BUNDLES_DIR) {
    return RunShell("LV2_PATH=" + Quote(Lv2Path(bundles)) + " " + Program(program) + " " + args + " </dev/null");
}

std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

// Blank lines are kept, but the newline at the end of the text adds no empty line after it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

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

// Contains compares whole lines, so a longer URI that merely starts with the expected one does not
// count.
TEST(Lv2ls, finds_every_plug_in) {
    const RunResult run = RunLv2("lv2ls", "");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const BuiltModule& module : Deliverables()) {
        EXPECT_THAT(Lines(run.out), ::testing::Contains(kUriPrefix + module.name));
    }
}

// What lv2info says of one port.
struct PortFacts {
    // All text as lv2info prints it; a field it does not print for a port stays empty. The type
    // can hold several class URIs, joined by spaces.
    std::string type, symbol, name, minimum, maximum, fallback, properties;
    std::map<std::string, std::string> scale_points;  // label -> value
};

// The ports of lv2info's report, in index order.
std::vector<PortFacts> ParseLv2info(const std::string& report, std::string* name, std::string* kind) {
    std::vector<PortFacts> ports;
    // Which list the parser is inside. Entries of a list carry no key of their own, so a line is
    // understood only from the heading that came before it.
    bool in_scale = false, in_type = false, in_properties = false;
    for (const std::string& raw : Lines(report)) {
        // Strips the indentation. A line of nothing but blanks becomes empty, as substr from the
        // full size gives an empty string.
        const std::string line = raw.substr(raw.find_first_not_of(" \t") == std::string::npos ? raw.size()
                                                                                              : raw.find_first_not_of(" \t"));
        // The text after the key and its padding: "Minimum:     0.000000" gives "0.000000".
        auto value = [&](const char* key) -> std::string {
            const size_t length = std::strlen(key);
            return line.compare(0, length, key) == 0 ? line.substr(line.find_first_not_of(' ', length)) : "";
        };
        // "Name:" occurs both for the plug-in and for each port. Before the first port it is the
        // plug-in's, afterwards the branch further down takes it.
        if (line.rfind("Name:", 0) == 0 && ports.empty()) {
            *name = value("Name:");
        } else if (line.rfind("Class:", 0) == 0) {
            *kind = value("Class:");
        } else if (line.rfind("Port ", 0) == 0) {
            // A new port ends every list of the one before it. From here on, keys are stored in
            // the last element.
            ports.emplace_back();
            in_scale = in_type = in_properties = false;
        } else if (ports.empty()) {
            // The rest of the plug-in's heading is passed over, since there is no port yet to
            // store it in.
            continue;
        } else if (line.rfind("Type:", 0) == 0) {
            ports.back().type = value("Type:");
            // Lines without a key that follow are appended to the type, until a scale point list,
            // the symbol or the next port ends it.
            in_type = true;
        } else if (line.rfind("Scale Points:", 0) == 0) {
            in_scale = true;
            in_type = false;
        } else if (line.rfind("Symbol:", 0) == 0) {
            ports.back().symbol = value("Symbol:");
            in_scale = in_type = false;
        } else if (line.rfind("Name:", 0) == 0) {
            ports.back().name = value("Name:");
        } else if (line.rfind("Minimum:", 0) == 0) {
            ports.back().minimum = value("Minimum:");
        } else if (line.rfind("Maximum:", 0) == 0) {
            ports.back().maximum = value("Maximum:");
        } else if (line.rfind("Default:", 0) == 0) {
            ports.back().fallback = value("Default:");
        } else if (line.rfind("Properties:", 0) == 0) {
            ports.back().properties = value("Properties:");
            // Stays set until the next port, so later properties on lines of their own are
            // appended. Lines with a known key are still caught by the branches above.
            in_properties = true;
        } else if (in_scale && line.find(" = \"") != std::string::npos) {
            const size_t equals = line.find(" = \"");
            ports.back().scale_points[line.substr(equals + 4, line.size() - equals - 5)] = line.substr(0, equals);
        } else if ((in_type || in_properties) && !line.empty()) {
            (in_type ? ports.back().type : ports.back().properties) += " " + line;
        }
    }
    return ports;
}

// The start of the class and property URIs in the report; the checks add the last part, such as
// AudioPort.
const std::string kLv2 = "http://lv2plug.in/ns/lv2core#";

// Numbers are kept as text and compared as text, so "0.5" would not match the "0.500000" that
// lv2info prints. Audio ports have no default or range, hence the empty strings.
struct ExpectedPort {
    const char* kind;  // "audio in", "audio out", "control", "enum"
    const char* symbol;
    const char* name;
    const char* fallback;
    const char* minimum;
    const char* maximum;
    std::map<std::string, std::string> scale_points;
};

struct ExpectedPlugin {
    const char* module;
    const char* name;
    const char* kind;
    std::vector<ExpectedPort> ports;
};

// Failure messages then show the module's name instead of a dump of the whole struct.
void PrintTo(const ExpectedPlugin& plugin, std::ostream* os) { *os << plugin.module; }

// Ports stand in index order, inputs, outputs and controls mixed as the module has them, because
// the test compares them position by position. Scale point values are printed without decimals,
// unlike the limits: "225" beside "225.000000".
const ExpectedPlugin kPlugins[] = {
    {"reverb",
     "KX-Reverb",
     "Reverb Plugin",
     {{"audio in", "l_in_mono", "L In (mono)", "", "", "", {}},
      {"audio in", "r_in", "R In", "", "", "", {}},
      {"audio out", "l_out", "L Out", "", "", "", {}},
      {"audio out", "r_out", "R Out", "", "", "", {}},
      {"control", "gate", "Gate", "0.000000", "0.000000", "1.000000", {}},
      {"control", "size", "Size", "0.500000", "0.000000", "1.000000", {}},
      {"control", "width", "Width", "0.500000", "0.000000", "1.000000", {}},
      {"control", "damp", "Damp", "0.500000", "0.000000", "1.000000", {}},
      {"control", "mix", "Mix", "0.000000", "-0.500000", "0.500000", {}},
      {"enum", "mode", "Mode", "0.000000", "0.000000", "2.000000", {{"Normal", "0"}, {"Freeze", "1"}, {"Gated", "2"}}},
      {"enum", "use_sleep_mode", "Use Sleep Mode?", "1.000000", "0.000000", "1.000000", {{"No", "0"}, {"Yes", "1"}}}}},
    {"pitchshifter",
     "Tarvo PitchShifter",
     "Pitch Shifter Plugin",
     {{"audio in", "input", "Input", "", "", "", {}},
      {"control", "pitch", "Pitch", "0.500000", "0.000000", "1.000000", {}},
      {"enum", "bufer_size", "Bufer Size", "900.000000", "225.000000", "3600.000000",
       {{"Small", "225"}, {"Medium", "450"}, {"Average", "900"}, {"Large", "1800"}, {"Extra Large", "3600"}}},
      {"audio out", "output", "Output", "", "", "", {}}}},
    {"softdist",
     "Soft Dist",
     "Distortion Plugin",
     {{"audio in", "signal_in", "Signal In", "", "", "", {}},
      {"control", "shape", "Shape", "0.500000", "0.000000", "1.000000", {}},
      {"control", "limit", "Limit", "0.500000", "0.000000", "1.000000", {}},
      {"audio out", "signal_out", "Signal Out", "", "", "", {}}}},
    {"lfo",
     "Tarvo LFO",
     "Oscillator Plugin",
     {{"control", "speed", "Speed", "0.000000", "0.000000", "1.000000", {}},
      {"enum", "wave", "Wave", "1.000000", "0.000000", "7.000000",
       {{"Sine", "0"},
        {"Saw", "1"},
        {"Ramp", "2"},
        {"100% Pulse", "3"},
        {"50% Pulse", "4"},
        {"25% Pulse", "5"},
        {"Fast Rand", "6"},
        {"Slow Rand", "7"}}},
      {"audio out", "output", "Output", "", "", "", {}}}},
};

// One test per entry of kPlugins.
class Lv2info : public ::testing::TestWithParam<ExpectedPlugin> {};

TEST_P(Lv2info, shows_the_ports_defaults_ranges_and_scale_points) {
    const ExpectedPlugin& expected = GetParam();
    const RunResult run = RunLv2("lv2info", kUriPrefix + std::string(expected.module));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string name, kind;
    const std::vector<PortFacts> ports = ParseLv2info(run.out, &name, &kind);
    EXPECT_EQ(name, expected.name);
    EXPECT_EQ(kind, expected.kind);
    // Stops here on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(ports.size(), expected.ports.size()) << run.out;
    for (size_t i = 0; i < ports.size(); ++i) {
        const ExpectedPort& want = expected.ports[i];
        const PortFacts& got = ports[i];
        SCOPED_TRACE(want.symbol);
        const std::string kind_of = want.kind;
        // The two "audio" kinds begin with that word; "control" and "enum" are both control ports.
        // A substring is enough, as the type lists more than one class.
        EXPECT_THAT(got.type, HasSubstr(kLv2 + (kind_of.rfind("audio", 0) == 0 ? "AudioPort" : "ControlPort")));
        // Only "audio out" is an output; the other three kinds are inputs.
        EXPECT_THAT(got.type, HasSubstr(kLv2 + (kind_of == "audio out" ? "OutputPort" : "InputPort")));
        EXPECT_EQ(got.symbol, want.symbol);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.fallback, want.fallback);
        EXPECT_EQ(got.minimum, want.minimum);
        EXPECT_EQ(got.maximum, want.maximum);
        EXPECT_EQ(got.scale_points, want.scale_points);
        // An enum is a control port whose values are whole numbers chosen from its scale points,
        // so both properties must be present.
        if (kind_of == "enum") {
            EXPECT_THAT(got.properties, HasSubstr(kLv2 + "integer"));
            EXPECT_THAT(got.properties, HasSubstr(kLv2 + "enumeration"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Lv2info, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<ExpectedPlugin>& info) {
                             // The module's name serves as the test's name, so a module can stand
                             // in the table only once.
                             return std::string(info.param.module);
                         });

// ---------------------------------------------------------------------------
// lv2apply against zqhost render --block 1. lv2apply maps the file's
// channels onto the audio inputs one to one, so it cannot play the LFO,
// which has none ("Unable to map 1 inputs to 0 ports"): lv2_bridge_test
// plays it one frame a run, as lv2apply would.

struct ApplyCase {
    // The number of channels must equal the module's count of audio inputs, since lv2apply maps
    // them one to one.
    const char* what;
    const char* module;
    int channels;
    // symbol, pin name, value: lv2apply -c and zqhost --set
    std::vector<std::tuple<const char*, const char*, const char*>> controls;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.what; }

// Both programs get their values from the same text, so neither can differ by how a number was
// printed. The reverb's entries name all seven of its controls, even where the value is the
// default, so neither player's own idea of a default can enter the result.
const ApplyCase kApplyCases[] = {
    {"reverb_gated",
     "reverb",
     2,
     {{"size", "Size", "0.75"},
      {"width", "Width", "0.25"},
      {"damp", "Damp", "0.5"},
      {"mix", "Mix", "0.25"},
      {"gate", "Gate", "0"},
      {"mode", "Mode", "2"},
      {"use_sleep_mode", "Use Sleep Mode?", "1"}}},
    {"reverb_at_its_defaults",
     "reverb",
     2,
     {{"size", "Size", "0.5"},
      {"width", "Width", "0.5"},
      {"damp", "Damp", "0.5"},
      {"mix", "Mix", "0"},
      {"gate", "Gate", "0"},
      {"mode", "Mode", "0"},
      {"use_sleep_mode", "Use Sleep Mode?", "1"}}},
    {"pitchshifter_up_with_a_small_buffer", "pitchshifter", 1, {{"pitch", "Pitch", "0.625"}, {"bufer_size", "Bufer Size", "450"}}},
    {"softdist_driven", "softdist", 1, {{"shape", "Shape", "0.875"}, {"limit", "Limit", "0.375"}}},
};

class Lv2apply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(Lv2apply, plays_a_file_as_zqhost_render_does_at_block_1) {
    const ApplyCase& c = GetParam();
    TempDir dir;
    // Noise, then silence long enough for a sleep, then noise again.
    Audio input;
    input.rate = 44100;
    input.channels = c.channels;
    Noise noise(21);
    for (int frame = 0; frame < 44100; ++frame) {
        // One second in all: noise for 0.2 s (8820 frames), silence for 0.6 s up to frame 35280,
        // then noise for the last 0.2 s, so that waking up is covered as well as falling asleep.
        const bool quiet = frame >= 8820 && frame < 35280;
        for (int ch = 0; ch < c.channels; ++ch) {
            // Samples are interleaved. No noise is drawn during the silence, so the second stretch
            // carries on where the first stopped.
            input.samples.push_back(quiet ? 0.0f : noise.Next(0.5f));
        }
    }
    WriteWav(dir / "in.wav", input);
    std::string controls;
    std::vector<std::string> args = {"render", ModulePath(c.module), dir / "in.wav", "-o", dir / "zqhost.wav",
                                     "--tail", "0", "--block", "1"};
    // The same control under two names: lv2apply takes the symbol, as in "-c size 0.75", and
    // zqhost the pin's name, as in "--set Size=0.75". Symbols and values hold no blanks, so they
    // need no quotes in the shell line.
    for (const auto& control : c.controls) {
        controls += std::string(" -c ") + std::get<0>(control) + " " + std::get<2>(control);
        args.push_back("--set");
        args.push_back(std::string(std::get<1>(control)) + "=" + std::get<2>(control));
    }
    const RunResult apply = RunLv2("lv2apply", "-i " + Quote(dir / "in.wav") + " -o " + Quote(dir / "lv2apply.wav") +
                                                   controls + " " + kUriPrefix + c.module);
    ASSERT_EQ(apply.exit_code, 0) << apply.err;
    const RunResult zqhost = RunZqhost(args);
    ASSERT_EQ(zqhost.exit_code, 0) << zqhost.err;
    const Audio a = ReadAudio(dir / "lv2apply.wav");
    const Audio z = ReadAudio(dir / "zqhost.wav");
    EXPECT_EQ(a.channels, z.channels);
    // Has to hold before memcmp, which reads as many bytes from the second buffer as the first one
    // has.
    ASSERT_EQ(a.samples.size(), z.samples.size());
    // Compares the bits, so even a zero of the other sign counts as a difference.
    EXPECT_EQ(std::memcmp(a.samples.data(), z.samples.data(), a.samples.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2apply, ::testing::ValuesIn(kApplyCases),
                         [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.what); });

// The benchmark's figures are not judged, as they depend on the machine; a line with a time for
// each plug-in is what counts.
TEST(Lv2bench, runs_every_plug_in) {
    const RunResult run = RunLv2("lv2bench", "-b 256 -n 44100");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const BuiltModule& module : Deliverables()) {
        bool timed = false;
        for (const std::string& line : Lines(run.out)) {
            double seconds = -1.0;
            char uri[256];
            // A result line starts with a number followed by the URI; lines of another form fail
            // to give two fields and are passed over. The width of 255 leaves room for the final
            // zero in the buffer of 256.
            if (std::sscanf(line.c_str(), "%lf %255s", &seconds, uri) == 2 && kUriPrefix + module.name == uri) {
                timed = seconds >= 0.0;
            }
        }
        EXPECT_TRUE(timed) << module.name << " missing in:\n" << run.out << run.err;
    }
}

// The installed bundles stand alone: a host finds and plays them from the
// prefix's lib/lv2.
TEST(Install, puts_every_bundle_under_lib_lv2) {
    // The prefix is a temporary folder, so the installation does not touch the system's own
    // directories.
    TempDir prefix;
    const RunResult install = RunShell(Quote(ZQ_CMAKE_COMMAND) + " --install " + Quote(ZQ_BUILD_DIR) + " --prefix " +
                                       Quote(prefix.path()));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const std::string installed = prefix / "lib/lv2";
    // The installed folder takes the place of the build tree's in the search path, so a bundle
    // missing from the installation cannot be made up for by the built one.
    const RunResult list = RunLv2("lv2ls", "", installed);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    for (const BuiltModule& module : Deliverables()) {
        EXPECT_THAT(Lines(list.out), ::testing::Contains(kUriPrefix + module.name));
        // Being listed proves the URI is known; this checks that the bundle also has the expected
        // folder name and its manifest.
        EXPECT_TRUE(Exists(installed + "/" + module.name + ".lv2/manifest.ttl"));
    }
    // Ten blocks of 64 frames are enough here, as the point is that the installed binaries load
    // and run, not how fast they are.
    const RunResult bench = RunLv2("lv2bench", "-b 64 -n 640", installed);
    EXPECT_EQ(bench.exit_code, 0) << bench.err;
    // The exit code alone does not settle it: the error stream must not mention an error either.
    EXPECT_THAT(bench.err, ::testing::Not(HasSubstr("error")));
}

}  // namespace
}  // namespace zqtest
