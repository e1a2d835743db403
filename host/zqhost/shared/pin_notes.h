// What a module's data file (host/library/module_data.h) tells the tool about the
// module that its description cannot: a line on what it does, a line of
// meaning per pin and per Enum choice, and the units --set takes for a pin
// besides its own sample values. A module without the file, or a pin the
// file does not name, simply has none of these.
#ifndef ZQ_HOST_ZQHOST_PIN_NOTES_H
#define ZQ_HOST_ZQHOST_PIN_NOTES_H

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zqhost {

// A unit --set takes for a pin: NUMBER followed by `suffix` ("+12st") stands
// for the pin value offset + NUMBER × scale / divisor, then divided by the
// render's sample rate (rate "divide") or multiplied by it ("multiply").
struct PinUnit {
    std::string suffix;  // as typed after the number, compared without regard to case
    std::string name;    // what it counts, for info and messages
    double scale = 1.0;
    double divisor = 1.0;
    double offset = 0.0;
    int rate_power = 0;  // -1 divide, +1 multiply, 0 the rate plays no part

    double ToPinValue(double number, double sample_rate) const;
    // "0.5 + st × 0.1 / 12", "Hz × 4000 / rate", for info.
    std::string Formula() const;
};

struct PinNote {
    std::string meaning;
    std::map<std::string, std::string> choices;  // Enum label -> meaning
    std::vector<PinUnit> units;
};

struct ModuleNotes {
    std::string about;                     // what the module does
    std::map<std::string, PinNote> pins;   // by pin name
    std::vector<std::string> problems;     // entries of the file that were left out, and why

    // Null when the file says nothing of `pin_name`.
    const PinNote* Pin(const std::string& pin_name) const;
};

// Reads the "about" and "pins" keys of a module's data. An entry of the
// wrong shape is left out and named in `problems`; the rest is kept.
ModuleNotes ReadModuleNotes(const nlohmann::json& data);

// The notes of the module at `module_path`, from its data file. A file that
// cannot be read or parsed gives no notes and one problem line.
ModuleNotes LoadModuleNotes(const std::string& module_path);

}  // namespace zqhost

#endif
