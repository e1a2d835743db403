/*
 * Prints one module's description for a reader at a terminal or as one JSON object for scripts.
 * Both entry points combine what the module reports about itself with the declarations of its data
 * file, matched by pin name and choice label. PrintInfo first makes a copy of the module's texts
 * with control characters escaped, then prints properties, pin table and presets in that order;
 * declared texts are escaped as they are printed. PrintInfoJson works on the unescaped texts and
 * builds the whole object before writing it. A pin without a declaration still appears, its
 * declared parts left out or empty.
 */
#include "module_info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_part.h"
#include "musician_values.h"
#include "printable.h"

namespace zqhost {

namespace {

// The cast prints a negative value as its bit pattern: -1 becomes 0xFFFFFFFF. With the prefix and
// the terminating zero that is at most 11 of the 16 bytes.
std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Six significant digits, which keeps the table short but is not exact: 0.1f prints as 0.1 and
// 1234567 as 1.23457e+06. The JSON output uses ShortestDouble instead.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// The size test comes first because width minus a larger size would wrap around in size_t. Width
// is counted in bytes.
std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Lines of at most `width` characters after `indent`, broken between words;
// the first line goes after whatever is already printed. The texts come from
// a data file, so their control characters are shown escaped.
void PrintWrapped(const std::string& raw, const std::string& indent, size_t width, std::ostream& out) {
    // Escaping comes before the breaking, because an escape can be longer than the character it
    // replaces and the width must count what is printed.
    const std::string text = Printable(raw);
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        // The extra 1 is the joining space. At width 10, "one two three" breaks after "two", since
        // 7 + 1 + 5 is 13. A word longer than the width is never cut: it gets a line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out << line << "\n" << indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    out << line << "\n";
}

const size_t kTextWidth = 90;

std::string RangeDescription(const zq::host::PinInfo& pin) {
    if (zq::host::IsSignalInput(pin)) {
        return "signal";
    }
    if (!zq::host::IsControlInput(pin)) {
        return "-";
    }
    const zq::host::AudioRange range = zq::host::AudioRangeOf(pin);
    std::string text = Number(range.low) + " to " + Number(range.high);
    if (range.from_text) {
        text += " (range text \"" + pin.datatype_extra + "\")";
    }
    return text;
}

// A float as the shortest decimal that reads back as the same float, held
// as a double: JSON then shows 0.1, not 0.10000000149011612.
double ShortestDouble(float value) { return std::strtod(zq::host::FloatText(value).c_str(), nullptr); }

// A missing declaration gives an empty array, not null, so a reader can loop over it in either
// case.
nlohmann::json UnitsJson(const zq::host::PinDeclaration* declaration) {
    nlohmann::json units = nlohmann::json::array();
    if (declaration != nullptr) {
        for (const zq::host::PinUnit& unit : declaration->units) {
            // The rate follows the sign of rate_power: below 0 is divide, above 0 multiply, and 0
            // gives null. Each branch is wrapped in nlohmann::json because a conditional
            // expression needs one type.
            units.push_back({{"unit", unit.suffix},
                             {"name", unit.name},
                             {"map", unit.mapping == zq::host::PinUnit::Mapping::kDecibel ? "decibel" : "linear"},
                             {"scale", unit.scale},
                             {"divisor", unit.divisor},
                             {"offset", unit.offset},
                             {"rate", unit.rate_power < 0   ? nlohmann::json("divide")
                                      : unit.rate_power > 0 ? nlohmann::json("multiply")
                                                            : nlohmann::json(nullptr)},
                             {"formula", unit.Formula()}});
        }
    }
    return units;
}

// The display unit with its range and default (at the reference rate for
// a unit per second), or null.
nlohmann::json DisplayJson(const zq::host::PinInfo& pin, const zq::host::PinDeclaration* declaration) {
    const zq::host::PinUnit* unit = declaration != nullptr ? declaration->DisplayUnit() : nullptr;
    float low = 0.0f, high = 0.0f;
    // The null test must come first, as it guards the dereference. DisplayRange answering false
    // also gives null, the same condition under which PrintPresentation leaves out its line, so
    // both outputs agree.
    if (unit == nullptr || !zq::host::DisplayRange(pin, *unit, zq::host::kReferenceRate, &low, &high)) {
        return nullptr;
    }
    // at_rate is filled only for a unit that depends on the sample rate, because only then do low,
    // high and default hold for one rate.
    return {{"unit", unit->suffix},
            {"name", unit->name},
            {"low", ShortestDouble(low)},
            {"high", ShortestDouble(high)},
            {"default", ShortestDouble(zq::host::DisplayDefault(pin, *unit, zq::host::kReferenceRate))},
            {"at_rate", unit->rate_power != 0 ? nlohmann::json(zq::host::kReferenceRate) : nlohmann::json(nullptr)}};
}

}  // namespace

// The order of the tests matters: an Enum output is an output, not a choice, and Enum is tested
// before IsControlInput, so such an input is called a choice. What passes no test is other.
const char* PinRole(const zq::host::PinInfo& pin) {
    if (pin.direction == zq::kOut) {
        return "output";
    }
    if (zq::host::IsSignalInput(pin)) {
        return "signal";
    }
    if (pin.datatype == zq::kEnum) {
        return "choice";
    }
    return zq::host::IsControlInput(pin) ? "control" : "other";
}

const char* DirectionName(int32_t direction) {
    switch (direction) {
    case zq::kIn:
        return "In";
    case zq::kOut:
        return "Out";
    case zq::kSetting:
        return "Setting";
    default:
        return "?";
    }
}

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
    case zq::kEnum:
        return "Enum";
    case zq::kHostValue:
        return "HostValue";
    case zq::kBool:
        return "Bool";
    case zq::kAudio:
        return "Audio";
    case zq::kInt:
        return "Int";
    default:
        return "other";
    }
}

