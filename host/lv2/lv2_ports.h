// The LV2 ports of a module, derived from its pin table: one rule, read by
// the generator that writes a bundle's Turtle and by the bridge that plays
// the module in an LV2 host, so that port i means the same pin in both.
//
// Pin by pin, in pin order:
//   signal input (zq::host::IsSignalInput)   lv2:AudioPort, input; all but
//                                            the first may stay unconnected
//   Audio output                             lv2:AudioPort, output
//   other Audio input or Setting             lv2:ControlPort with the pin's
//                                            default and range (AudioRangeOf)
//   Enum input or Setting                    integer lv2:ControlPort, an
//                                            enumeration of the pin's choices
// Pins of other data types, and outputs that are not Audio, get no port; the
// host leaves them as Open made them.
#ifndef ZQ_HOST_LV2_LV2_PORTS_H
#define ZQ_HOST_LV2_LV2_PORTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zq_host.h"

namespace zq::host::lv2 {

struct Port {
    enum Kind { kAudioIn, kAudioOut, kControl, kEnum };
    Kind kind = kAudioIn;
    int32_t pin = 0;       // the pin number
    std::string symbol;    // a C identifier, unique among the ports
    std::string name;      // the pin's name as the module gives it
    bool optional = false; // kAudioIn: the host may leave it unconnected (null)
    // kControl and kEnum: the value at start and the range offered (an Enum's
    // the smallest and largest choice), the default always inside it.
    float default_value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<EnumChoice> choices;  // kEnum
};

// The ports of an opened instance's processing pins.
std::vector<Port> PortsOf(const Instance& instance);

// A port symbol for a pin name: lower case letters, digits and single
// underscores for every run of anything else ("Bufer Size" -> bufer_size,
// "Use Sleep Mode?" -> use_sleep_mode), "_" before a leading digit, "pin_N"
// for a name with nothing left. `taken` holds the symbols already given: a
// symbol taken gets "_2", "_3", ... appended.
std::string PortSymbol(const std::string& name, int32_t pin, const std::vector<std::string>& taken);

}  // namespace zq::host::lv2

#endif
