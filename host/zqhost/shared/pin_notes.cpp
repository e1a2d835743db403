/*
 * Turns a module's JSON data into notes on its pins and converts numbers typed in a unit to pin
 * values. LoadModuleNotes fetches the JSON and hands it to ReadModuleNotes, which walks the pins
 * and has ReadUnit check each unit. An entry of the wrong shape becomes a line in problems, and
 * reading goes on with the next one. The data file's path is put before those lines only at the
 * end. A unit that passed ReadUnit is then ready for ToPinValue and Formula, which use the same
 * terms.
 */
#include "pin_notes.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "module_data.h"

namespace zqhost {

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The text at `key`, `fallback` when there is none; false when it is there
// but no text.
bool ReadText(const nlohmann::json& entry, const char* key, const std::string& fallback, std::string* text) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        *text = fallback;
        return true;
    }
    // A key that is there with a JSON null counts as no text too, not as missing; the output is
    // then left untouched.
    if (!found->is_string()) {
        return false;
    }
    *text = found->get<std::string>();
    return true;
}

// On false, problem holds the end of a sentence that ReadModuleNotes puts after
// "pins.NAME.units[K] ". The unit may be partly filled by then and must be dropped.
bool ReadUnit(const nlohmann::json& entry, PinUnit* unit, std::string* problem) {
    if (!entry.is_object()) {
        *problem = "is not an object";
        return false;
    }
    const auto suffix = entry.find("unit");
    if (suffix == entry.end() || !suffix->is_string() || suffix->get<std::string>().empty()) {
        *problem = "has no \"unit\" text";
        return false;
    }
    unit->suffix = suffix->get<std::string>();
    // Letters and '%' only, so a suffix never holds a digit, sign, dot or blank that could be read
    // as part of the number before it. The cast is needed because isalpha is undefined for a
    // negative char.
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
    // A key that is missing leaves the field at its PinUnit default (scale 1, divisor 1, offset
    // 0), which changes nothing in the conversion.
    for (const auto& [key, field] : {std::pair<const char*, double*>{"scale", &unit->scale},
                                     {"divisor", &unit->divisor},
                                     {"offset", &unit->offset}}) {
        const auto found = entry.find(key);
        if (found == entry.end()) {
            continue;
        }
        if (!found->is_number() || !std::isfinite(found->get<double>())) {
            *problem = std::string("\"") + key + "\" is not a number";
            return false;
        }
        *field = found->get<double>();
    }
    // ToPinValue divides without a check of its own and relies on this one.
    if (unit->divisor == 0.0) {
        *problem = "\"divisor\" is 0";
        return false;
    }
    std::string rate;
    if (!ReadText(entry, "rate", std::string(), &rate)) {
        *problem = "\"rate\" is not a text";
        return false;
    }
    // A missing rate and an empty one both keep rate_power at 0.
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

}  // namespace

// With scale 0.1, divisor 12 and offset 0.5, the number 12 gives 12 * 0.1 / 12 = 0.1, then 0.6.
// The offset is added last, so the sample rate never scales it.
double PinUnit::ToPinValue(double number, double sample_rate) const {
    double value = number * scale / divisor;
    if (rate_power < 0) {
        value /= sample_rate;
    } else if (rate_power > 0) {
        value *= sample_rate;
    }
    return offset + value;
}

std::string PinUnit::Formula() const {
    std::string formula = suffix;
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

// The pointer leads into the pins map, so it must not outlive these notes or the pin's entry.
const PinNote* ModuleNotes::Pin(const std::string& pin_name) const {
    const auto found = pins.find(pin_name);
    return found != pins.end() ? &found->second : nullptr;
}

ModuleNotes ReadModuleNotes(const nlohmann::json& data) {
    ModuleNotes notes;
    if (!data.is_object()) {
        return notes;
    }
    if (const auto about = data.find("about"); about != data.end()) {
        if (about->is_string()) {
            notes.about = about->get<std::string>();
        } else {
            notes.problems.push_back("\"about\" is not a text");
        }
    }
    const auto pins = data.find("pins");
    if (pins == data.end()) {
        return notes;
    }
    if (!pins->is_object()) {
        notes.problems.push_back("\"pins\" is not an object of pin names");
        return notes;
    }
    for (const auto& [name, entry] : pins->items()) {
        const std::string where = "pins." + name;
        if (!entry.is_object()) {
            notes.problems.push_back(where + " is not an object");
            continue;
        }
        PinNote note;
        // A bad meaning costs only itself: the choices and units of the pin are still read.
        if (!ReadText(entry, "meaning", std::string(), &note.meaning)) {
            notes.problems.push_back(where + ".meaning is not a text");
        }
        if (const auto choices = entry.find("choices"); choices != entry.end()) {
            if (!choices->is_object()) {
                notes.problems.push_back(where + ".choices is not an object of labels");
            } else {
                for (const auto& [label, meaning] : choices->items()) {
                    if (meaning.is_string()) {
                        note.choices[label] = meaning.get<std::string>();
                    } else {
                        notes.problems.push_back(where + ".choices." + label + " is not a text");
                    }
                }
            }
        }
        if (const auto units = entry.find("units"); units != entry.end()) {
            if (!units->is_array()) {
                notes.problems.push_back(where + ".units is not a list");
            } else {
                // The index in a problem line is the place in the file's list, counted from 0, and
                // not the place in note.units, which skips refused entries.
                for (size_t k = 0; k < units->size(); ++k) {
                    PinUnit unit;
                    std::string problem;
                    if (ReadUnit((*units)[k], &unit, &problem)) {
                        note.units.push_back(unit);
                    } else {
                        notes.problems.push_back(where + ".units[" + std::to_string(k) + "] " + problem);
                    }
                }
            }
        }
        // Stored even when parts were refused, so Pin finds a note, perhaps an empty one, for each
        // entry that is an object.
        notes.pins[name] = note;
    }
    return notes;
}

ModuleNotes LoadModuleNotes(const std::string& module_path) {
    nlohmann::json data;
    std::string error;
    if (!zq::host::LoadModuleData(module_path, &data, &error)) {
        ModuleNotes notes;
        notes.problems.push_back(error);
        return notes;
    }
    ModuleNotes notes = ReadModuleNotes(data);
    for (std::string& problem : notes.problems) {
        problem = zq::host::ModuleDataPath(module_path) + ": " + problem;
    }
    return notes;
}

}  // namespace zqhost