// Shows the value as read next to the text it came from: if AudioDefault gives 0.5 for the text
// "0.50", the cell is 0.5 (text "0.50"). Types other than Audio and Enum have only their quoted
// text.
std::string DefaultDescription(const zq::host::PinInfo& pin) {
    if (!pin.has_default) {
        return "-";
    }
    if (pin.datatype == zq::kAudio) {
        return Number(zq::host::AudioDefault(pin)) + " (text \"" + pin.default_value + "\")";
    }
    if (pin.datatype == zq::kEnum) {
        const int32_t value = zq::host::EnumDefault(pin);
        // The first choice with the default's value supplies the label, such as 2 Hall. A value
        // missing from the list is still printed, marked as not a choice.
        for (const zq::host::EnumChoice& choice : zq::host::ParseEnumChoices(pin.datatype_extra)) {
            if (choice.value == value) {
                return std::to_string(value) + " " + choice.label;
            }
        }
        return std::to_string(value) + " (not a choice)";
    }
    return "\"" + pin.default_value + "\"";
}

namespace {

// The properties: name, id, file, interface, flags, about (its lines
// aligned) and, from the data file, what the module does.
void PrintProperties(const ModuleDescription& module, const zq::host::ModuleDeclarations& declarations,
                     std::ostream& out) {
    const zq::host::ModuleInfo& info = module.info;
    out << "Name       " << info.name << "\n";
    out << "Id         " << info.id << "\n";
    out << "File       " << module.path << "\n";
    out << "Interface  version " << module.version;
    if (module.version == 2) {
        out << ", revision " << info.revision;
    }
    out << "\n";
    out << "Flags      " << (info.flags_written ? Hex(info.flags) + " (" + std::to_string(info.flags) + ")" : "not written")
        << "\n";
    out << "About      ";
    std::string about = info.about;
    size_t start = 0;
    bool first = true;
    // Less than or equal, so that an empty text still makes one pass and ends the About line. For
    // two lines "a" and "b", each ended by a line feed, the size is 4: passes start at 0 and 2,
    // and the one at 4 finds an empty rest and stops.
    while (start <= about.size()) {
        const size_t end = about.find('\n', start);
        const std::string line = about.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos && line.empty() && !first) {
            break;  // the text ends with a line feed
        }
        // Later lines are indented by the 11 columns of the label; an empty line gets none, which
        // avoids trailing spaces.
        out << (first || line.empty() ? "" : "           ") << line << "\n";
        first = false;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (!declarations.about.empty()) {
        out << "Does       ";
        PrintWrapped(declarations.about, "           ", kTextWidth, out);
    }
}

// An Enum pin's choices, and the meaning the data file gives each.
void PrintChoices(const zq::host::PinInfo& pin, const zq::host::PinDeclaration* declaration,
                  const std::string& indent, std::ostream& out) {
    const std::vector<zq::host::EnumChoice> choices = zq::host::ParseEnumChoices(pin.datatype_extra);
    std::string list;
    size_t label_width = 0;
    for (const zq::host::EnumChoice& choice : choices) {
        list += (list.empty() ? "" : ", ") + std::to_string(choice.value) + " " + choice.label;
        label_width = std::max(label_width, choice.label.size());
    }
    out << indent << "choices: " << list << "\n";
    for (const zq::host::EnumChoice& choice : choices) {
        if (declaration == nullptr) {
            break;
        }
        const auto meaning = declaration->choices.find(choice.label);
        if (meaning != declaration->choices.end()) {
            const std::string choice_indent = indent + "  " + std::string(label_width + 2, ' ');
            // Two columns lead and two follow the longest label, hence the 4. With a longest label
            // of 6, each meaning starts 10 columns after the indent and has 80 of the 90 left;
            // continuation lines use the same start.
            out << indent << "  " << Pad(choice.label, label_width + 2);
            PrintWrapped(meaning->second, choice_indent, kTextWidth - label_width - 4, out);
        }
    }
}

// How a host offers the pin: the unit it is shown in with its range and
// default, a toggle's two values, a hidden setting's fixed value, its group.
void PrintPresentation(const zq::host::PinInfo& pin, const zq::host::PinDeclaration& declaration,
                       const zq::host::ModuleDeclarations& declarations, const std::string& indent,
                       std::ostream& out) {
    const zq::host::PinUnit* unit = declaration.DisplayUnit();
    float low = 0.0f, high = 0.0f;
    // The rate in the text is written out, so it must be kept equal to kReferenceRate, which the
    // range and default are computed for.
    if (unit != nullptr && zq::host::DisplayRange(pin, *unit, zq::host::kReferenceRate, &low, &high)) {
        out << indent << "shown in " << Printable(unit->suffix) << " (" << Printable(unit->name) << "): " << zq::host::FloatText(low)
            << " to " << zq::host::FloatText(high) << ", default "
            << zq::host::FloatText(zq::host::DisplayDefault(pin, *unit, zq::host::kReferenceRate))
            << (unit->rate_power != 0 ? " (at 44100 Hz)" : "") << "\n";
    }
    if (declaration.toggle) {
        // Reuses low and high: PinRange takes no unit, so off and on are in the pin's own values,
        // not the display unit's.
        zq::host::PinRange(pin, &low, &high);
        out << indent << "toggle: off " << zq::host::FloatText(low) << ", on " << zq::host::FloatText(high) << "\n";
    }
    if (declaration.hidden) {
        out << indent;
        PrintWrapped("hidden from plug-in hosts, which get it at " + declaration.hidden_value +
                         (declaration.hidden_why.empty() ? "" : ": " + declaration.hidden_why),
                     indent, kTextWidth, out);
    }
    const auto group = declarations.groups.find(declaration.group);
    if (group != declarations.groups.end()) {
        out << indent << "group: " << Printable(group->second.name) << " (" << Printable(group->second.kind) << "), "
            << Printable(declaration.channel) << "\n";
    }
}

// The lines under a pin's row: its meaning, its choices or extra text, how
// a host offers it and the units --set takes for it.
void PrintPinNotes(const zq::host::PinInfo& pin, const zq::host::ModuleDeclarations& declarations,
                   const std::string& indent, std::ostream& out) {
    const zq::host::PinDeclaration* declaration = declarations.Pin(pin.name);
    if (declaration != nullptr && !declaration->meaning.empty()) {
        // PrintWrapped indents only the lines after the first, so the first indent is printed
        // here.
        out << indent;
        PrintWrapped(declaration->meaning, indent, kTextWidth, out);
    }
    // An Enum's extra text is shown as its choices. An Audio pin whose range was read from the
    // text gets no line here, as RangeDescription quotes it for a control input. Any other text
    // that is not empty is quoted as it stands.
    if (pin.datatype == zq::kEnum && pin.has_extra) {
        PrintChoices(pin, declaration, indent, out);
    } else if (pin.has_extra && !pin.datatype_extra.empty() &&
               !(pin.datatype == zq::kAudio && zq::host::AudioRangeOf(pin).from_text)) {
        out << indent << "extra: \"" << pin.datatype_extra << "\"\n";
    }
    if (declaration == nullptr) {
        return;
    }
    PrintPresentation(pin, *declaration, declarations, indent, out);
    if (!declaration->units.empty()) {
        std::string units;
        for (const zq::host::PinUnit& unit : declaration->units) {
            units += (units.empty() ? "" : "; ") + unit.suffix + " = " + unit.name + " (" + pin.name + " = " +
                     unit.Formula() + ")";
        }
        // The label is 13 characters long, so the following lines are indented 13 further and the
        // width drops from 90 to 77.
        out << indent << "--set units: ";
        PrintWrapped(units, indent + "             ", kTextWidth - 13, out);
    }
}

// The pin table, its columns as wide as their widest cell, each row
// followed by the pin's notes.
void PrintPins(const zq::host::ModuleInfo& info, const zq::host::ModuleDeclarations& declarations,
               std::ostream& out) {
    std::vector<std::vector<std::string>> rows;
    // The heading is row 0, so that it counts in the column widths; row r therefore belongs to pin
    // r - 1 below.
    rows.push_back({"Index", "Name", "Direction", "Type", "Flags", "Default", "Range"});
    for (const zq::host::PinInfo& pin : info.pins) {
        rows.push_back({std::to_string(pin.index), pin.name, DirectionName(pin.direction), DatatypeName(pin.datatype),
                        pin.flags != 0 ? Hex(pin.flags) : "-", DefaultDescription(pin), RangeDescription(pin)});
    }
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    out << "Pins       " << info.pins.size() << "\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = "  ";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // The last column is not padded, so no row is filled up with trailing spaces.
            line += c + 1 < rows[r].size() ? Pad(rows[r][c], width[c] + 2) : rows[r][c];
        }
        out << line << "\n";
        if (r > 0) {
            // The indent is the row's 2 columns plus the padded Index column: with an Index width
            // of 5 it is 2 + 5 + 2 = 9, which puts the notes under the Name column.
            PrintPinNotes(info.pins[r - 1], declarations, "  " + std::string(width[0] + 2, ' '), out);
        }
    }
}

