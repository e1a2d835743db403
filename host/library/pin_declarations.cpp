/*
 * Reads what a module's JSON data says of its pins, groups and presets into plain structures and
 * collects the faults it meets. LoadDeclarations fetches the JSON and passes it to
 * ReadDeclarations, which runs one reader per section; those hand their entries down to smaller
 * readers. A fault does not stop the whole reading: it becomes a line in the problems list, and
 * the part it touches is dropped. A caller therefore has to look at problems, since a result with
 * gaps is still returned.
 */
#include "pin_declarations.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "module_data.h"
#include "pin_texts.h"

namespace zq::host {

namespace {

// Up to ten significant digits without trailing zeros: 0.5 stays "0.5", a third becomes
// "0.3333333333".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Names every key of `entry` that is not among `known`.
void UnknownKeys(const nlohmann::json& entry, std::initializer_list<const char*> known, const std::string& where,
                 std::vector<std::string>* problems) {
    // Only reports; nothing is refused for an unknown key. item.key() needs an object, so callers
    // check that first.
    for (auto item = entry.begin(); item != entry.end(); ++item) {
        bool found = false;
        for (const char* key : known) {
            found = found || item.key() == key;
        }
        if (!found) {
            problems->push_back(where + " has the key \"" + item.key() + "\", which is unknown");
        }
    }
}

// The text at `key`, `fallback` when there is none; false when it is there
// but no text.
bool ReadText(const nlohmann::json& entry, const char* key, const std::string& fallback, std::string* text) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        *text = fallback;
        return true;
    }
    if (!found->is_string()) {
        // *text keeps what it held, so a caller that goes on after false still has its own
        // starting value.
        return false;
    }
    *text = found->get<std::string>();
    return true;
}

bool FiniteNumber(const nlohmann::json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// "unit" and "name": what is typed and what it counts.
bool ReadUnitName(const nlohmann::json& entry, PinUnit* unit, std::string* problem) {
    const auto suffix = entry.find("unit");
    if (suffix == entry.end() || !suffix->is_string() || suffix->get<std::string>().empty()) {
        *problem = "has no \"unit\" text";
        return false;
    }
    unit->suffix = suffix->get<std::string>();
    // Digits are kept out because the number is typed right before the suffix: with a unit "2x",
    // "12x" could mean 12 of "x" or 1 of "2x". The cast keeps isalpha defined for bytes above 127.
    for (char c : unit->suffix) {
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '%') {
            *problem = "\"unit\" " + unit->suffix + " holds more than letters";
            return false;
        }
    }
    if (!ReadText(entry, "name", unit->suffix, &unit->name)) {
        *problem = "\"name\" is not a text";
        return false;
    }
    return true;
}

// "map", "scale", "divisor", "offset" and "rate": the mapping to the pin value.
bool ReadMapping(const nlohmann::json& entry, PinUnit* unit, std::string* problem) {
    std::string map;
    if (!ReadText(entry, "map", "linear", &map) || (map != "linear" && map != "decibel")) {
        *problem = "\"map\" is neither \"linear\" nor \"decibel\"";
        return false;
    }
    unit->mapping = map == "decibel" ? PinUnit::Mapping::kDecibel : PinUnit::Mapping::kLinear;
    // A key that is left out keeps the value PinUnit starts with.
    for (const auto& [key, field] : {std::pair<const char*, double*>{"scale", &unit->scale},
                                     {"divisor", &unit->divisor},
                                     {"offset", &unit->offset}}) {
        const auto found = entry.find(key);
        if (found == entry.end()) {
            continue;
        }
        if (!FiniteNumber(*found)) {
            *problem = std::string("\"") + key + "\" is not a number";
            return false;
        }
        *field = found->get<double>();
    }
    // PinValue divides by the divisor and UnitValueOf by the scale, so neither may be 0.
    if (unit->divisor == 0.0 || unit->scale == 0.0) {
        *problem = unit->divisor == 0.0 ? "\"divisor\" is 0" : "\"scale\" is 0";
        return false;
    }
    // Without "rate", rate_power stays as it was. With "divide", 441 in a linear unit at 44100 Hz,
    // with scale and divisor 1 and no offset, gives 0.01.
    std::string rate;
    if (!ReadText(entry, "rate", std::string(), &rate)) {
        *problem = "\"rate\" is not a text";
        return false;
    }
    if (rate == "divide") {
        unit->rate_power = -1;
    } else if (rate == "multiply") {
        unit->rate_power = 1;
    } else if (!rate.empty()) {
        *problem = "\"rate\" is neither \"divide\" nor \"multiply\"";
        return false;
    }
    return true;
}

