// zqhost explaining a module's controls, end to end: info's ranges and the
// meanings from each module's data file, info --json read back with the unit
// each control is shown in, toggles, hidden settings, groups and presets,
// --set values given in the units the data file names and refused outside
// their pin's range, and --preset.
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module_data.h"
#include "zqhost_run.h"

namespace {

using ::testing::HasSubstr;
using zqtest::Built;
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::TempDir;

// This module has no data file, so it serves for the cases without meanings, units or presets.
const char* const kSleeper = ZQ_MODULE_PATH_ZQHOST_SLEEPER;

// Parsing runs with exceptions turned off: text that is not JSON gives a discarded value, which is
// reported together with the output instead of throwing out of the test.
nlohmann::json InfoJson(const std::string& module) {
    const RunResult run = RunZqhost({"info", module, "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << run.out;
    return json;
}

// The pointer leads into the caller's JSON and is valid as long as that lives, so keep the result
// of InfoJson in a variable instead of passing it in directly. The first pin of that name wins;
// without one a failure is recorded and null comes back.
const nlohmann::json* PinNamed(const nlohmann::json& info, const std::string& name) {
    for (const nlohmann::json& pin : info["pins"]) {
        if (pin["name"] == name) {
            return &pin;
        }
    }
    ADD_FAILURE() << "no pin " << name;
    return nullptr;
}

// The numbers and from_text are compared for rows whose role is "control"; in the other rows they
// are fillers.
struct RangeCase {
    const char* module;
    const char* pin;
    const char* role;
    double low, high;  // for a control
    bool from_text;
};

TEST(ZqhostControls, info_json_reads_back_with_each_pin_its_role_range_default_meaning_and_choices) {
    const zqtest::KnownModules& built = Built();
    const std::vector<RangeCase> cases = {
        {built.reverb, "Mix", "control", -0.5, 0.5, true},
        {built.reverb, "Size", "control", 0.0, 1.0, false},
        {built.reverb, "L In (mono)", "signal", 0, 0, false},
        {built.reverb, "Mode", "choice", 0, 0, false},
        {built.reverb, "R Out", "output", 0, 0, false},
        {built.pitchshifter, "Pitch", "control", 0.0, 1.0, false},
        {built.lfo, "Speed", "control", 0.0, 1.0, false},
        {built.softdist, "Shape", "control", 0.0, 1.0, false},
    };
    for (const RangeCase& c : cases) {
        // A null path skips the row, so the modules that are there still get tested.
        if (c.module == nullptr) {
            continue;
        }
        const nlohmann::json info = InfoJson(c.module);
        const nlohmann::json* pin = PinNamed(info, c.pin);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ((*pin)["role"], c.role) << c.pin;
        // The role is wrapped in a std::string because comparing two C strings with == would
        // compare their addresses.
        if (std::string(c.role) == "control") {
            EXPECT_EQ((*pin)["range"]["low"].get<double>(), c.low) << c.pin;
            EXPECT_EQ((*pin)["range"]["high"].get<double>(), c.high) << c.pin;
            EXPECT_EQ((*pin)["range"]["from_text"].get<bool>(), c.from_text) << c.pin;
        } else {
            // Signals, choices and outputs still carry the "range" key, with null in it.
            EXPECT_TRUE((*pin)["range"].is_null()) << c.pin;
        }
    }
    if (built.reverb != nullptr) {
        const nlohmann::json info = InfoJson(built.reverb);
        EXPECT_EQ(info["name"], "KX-Reverb");
        EXPECT_EQ(info["interface"]["revision"], 2210);
        EXPECT_THAT(info["does"].get<std::string>(), HasSubstr("stereo reverb"));
        const nlohmann::json& size = *PinNamed(info, "Size");
        EXPECT_EQ(size["default"]["value"].get<double>(), 0.5);
        // The text shows ten times the sample value: 0.5 reads "5", just as the range text 5,-5 of
        // Mix stands for 0.5 and -0.5.
        EXPECT_EQ(size["default"]["text"], "5");
        const nlohmann::json& mode = *PinNamed(info, "Mode");
        EXPECT_EQ(mode["default"]["label"], "Normal");
        // The size is asserted first because reading past the end of a const JSON array is
        // undefined.
        ASSERT_EQ(mode["choices"].size(), 3u);
        EXPECT_EQ(mode["choices"][2]["label"], "Gated");
        EXPECT_EQ(mode["choices"][2]["value"], 2);
        EXPECT_THAT(mode["choices"][2]["meaning"].get<std::string>(), HasSubstr("wet signal only while Gate"));
    }
    if (built.pitchshifter != nullptr) {
        const nlohmann::json info = InfoJson(built.pitchshifter);
        const nlohmann::json& pitch = *PinNamed(info, "Pitch");
        ASSERT_EQ(pitch["units"].size(), 2u);
        EXPECT_EQ(pitch["units"][0]["unit"], "st");
        // By this formula 12 semitones give 0.5 + 12 * 0.1 / 12 = 0.6, the value the unit test
        // below expects for +12st.
        EXPECT_EQ(pitch["units"][0]["formula"], "0.5 + st * 0.1 / 12");
    }
    // A module without a data file: the pins, and nothing more.
    const nlohmann::json sleeper = InfoJson(kSleeper);
    EXPECT_TRUE(sleeper["does"].is_null());
    EXPECT_TRUE((*PinNamed(sleeper, "Side In"))["meaning"].is_null());
    EXPECT_EQ((*PinNamed(sleeper, "Side In"))["role"], "signal");
}

// The check runs both ways. First the pins and choices that info lists must have meanings; then
// the names and labels in the data file must exist in the module, which catches a misspelt or
// outdated entry.
TEST(ZqhostControls, every_pin_and_choice_of_each_deliverable_has_a_meaning_and_its_data_names_only_real_pins) {
    const zqtest::KnownModules& built = Built();
    for (const char* module : {built.softdist, built.pitchshifter, built.lfo, built.reverb}) {
        if (module == nullptr) {
            continue;
        }
        const nlohmann::json info = InfoJson(module);
        std::set<std::string> names;
        for (const nlohmann::json& pin : info["pins"]) {
            const std::string name = pin["name"];
            names.insert(name);
            EXPECT_TRUE(pin["meaning"].is_string()) << module << ": " << name;
            // Pins without choices fall back to an empty array here, so the loop below simply does
            // nothing for them.
            const nlohmann::json choices = pin.value("choices", nlohmann::json::array());
            for (const nlohmann::json& choice : choices) {
                EXPECT_TRUE(choice["meaning"].is_string()) << module << ": " << name << " " << choice["label"];
            }
        }
        EXPECT_TRUE(info["does"].is_string()) << module;
        nlohmann::json data;
        std::string error;
        // The data file is loaded directly because the second half checks the names written there
        // against those that info reported.
        ASSERT_TRUE(zq::host::LoadModuleData(module, &data, &error)) << error;
        for (const auto& [name, entry] : data["pins"].items()) {
            // This has to be fatal: PinNamed would return null for an unknown name, and the next
            // line dereferences its result.
            ASSERT_EQ(names.count(name), 1u) << module << ": the data names a pin the module lacks: " << name;
            const nlohmann::json& pin = *PinNamed(info, name);
            // The data file keys choices by label, while info lists them as an array of objects,
            // hence the search below. The copy needs a name of its own because items() refers to
            // its object, and a temporary would be gone before the loop body ran.
            const nlohmann::json choices = entry.value("choices", nlohmann::json::object());
            for (const auto& [label, meaning] : choices.items()) {
                bool found = false;
                const nlohmann::json listed = pin.value("choices", nlohmann::json::array());
                for (const nlohmann::json& choice : listed) {
                    found = found || choice["label"] == label;
                }
                EXPECT_TRUE(found) << module << ": " << name << " has no choice " << label;
            }
        }
    }
}

TEST(ZqhostControls, info_text_shows_ranges_and_meanings_and_a_broken_data_file_is_only_a_warning) {
    REQUIRE_MODULE(Built().reverb);
    const RunResult run = RunZqhost({"info", Built().reverb});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* line : {"Does       A stereo reverb", "Range", "0.5 (text \"5\")  0 to 1",
                             "-0.5 to 0.5 (range text \"5,-5,5,-5\")", "Room size: comb feedback from 0.7028",
                             "Freeze  While Gate is above 0"}) {
        EXPECT_THAT(run.out, HasSubstr(line));
    }
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("extra:")));

