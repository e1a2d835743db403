// zqhost explaining a module's controls, end to end: info's ranges and the
// meanings from each module's data file, info --json read back, and --set
// values given in the units the data file names.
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

// Unlike the modules from Built(), which can be null, this path is a compile-time constant, so
// tests use it without a null check.
const char* const kSleeper = ZQ_MODULE_PATH_ZQHOST_SLEEPER;

// Parsing runs with exceptions turned off: malformed output yields a discarded value, which the
// check reports together with the raw text instead of ending the test with a throw.
nlohmann::json InfoJson(const std::string& module) {
    const RunResult run = RunZqhost({"info", module, "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << run.out;
    return json;
}

// The pointer refers into the caller's document, so that document must be a named variable that
// outlives it. An unknown name records a failure and returns null.
const nlohmann::json* PinNamed(const nlohmann::json& info, const std::string& name) {
    for (const nlohmann::json& pin : info["pins"]) {
        if (pin["name"] == name) {
            return &pin;
        }
    }
    ADD_FAILURE() << "no pin " << name;
    return nullptr;
}

// One expected row of info --json. The last three fields are compared only when the role is
// "control"; for other roles the range has to be null.
struct RangeCase {
    const char* module;
    const char* pin;
    const char* role;
    double low, high;  // for a control
    // True when the limits come from the pin's own range text, as with Mix, whose text "5,-5,5,-5"
    // reads as -0.5 to 0.5.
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
        // A null path means the module is not available here, so its rows are skipped and the
        // others still run.
        if (c.module == nullptr) {
            continue;
        }
        const nlohmann::json info = InfoJson(c.module);
        const nlohmann::json* pin = PinNamed(info, c.pin);
        // This has to stop the test, since the lines below dereference the pointer.
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ((*pin)["role"], c.role) << c.pin;
        if (std::string(c.role) == "control") {
            // Exact comparison of doubles works here because -0.5, 0, 0.5 and 1 all have exact
            // binary forms.
            EXPECT_EQ((*pin)["range"]["low"].get<double>(), c.low) << c.pin;
            EXPECT_EQ((*pin)["range"]["high"].get<double>(), c.high) << c.pin;
            EXPECT_EQ((*pin)["range"]["from_text"].get<bool>(), c.from_text) << c.pin;
        } else {
            EXPECT_TRUE((*pin)["range"].is_null()) << c.pin;
        }
    }
    if (built.reverb != nullptr) {
        const nlohmann::json info = InfoJson(built.reverb);
        EXPECT_EQ(info["name"], "KX-Reverb");
        EXPECT_EQ(info["interface"]["revision"], 2210);
        EXPECT_THAT(info["does"].get<std::string>(), HasSubstr("stereo reverb"));
        const nlohmann::json& size = *PinNamed(info, "Size");
        // The value is the sample value and the text is the pin's own wording, ten times larger:
        // 0.5 against "5".
        EXPECT_EQ(size["default"]["value"].get<double>(), 0.5);
        EXPECT_EQ(size["default"]["text"], "5");
        const nlohmann::json& mode = *PinNamed(info, "Mode");
        EXPECT_EQ(mode["default"]["label"], "Normal");
        // The size is asserted first because the checks below index the third entry.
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
        // The formula puts the input's own pitch at 0.5 and an octave at 0.1, so 12 semitones give
        // 0.5 + 12 * 0.1 / 12 = 0.6.
        EXPECT_EQ(pitch["units"][0]["formula"], "0.5 + st * 0.1 / 12");
    }
    // A module without a data file: the pins, and nothing more.
    const nlohmann::json sleeper = InfoJson(kSleeper);
    EXPECT_TRUE(sleeper["does"].is_null());
    EXPECT_TRUE((*PinNamed(sleeper, "Side In"))["meaning"].is_null());
    EXPECT_EQ((*PinNamed(sleeper, "Side In"))["role"], "signal");
}

// The check runs both ways: each pin and choice that info lists needs a meaning, and each pin and
// choice named in the data file must exist in the module. The second half catches misspelt or
// outdated entries, which the first cannot see.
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
            // Pins without choices fall back to an empty array, so the loop simply does nothing
            // for them.
            const nlohmann::json choices = pin.value("choices", nlohmann::json::array());
            for (const nlohmann::json& choice : choices) {
                EXPECT_TRUE(choice["meaning"].is_string()) << module << ": " << name << " " << choice["label"];
            }
        }
        EXPECT_TRUE(info["does"].is_string()) << module;
        nlohmann::json data;
        std::string error;
        // The data file is loaded directly here, not through the program, so that its raw names
        // can be compared with what info printed.
        ASSERT_TRUE(zq::host::LoadModuleData(module, &data, &error)) << error;
        for (const auto& [name, entry] : data["pins"].items()) {
            // Asserting membership first keeps the lookup below from returning null.
            ASSERT_EQ(names.count(name), 1u) << module << ": the data names a pin the module lacks: " << name;
            const nlohmann::json& pin = *PinNamed(info, name);
            // The data file keys choices by label, whereas info lists them as an array of objects.
            // The copy is named because items() only refers to its object, and a temporary would
            // be gone before the loop body ran.
            const nlohmann::json choices = entry.value("choices", nlohmann::json::object());
            for (const auto& [label, meaning] : choices.items()) {
                bool found = false;
                const nlohmann::json listed = pin.value("choices", nlohmann::json::array());
                for (const nlohmann::json& choice : listed) {
                    // The flag accumulates over the whole list, so a match stays true whatever
                    // labels follow it.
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
    // Each fragment stands for one part of the text output: the module's description, the range
    // heading, a default with its range, a range taken from pin text, a pin's meaning and a
    // choice's meaning.
    for (const char* line : {"Does       A stereo reverb", "Range", "0.5 (text \"5\")  0 to 1",
                             "-0.5 to 0.5 (range text \"5,-5,5,-5\")", "Room size: comb feedback from 0.7028",
                             "Freeze  While Gate is above 0"}) {
        EXPECT_THAT(run.out, HasSubstr(line));
    }
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("extra:")));

    struct BrokenCase {
        const char* data;
        const char* warning;
        const char* kept;  // what of the file info still shows
    };
    // The first data file is cut off mid-string, so nothing in it can be used and only the
    // module's own pin name remains. The second is valid JSON with wrongly typed members; those
    // are passed over while the meaning of Size survives.
    const std::vector<BrokenCase> cases = {
        {"{\"pins\": {\"Mix\": {\"meaning\": \"cut off", ": not a JSON object", "Mix "},
        {"{\"about\": 5, \"pins\": {\"Mix\": {\"meaning\": [1], \"units\": [{\"unit\": \"dB\", "
         "\"scale\": \"x\"}]}, \"Size\": {\"meaning\": \"Kept.\"}}}",
         ": pins.Mix.units[0] \"scale\" is not a number", "Kept."},
    };
    for (const BrokenCase& c : cases) {
        // A new folder for each case keeps copy_file from meeting an existing target, which it
        // would report by throwing.
        TempDir dir;
        std::filesystem::copy_file(Built().reverb, dir / "reverb.zqm");
        // The data file is found beside the module under the same base name, so reverb.json
        // belongs to the copied reverb.zqm and the built module's own data stays untouched.
        zqtest::WriteText(dir / "reverb.json", c.data);
        const RunResult broken = RunZqhost({"info", dir / "reverb.zqm"});
        EXPECT_EQ(broken.exit_code, 0) << broken.err;
        EXPECT_THAT(broken.err, HasSubstr("zqhost: warning: " + (dir / "reverb.json") + c.warning));
        EXPECT_THAT(broken.out, HasSubstr(c.kept));
        // Neither data file supplies a usable description, so the line for it must be left out
        // altogether.
        EXPECT_THAT(broken.out, ::testing::Not(HasSubstr("Does")));
        // A render goes on too.
        const RunResult render = RunZqhost({"render", dir / "reverb.zqm", "-o", dir / "out.wav", "--seconds", "0.1"});
        EXPECT_EQ(render.exit_code, 0) << render.err;
    }
}