// "range": [LOW, HIGH] in the unit, LOW below HIGH, both floats.
bool ReadRange(const nlohmann::json& entry, PinUnit* unit, std::string* problem) {
    const auto range = entry.find("range");
    if (range == entry.end()) {
        return true;
    }
    // The tests run in this order so that the two elements are looked at only once the list is
    // known to hold two. Equal ends are refused too, so [1, 1] is no range.
    if (!range->is_array() || range->size() != 2 || !FiniteNumber((*range)[0]) || !FiniteNumber((*range)[1]) ||
        !((*range)[0].get<double>() < (*range)[1].get<double>())) {
        *problem = "\"range\" is not [LOW, HIGH] with LOW below HIGH";
        return false;
    }
    unit->has_range = true;
    unit->low = static_cast<float>((*range)[0].get<double>());
    unit->high = static_cast<float>((*range)[1].get<double>());
    return true;
}

// Reports in two ways: a fault in problem refuses the unit, while unknown keys go straight to
// problems and the unit is still read. The three readers stop at the first fault, and ReadUnits
// puts the place in front of it.
bool ReadUnit(const nlohmann::json& entry, const std::string& where, PinUnit* unit, std::string* problem,
              std::vector<std::string>* problems) {
    if (!entry.is_object()) {
        *problem = "is not an object";
        return false;
    }
    UnknownKeys(entry, {"unit", "name", "map", "scale", "divisor", "offset", "rate", "range"}, where, problems);
    return ReadUnitName(entry, unit, problem) && ReadMapping(entry, unit, problem) && ReadRange(entry, unit, problem);
}

void ReadChoices(const nlohmann::json& entry, const std::string& where, PinDeclaration* pin,
                 std::vector<std::string>* problems) {
    const auto choices = entry.find("choices");
    if (choices == entry.end()) {
        return;
    }
    if (!choices->is_object()) {
        problems->push_back(where + ".choices is not an object of labels");
        return;
    }
    for (const auto& [label, meaning] : choices->items()) {
        if (meaning.is_string()) {
            pin->choices[label] = meaning.get<std::string>();
        } else {
            problems->push_back(where + ".choices." + label + " is not a text");
        }
    }
}

void ReadUnits(const nlohmann::json& entry, const std::string& where, PinDeclaration* pin,
               std::vector<std::string>* problems) {
    const auto units = entry.find("units");
    if (units == entry.end()) {
        return;
    }
    if (!units->is_array()) {
        problems->push_back(where + ".units is not a list");
        return;
    }
    for (size_t k = 0; k < units->size(); ++k) {
        const std::string at = where + ".units[" + std::to_string(k) + "]";
        PinUnit unit;
        std::string problem;
        if (!ReadUnit((*units)[k], at, &unit, &problem, problems)) {
            problems->push_back(at + " " + problem);
            continue;
        }
        bool taken = false;
        // Compared without regard to case because ParseSample matches suffixes that way: after
        // "Hz", a later "hz" could never be reached. The first one stays.
        for (const PinUnit& other : pin->units) {
            taken = taken || SameIgnoringCase(other.suffix, unit.suffix);
        }
        if (taken) {
            problems->push_back(at + " \"unit\" " + unit.suffix + " is there twice");
            continue;
        }
        // The order of the file is kept, and ParseSample tries the units in that order.
        pin->units.push_back(unit);
    }
}