    // A broken file is judged by three things: a status of 0, a warning that names the file and
    // the trouble, and some text that must survive in the output.
    struct BrokenCase {
        const char* data;
        const char* warning;
        const char* kept;  // what of the file info still shows
    };
    // The first file is cut off, so nothing in it can be used and the pin name comes from the
    // module itself. The second is valid JSON with values of the wrong type; the warning gives the
    // path to the bad "scale", and the sound meaning of Size is still shown.
    const std::vector<BrokenCase> cases = {
        {"{\"pins\": {\"Mix\": {\"meaning\": \"cut off", ": not a JSON object", "Mix "},
        {"{\"about\": 5, \"pins\": {\"Mix\": {\"meaning\": [1], \"units\": [{\"unit\": \"dB\", "
         "\"scale\": \"x\"}]}, \"Size\": {\"meaning\": \"Kept.\"}}}",
         ": pins.Mix.units[0] \"scale\" is not a number", "Kept."},
    };
    for (const BrokenCase& c : cases) {
        TempDir dir;
        // The module is copied so that a broken reverb.json can lie beside it under the same base
        // name, with the real data file left as it is.
        std::filesystem::copy_file(Built().reverb, dir / "reverb.zqm");
        zqtest::WriteText(dir / "reverb.json", c.data);
        const RunResult broken = RunZqhost({"info", dir / "reverb.zqm"});
        EXPECT_EQ(broken.exit_code, 0) << broken.err;
        EXPECT_THAT(broken.err, HasSubstr("zqhost: warning: " + (dir / "reverb.json") + c.warning));
        EXPECT_THAT(broken.out, HasSubstr(c.kept));
        // Neither file yields a usable description, so the line for it is left out.
        EXPECT_THAT(broken.out, ::testing::Not(HasSubstr("Does")));
        // A render goes on too.
        const RunResult render = RunZqhost({"render", dir / "reverb.zqm", "-o", dir / "out.wav", "--seconds", "0.1"});
        EXPECT_EQ(render.exit_code, 0) << render.err;
    }
}

