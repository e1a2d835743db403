/*
 * Turns the text a musician types into a pin value and a pin value back into text, both through
 * the pin's declared units. Going in, ParsePinValue picks a parser by data type; for Audio pins
 * ParseSample finds the unit and PinValueOf, by way of UnitMapping, does the arithmetic. Going
 * out, ShownValue, RangeProblem and DisplayRange use UnitValueOf, the inverse mapping. The two
 * directions have to change together, or the numbers shown no longer lead back to the same pin
 * value.
 */
#include "musician_values.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host_part.h"
#include "zq_pins_events.h"

namespace zq::host {

namespace {

// The strict comparison leaves at least one character before the suffix, so "st" alone is not
// taken for a number with the unit "st".
bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
    return text.size() > end.size() && SameIgnoringCase(text.substr(text.size() - end.size()), end);
}

enum class Parsed { kNumber, kNotANumber, kTooLarge };

// A finite number; one too small for a double reads as the nearest one
// strtod gives (0 or a subnormal), one too large for a float is kTooLarge.
Parsed ParseNumber(const std::string& text, double* value) {
    const std::string t = TrimBlanks(text);
    if (t.empty()) {
        return Parsed::kNotANumber;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text has to be used up: "12st" stops at the "s" and is no number, which is what
    // sends ParseSample on to the suffixes.
    if (end != t.c_str() + t.size() || std::isnan(v)) {
        return Parsed::kNotANumber;
    }
    // ERANGE also comes with results too small for a double, so the size of v tells the two apart.
    // "inf" lands here too, and *value stays untouched.
    if (std::isinf(v) || (errno == ERANGE && std::fabs(v) > 1.0) ||
        std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        return Parsed::kTooLarge;
    }
    *value = v;
    return Parsed::kNumber;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string UnitList(const PinDeclaration* declaration) {
    std::string list;
    if (declaration != nullptr) {
        for (const PinUnit& unit : declaration->units) {
            list += (list.empty() ? "" : ", ") + unit.suffix + " (" + unit.name + ")";
        }
    }
    return list;
}

std::string ChoiceList(const std::vector<EnumChoice>& choices) {
    std::string list;
    for (const EnumChoice& c : choices) {
        list += (list.empty() ? "" : ", ") + c.label + "=" + std::to_string(c.value);
    }
    return list;
}

// The pin's range in `unit`: "-60 to 60 semitones".
std::string UnitRangeText(const PinUnit& unit, float pin_low, float pin_high, double sample_rate) {
    // A negative scale turns the range round: 0 to 1 with a scale of -1 becomes 0 to -1, so the
    // ends are sorted before they are printed.
    const float a = static_cast<float>(UnitValueOf(unit, pin_low, sample_rate));
    const float b = static_cast<float>(UnitValueOf(unit, pin_high, sample_rate));
    std::string text = FloatText(std::min(a, b)) + " to " + FloatText(std::max(a, b)) + " " + unit.name;
    if (unit.rate_power != 0) {
        text += " at " + FloatText(static_cast<float>(sample_rate)) + " Hz";
    }
    return text;
}

bool ParseToggle(const PinInfo& pin, const std::string& t, PinValue* value) {
    float low = 0.0f, high = 1.0f;
    // PinRange writes nothing when it fails, so a pin without a range keeps 0 for off and 1 for
    // on.
    PinRange(pin, &low, &high);
    for (const char* on : {"on", "true", "yes"}) {
        if (SameIgnoringCase(t, on)) {
            value->sample = high;
            return true;
        }
    }
    for (const char* off : {"off", "false", "no"}) {
        if (SameIgnoringCase(t, off)) {
            value->sample = low;
            return true;
        }
    }
    return false;
}

bool ParseSample(const PinInfo& pin, const PinDeclaration* declaration, const std::string& t, double sample_rate,
                 ParsedValue* parsed, std::string* error) {
    if (declaration != nullptr && declaration->toggle && ParseToggle(pin, t, &parsed->value)) {
        return true;
    }
    const std::string units = UnitList(declaration);
    const std::string takes = std::string(declaration != nullptr && declaration->toggle ? "on or off, or " : "") +
                              (units.empty() ? "a sample value, e.g. 0.5" : "a sample value, e.g. 0.5, or a number in " + units);
    double number = 0.0;
    const PinUnit* unit = nullptr;
    Parsed result = ParseNumber(t, &number);
    // A bare number wins as a sample value: "0.5" never reaches the units.
    if (result == Parsed::kNotANumber && declaration != nullptr) {
        for (const PinUnit& candidate : declaration->units) {
            if (EndsWithIgnoringCase(t, candidate.suffix)) {
                result = ParseNumber(t.substr(0, t.size() - candidate.suffix.size()), &number);
                // A suffix can match and still be the wrong one. With "Hz" declared before "kHz",
                // "2kHz" first leaves "2k", which is no number, so the loop goes on and finds 2
                // with "kHz". A number that is too large ends the search as well, to be reported
                // below.
                if (result != Parsed::kNotANumber) {
                    unit = &candidate;
                    break;
                }
            }
        }
    }
    if (result == Parsed::kNotANumber) {
        *error = pin.name + ": '" + t + "' is not a number (" +
                 (units.empty() && !(declaration != nullptr && declaration->toggle) ? "Audio pins take sample values, e.g. 0.5"
                                                                                    : "it takes " + takes) +
                 ")";
        return false;
    }
    float value = static_cast<float>(number);
    // The typed number is already narrowed to a float, so it converts like any float handed to
    // PinValueOf. parsed->unit points into the declaration's list and is good only as long as that
    // list stays put.
    if (result == Parsed::kNumber && unit != nullptr) {
        parsed->unit = unit;
        parsed->number = value;
        value = PinValueOf(pin, *unit, value, sample_rate);
    }
    // A number that fits a float can outgrow it in the mapping: 1000 in a decibel unit with scale
    // 1 becomes 10^50. A number that was too large from the start was never stored, so value is 0
    // then and only result tells.
    if (result == Parsed::kTooLarge || !std::isfinite(value)) {
        char most[32];
        std::snprintf(most, sizeof most, "%.7g", static_cast<double>(std::numeric_limits<float>::max()));
        *error = pin.name + ": '" + t + "' is too large for a sample value (at most " + most + ")";
        return false;
    }
    parsed->value.sample = value;
    return true;
}

// Tries an exact label, then a label in any case, then a number. Labels that differ only in case
// thus stay apart, and a label that looks like a number, say "2" with the value 5, wins over the
// value 2.
bool ParseChoice(const PinInfo& pin, const std::string& t, PinValue* value, std::string* error) {
    const std::vector<EnumChoice> choices = ParseEnumChoices(pin.datatype_extra);
    for (const EnumChoice& c : choices) {
        if (c.label == t) {
            value->integer = c.value;
            return true;
        }
    }
    for (const EnumChoice& c : choices) {
        if (SameIgnoringCase(c.label, t)) {
            value->integer = c.value;
            return true;
        }
    }
    long v = 0;
    if (ParseWholeNumber(t, &v) && v >= INT16_MIN && v <= INT16_MAX) {
        if (choices.empty()) {
            value->integer = static_cast<int32_t>(v);
            return true;
        }
        for (const EnumChoice& c : choices) {
            if (c.value == v) {
                value->integer = c.value;
                return true;
            }
        }
    }
    *error = pin.name + ": '" + t + "' is neither a choice nor a choice's value (" + ChoiceList(choices) + ")";
    return false;
}

bool ParseTruth(const PinInfo& pin, const std::string& t, PinValue* value, std::string* error) {
    long v = 0;
    if (SameIgnoringCase(t, "true") || SameIgnoringCase(t, "on") || SameIgnoringCase(t, "yes")) {
        value->integer = 1;
    } else if (SameIgnoringCase(t, "false") || SameIgnoringCase(t, "off") || SameIgnoringCase(t, "no")) {
        value->integer = 0;
    } else if (ParseWholeNumber(t, &v)) {
        // Any whole number but 0 becomes 1, so -3 is stored as true.
        value->integer = v != 0 ? 1 : 0;
    } else {
        *error = pin.name + ": '" + t + "' is not a truth value (0, 1, true, false)";
        return false;
    }
    return true;
}

}  // namespace

float PinValueOf(const PinInfo& pin, const PinUnit& unit, float number, double sample_rate) {
    return UnitMapping(pin, unit, sample_rate).PinValue(number);
}

// Copies what PinValue needs and works out the default here, so neither pin nor unit has to
// outlive the constructor. Only an Audio pin with a default gets the exact match in PinValue.
UnitMapping::UnitMapping(const PinInfo& pin, const PinUnit& unit, double sample_rate)
    : m_mapping(unit.mapping),
      m_scale(unit.scale),
      m_divisor(unit.divisor),
      m_offset(unit.offset),
      m_rate_power(unit.rate_power),
      m_sample_rate(sample_rate),
      m_has_default(pin.has_default && pin.datatype == zq::kAudio) {
    if (m_has_default) {
        m_shown_default = DisplayDefault(pin, unit, sample_rate);
        m_pin_default = AudioDefault(pin);
    }
}

float UnitMapping::PinValue(float number) const {
    // Going to the unit and back can miss the default by a rounding step, so its shown number is
    // answered with the stored default and skips the arithmetic.
    if (m_has_default && SameBits(number, m_shown_default)) {
        return m_pin_default;
    }
    double value = number;
    if (m_mapping == PinUnit::Mapping::kDecibel) {
        value = std::pow(10.0, value / 20.0);
    }
    // The rate applies before the offset is added. In a linear unit with scale 1, divisor 4,
    // offset 0.5 and a rate that divides, 88200 at 44100 Hz gives 22050, then 0.5, then 1.
    value = value * m_scale / m_divisor;
    if (m_rate_power < 0) {
        value /= m_sample_rate;
    } else if (m_rate_power > 0) {
        value *= m_sample_rate;
    }
    return static_cast<float>(m_offset + value);
}

// Undoes PinValue's steps in reverse order: offset, rate, divisor and scale, then the decibels.
// Dividing by scale relies on ReadMapping having refused 0.
double UnitValueOf(const PinUnit& unit, double value, double sample_rate) {
    double number = value - unit.offset;
    if (unit.rate_power < 0) {
        number *= sample_rate;
    } else if (unit.rate_power > 0) {
        number /= sample_rate;
    }
    number = number * unit.divisor / unit.scale;
    if (unit.mapping == PinUnit::Mapping::kDecibel) {
        // A value of 0 or below has no decibels; minus infinity stands for it, and DisplayRange
        // answers false for a range with such an end.
        number = number > 0.0 ? 20.0 * std::log10(number) : -std::numeric_limits<double>::infinity();
    }
    return number;
}

float DisplayDefault(const PinInfo& pin, const PinUnit& unit, double sample_rate) {
    return static_cast<float>(UnitValueOf(unit, AudioDefault(pin), sample_rate));
}

// low and high are written only when the answer is true; ParseToggle and ShownValue count on that
// to keep their 0 to 1.
bool PinRange(const PinInfo& pin, float* low, float* high) {
    if (IsControlInput(pin)) {
        const AudioRange range = AudioRangeOf(pin);
        *low = range.low;
        *high = range.high;
        return true;
    }
    if (pin.datatype == zq::kEnum && EnumListProblem(pin.datatype_extra).empty()) {
        const std::vector<EnumChoice> choices = ParseEnumChoices(pin.datatype_extra);
        *low = *high = static_cast<float>(choices.front().value);
        for (const EnumChoice& choice : choices) {
            *low = std::min(*low, static_cast<float>(choice.value));
            *high = std::max(*high, static_cast<float>(choice.value));
        }
        return true;
    }
    return false;
}

bool DisplayRange(const PinInfo& pin, const PinUnit& unit, double sample_rate, float* low, float* high) {
    if (unit.has_range) {
        *low = unit.low;
        *high = unit.high;
        return true;
    }
    float pin_low = 0.0f, pin_high = 0.0f;
    if (!PinRange(pin, &pin_low, &pin_high)) {
        return false;
    }
    const float a = static_cast<float>(UnitValueOf(unit, pin_low, sample_rate));
    const float b = static_cast<float>(UnitValueOf(unit, pin_high, sample_rate));
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return false;
    }
    *low = std::min(a, b);
    *high = std::max(a, b);
    return true;
}

std::string RangeProblem(const PinInfo& pin, const PinDeclaration* declaration, const PinValue& value,
                         double sample_rate) {
    float low = 0.0f, high = 0.0f;
    // Only Audio values are judged. A NaN fails both comparisons and so counts as outside.
    if (pin.datatype != zq::kAudio || !PinRange(pin, &low, &high) ||
        (value.sample >= low && value.sample <= high)) {
        return std::string();
    }
    std::string problem = "outside its range, " + FloatText(low) + " to " + FloatText(high);
    const PinUnit* unit = declaration != nullptr ? declaration->DisplayUnit() : nullptr;
    if (unit != nullptr) {
        problem += " (" + UnitRangeText(*unit, low, high, sample_rate) + ")";
    }
    return problem;
}

bool ParsePinValue(const PinInfo& pin, const PinDeclaration* declaration, const std::string& text, double sample_rate,
                   ParsedValue* parsed, std::string* error) {
    *parsed = ParsedValue();
    const std::string t = TrimBlanks(text);
    switch (pin.datatype) {
    case zq::kAudio:
        return ParseSample(pin, declaration, t, sample_rate, parsed, error);
    case zq::kEnum:
        return ParseChoice(pin, t, &parsed->value, error);
    case zq::kBool:
        return ParseTruth(pin, t, &parsed->value, error);
    case zq::kInt: {
        long v = 0;
        // The bounds matter where long has 64 bits and holds more than the pin's integer.
        if (!ParseWholeNumber(t, &v) || v < INT32_MIN || v > INT32_MAX) {
            *error = pin.name + ": '" + t + "' is not an integer";
            return false;
        }
        parsed->value.integer = static_cast<int32_t>(v);
        return true;
    }
    default:
        *error = pin.name + ": pins of data type " + std::to_string(pin.datatype) + " take no value";
        return false;
    }
}

std::string FloatText(float value) {
    char text[32];
    // to_chars writes no terminating zero, so one byte is held back for it; the shortest form of a
    // float fits well within the rest.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return text;
}

std::string ShownValue(const PinInfo& pin, const PinDeclaration* declaration, const PinValue& value,
                       double sample_rate) {
    if (pin.datatype == zq::kEnum) {
        for (const EnumChoice& choice : ParseEnumChoices(pin.datatype_extra)) {
            if (choice.value == value.integer) {
                return choice.label;
            }
        }
        return std::to_string(value.integer);
    }
    if (pin.datatype != zq::kAudio) {
        return std::to_string(value.integer);
    }
    if (declaration != nullptr && declaration->toggle) {
        float low = 0.0f, high = 1.0f;
        PinRange(pin, &low, &high);
        // A toggle that sits between its ends is neither on nor off and falls through to its unit
        // or sample value.
        if (value.sample == low || value.sample == high) {
            return value.sample == high ? "on" : "off";
        }
    }
    const PinUnit* unit = declaration != nullptr ? declaration->DisplayUnit() : nullptr;
    if (unit == nullptr) {
        return FloatText(value.sample);
    }
    return NumberInUnit(static_cast<float>(UnitValueOf(*unit, value.sample, sample_rate)), *unit);
}

std::string NumberInUnit(float number, const PinUnit& unit) {
    // ParsePinValue reads "12 st" as well as "12st", because ParseNumber trims what is left before
    // the suffix.
    return FloatText(number) + (unit.suffix == "%" ? "" : " ") + unit.suffix;
}

}  // namespace zq::host
