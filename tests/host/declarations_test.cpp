// What a musician sees of a pin, as the host library reads it from a
// module's data file: every module's declarations fit its pin table, a
// number in a unit becomes the pin value its mapping gives (the one
// conversion every reader uses), and a declaration that does not fit is
// named, on a small pin table made for the purpose.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "declaration_checks.h"
#include "manifest.h"
#include "module_host.h"
#include "musician_values.h"
#include "pin_declarations.h"
#include "zq_host.h"

namespace {

using ::testing::HasSubstr;

TEST(Declarations, every_module_declares_only_what_its_own_pins_take) {
    for (const zqtest::BuiltModule& module : zqtest::EveryModule()) {
        SCOPED_TRACE(module.name);
        zqtest::ModuleHost host(module.path.c_str());
        ASSERT_TRUE(host.ok()) << host.error();
        const zq::host::ModuleDeclarations& declarations = host.Declarations();
        EXPECT_THAT(declarations.problems, ::testing::IsEmpty());
        EXPECT_THAT(zq::host::CheckDeclarations(declarations, host.host().library().info().pins), ::testing::IsEmpty());
    }
}

// Expected values worked out apart from the code: the mapping of the data
// file in double precision from the float typed, rounded once.
struct UnitCase {
    const char* module;
    const char* pin;
    const char* text;
    float rate;
    uint32_t bits;
};

const UnitCase kUnitCases[] = {
    {"pitchshifter", "Pitch", "12st", 44100.0f, 0x3F19999Au},      // 0.6: an octave up
    {"pitchshifter", "Pitch", "-7 st", 44100.0f, 0x3EE22222u},     // a fifth down
    {"pitchshifter", "Pitch", "-1OCT", 44100.0f, 0x3ECCCCCDu},     // 0.4, any case
    {"lfo", "Speed", "2Hz", 8000.0f, 0x3F800000u},                // 1: a cycle of 4000 samples
    {"lfo", "Speed", "2Hz", 16000.0f, 0x3F000000u},               // the same Hz at twice the rate
    {"lfo", "Speed", "0.5Hz", 44100.0f, 0x3D39C278u},
    {"reverb", "Mix", "35%", 44100.0f, 0xBE19999Au},               // -0.15
    {"reverb", "Mix", "0%", 44100.0f, 0xBF000000u},                // -0.5: the module's own bypass
    {"reverb", "Width", "60%", 44100.0f, 0x3F19999Au},
    {"reverb", "Gate", "on", 44100.0f, 0x3F800000u},               // a toggle: its range's ends
    {"reverb", "Gate", "Off", 44100.0f, 0x00000000u},
    {"softdist", "Limit", "-12dB", 44100.0f, 0x3E809BCCu},
    {"softdist", "Limit", "0dB", 44100.0f, 0x3F800000u},
    {"softdist", "Shape", "6dB", 44100.0f, 0x3E4C509Bu},
    {"softdist", "Shape", "-20dB", 44100.0f, 0x3C23D70Au},         // 0.01: x0.1 into the tanh
    // The number a host shows for the default is the default itself, where
    // the mapping alone would give 0x3EFFFFFF.
    {"softdist", "Shape", "13.9794dB", 44100.0f, 0x3F000000u},
    {"softdist", "Limit", "-6.0206dB", 44100.0f, 0x3F000000u},
};

TEST(Declarations, a_number_in_a_unit_is_the_pin_value_its_mapping_gives) {
    for (const UnitCase& c : kUnitCases) {
        SCOPED_TRACE(std::string(c.module) + " " + c.pin + "=" + c.text);
        zq::host::HostConfig config;
        config.sample_rate = c.rate;
        zqtest::ModuleHost host(zqtest::ModulePath(c.module).c_str(), config);
        ASSERT_TRUE(host.ok()) << host.error();
        zq::host::PinValue value;
        std::string error;
        ASSERT_TRUE(host.ValueOf(c.pin, c.text, &value, &error)) << error;
        uint32_t bits;
        std::memcpy(&bits, &value.sample, sizeof bits);
        EXPECT_EQ(bits, c.bits) << value.sample;
    }
}

TEST(Declarations, each_value_shows_again_as_it_was_given) {
    zqtest::ModuleHost reverb(zqtest::ModulePath("reverb").c_str());
    ASSERT_TRUE(reverb.ok()) << reverb.error();
    for (const auto& [pin, text, shown] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Mix", "35%", "35%"}, {"Gate", "on", "on"}, {"Size", "0.25", "0.25"}, {"Mode", "gated", "Gated"}}) {
        zq::host::PinValue value;
        std::string error;
        ASSERT_TRUE(reverb.ValueOf(pin, text, &value, &error)) << error;
        const zq::host::PinInfo& info = *reverb.host().Pin(reverb.Pin(pin));
        EXPECT_EQ(zq::host::ShownValue(info, reverb.Declared(pin), value, 44100.0), shown) << pin;
    }
}

// ---------------------------------------------------------------------------
// Declarations that do not fit, against a pin table of every kind of pin.

zq::host::PinInfo MakePin(const char* name, int32_t direction, int32_t datatype, const char* default_text,
                          const char* extra = nullptr) {
    zq::host::PinInfo pin;
    pin.name = name;
    pin.direction = direction;
    pin.datatype = datatype;
    pin.has_default = default_text != nullptr;
    pin.default_value = default_text != nullptr ? default_text : "";
    pin.has_extra = extra != nullptr;
    pin.datatype_extra = extra != nullptr ? extra : "";
    return pin;
}

std::vector<zq::host::PinInfo> FixturePins() {
    return {MakePin("L In", zq::kIn, zq::kAudio, "0"),     MakePin("R In", zq::kIn, zq::kAudio, "0"),
            MakePin("Out", zq::kOut, zq::kAudio, nullptr), MakePin("Level", zq::kIn, zq::kAudio, "5"),
            MakePin("Mix", zq::kIn, zq::kAudio, "0", "5,-5"), MakePin("Mode", zq::kIn, zq::kEnum, "0", "Soft,Hard"),
            MakePin("Rate", zq::kIn, zq::kAudio, "5")};
}

struct BrokenCase {
    const char* what;
    const char* data;
    const char* problem;
};

const BrokenCase kBrokenCases[] = {
    {"a pin the module lacks", R"({"pins": {"Gain": {"meaning": "x"}}})", "pins.Gain: the module has no such pin"},
    {"a choice the pin lacks", R"({"pins": {"Mode": {"choices": {"Loud": "x"}}}})", "Mode.choices.Loud"},
    {"units on a signal input", R"({"pins": {"L In": {"units": [{"unit": "dB", "map": "decibel"}]}}})",
     "has units but is no control"},
    {"a decibel unit without a range", R"({"pins": {"Level": {"units": [{"unit": "dB", "map": "decibel"}]}}})",
     "reaches no number in dB"},
    {"a range that leaves the pin's", R"({"pins": {"Level": {"units": [{"unit": "%", "divisor": 100, "range": [0, 200]}]}}})",
     "200 % is the pin value 2, outside the pin's range 0 to 1"},
    {"a toggle whose default is neither end", R"({"pins": {"Level": {"toggle": true}}})",
     "is neither 0 (off) nor 1 (on)"},
    {"a unit per second whose default moves with the rate",
     R"({"pins": {"Rate": {"units": [{"unit": "Hz", "scale": 4000, "rate": "divide", "range": [0, 10]}]}}})",
     "the one value it shows alike at every rate"},
    {"a hidden value that is no choice", R"({"pins": {"Mode": {"hidden": {"value": "Medium", "why": "x"}}}})",
     "Mode.hidden: Mode: 'Medium' is neither a choice"},
    {"a stereo group of one", R"({"groups": {"in": {"kind": "stereo", "name": "In"}},
        "pins": {"L In": {"group": "in", "channel": "left"}}})", "groups.in needs one left and one right pin"},
    {"a group of an input and an output", R"({"groups": {"io": {"kind": "stereo"}},
        "pins": {"L In": {"group": "io", "channel": "left"}, "Out": {"group": "io", "channel": "right"}}})",
     "all inputs or all outputs"},
    {"a preset in a unit the host does not show",
     R"({"pins": {"Mix": {"units": [{"unit": "%", "divisor": 100, "offset": -0.5}]}},
        "presets": [{"name": "Dry", "set": {"Mix": "-0.4"}}]})", "Mix -0.4 is not in %"},
    {"a preset out of range", R"({"presets": [{"name": "Loud", "set": {"Level": "2"}}]})",
     "Level 2 is outside its range, 0 to 1"},
    {"a preset that sets an output", R"({"presets": [{"name": "Odd", "set": {"Out": "0.5"}}]})", "which is an output"},
    {"a misspelt key", R"({"pins": {"Level": {"meening": "x"}}})", "has the key \"meening\", which is unknown"},
    {"two presets of one name", R"({"presets": [{"name": "A", "set": {}}, {"name": "a", "set": {}}]})",
     "has the name of one before it"},
};

TEST(Declarations, what_does_not_fit_the_pins_is_named) {
    for (const BrokenCase& c : kBrokenCases) {
        SCOPED_TRACE(c.what);
        const nlohmann::json data = nlohmann::json::parse(c.data);
        const zq::host::ModuleDeclarations declarations = zq::host::ReadDeclarations(data);
        std::vector<std::string> problems = declarations.problems;
        for (const std::string& problem : zq::host::CheckDeclarations(declarations, FixturePins())) {
            problems.push_back(problem);
        }
        EXPECT_THAT(problems, ::testing::Contains(HasSubstr(c.problem)));
    }
}

}  // namespace