// Two sets of options that should give the same sound: one with units, one with the bare pin
// values they stand for.
struct UnitCase {
    const char* what;
    const char* module;
    std::vector<std::string> with_unit;
    std::vector<std::string> plain;
    std::string note;  // printed for the unit's value
};

// Conversions end at the pin's float value. -7 st is 0.5 - 7 * 0.1 / 12 = 0.4416667, 35% is 0.35 -
// 0.5 = -0.15, and -12 dB is 10^(-12/20) = 0.2511886. 0.37 Hz at 8000 Hz is 0.37 / 2 = 0.185,
// whose plain form is typed as 0.185000002 to reach the same float, while the note keeps the short
// numbers.
TEST(ZqhostControls, values_in_units_render_as_the_pin_values_they_name) {
    const zqtest::KnownModules& built = Built();
    REQUIRE_MODULE(built.pitchshifter);
    REQUIRE_MODULE(built.lfo);
    REQUIRE_MODULE(built.reverb);
    REQUIRE_MODULE(built.softdist);
    // Speed 1 is a 4000-sample cycle: 2 Hz at 8000 Hz, 12 Hz at 48000 Hz.
    const std::vector<UnitCase> cases = {
        {"semitones up", built.pitchshifter, {"--set", "Pitch=+12st"}, {"--set", "Pitch=0.6"},
         "--set Pitch=+12st: Pitch 0.6 (12 semitones from the input's pitch)"},
        {"semitones down, with a space", built.pitchshifter, {"--set", "Pitch=-7 st"},
         {"--set", "Pitch=0.4416666666666667"}, "Pitch 0.4416667 (-7 semitones"},
        {"octaves", built.pitchshifter, {"--set", "Pitch=-1oct"}, {"--set", "Pitch=0.4"}, "Pitch 0.4 (-1 octaves"},
        {"timed steps", built.pitchshifter, {"--set", "Pitch=0st@0,12st@0.2"}, {"--set", "Pitch=0.5@0,0.6@0.2"},
         "Pitch 0.5 at 0 s, 0.6 at 0.2 s"},
        {"Hz at 8000 Hz", built.lfo, {"--rate", "8000", "--set", "Speed=2Hz"}, {"--rate", "8000", "--set", "Speed=1"},
         "Speed 1 (2 cycles per second of the Saw at 8000 Hz)"},
        {"Hz at 48000 Hz, any case", built.lfo, {"--rate", "48000", "--set", "speed=12hz"},
         {"--rate", "48000", "--set", "Speed=1"}, "Speed 1 (12 cycles per second of the Saw at 48000 Hz)"},
        {"a number no float holds, shown as typed", built.lfo, {"--rate", "8000", "--set", "Speed=0.37Hz"},
         {"--rate", "8000", "--set", "Speed=0.185000002"}, "Speed 0.185 (0.37 cycles per second of the Saw at 8000 Hz)"},
        {"per cent wet", built.reverb, {"--set", "Mix=35%"}, {"--set", "Mix=-0.150000006"}, "Mix -0.15 (35 per cent wet)"},
        {"decibels", built.softdist, {"--set", "Limit=-12dB"}, {"--set", "Limit=0.251188636"},
         "Limit 0.2511886 (-12 decibels of full scale)"},
        {"a toggle", built.reverb, {"--set", "Gate=on", "--set", "Mode=Freeze"},
         {"--set", "Gate=1", "--set", "Mode=Freeze"}, ""},
    };
    TempDir dir;
    zqtest::WriteWav(dir / "in.wav", zqtest::Burst(8000, 1, 0.5));
    for (const UnitCase& c : cases) {
        auto render = [&](const std::vector<std::string>& options, const std::string& name) {
            // Fixed length and no tail make both renders equally long, whatever the module does
            // with its input.
            std::vector<std::string> args = {"render", c.module, "-o", dir / name, "--seconds", "0.5", "--tail", "0"};
            // The LFO runs without an input file. Comparing the pointers is enough, since the rows
            // hold the very pointers of Built().
            if (c.module != built.lfo) {
                args.push_back(dir / "in.wav");
            }
            args.insert(args.end(), options.begin(), options.end());
            const RunResult run = RunZqhost(args);
            EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
            return run;
        };
        const RunResult with_unit = render(c.with_unit, "unit.wav");
        render(c.plain, "plain.wav");
        // The note about the converted value goes to the error stream even though the render
        // succeeds.
        EXPECT_THAT(with_unit.err, HasSubstr(c.note)) << c.what;
        // Whole files are compared, so a conversion that came out at a slightly different float
        // could show up here.
        EXPECT_EQ(zqtest::ReadText(dir / "unit.wav"), zqtest::ReadText(dir / "plain.wav")) << c.what;
    }
    // A unit the pin does not take, and a pin that takes none.
    const RunResult kilohertz = RunZqhost({"render", built.lfo, "-o", dir / "x.wav", "--set", "Speed=2kHz"});
    EXPECT_EQ(kilohertz.exit_code, 1);
    EXPECT_THAT(kilohertz.err, HasSubstr("Speed: '2kHz' is not a number (it takes a sample value, e.g. 0.5, or a "
                                         "number in Hz (cycles per second of the Saw))"));
    const RunResult loud = RunZqhost({"render", built.reverb, "-o", dir / "x.wav", "--set", "Gate=loud"});
    EXPECT_EQ(loud.exit_code, 1);
    EXPECT_THAT(loud.err, HasSubstr("Gate: 'loud' is not a number (it takes on or off, or a sample value"));
    // With no data file there are no units to offer, so the message falls back to the general
    // advice for Audio pins.
    const RunResult no_units = RunZqhost({"render", kSleeper, "-o", dir / "x.wav", "--set", "Side In=3st"});
    EXPECT_EQ(no_units.exit_code, 1);
    EXPECT_THAT(no_units.err, HasSubstr("'3st' is not a number (Audio pins take sample values, e.g. 0.5)"));
}