// "toggle", "hidden", "group" and "channel": how a plug-in host offers it.
void ReadPresentation(const nlohmann::json& entry, const std::string& where, PinDeclaration* pin,
                      std::vector<std::string>* problems) {
    if (const auto toggle = entry.find("toggle"); toggle != entry.end()) {
        if (toggle->is_boolean()) {
            pin->toggle = toggle->get<bool>();
        } else {
            problems->push_back(where + ".toggle is not true or false");
        }
    }
    if (const auto hidden = entry.find("hidden"); hidden != entry.end()) {
        // find is asked only of an object; for anything else end() stands in, and the condition
        // below gives up at its first test.
        const auto value = hidden->is_object() ? hidden->find("value") : hidden->end();
        // "why" may be left out, "value" may not. hidden is set only when both have passed, so a
        // pin marked hidden has the text of its value, which is not compared with the pin's type
        // or range here.
        if (!hidden->is_object() || value == hidden->end() || !value->is_string() ||
            !ReadText(*hidden, "why", std::string(), &pin->hidden_why)) {
            problems->push_back(where + ".hidden is not {\"value\": TEXT, \"why\": TEXT}");
        } else {
            UnknownKeys(*hidden, {"value", "why"}, where + ".hidden", problems);
            pin->hidden = true;
            pin->hidden_value = value->get<std::string>();
        }
    }
    if (!ReadText(entry, "group", std::string(), &pin->group)) {
        problems->push_back(where + ".group is not a text");
    }
    // An absent channel comes out as empty text and passes; a word other than the three is
    // reported and cleared.
    if (!ReadText(entry, "channel", std::string(), &pin->channel) ||
        (pin->channel != "" && pin->channel != "left" && pin->channel != "right" && pin->channel != "center")) {
        problems->push_back(where + ".channel is not \"left\", \"right\" or \"center\"");
        pin->channel.clear();
    }
    // After this a pin has both or neither. A bad channel was just cleared above, so a pin with a
    // group gets a second line here and loses its group too.
    if (pin->group.empty() != pin->channel.empty()) {
        problems->push_back(where + " needs both \"group\" and \"channel\", or neither");
        pin->group.clear();
        pin->channel.clear();
    }
}

void ReadPins(const nlohmann::json& data, ModuleDeclarations* declarations) {
    const auto pins = data.find("pins");
    if (pins == data.end()) {
        return;
    }
    std::vector<std::string>& problems = declarations->problems;
    if (!pins->is_object()) {
        problems.push_back("\"pins\" is not an object of pin names");
        return;
    }
    for (const auto& [name, entry] : pins->items()) {
        const std::string where = "pins." + name;
        if (!entry.is_object()) {
            problems.push_back(where + " is not an object");
            continue;
        }
        UnknownKeys(entry, {"meaning", "choices", "units", "toggle", "hidden", "group", "channel"}, where, &problems);
        PinDeclaration pin;
        // A faulty meaning leaves the text empty, and the pin keeps whatever else reads well.
        if (!ReadText(entry, "meaning", std::string(), &pin.meaning)) {
            problems.push_back(where + ".meaning is not a text");
        }
        ReadChoices(entry, where, &pin, &problems);
        ReadUnits(entry, where, &pin, &problems);
        ReadPresentation(entry, where, &pin, &problems);
        declarations->pins[name] = pin;
    }
}

void ReadGroups(const nlohmann::json& data, ModuleDeclarations* declarations) {
    const auto groups = data.find("groups");
    if (groups == data.end()) {
        return;
    }
    if (!groups->is_object()) {
        declarations->problems.push_back("\"groups\" is not an object of group symbols");
        return;
    }
    for (const auto& [symbol, entry] : groups->items()) {
        const std::string where = "groups." + symbol;
        PinGroup group;
        group.symbol = symbol;
        // "kind" has no usable fallback: left out, it reads as empty text, which is neither word,
        // and the group is dropped. A missing "name" becomes the symbol.
        if (!entry.is_object() || !ReadText(entry, "kind", std::string(), &group.kind) ||
            (group.kind != "stereo" && group.kind != "mono") || !ReadText(entry, "name", symbol, &group.name)) {
            declarations->problems.push_back(where + " is not {\"kind\": \"stereo\" or \"mono\", \"name\": TEXT}");
            continue;
        }
        UnknownKeys(entry, {"kind", "name"}, where, &declarations->problems);
        declarations->groups[symbol] = group;
    }
}

// Unlike a pin, a preset is refused whole at its first fault, so none is kept with part of its
// settings lost.
bool ReadPreset(const nlohmann::json& entry, const std::string& where, Preset* preset, std::string* problem) {
    if (!entry.is_object() || !ReadText(entry, "name", std::string(), &preset->name) || preset->name.empty()) {
        *problem = where + " has no \"name\" text";
        return false;
    }
    if (!ReadText(entry, "comment", std::string(), &preset->comment)) {
        *problem = where + ".comment is not a text";
        return false;
    }
    const auto set = entry.find("set");
    if (set == entry.end() || !set->is_object()) {
        *problem = where + " has no \"set\" object of pin names";
        return false;
    }
    // nlohmann::json keeps object keys sorted, so the values come in order of pin name, not in the
    // order of the file. They stay text here; nothing is parsed or compared with the declared
    // pins.
    for (const auto& [pin, value] : set->items()) {
        if (!value.is_string()) {
            *problem = where + ".set." + pin + " is not a text (a value as --set takes it)";
            return false;
        }
        preset->values.emplace_back(pin, value.get<std::string>());
    }
    return true;
}