// A pair of option lists that must lead to the same render, one written in a unit and one in plain
// pin values. The note is matched as a substring, so it may be only the start of the printed text.
struct UnitCase {
    const char* what;
    const char* module;
    std::vector<std::string> with_unit;
    std::vector<std::string> plain;
    std::string note;  // printed for the unit's value
};

TEST(ZqhostControls, values_in_units_render_as_the_pin_values_they_name) {
    const zqtest::KnownModules& built = Built();
    REQUIRE_MODULE(built.pitchshifter);
    REQUIRE_MODULE(built.lfo);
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
    };
    TempDir dir;
    zqtest::WriteWav(dir / "in.wav", zqtest::Burst(8000, 1, 0.5));
    for (const UnitCase& c : cases) {
        auto render = [&](const std::vector<std::string>& options, const std::string& name) {
            // A fixed length and no tail give both renders of a pair the same extent, whichever
            // module is used.
            std::vector<std::string> args = {"render", c.module, "-o", dir / name, "--seconds", "0.5", "--tail", "0"};
            // Comparing pointers is enough, since the table copied this very pointer from built.
            // Only the pitch shifter is given an input file; the LFO renders without one.
            if (c.module == built.pitchshifter) {
                args.push_back(dir / "in.wav");
            }
            args.insert(args.end(), options.begin(), options.end());
            const RunResult run = RunZqhost(args);
            EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
            return run;
        };
        const RunResult with_unit = render(c.with_unit, "unit.wav");
        // Both renders reuse the same two file names in every case, so they must be finished
        // before the files are read, and each case overwrites the last.
        render(c.plain, "plain.wav");
        EXPECT_THAT(with_unit.err, HasSubstr("zqhost: ")) << c.what;
        EXPECT_THAT(with_unit.err, HasSubstr(c.note)) << c.what;
        // Equal bytes show that the unit changes only how a value is written, not what the module
        // receives.
        EXPECT_EQ(zqtest::ReadText(dir / "unit.wav"), zqtest::ReadText(dir / "plain.wav")) << c.what;
    }
    // A unit the pin does not take, and a pin that takes none.
    const RunResult kilohertz = RunZqhost({"render", built.lfo, "-o", dir / "x.wav", "--set", "Speed=2kHz"});
    EXPECT_EQ(kilohertz.exit_code, 1);
    EXPECT_THAT(kilohertz.err, HasSubstr("Speed: '2kHz' is not a number (it takes a sample value, e.g. 0.5, or a "
                                         "number in Hz (cycles per second of the Saw))"));
    // This module has no data file and therefore no units, so the message offers plain sample
    // values only.
    const RunResult no_units = RunZqhost({"render", kSleeper, "-o", dir / "x.wav", "--set", "Side In=3st"});
    EXPECT_EQ(no_units.exit_code, 1);
    EXPECT_THAT(no_units.err, HasSubstr("'3st' is not a number (Audio pins take sample values, e.g. 0.5)"));
}

}  // namespace
