#include "pin_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "number_option.h"
#include "tool_error.h"

namespace zqhost {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

enum class Parsed { kNumber, kNotANumber, kTooLarge };

// A finite number; one too small for a double reads as the nearest one
// strtod gives (0 or a subnormal), one too large is kTooLarge.
Parsed ParseFloat(const std::string& text, double* value) {
    const std::string t = Trim(text);
    if (t.empty()) {
        return Parsed::kNotANumber;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || std::isnan(v)) {
        return Parsed::kNotANumber;
    }
    if (std::isinf(v) || (errno == ERANGE && std::fabs(v) > 1.0)) {
        return Parsed::kTooLarge;
    }
    *value = v;
    return Parsed::kNumber;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string SampleText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
    return text;
}

std::string UnitList(const PinNote* note) {
    std::string list;
    if (note != nullptr) {
        for (const PinUnit& unit : note->units) {
            list += (list.empty() ? "" : ", ") + unit.suffix + " (" + unit.name + ")";
        }
    }
    return list;
}

// A sample value from `text`, which may end in one of the pin's units.
float ParseSample(const zq::host::PinInfo& pin, const std::string& text, const PinNote* note, double sample_rate,
                  std::string* unit_used) {
    const std::string units = UnitList(note);
    const std::string takes = units.empty() ? "Audio pins take sample values, e.g. 0.5"
                                            : "it takes a sample value, e.g. 0.5, or a number in " + units;
    double number = 0.0;
    const PinUnit* unit = nullptr;
    Parsed parsed = ParseFloat(text, &number);
    if (parsed == Parsed::kNotANumber && note != nullptr) {
        const std::string lower = Lower(text);
        for (const PinUnit& candidate : note->units) {
            const std::string suffix = Lower(candidate.suffix);
            if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
                parsed = ParseFloat(text.substr(0, text.size() - suffix.size()), &number);
                if (parsed != Parsed::kNotANumber) {
                    unit = &candidate;
                    break;
                }
            }
        }
    }
    if (parsed == Parsed::kNotANumber) {
        throw ToolError(pin.name + ": '" + text + "' is not a number (" + takes + ")");
    }
    double value = number;
    if (unit != nullptr && parsed == Parsed::kNumber) {
        value = unit->ToPinValue(number, sample_rate);
        if (unit_used != nullptr) {
            *unit_used = NumberText(number) + " " + unit->name;
            if (unit->rate_power != 0) {
                *unit_used += " at " + NumberText(sample_rate) + " Hz";
            }
        }
    }
    if (parsed == Parsed::kTooLarge || !std::isfinite(value) ||
        std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw ToolError(pin.name + ": '" + text + "' is too large for a sample value (at most " +
                        SampleText(std::numeric_limits<float>::max()) + ")");
    }
    return static_cast<float>(value);
}

bool ParseInteger(const std::string& text, long* value) {
    const std::string t = Trim(text);
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size() || errno == ERANGE) {
        return false;
    }
    *value = v;
    return true;
}

std::string ChoiceList(const std::vector<zq::host::EnumChoice>& choices) {
    std::string list;
    for (const zq::host::EnumChoice& c : choices) {
        list += (list.empty() ? "" : ", ") + c.label + "=" + std::to_string(c.value);
    }
    return list;
}

}  // namespace

std::string MaxRenderText(double sample_rate) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld frames, %.1f h at %s Hz", static_cast<long long>(kMaxRenderFrames),
                  static_cast<double>(kMaxRenderFrames) / sample_rate / 3600.0, NumberText(sample_rate).c_str());
    return text;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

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
        if (info != nullptr && SameIgnoringCase(info->name, wanted)) {
            return p;
        }
    }
    long number = 0;
    if (ParseInteger(wanted, &number) && number >= 0 && number < instance.pin_blocks()) {
        return static_cast<int32_t>(number);
    }
    throw ToolError("unknown pin '" + wanted + "'; the pins are: " + PinNames(instance));
}