// The presets: each name, what it sets, and its comment.
void PrintPresets(const zq::host::ModuleDeclarations& declarations, std::ostream& out) {
    if (declarations.presets.empty()) {
        return;
    }
    out << "Presets    " << declarations.presets.size() << " (render --preset NAME)\n";
    for (const zq::host::Preset& preset : declarations.presets) {
        std::string values;
        for (const auto& [pin, value] : preset.values) {
            values += (values.empty() ? "" : ", ") + pin + "=" + value;
        }
        out << "  " << Printable(preset.name) << ": ";
        PrintWrapped(values + (preset.comment.empty() ? "" : ". " + preset.comment), "    ", kTextWidth, out);
    }
}

// info --json's steps: the properties, and per pin its description and
// declaration.

nlohmann::json DefaultJson(const zq::host::PinInfo& pin) {
    // A null keeps a missing default apart from an empty one, whose text is an empty string.
    if (!pin.has_default) {
        return nullptr;
    }
    nlohmann::json default_value = {{"text", pin.default_value}};
    if (pin.datatype == zq::kAudio) {
        default_value["value"] = ShortestDouble(zq::host::AudioDefault(pin));
    } else if (pin.datatype == zq::kEnum) {
        const int32_t value = zq::host::EnumDefault(pin);
        default_value["value"] = value;
        // Stays null when no choice has the default's value, where the text output says not a
        // choice.
        default_value["label"] = nullptr;
        for (const zq::host::EnumChoice& choice : zq::host::ParseEnumChoices(pin.datatype_extra)) {
            if (choice.value == value) {
                default_value["label"] = choice.label;
            }
        }
    }
    return default_value;
}

