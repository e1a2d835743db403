// What a musician sees of a module, declared once in its data file
// (module_data.h) beside the host application's pin table: per pin its
// meaning, the units a value may be given in (the first is the one it is
// shown in), whether it is a toggle, whether plug-in hosts see it at all,
// the group it belongs to; for the module its port groups and its factory
// presets. Every reader reads it here: zqhost info, render --set and
// --preset, plot, the LV2 Turtle generator, the LV2 bridge and the tests.
// The keys and their forms: docs/module-data.md.
//
//   "pins": { "<pin name>": {
//       "meaning": "one line",
//       "choices": { "<Enum label>": "one line", ... },
//       "units":   [ { "unit": "st", "name": "semitones", "map": "linear" | "decibel",
//                      "scale": 0.1, "divisor": 12, "offset": 0.5,
//                      "rate": "divide" | "multiply", "range": [-60, 60] }, ... ],
//       "toggle":  true,
//       "hidden":  { "value": "Yes", "why": "one line" },
//       "group":   "in", "channel": "left" | "right" | "center" } }
//   "groups":  { "in": { "kind": "stereo" | "mono", "name": "Input" } }
//   "presets": [ { "name": "Hall", "comment": "one line",
//                  "set": { "<pin name>": "<value as --set takes it>" } } ]
//
// Reading keeps what it can: an entry of the wrong shape is left out and a
// key it does not know is named, both in `problems`. Whether the
// declarations fit the module's own pins is CheckDeclarations' question
// (musician_values.h), which needs the pin table.
#ifndef ZQ_HOST_PIN_DECLARATIONS_H
#define ZQ_HOST_PIN_DECLARATIONS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq::host {

// A unit a pin's value may be given in. NUMBER in it stands for the pin
// value offset + f(NUMBER) × scale / divisor, where f(NUMBER) is NUMBER
// ("linear") or 10^(NUMBER / 20) ("decibel": an amplitude ratio), and the
// term after the offset is divided by the sample rate ("rate": "divide", a
// unit per second on a pin counted per sample) or multiplied by it
// ("multiply"). PinValueOf (musician_values.h) is that mapping in code.
struct PinUnit {
    enum class Mapping { kLinear, kDecibel };
    std::string suffix;  // typed after the number ("st", "Hz", "dB", "%"), any case
    std::string name;    // what it counts ("semitones")
    Mapping mapping = Mapping::kLinear;
    double scale = 1.0;
    double divisor = 1.0;
    double offset = 0.0;
    int rate_power = 0;  // -1 divide, +1 multiply, 0 the rate plays no part
    // The range a host offers in this unit, where the data gives it; else the
    // pin's own range through the mapping (DisplayRange).
    bool has_range = false;
    float low = 0.0f;
    float high = 0.0f;

    // "0.5 + st * 0.1 / 12", "10^(dB / 20)", "Hz * 4000 / rate", for info.
    std::string Formula() const;
};

struct PinDeclaration {
    std::string meaning;
    std::map<std::string, std::string> choices;  // Enum label -> meaning
    std::vector<PinUnit> units;                  // the first is the one it is shown in
    bool toggle = false;       // two states: the pin's range ends, off and on
    bool hidden = false;       // plug-in hosts get no control for it...
    std::string hidden_value;  // ...and it stays at this value (as --set takes it)
    std::string hidden_why;
    std::string group;    // a key of "groups", or empty
    std::string channel;  // "left", "right" or "center" within it

    // The unit it is shown in; null for a pin shown in its own values.
    const PinUnit* DisplayUnit() const { return units.empty() ? nullptr : &units.front(); }
};

// Pins that a plug-in host should treat as one: a stereo pair, or one
// channel ("mono").
struct PinGroup {
    std::string symbol;  // its key
    std::string kind;    // "stereo" or "mono"
    std::string name;    // what a host shows ("Input")
};

// Settings that show what a module is good for, each value as --set takes
// it ("Size": "0.9", "Mix": "35%", "Mode": "Freeze"); pins it does not name
// keep their defaults.
struct Preset {
    std::string name;
    std::string comment;
    std::vector<std::pair<std::string, std::string>> values;  // pin name, value text, by pin name
};

struct ModuleDeclarations {
    std::string about;                            // what the module does
    std::map<std::string, PinDeclaration> pins;   // by pin name
    std::map<std::string, PinGroup> groups;       // by symbol
    std::vector<Preset> presets;
    std::vector<std::string> problems;            // what was left out or not understood, and why

    // Null when the data says nothing of `pin_name`.
    const PinDeclaration* Pin(const std::string& pin_name) const;
    // The preset named `name` (any case); null when there is none.
    const Preset* FindPreset(const std::string& name) const;
};

// Reads the "about", "pins", "groups" and "presets" keys of a module's data.
ModuleDeclarations ReadDeclarations(const nlohmann::json& data);

// The declarations of the module at `module_path`, from its data file; a
// file that cannot be read or parsed gives none and one problem. Each
// problem starts with the file's path.
ModuleDeclarations LoadDeclarations(const std::string& module_path);

}  // namespace zq::host

#endif
