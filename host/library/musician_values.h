// A pin's value as a musician gives it and sees it, from the pin's
// declaration (pin_declarations.h): "+12st", "35%", "-6dB", "on", "Freeze",
// or the pin's own value. PinValueOf is the one conversion from a number in
// a unit to the pin value: zqhost --set and --preset, the LV2 bridge, the
// presets of a bundle and the tests all go through it, so that the same
// number in the same unit reaches the module as the same float everywhere.
#ifndef ZQ_HOST_MUSICIAN_VALUES_H
#define ZQ_HOST_MUSICIAN_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "pin_declarations.h"
#include "pin_texts.h"

namespace zq::host {

// A pin value in the form the pin's data type keeps: Audio pins a sample
// value, Enum pins a list value (Bool and Int pins an integer).
struct PinValue {
    float sample = 0.0f;
    int32_t integer = 0;
};

// The pin value that `number` in `unit` stands for at `sample_rate`: the
// unit's mapping (PinUnit) computed in double precision from the float, in
// the order written there, rounded once to a float. The number the unit
// gives the pin's default (DisplayDefault) stands for that default exactly,
// so that a host at a control's default plays what the host application
// plays.
float PinValueOf(const PinInfo& pin, const PinUnit& unit, float number, double sample_rate);

// PinValueOf for one pin and unit at one rate, worked out once, for a
// caller on a real-time thread: converting reads no text and allocates
// nothing.
class UnitMapping {
public:
    UnitMapping() = default;
    UnitMapping(const PinInfo& pin, const PinUnit& unit, double sample_rate);
    float PinValue(float number) const;

private:
    PinUnit::Mapping m_mapping = PinUnit::Mapping::kLinear;
    double m_scale = 1.0;
    double m_divisor = 1.0;
    double m_offset = 0.0;
    int m_rate_power = 0;
    double m_sample_rate = 1.0;
    bool m_has_default = false;
    float m_shown_default = 0.0f;  // the number that stands for...
    float m_pin_default = 0.0f;    // ...the pin's default
};

// The number in `unit` of the pin value `value`: the mapping turned round,
// for showing a value (ranges, defaults, axes), never for setting one.
double UnitValueOf(const PinUnit& unit, double value, double sample_rate);

// The pin's default in `unit`, as a float: the number a host starts at.
float DisplayDefault(const PinInfo& pin, const PinUnit& unit, double sample_rate);

// The range a host offers for the pin in `unit`: the unit's own, else the
// pin's range (PinRange) through the mapping. False when it has neither (a
// decibel range of a pin that reaches 0).
bool DisplayRange(const PinInfo& pin, const PinUnit& unit, double sample_rate, float* low, float* high);

// The values the pin takes, in its own values: an Audio control its range
// text or 0 to 1 (AudioRangeOf), an Enum its smallest and largest choice.
// False for a pin without one (a signal input, an output).
bool PinRange(const PinInfo& pin, float* low, float* high);

// Empty when `value` lies in the pin's range (or the pin has none); else
// "outside its range, 0 to 1 (-60 to 60 semitones)", the range also in the
// display unit at `sample_rate`.
std::string RangeProblem(const PinInfo& pin, const PinDeclaration* declaration, const PinValue& value,
                         double sample_rate);

// What a value text came to: the value, and the unit and number it was
// given in (null: in the pin's own values or by a word).
struct ParsedValue {
    PinValue value;
    const PinUnit* unit = nullptr;
    float number = 0.0f;
};

// Parses one value for `pin` (no timed steps): Audio a sample value
// ("0.8"), a number in one of the declared units ("+12st", "2 Hz", any
// case) converted by PinValueOf at `sample_rate`, or for a toggle "on" or
// "off"; Enum a choice label (exact, then any case) or a list value; Bool
// and Int an integer (Bool also true/false). False with `error` ("Pitch:
// '3x' is not a number (...)"). The range is not checked (RangeProblem).
bool ParsePinValue(const PinInfo& pin, const PinDeclaration* declaration, const std::string& text, double sample_rate,
                   ParsedValue* parsed, std::string* error);

// The pin's value as a musician reads it: in its display unit ("12 st",
// "35%"), a toggle's "on" or "off", an Enum's label, else the sample value.
std::string ShownValue(const PinInfo& pin, const PinDeclaration* declaration, const PinValue& value,
                       double sample_rate);

// A number as short as reads back as the same float ("0.1", "-6.0206").
std::string FloatText(float value);

// A number in a unit as a musician reads it: "12 st", "-6 dB", "35%".
std::string NumberInUnit(float number, const PinUnit& unit);

// The sample rate at which a unit counted per second is checked and shown
// where no run gives one (info, the LV2 bundle's ranges).
const double kReferenceRate = 44100.0;

}  // namespace zq::host

#endif