void ReadPresets(const nlohmann::json& data, ModuleDeclarations* declarations) {
    const auto presets = data.find("presets");
    if (presets == data.end()) {
        return;
    }
    if (!presets->is_array()) {
        declarations->problems.push_back("\"presets\" is not a list");
        return;
    }
    for (size_t k = 0; k < presets->size(); ++k) {
        const std::string where = "presets[" + std::to_string(k) + "]";
        Preset preset;
        std::string problem;
        if (!ReadPreset((*presets)[k], where, &preset, &problem)) {
            declarations->problems.push_back(problem);
            continue;
        }
        UnknownKeys((*presets)[k], {"name", "comment", "set"}, where, &declarations->problems);
        // FindPreset ignores case, so "Hall" and "hall" clash, and it returns the first match; a
        // second one could not be found by name.
        if (declarations->FindPreset(preset.name) != nullptr) {
            declarations->problems.push_back(where + " \"" + preset.name + "\" has the name of one before it");
            continue;
        }
        declarations->presets.push_back(preset);
    }
}

}  // namespace

// Spells out the arithmetic of UnitMapping::PinValue in the same order and leaves out steps that
// change nothing. A linear unit "st" with divisor 120 and offset 0.5 gives "0.5 + st / 120". The
// two have to change together, or the text no longer tells what is computed.
std::string PinUnit::Formula() const {
    std::string formula = mapping == Mapping::kDecibel ? "10^(" + suffix + " / 20)" : suffix;
    if (scale != 1.0) {
        formula += " * " + Number(scale);
    }
    if (divisor != 1.0) {
        formula += " / " + Number(divisor);
    }
    if (rate_power < 0) {
        formula += " / rate";
    } else if (rate_power > 0) {
        formula += " * rate";
    }
    if (offset != 0.0) {
        formula = Number(offset) + " + " + formula;
    }
    return formula;
}

// The pointer leads into this object's pins and must not outlive them; null means nothing is
// declared for that name.
const PinDeclaration* ModuleDeclarations::Pin(const std::string& pin_name) const {
    const auto found = pins.find(pin_name);
    return found != pins.end() ? &found->second : nullptr;
}

// Returns the first match in any case, or null. The pointer leads into presets and can go stale
// when that list changes.
const Preset* ModuleDeclarations::FindPreset(const std::string& name) const {
    for (const Preset& preset : presets) {
        if (SameIgnoringCase(preset.name, name)) {
            return &preset;
        }
    }
    return nullptr;
}

ModuleDeclarations ReadDeclarations(const nlohmann::json& data) {
    ModuleDeclarations declarations;
    // Anything but an object gives empty declarations with no problem noted.
    if (!data.is_object()) {
        return declarations;
    }
    if (const auto about = data.find("about"); about != data.end()) {
        if (about->is_string()) {
            declarations.about = about->get<std::string>();
        } else {
            declarations.problems.push_back("\"about\" is not a text");
        }
    }
    ReadPins(data, &declarations);
    ReadGroups(data, &declarations);
    ReadPresets(data, &declarations);
    return declarations;
}

ModuleDeclarations LoadDeclarations(const std::string& module_path) {
    nlohmann::json data;
    std::string error;
    // A missing file is no failure here: it arrives as an empty object and yields declarations
    // without problems.
    if (!LoadModuleData(module_path, &data, &error)) {
        ModuleDeclarations declarations;
        declarations.problems.push_back(error);
        return declarations;
    }
    ModuleDeclarations declarations = ReadDeclarations(data);
    for (std::string& problem : declarations.problems) {
        // Adds the path, which the readers do not know. The error of LoadModuleData above already
        // begins with it.
        problem = ModuleDataPath(module_path) + ": " + problem;
    }
    return declarations;
}

}  // namespace zq::host