// What a plug-in host is told of each control, as info --json tells it:
// facts of the data files, one row each.
struct DisplayCase {
    const char* module;
    const char* pin;
    const char* unit;  // null: shown in its own values
    double low, high, fallback;
};

// The limits can be worked back to sample values: Pitch at 60 st is 0.5 + 60 * 0.1 / 12 = 1, the
// top of its range, and at -60 st it is 0. The default of Limit, -6.0206 dB, is an amplitude of
// 0.5. Display limits need not match the full range, though: Speed stops at 10 Hz here, while the
// range test below reaches 11.025 Hz at 44100 Hz.
TEST(ZqhostControls, info_json_shows_each_control_in_its_unit_with_toggles_hidden_settings_groups_and_presets) {
    const zqtest::KnownModules& built = Built();
    const std::vector<DisplayCase> cases = {
        {built.reverb, "Mix", "%", 0, 100, 50},        {built.reverb, "Width", "%", 0, 100, 50},
        {built.reverb, "Size", nullptr, 0, 0, 0},      {built.pitchshifter, "Pitch", "st", -60, 60, 0},
        {built.softdist, "Shape", "dB", -20, 20, 13.9794}, {built.softdist, "Limit", "dB", -40, 0, -6.0206},
        {built.lfo, "Speed", "Hz", 0, 10, 0},
    };
    for (const DisplayCase& c : cases) {
        if (c.module == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.pin);
        const nlohmann::json info = InfoJson(c.module);
        const nlohmann::json& display = (*PinNamed(info, c.pin))["display"];
        if (c.unit == nullptr) {
            EXPECT_TRUE(display.is_null());
            continue;
        }
        EXPECT_EQ(display["unit"], c.unit);
        EXPECT_EQ(display["low"].get<double>(), c.low);
        EXPECT_EQ(display["high"].get<double>(), c.high);
        // The defaults in the table are rounded to four decimals, so they get a tolerance; the
        // limits are round numbers and are compared exactly.
        EXPECT_NEAR(display["default"].get<double>(), c.fallback, 1e-4);
    }
    // From here on the test needs the reverb. Asking for it after the loop lets the rows of the
    // other modules be checked first.
    REQUIRE_MODULE(built.reverb);
    const nlohmann::json reverb = InfoJson(built.reverb);
    EXPECT_TRUE((*PinNamed(reverb, "Gate"))["toggle"].get<bool>());
    EXPECT_FALSE((*PinNamed(reverb, "Size"))["toggle"].get<bool>());
    // A hidden setting carries the value that plug-in hosts get in its place; a pin that is shown
    // has null here.
    EXPECT_EQ((*PinNamed(reverb, "Use Sleep Mode?"))["hidden"]["value"], "Yes");
    EXPECT_TRUE((*PinNamed(reverb, "Mode"))["hidden"].is_null());
    EXPECT_EQ((*PinNamed(reverb, "R In"))["group"]["kind"], "stereo");
    EXPECT_EQ((*PinNamed(reverb, "R In"))["group"]["channel"], "right");
    EXPECT_EQ((*PinNamed(reverb, "L Out"))["group"]["symbol"], "out");
    // The count is asserted before the second preset is read by index.
    ASSERT_GE(reverb["presets"].size(), 3u);
    EXPECT_EQ(reverb["presets"][1]["name"], "Hall");
    // Preset values are strings in the form that --set takes, units included; the preset test
    // below passes them on unchanged.
    EXPECT_EQ(reverb["presets"][1]["set"]["Mix"], "55%");
    const RunResult text = RunZqhost({"info", built.reverb});
    // The preset line lists its pins in alphabetical order, which is how nlohmann's default object
    // type keeps its keys.
    for (const char* line : {"shown in % (per cent wet): 0 to 100, default 50", "toggle: off 0, on 1",
                             "hidden from plug-in hosts, which get it at Yes", "group: Input (stereo), left",
                             "Presets    3 (render --preset NAME)", "  Hall: Damp=0.3, Mix=55%, Size=0.85, Width=100%."}) {
        EXPECT_THAT(text.out, HasSubstr(line));
    }
}