nlohmann::json ChoicesJson(const zq::host::PinInfo& pin, const zq::host::PinDeclaration* declaration) {
    nlohmann::json choices = nlohmann::json::array();
    for (const zq::host::EnumChoice& choice : zq::host::ParseEnumChoices(pin.datatype_extra)) {
        nlohmann::json meaning = nullptr;
        if (declaration != nullptr) {
            const auto found = declaration->choices.find(choice.label);
            if (found != declaration->choices.end()) {
                meaning = found->second;
            }
        }
        choices.push_back({{"value", choice.value}, {"label", choice.label}, {"meaning", meaning}});
    }
    return choices;
}

// toggle, hidden and group: how a plug-in host offers the pin.
void PresentationJson(const zq::host::PinDeclaration* declaration, const zq::host::ModuleDeclarations& declarations,
                      nlohmann::json* entry) {
    (*entry)["toggle"] = declaration != nullptr && declaration->toggle;
    (*entry)["hidden"] = nullptr;
    (*entry)["group"] = nullptr;
    // The three keys above are set before this return, so a pin without a declaration has them
    // too, as false, null and null.
    if (declaration == nullptr) {
        return;
    }
    if (declaration->hidden) {
        (*entry)["hidden"] = {{"value", declaration->hidden_value}, {"why", declaration->hidden_why}};
    }
    const auto group = declarations.groups.find(declaration->group);
    if (group != declarations.groups.end()) {
        (*entry)["group"] = {{"symbol", group->second.symbol},
                             {"kind", group->second.kind},
                             {"name", group->second.name},
                             {"channel", declaration->channel}};
    }
}

