// Pins by name and the values that --set gives them: a constant, or timed
// steps "VALUE@SECONDS,..." that the renderer turns into value changes. A
// value is read as the module's data file declares the pin (units,
// toggles: zq::host::ParsePinValue) and must lie in the pin's range unless
// the user lets it through.
#ifndef ZQ_HOST_ZQHOST_PIN_VALUES_H
#define ZQ_HOST_ZQHOST_PIN_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "musician_values.h"
#include "pin_declarations.h"
#include "zq_host.h"

namespace zqhost {

using zq::host::PinValue;

// The pin number of `name` in an opened instance: its exact name, else the
// name compared without regard to case, else a pin number. Throws a
// ToolError listing the pin names when there is no such pin.
int32_t FindPin(const zq::host::Instance& instance, const std::string& name);

// All pin names, comma-separated, for error messages.
std::string PinNames(const zq::host::Instance& instance);

// Parses one value for `pin` (zq::host::ParsePinValue, at `sample_rate`).
// `unit_used`, when given, gets the unit's name with the number ("12
// semitones"), or stays empty. The range is not checked. Throws a ToolError.
PinValue ParseValue(const zq::host::PinInfo& pin, const std::string& text,
                    const zq::host::PinDeclaration* declaration = nullptr, double sample_rate = 0.0,
                    std::string* unit_used = nullptr);

// The value a pin has when nothing sets it (its default text).
PinValue DefaultValue(const zq::host::PinInfo& pin);

struct Step {
    int64_t sample = 0;  // first sample at which the value holds
    PinValue value;
};

// One --set: a constant is a single step at sample 0 with `timed` false.
// Steps are in time order; equal times keep the order given.
struct PinSetting {
    int32_t pin = -1;
    std::string text;  // the option as given, for messages
    bool timed = false;
    std::vector<Step> steps;
    // Where a value was given in a unit: the pin values it came to, for the
    // user ("Pitch 0.6 (12 semitones)"); empty otherwise.
    std::string converted;
};

// The most frames a render holds (its steps included): the host's sample
// clock counts 2^32 samples, 27 hours at 44.1 kHz.
const int64_t kMaxRenderFrames = 0xFFFFFFFFll;
// "4294967295 frames, 27.1 h at 44100 Hz", for messages.
std::string MaxRenderText(double sample_rate);

// How --set values are read: the module's declarations (none when null),
// and whether a value outside its pin's range is let through.
struct SettingRules {
    const zq::host::ModuleDeclarations* declarations = nullptr;
    bool allow_out_of_range = false;
};

// The option that lets a value outside its pin's range through.
extern const char* const kAllowOutOfRange;

// Parses "PIN=VALUE" or "PIN=V@T,V@T,..." (T in seconds, not decreasing)
// at `sample_rate`. A value outside the pin's range is refused with the
// range named, unless `rules` let it through. Throws a ToolError.
PinSetting ParseSetting(const zq::host::Instance& instance, const std::string& option, double sample_rate,
                        const SettingRules& rules = SettingRules());

// Splits "NAME=REST" at the first '='; throws when there is none.
void SplitAssignment(const std::string& option, const char* what, std::string* name, std::string* rest);

std::string Trim(const std::string& text);

}  // namespace zqhost

#endif