// The set field is a complete PIN=VALUE argument, and the message is the part of the error line to
// look for.
struct RangeRefusal {
    const char* module;
    std::string set;
    std::string message;
};

// The check comes after the conversion from units: 120% is 1.2 - 0.5 = 0.7, above 0.5. At 44100
// Hz, Speed 1 is 44100 / 4000 = 11.025 Hz, so 200 Hz is 18.14059. In the timed row the first step
// is allowed and the second, 0.5 + 61 * 0.1 / 12 = 1.008333, is not, which shows that later steps
// are checked too.
TEST(ZqhostControls, a_value_outside_its_pins_range_is_refused_with_the_range_named_unless_let_through) {
    const zqtest::KnownModules& built = Built();
    REQUIRE_MODULE(built.reverb);
    REQUIRE_MODULE(built.lfo);
    REQUIRE_MODULE(built.pitchshifter);
    const std::vector<RangeRefusal> cases = {
        {built.reverb, "Size=2", "--set Size=2: Size 2 is outside its range, 0 to 1; --allow-out-of-range lets it through"},
        {built.reverb, "Mix=-0.6", "Mix -0.6 is outside its range, -0.5 to 0.5 (0 to 100 per cent wet)"},
        {built.reverb, "Mix=120%", "Mix 0.7 (120 per cent wet) is outside its range, -0.5 to 0.5"},
        {built.lfo, "Speed=200Hz", "Speed 18.14059 (200 cycles per second of the Saw at 44100 Hz) is outside its "
                                   "range, 0 to 1 (0 to 11.025 cycles per second of the Saw at 44100 Hz)"},
        {built.pitchshifter, "Pitch=0st@0,61st@0.1", "Pitch 1.008333 (61 semitones from the input's pitch) is outside"},
    };
    TempDir dir;
    for (const RangeRefusal& c : cases) {
        const RunResult refused = RunZqhost({"render", c.module, "-o", dir / "out.wav", "--seconds", "0.2", "--set", c.set});
        zqtest::ExpectOneErrorLine(refused, c.message, c.set);
        EXPECT_EQ(refused.exit_code, 1) << c.set;
        // A refusal has to come before the output is opened, so no file may be left behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << c.set;
        const RunResult allowed = RunZqhost({"render", c.module, "-o", dir / "out.wav", "--seconds", "0.2", "--tail",
                                             "0", "--set", c.set, "--allow-out-of-range"});
        EXPECT_EQ(allowed.exit_code, 0) << c.set << ": " << allowed.err;
        // Without this the next row would find the output of the allowed render and take it for
        // one written despite the refusal.
        std::filesystem::remove(dir / "out.wav");
    }
    // A signal input has no range to leave.
    const RunResult signal = RunZqhost({"render", built.reverb, "-o", dir / "out.wav", "--seconds", "0.1", "--tail",
                                        "0", "--set", "L In (mono)=3"});
    EXPECT_EQ(signal.exit_code, 0) << signal.err;
}