nlohmann::json PinJson(const zq::host::PinInfo& pin, const zq::host::ModuleDeclarations& declarations) {
    const zq::host::PinDeclaration* declaration = declarations.Pin(pin.name);
    nlohmann::json entry;
    entry["index"] = pin.index;
    entry["name"] = pin.name;
    entry["direction"] = DirectionName(pin.direction);
    entry["type"] = DatatypeName(pin.datatype);
    entry["role"] = PinRole(pin);
    entry["flags"] = pin.flags;
    // A null marks a pin without extra text; a pin whose extra text is empty gives an empty
    // string.
    entry["extra"] = pin.has_extra ? nlohmann::json(pin.datatype_extra) : nlohmann::json(nullptr);
    entry["default"] = DefaultJson(pin);
    if (zq::host::IsControlInput(pin)) {
        const zq::host::AudioRange range = zq::host::AudioRangeOf(pin);
        entry["range"] = {{"low", ShortestDouble(range.low)},
                          {"high", ShortestDouble(range.high)},
                          {"from_text", range.from_text}};
    } else {
        entry["range"] = nullptr;
    }
    entry["meaning"] = declaration != nullptr && !declaration->meaning.empty() ? nlohmann::json(declaration->meaning)
                                                                               : nlohmann::json(nullptr);
    // The one key that depends on the type: readers find choices only on Enum pins, while the
    // other keys are there for each pin, null or empty when they do not apply.
    if (pin.datatype == zq::kEnum) {
        entry["choices"] = ChoicesJson(pin, declaration);
    }
    entry["units"] = UnitsJson(declaration);
    entry["display"] = DisplayJson(pin, declaration);
    PresentationJson(declaration, declarations, &entry);
    return entry;
}

nlohmann::json PresetsJson(const zq::host::ModuleDeclarations& declarations) {
    nlohmann::json presets = nlohmann::json::array();
    for (const zq::host::Preset& preset : declarations.presets) {
        // Starts as an object, so a preset that sets nothing gives {} and not null. The default
        // nlohmann object sorts its keys, so the pins come out by name and not in the preset's
        // order.
        nlohmann::json set = nlohmann::json::object();
        for (const auto& [pin, value] : preset.values) {
            set[pin] = value;
        }
        presets.push_back({{"name", preset.name}, {"comment", preset.comment}, {"set", set}});
    }
    return presets;
}

// The module's own texts and its file's name as a terminal may show them;
// the about text keeps its lines.
ModuleDescription Shown(const ModuleDescription& module) {
    ModuleDescription shown = module;
    shown.path = Printable(module.path);
    shown.info.name = Printable(module.info.name);
    shown.info.id = Printable(module.info.id);
    // PrintProperties splits the about text at its line feeds, so they must survive the escaping;
    // names and ids stay on one line.
    shown.info.about = PrintableLines(module.info.about);
    for (zq::host::PinInfo& pin : shown.info.pins) {
        pin.name = Printable(pin.name);
        pin.default_value = Printable(pin.default_value);
        pin.datatype_extra = Printable(pin.datatype_extra);
    }
    return shown;
}

}  // namespace

void PrintInfo(const ModuleDescription& module, const zq::host::ModuleDeclarations& declarations, std::ostream& out) {
    // The print functions write the module's names and texts as they get them, so they must be
    // given this copy and not the raw module.
    const ModuleDescription shown = Shown(module);
    PrintProperties(shown, declarations, out);
    PrintPins(shown.info, declarations, out);
    PrintPresets(declarations, out);
}

void PrintInfoJson(const ModuleDescription& module, const zq::host::ModuleDeclarations& declarations,
                   std::ostream& out) {
    // Uses the raw texts, because the JSON writer does its own escaping and would otherwise escape
    // them twice.
    const zq::host::ModuleInfo& info = module.info;
    nlohmann::json json;
    json["name"] = info.name;
    json["id"] = info.id;
    json["file"] = module.path;
    json["interface"] = {{"version", module.version},
                         {"revision", module.version == 2 ? nlohmann::json(info.revision) : nlohmann::json(nullptr)}};
    json["flags"] = info.flags_written ? nlohmann::json(info.flags) : nlohmann::json(nullptr);
    json["about"] = info.about;
    json["does"] = declarations.about.empty() ? nlohmann::json(nullptr) : nlohmann::json(declarations.about);
    nlohmann::json pins = nlohmann::json::array();
    for (const zq::host::PinInfo& pin : info.pins) {
        pins.push_back(PinJson(pin, declarations));
    }
    json["pins"] = pins;
    json["presets"] = PresetsJson(declarations);
    json["warnings"] = info.warnings;
    // A module's texts are bytes of any kind; what is not UTF-8 is shown replaced.
    out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace zqhost
