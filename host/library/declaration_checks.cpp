/*
 * Compares a module's declarations with its pin table and turns each mismatch into one line of
 * text, changing neither. CheckDeclarations walks the declared pins, then the groups, then the
 * presets, and passes one vector through them all, so the lines come out in that order. A check
 * stops early only where its later steps would need what just failed; otherwise one entry can give
 * several lines. Values are parsed and compared at kReferenceRate, so the answer does not depend
 * on the rate a host runs at.
 */
#include "declaration_checks.h"

#include <cmath>
#include <cstring>
#include <map>

#include "host_part.h"
#include "musician_values.h"
#include "zq_pins_events.h"

namespace zq::host {

namespace {

// The match is exact, case included, and the first of two equal names wins. The pointer leads into
// `pins`, so it holds only while that vector is left unchanged.
const PinInfo* PinNamed(const std::vector<PinInfo>& pins, const std::string& name) {
    for (const PinInfo& pin : pins) {
        if (pin.name == name) {
            return &pin;
        }
    }
    return nullptr;
}

// A setting takes a value just as an input pin does, so both count here.
bool IsInput(const PinInfo& pin) { return pin.direction == zq::kIn || pin.direction == zq::kSetting; }


// An Audio setting never passes, because IsSignalInput accepts only kIn pins.
bool IsAudioPort(const PinInfo& pin) {
    return pin.datatype == zq::kAudio && (pin.direction == zq::kOut || IsSignalInput(pin));
}

// Compares without any tolerance: 0.0 and -0.0 differ here, while a NaN equals a NaN of the same
// bits.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The display unit: a range that maps into the pin's own, holding the default.
void CheckDisplayUnit(const PinInfo& pin, const PinUnit& unit, const std::string& where,
                      std::vector<std::string>* problems) {
    float low = 0.0f, high = 0.0f, pin_low = 0.0f, pin_high = 0.0f;
    // Without a range, low and high mean nothing, so the checks below are left out.
    if (!DisplayRange(pin, unit, kReferenceRate, &low, &high)) {
        problems->push_back(where + ": the pin's range reaches no number in " + unit.suffix + "; give a \"range\"");
        return;
    }
    PinRange(pin, &pin_low, &pin_high);
    // Each end is converted back to a pin value, because the declared range is in display units
    // and the pin's own is not.
    for (float end : {low, high}) {
        const float value = PinValueOf(pin, unit, end, kReferenceRate);
        // Written as a negated "inside" test so that a NaN, which fails both comparisons, is
        // reported too.
        if (!(value >= pin_low && value <= pin_high)) {
            problems->push_back(where + ": " + FloatText(end) + " " + unit.suffix + " is the pin value " +
                                FloatText(value) + ", outside the pin's range " + FloatText(pin_low) + " to " +
                                FloatText(pin_high));
        }
    }
    // The default must lie inside the displayed range as well; a pin default can be valid while a
    // narrower display range leaves it out.
    const float shown = DisplayDefault(pin, unit, kReferenceRate);
    if (!(shown >= low && shown <= high)) {
        problems->push_back(where + ": the default, " + FloatText(shown) + " " + unit.suffix +
                            ", lies outside the range " + FloatText(low) + " to " + FloatText(high));
    }
    // A host shows one default whatever its rate.
    if (unit.rate_power != 0 && !SameBits(shown, DisplayDefault(pin, unit, 2.0 * kReferenceRate))) {
        // The default is converted at the reference rate and at twice that rate; differing bits
        // show that the displayed number moves with the rate.
        problems->push_back(where + ": a unit per second needs the pin's default at its offset (" +
                            FloatText(static_cast<float>(unit.offset)) + "), the one value it shows alike at every rate");
    }
}

void CheckToggle(const PinInfo& pin, const PinDeclaration& declaration, const std::string& where,
                 std::vector<std::string>* problems) {
    float low = 0.0f, high = 0.0f;
    PinRange(pin, &low, &high);
    const float fallback = AudioDefault(pin);
    if (!declaration.units.empty()) {
        problems->push_back(where + " is a toggle and has units too");
    }
    // Exact equality is meant: with a range of 0 to 1, a default of 1 passes and 0.5 is reported,
    // since a switch could show it as neither position.
    if (fallback != low && fallback != high) {
        problems->push_back(where + " is a toggle whose default, " + FloatText(fallback) + ", is neither " +
                            FloatText(low) + " (off) nor " + FloatText(high) + " (on)");
    }
}

void CheckHidden(const PinInfo& pin, const PinDeclaration& declaration, const std::string& where,
                 std::vector<std::string>* problems) {
    if (!IsInput(pin)) {
        problems->push_back(where + " is hidden but is no input");
        // An output takes no value, so there is nothing to parse.
        return;
    }
    ParsedValue parsed;
    std::string error;
    // The range is looked at only when parsing succeeded, since `parsed` holds no usable value
    // otherwise.
    if (!ParsePinValue(pin, &declaration, declaration.hidden_value, kReferenceRate, &parsed, &error)) {
        problems->push_back(where + ".hidden: " + error);
    } else if (const std::string range = RangeProblem(pin, &declaration, parsed.value, kReferenceRate); !range.empty()) {
        problems->push_back(where + ".hidden: " + declaration.hidden_value + " is " + range);
    }
}

// Choices, control use and hiding are checked independently, so one pin can be reported for all
// three.
void CheckPin(const PinInfo& pin, const PinDeclaration& declaration, const std::string& where,
              std::vector<std::string>* problems) {
    if (!declaration.choices.empty()) {
        if (pin.datatype != zq::kEnum) {
            problems->push_back(where + " has choices but is no Enum pin");
        } else {
            // The pin lists its choices in its datatype_extra text; each declared label must equal
            // one of those labels exactly.
            const std::vector<EnumChoice> listed = ParseEnumChoices(pin.datatype_extra);
            for (const auto& [label, meaning] : declaration.choices) {
                bool found = false;
                for (const EnumChoice& choice : listed) {
                    found = found || choice.label == label;
                }
                if (!found) {
                    problems->push_back(where + ".choices." + label + ": the pin has no such choice");
                }
            }
        }
    }
    if ((!declaration.units.empty() || declaration.toggle) && !IsControlInput(pin)) {
        // This branch comes first so that CheckToggle and CheckDisplayUnit are given control
        // inputs only. A pin with both a toggle and units is named as a toggle.
        problems->push_back(where + (declaration.toggle ? " is a toggle" : " has units") +
                            " but is no control (an Audio input that carries no signal)");
    } else if (declaration.toggle) {
        CheckToggle(pin, declaration, where, problems);
    } else if (!declaration.units.empty()) {
        // Only the first unit is checked against the range and default.
        CheckDisplayUnit(pin, declaration.units.front(), where + ".units[0]", problems);
    }
    if (declaration.hidden) {
        CheckHidden(pin, declaration, where, problems);
    }
}

// Each group: one pair of left and right, or one center, all signal inputs
// or all Audio outputs.
void CheckGroups(const ModuleDeclarations& declarations, const std::vector<PinInfo>& pins,
                 std::vector<std::string>* problems) {
    // Holds, for each group key, the pins that passed every test in the first loop; the second
    // loop judges whether they make a complete group.
    std::map<std::string, std::vector<const PinInfo*>> members;
    for (const auto& [name, declaration] : declarations.pins) {
        if (declaration.group.empty()) {
            continue;
        }
        const PinInfo* pin = PinNamed(pins, name);
        const std::string where = "pins." + name;
        const auto group = declarations.groups.find(declaration.group);
        if (pin == nullptr) {
            // An unknown pin was already reported by CheckDeclarations, so it is passed over
            // silently.
            continue;
        }
        if (group == declarations.groups.end()) {
            problems->push_back(where + ".group " + declaration.group + " is no key of \"groups\"");
        } else if (!IsAudioPort(*pin)) {
            problems->push_back(where + " is in a group but is neither a signal input nor an Audio output");
        } else if ((group->second.kind == "stereo") == (declaration.channel == "center")) {
            // The two comparisons agree exactly when kind and channel clash: stereo with center is
            // true and true, another kind with left is false and false.
            problems->push_back(where + ".channel " + declaration.channel + " is no channel of a " +
                                group->second.kind + " group");
        } else {
            // A pin refused above is not added, so its group is usually reported as incomplete as
            // well.
            members[declaration.group].push_back(pin);
        }
    }
    for (const auto& [symbol, group] : declarations.groups) {
        // Indexing makes an empty list for a group that no pin joined, so such a group is reported
        // too.
        const std::vector<const PinInfo*>& in_group = members[symbol];
        const size_t wanted = group.kind == "stereo" ? 2 : 1;
        bool one_direction = true;
        for (const PinInfo* pin : in_group) {
            // With no members the loop body does not run, so front() is never called on an empty
            // list.
            one_direction = one_direction && pin->direction == in_group.front()->direction;
        }
        std::map<std::string, int> channels;
        for (const PinInfo* pin : in_group) {
            // Counts distinct channels: two left pins give two members but one channel, which
            // fails the stereo test. The lookup finds a declaration because these names came from
            // declarations.pins.
            ++channels[declarations.Pin(pin->name)->channel];
        }
        if (in_group.size() != wanted || channels.size() != wanted || !one_direction) {
            problems->push_back("groups." + symbol + " needs " +
                                (wanted == 2 ? "one left and one right pin" : "one center pin") +
                                ", all inputs or all outputs");
        }
    }
}

void CheckPreset(const Preset& preset, const ModuleDeclarations& declarations, const std::vector<PinInfo>& pins,
                 std::vector<std::string>* problems) {
    const std::string where = "presets \"" + preset.name + "\"";
    for (const auto& [name, text] : preset.values) {
        const PinInfo* pin = PinNamed(pins, name);
        // Null for a pin without a declaration, which a preset may still set; the uses below test
        // for it.
        const PinDeclaration* declaration = declarations.Pin(name);
        if (pin == nullptr) {
            problems->push_back(where + " sets " + name + ", which the module does not have");
            continue;
        }
        if (!IsInput(*pin) || IsSignalInput(*pin) || (declaration != nullptr && declaration->hidden)) {
            problems->push_back(where + " sets " + name + ", which is " +
                                (!IsInput(*pin) ? "an output" : IsSignalInput(*pin) ? "a signal input" : "hidden"));
            // A value that may not be set at all is not parsed. From here on, range, toggle and
            // unit are each tested, and one value can fail several.
            continue;
        }
        ParsedValue parsed;
        std::string error;
        if (!ParsePinValue(*pin, declaration, text, kReferenceRate, &parsed, &error)) {
            problems->push_back(where + ": " + error);
            continue;
        }
        if (const std::string range = RangeProblem(*pin, declaration, parsed.value, kReferenceRate); !range.empty()) {
            problems->push_back(where + ": " + name + " " + text + " is " + range);
        }
        float low = 0.0f, high = 0.0f;
        // A preset must store a toggle at one exact end of the range; a value between them lies in
        // range but is still reported.
        if (declaration != nullptr && declaration->toggle && PinRange(*pin, &low, &high) &&
            parsed.value.sample != low && parsed.value.sample != high) {
            problems->push_back(where + ": " + name + " " + text + " is neither off nor on");
        }
        const PinUnit* unit = declaration != nullptr ? declaration->DisplayUnit() : nullptr;
        // Units are compared by address, not by suffix, so parsed.unit has to point into this same
        // declaration.
        if (unit != nullptr && parsed.unit != unit) {
            problems->push_back(where + ": " + name + " " + text + " is not in " + unit->suffix +
                                ", the unit a host shows it in");
        }
    }
}

}  // namespace

std::vector<std::string> CheckDeclarations(const ModuleDeclarations& declarations, const std::vector<PinInfo>& pins) {
    std::vector<std::string> problems;
    for (const auto& [name, declaration] : declarations.pins) {
        const PinInfo* pin = PinNamed(pins, name);
        if (pin == nullptr) {
            problems.push_back("pins." + name + ": the module has no such pin");
            // The later checks need the pin's description, so an unknown name ends here with one
            // line.
            continue;
        }
        CheckPin(*pin, declaration, "pins." + name, &problems);
    }
    CheckGroups(declarations, pins, &problems);
    for (const Preset& preset : declarations.presets) {
        CheckPreset(preset, declarations, pins, &problems);
    }
    // An empty vector means that everything fitted.
    return problems;
}

}  // namespace zq::host