// Every preset of every deliverable, as its values given one by one.
TEST(ZqhostControls, each_preset_renders_as_its_values_set_one_by_one_and_a_set_overrides_it) {
    const zqtest::KnownModules& built = Built();
    TempDir dir;
    zqtest::WriteWav(dir / "in.wav", zqtest::Burst(8000, 2, 0.5));
    // Counted so that the test cannot pass by finding no presets to compare.
    int presets = 0;
    for (const char* module : {built.softdist, built.pitchshifter, built.lfo, built.reverb}) {
        if (module == nullptr) {
            continue;
        }
        // The LFO makes its own signal, so its length comes from --seconds; the others take the
        // input's length plus a tail.
        const bool generator = module == built.lfo;
        // Both lists end in "-o", so the first argument added to them has to be the output path.
        const std::vector<std::string> base = generator
            ? std::vector<std::string>{"render", module, "--seconds", "1", "-o"}
            : std::vector<std::string>{"render", module, dir / "in.wav", "--tail", "1", "-o"};
        const nlohmann::json info = InfoJson(module);
        for (const nlohmann::json& preset : info["presets"]) {
            SCOPED_TRACE(preset["name"].get<std::string>());
            ++presets;
            std::vector<std::string> by_name = base, by_values = base;
            by_name.insert(by_name.end(), {dir / "preset.wav", "--preset", preset["name"].get<std::string>()});
            by_values.push_back(dir / "values.wav");
            for (const auto& [pin, value] : preset["set"].items()) {
                by_values.insert(by_values.end(), {"--set", pin + "=" + value.get<std::string>()});
            }
            const RunResult a = RunZqhost(by_name);
            const RunResult b = RunZqhost(by_values);
            // Both renders must have succeeded before the comparison, because the two file names
            // are used again for each preset and could still hold the results of an earlier one.
            ASSERT_EQ(a.exit_code, 0) << a.err;
            ASSERT_EQ(b.exit_code, 0) << b.err;
            EXPECT_EQ(zqtest::ReadText(dir / "preset.wav"), zqtest::ReadText(dir / "values.wav"));
        }
    }
    EXPECT_GE(presets, 12);
    REQUIRE_MODULE(built.reverb);
    // The lower-case name must find "Hall", and Mix=10% must replace the preset's 55%. The render
    // after it spells out the three values that remain, Size, Damp and Width, with the same Mix.
    const RunResult hall = RunZqhost({"render", built.reverb, dir / "in.wav", "-o", dir / "a.wav", "--tail", "0",
                                      "--preset", "hall", "--set", "Mix=10%"});
    const RunResult values = RunZqhost({"render", built.reverb, dir / "in.wav", "-o", dir / "b.wav", "--tail", "0",
                                        "--set", "Size=0.85", "--set", "Damp=0.3", "--set", "Width=100%",
                                        "--set", "Mix=10%"});
    ASSERT_EQ(hall.exit_code, 0) << hall.err;
    ASSERT_EQ(values.exit_code, 0) << values.err;
    EXPECT_EQ(zqtest::ReadText(dir / "a.wav"), zqtest::ReadText(dir / "b.wav"));
    // An unknown name is answered with the names that exist; a module without presets, tested
    // next, gets a message of its own instead of an empty list.
    const RunResult unknown = RunZqhost({"render", built.reverb, "-o", dir / "c.wav", "--preset", "Cathedral"});
    zqtest::ExpectOneErrorLine(unknown, "--preset 'Cathedral': no such preset; the presets are: Small room, Hall, "
                                        "Frozen pad", "unknown preset");
    const RunResult none = RunZqhost({"render", kSleeper, "-o", dir / "c.wav", "--preset", "Hall"});
    zqtest::ExpectOneErrorLine(none, "--preset 'Hall': the module has no presets", "no presets");
}

}  // namespace
