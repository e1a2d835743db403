// The LV2 ports of a module, derived from its pin table and its pins'
// declarations (pin_declarations.h): one rule, read by the generator that
// writes a bundle's Turtle and by the bridge that plays the module in an LV2
// host, so that port i means the same pin in both.
//
// Pin by pin, in pin order:
//   signal input (zq::host::IsSignalInput)   lv2:AudioPort, input; all but
//                                            the first may stay unconnected;
//                                            none for a pin the variant
//                                            leaves unconnected
//   Audio output                             lv2:AudioPort, output; a
//                                            variant's "cv" output lv2:CVPort
//   other Audio input or Setting             lv2:ControlPort: in the pin's
//                                            display unit with the range and
//                                            default it shows there, a
//                                            toggle (lv2:toggled) between 0
//                                            and 1, else the pin's own
//                                            default and range (AudioRangeOf)
//   Enum input or Setting                    integer lv2:ControlPort, an
//                                            enumeration of the pin's choices
//   hidden pin (a setting only the host      no port: the bridge holds it at
//   application needs)                       its declared value (FixedPins)
// and last the bypass, "enabled" (lv2:designation lv2:enabled), which the
// bridge plays for every module alike (bypass.h). Audio ports carry their
// pin's group and channel. Pins of other data types, and outputs that are
// not Audio, get no port; the host leaves them as Open made them.
#ifndef ZQ_HOST_LV2_LV2_PORTS_H
#define ZQ_HOST_LV2_LV2_PORTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "musician_values.h"
#include "pin_declarations.h"
#include "plugin_variants.h"
#include "zq_host.h"

namespace zq::host::lv2 {

struct Port {
    enum Kind { kAudioIn, kAudioOut, kCvOut, kControl, kEnum, kEnabled };
    Kind kind = kAudioIn;
    int32_t pin = -1;      // the pin number; -1 for kEnabled
    std::string symbol;    // a C identifier, unique among the ports
    std::string name;      // the pin's name as the module gives it
    // What a host shows (lv2:name): the name, and for a port in a unit the
    // unit after it ("Pitch (st)"), for the hosts that show no units:unit.
    std::string label;
    bool optional = false; // kAudioIn: the host may leave it unconnected (null)
    // kControl, kEnum and kEnabled: the value at start and the range offered,
    // in the port's own values (a unit's numbers, a toggle's 0 and 1, an
    // Enum's smallest and largest choice), the default always inside it.
    float default_value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<EnumChoice> choices;  // kEnum
    bool toggled = false;             // kControl as a toggle, kEnabled
    bool in_unit = false;             // kControl: the port carries a number in `unit`
    PinUnit unit;
    // kControl and kEnum: the pin behind it; a control's values are kept in its range.
    PinInfo info;
    float pin_low = 0.0f;
    float pin_high = 1.0f;
    std::string group;    // audio ports: the symbol of their group, or empty
    std::string channel;  // "left", "right" or "center" in it
};

// The ports of `variant` of an opened instance, with its declarations.
std::vector<Port> PortsOf(const Instance& instance, const ModuleDeclarations& declarations,
                          const Variant& variant = Variant());

// The hidden pins with the values they are held at, and the signal inputs a
// variant leaves unconnected: what gets a value but no port.
struct FixedPin {
    int32_t pin = -1;
    PinValue value;
    bool unconnected = false;  // a signal input: unconnected, at its default
};
// False with `error` when a hidden value does not parse or a variant names
// a pin the module lacks or one it cannot leave out.
bool FixedPins(const Instance& instance, const ModuleDeclarations& declarations, const Variant& variant,
               std::vector<FixedPin>* fixed, std::string* error);

// The value a control port (kControl, kEnum) shows for `text`, a value as
// --set takes it: a unit's number (given in the port's unit), a toggle's 0
// or 1, an Enum's list value, else the sample value. False with `error`.
bool PortValueOf(const Port& port, const PinDeclaration* declaration, const std::string& text, float* value,
                 std::string* error);

// A port symbol for a pin name: lower case letters, digits and single
// underscores for every run of anything else ("Bufer Size" -> bufer_size,
// "Use Sleep Mode?" -> use_sleep_mode), "_" before a leading digit, "pin_N"
// for a name with nothing left. `taken` holds the symbols already given: a
// symbol taken gets "_2", "_3", ... appended.
std::string PortSymbol(const std::string& name, int32_t pin, const std::vector<std::string>& taken);

// The bypass port's symbol, before any other port takes it.
extern const char* const kEnabledSymbol;

}  // namespace zq::host::lv2

#endif
