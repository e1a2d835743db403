/*
 * Turns the text of a --set option into a pin number and a list of values placed on the render's
 * sample clock. ParseSetting splits the option, finds the pin, then takes an '@' in the rest as
 * the sign of timed steps and otherwise reads one constant. Both ways go through ParseStepValue,
 * which parses a value and then checks its range. Bad input is thrown as a ToolError, so a
 * PinSetting that is returned has at least one step.
 */
#include "pin_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "number_option.h"
#include "tool_error.h"

namespace zqhost {

// A const at namespace scope is private to its file unless declared extern first, as the header
// does; the include above is what lets other files link to it.
const char* const kAllowOutOfRange = "--allow-out-of-range";

namespace {

// A step's time: a finite number, not negative; false otherwise (`too_late`
// for one too large for a double).
bool ParseSeconds(const std::string& text, double* seconds, bool* too_late) {
    const std::string t = Trim(text);
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would be taken for
    // this number's. ERANGE also stands for a value too small for a double; the test against 1.0
    // below lets such a time (1e-400) through as practically zero and marks only overflow as too
    // late.
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The end pointer must reach the end of the text, so "2s" is refused. An empty text needs its
    // own test, since there the end pointer matches without a number.
    if (t.empty() || end != t.c_str() + t.size() || std::isnan(v) || v < 0.0) {
        return false;
    }
    *too_late = std::isinf(v) || (errno == ERANGE && std::fabs(v) > 1.0);
    *seconds = v;
    return true;
}

// Seven digits suit a float: 0.1f shows as 0.1, not as 0.1000000015.
std::string SampleText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
    return text;
}

// ParseSetting's steps.

// The pin an option names: an input with a description.
const zq::host::PinInfo& SettablePin(const zq::host::Instance& instance, const std::string& option,
                                     const std::string& name, int32_t* number) {
    *number = FindPin(instance, name);
    const zq::host::PinInfo* pin = instance.Pin(*number);
    // FindPin can also answer a plain number, and the pin behind it may have no description to
    // read a value by.
    if (pin == nullptr || pin->name.empty()) {
        throw ToolError("--set " + option + ": pin " + std::to_string(*number) + " has no description");
    }
    if (pin->direction == zq::kOut) {
        throw ToolError("--set " + option + ": " + pin->name + " is an output pin");
    }
    return *pin;
}

// One value of a setting, refused outside the pin's range unless let through.
Step ParseStepValue(const zq::host::PinInfo& pin, const std::string& option, const std::string& text,
                    double sample_rate, const SettingRules& rules, std::string* unit_used) {
    const zq::host::PinDeclaration* declaration =
        rules.declarations != nullptr ? rules.declarations->Pin(pin.name) : nullptr;
    Step step;
    step.value = ParseValue(pin, text, declaration, sample_rate, unit_used);
    // An empty text means that the value is in range. The check runs on the converted value, which
    // is why the message adds what was typed when a unit was used.
    const std::string range = zq::host::RangeProblem(pin, declaration, step.value, sample_rate);
    if (!range.empty() && !rules.allow_out_of_range) {
        const std::string came_to = unit_used->empty() ? "" : " (" + *unit_used + ")";
        throw ToolError("--set " + option + ": " + pin.name + " " + SampleText(step.value.sample) + came_to + " is " +
                        range + "; " + kAllowOutOfRange + " lets it through");
    }
    return step;
}

// "V@T,V@T,...": the steps in time order, each at sample round(T × rate).
void ParseTimedSteps(const zq::host::PinInfo& pin, const std::string& option, const std::string& rest,
                     double sample_rate, const SettingRules& rules, PinSetting* setting) {
    setting->timed = true;
    double last_time = 0.0;
    bool any_unit = false;
    std::string converted;
    size_t start = 0;
    while (true) {
        const size_t comma = rest.find(',', start);
        const std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t at = item.rfind('@');
        double time = 0.0;
        bool too_late = false;
        if (at == std::string::npos || !ParseSeconds(item.substr(at + 1), &time, &too_late)) {
            throw ToolError(pin.name + ": step '" + Trim(item) + "' is not VALUE@SECONDS with SECONDS >= 0");
        }
        // Equal times pass. The comparison is in seconds, so two different times may still round
        // to the same sample.
        if (time < last_time) {
            throw ToolError(pin.name + ": step '" + Trim(item) + "' comes before the step ahead of it");
        }
        // Written as a negated <= so that a product that is not a number is refused as well. The
        // limit also keeps the llround below well inside int64_t.
        if (too_late || !(time * sample_rate <= static_cast<double>(kMaxRenderFrames))) {
            throw ToolError(pin.name + ": step '" + Trim(item) + "' is too late: a render holds at most " +
                            MaxRenderText(sample_rate));
        }
        last_time = time;
        std::string unit_used;
        Step step = ParseStepValue(pin, option, item.substr(0, at), sample_rate, rules, &unit_used);
        step.sample = std::llround(time * sample_rate);
        setting->steps.push_back(step);
        any_unit = any_unit || !unit_used.empty();
        converted += (converted.empty() ? "" : ", ") + SampleText(step.value.sample) + " at " + NumberText(time) + " s";
        // Only an item without a comma after it ends the loop, so "1@0," leads to an empty last
        // item, which is refused for want of an '@'.
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Once one step used a unit, the line lists all of them, including those typed as plain pin
    // values.
    if (any_unit) {
        setting->converted = pin.name + " " + converted;
    }
}

}  // namespace

std::string MaxRenderText(double sample_rate) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld frames, %.1f h at %s Hz", static_cast<long long>(kMaxRenderFrames),
                  static_cast<double>(kMaxRenderFrames) / sample_rate / 3600.0, NumberText(sample_rate).c_str());
    return text;
}