PinValue ParseValue(const zq::host::PinInfo& pin, const std::string& text, const PinNote* note,
                    double sample_rate, std::string* unit_used) {
    PinValue value;
    const std::string t = Trim(text);
    switch (pin.datatype) {
    case zq::kAudio:
        value.sample = ParseSample(pin, t, note, sample_rate, unit_used);
        return value;
    case zq::kEnum: {
        const std::vector<zq::host::EnumChoice> choices = zq::host::ParseEnumChoices(pin.datatype_extra);
        for (const zq::host::EnumChoice& c : choices) {
            if (c.label == t) {
                value.integer = c.value;
                return value;
            }
        }
        for (const zq::host::EnumChoice& c : choices) {
            if (SameIgnoringCase(c.label, t)) {
                value.integer = c.value;
                return value;
            }
        }
        long v = 0;
        if (ParseInteger(t, &v) && v >= INT16_MIN && v <= INT16_MAX) {
            if (choices.empty()) {
                value.integer = static_cast<int32_t>(v);
                return value;
            }
            for (const zq::host::EnumChoice& c : choices) {
                if (c.value == v) {
                    value.integer = c.value;
                    return value;
                }
            }
        }
        throw ToolError(pin.name + ": '" + t + "' is neither a choice nor a choice's value (" +
                        ChoiceList(choices) + ")");
    }
    case zq::kBool: {
        long v = 0;
        if (SameIgnoringCase(t, "true") || SameIgnoringCase(t, "on") || SameIgnoringCase(t, "yes")) {
            value.integer = 1;
        } else if (SameIgnoringCase(t, "false") || SameIgnoringCase(t, "off") || SameIgnoringCase(t, "no")) {
            value.integer = 0;
        } else if (ParseInteger(t, &v)) {
            value.integer = v != 0 ? 1 : 0;
        } else {
            throw ToolError(pin.name + ": '" + t + "' is not a truth value (0, 1, true, false)");
        }
        return value;
    }
    case zq::kInt: {
        long v = 0;
        if (!ParseInteger(t, &v) || v < INT32_MIN || v > INT32_MAX) {
            throw ToolError(pin.name + ": '" + t + "' is not an integer");
        }
        value.integer = static_cast<int32_t>(v);
        return value;
    }
    default:
        throw ToolError(pin.name + ": pins of data type " + std::to_string(pin.datatype) +
                        " take no value from zqhost");
    }
}

PinValue DefaultValue(const zq::host::PinInfo& pin) {
    PinValue value;
    if (pin.datatype == zq::kAudio) {
        value.sample = pin.has_default ? zq::host::AudioDefault(pin) : 0.0f;
    } else {
        value.integer = pin.has_default ? zq::host::EnumDefault(pin) : 0;
    }
    return value;
}

void SplitAssignment(const std::string& option, const char* what, std::string* name, std::string* rest) {
    const size_t equals = option.find('=');
    if (equals == std::string::npos || Trim(option.substr(0, equals)).empty()) {
        throw ToolError(std::string(what) + " '" + option + "' is not of the form PIN=" +
                        (std::string(what) == "--in" ? "CHANNEL" : "VALUE"));
    }
    *name = Trim(option.substr(0, equals));
    *rest = option.substr(equals + 1);
}

PinSetting ParseSetting(const zq::host::Instance& instance, const std::string& option, double sample_rate,
                        const ModuleNotes* notes) {
    std::string name, rest;
    SplitAssignment(option, "--set", &name, &rest);
    PinSetting setting;
    setting.text = option;
    setting.pin = FindPin(instance, name);
    const zq::host::PinInfo* pin = instance.Pin(setting.pin);
    if (pin == nullptr || pin->name.empty()) {
        throw ToolError("--set " + option + ": pin " + std::to_string(setting.pin) + " has no description");
    }
    if (pin->direction == zq::kOut) {
        throw ToolError("--set " + option + ": " + pin->name + " is an output pin");
    }
    const PinNote* note = notes != nullptr ? notes->Pin(pin->name) : nullptr;
    if (rest.find('@') == std::string::npos) {
        Step step;
        std::string unit_used;
        step.value = ParseValue(*pin, rest, note, sample_rate, &unit_used);
        setting.steps.push_back(step);
        if (!unit_used.empty()) {
            setting.converted = pin->name + " " + SampleText(step.value.sample) + " (" + unit_used + ")";
        }
        return setting;
    }
    setting.timed = true;
    double last_time = 0.0;
    bool any_unit = false;
    std::string converted;
    size_t start = 0;
    while (true) {
        const size_t comma = rest.find(',', start);
        const std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t at = item.rfind('@');
        double time = 0.0;
        const Parsed parsed = at == std::string::npos ? Parsed::kNotANumber : ParseFloat(item.substr(at + 1), &time);
        if (parsed == Parsed::kNotANumber || time < 0.0) {
            throw ToolError(pin->name + ": step '" + Trim(item) + "' is not VALUE@SECONDS with SECONDS >= 0");
        }
        if (time < last_time) {
            throw ToolError(pin->name + ": step '" + Trim(item) + "' comes before the step ahead of it");
        }
        if (parsed == Parsed::kTooLarge || !(time * sample_rate <= static_cast<double>(kMaxRenderFrames))) {
            throw ToolError(pin->name + ": step '" + Trim(item) + "' is too late: a render holds at most " +
                            MaxRenderText(sample_rate));
        }
        last_time = time;
        Step step;
        std::string unit_used;
        step.value = ParseValue(*pin, item.substr(0, at), note, sample_rate, &unit_used);
        step.sample = std::llround(time * sample_rate);
        setting.steps.push_back(step);
        if (!unit_used.empty()) {
            any_unit = true;
        }
        converted += (converted.empty() ? "" : ", ") + SampleText(step.value.sample) + " at " + NumberText(time) + " s";
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (any_unit) {
        setting.converted = pin->name + " " + converted;
    }
    return setting;
}

}  // namespace zqhost