std::string Trim(const std::string& text) { return zq::host::TrimBlanks(text); }

std::string PinNames(const zq::host::Instance& instance) {
    std::string names;
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        if (info != nullptr && !info->name.empty()) {
            names += (names.empty() ? "" : ", ") + info->name;
        }
    }
    return names;
}

// The exact search runs over all pins before case is ignored, so "gain" finds a pin of that name
// even when "Gain" has a lower number. Within each search the lowest pin number wins.
int32_t FindPin(const zq::host::Instance& instance, const std::string& name) {
    const std::string wanted = Trim(name);
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        if (info != nullptr && info->name == wanted) {
            return p;
        }
    }
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        if (info != nullptr && zq::host::SameIgnoringCase(info->name, wanted)) {
            return p;
        }
    }
    // Tried last, so a pin whose name is "2" is found by its name before pin number 2 is
    // considered.
    long number = 0;
    if (zq::host::ParseWholeNumber(wanted, &number) && number >= 0 && number < instance.pin_blocks()) {
        return static_cast<int32_t>(number);
    }
    throw ToolError("unknown pin '" + wanted + "'; the pins are: " + PinNames(instance));
}

PinValue ParseValue(const zq::host::PinInfo& pin, const std::string& text,
                    const zq::host::PinDeclaration* declaration, double sample_rate, std::string* unit_used) {
    zq::host::ParsedValue parsed;
    std::string error;
    if (!zq::host::ParsePinValue(pin, declaration, text, sample_rate, &parsed, &error)) {
        throw ToolError(error);
    }
    // Without a unit the caller's string is left as it was, so callers pass in an empty one. The
    // rate is named only where it changed the result.
    if (parsed.unit != nullptr && unit_used != nullptr) {
        *unit_used = zq::host::FloatText(parsed.number) + " " + parsed.unit->name;  // as typed, not the float's digits
        if (parsed.unit->rate_power != 0) {
            *unit_used += " at " + NumberText(sample_rate) + " Hz";
        }
    }
    return parsed.value;
}

PinValue DefaultValue(const zq::host::PinInfo& pin) {
    PinValue value;
    // Audio pins carry their value in sample; every other datatype uses integer.
    if (pin.datatype == zq::kAudio) {
        value.sample = pin.has_default ? zq::host::AudioDefault(pin) : 0.0f;
    } else {
        value.integer = pin.has_default ? zq::host::EnumDefault(pin) : 0;
    }
    return value;
}

void SplitAssignment(const std::string& option, const char* what, std::string* name, std::string* rest) {
    // Only the first '=' splits, so the rest may hold more of them. The name is trimmed, the rest
    // is handed on untouched.
    const size_t equals = option.find('=');
    if (equals == std::string::npos || Trim(option.substr(0, equals)).empty()) {
        throw ToolError(std::string(what) + " '" + option + "' is not of the form PIN=" +
                        (std::string(what) == "--in" ? "CHANNEL" : "VALUE"));
    }
    *name = Trim(option.substr(0, equals));
    *rest = option.substr(equals + 1);
}

PinSetting ParseSetting(const zq::host::Instance& instance, const std::string& option, double sample_rate,
                        const SettingRules& rules) {
    std::string name, rest;
    SplitAssignment(option, "--set", &name, &rest);
    PinSetting setting;
    setting.text = option;
    const zq::host::PinInfo& pin = SettablePin(instance, option, name, &setting.pin);
    // A single "0.5@2" is timed as well; a constant keeps the default sample 0 of its Step.
    if (rest.find('@') != std::string::npos) {
        ParseTimedSteps(pin, option, rest, sample_rate, rules, &setting);
        return setting;
    }
    std::string unit_used;
    setting.steps.push_back(ParseStepValue(pin, option, rest, sample_rate, rules, &unit_used));
    if (!unit_used.empty()) {
        setting.converted = pin.name + " " + SampleText(setting.steps.back().value.sample) + " (" + unit_used + ")";
    }
    return setting;
}

}  // namespace zqhost
