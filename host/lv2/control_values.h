// What the module gets of the values an LV2 host puts on its ports. LV2 lets
// a host send any float to a control port and any sample on an audio port;
// the module, like the host application that passes values as they are,
// is not made for all of them. This is the one place where the bridge turns
// the host's values into the module's, port by port.
//
//   control (Audio pin)   brought into the port's [minimum, maximum]; a value
//                         that is not finite is replaced by the last good one
//                         (the default until there is one). A port in a unit
//                         becomes the pin value its mapping gives (the host
//                         library's one conversion, UnitMapping), kept in the
//                         pin's range; a toggle is the pin's range's top end
//                         above 0, else its bottom end
//   the bypass            enabled above 0 (and when unconnected); not finite:
//                         as it was
//   Enum                  the list value of a choice: the float rounded to the
//                         nearest integer, then to the nearest choice (the
//                         larger of two as near); not finite: the last good one
//   audio input           a sample that is not finite reaches the module as 0
//
// Values a host sends within range of a port in the pin's own values pass
// unchanged, bit for bit.
#ifndef ZQ_HOST_LV2_CONTROL_VALUES_H
#define ZQ_HOST_LV2_CONTROL_VALUES_H

#include <cstdint>

#include "lv2_ports.h"
#include "musician_values.h"

namespace zq::host::lv2 {

// A kControl port's value for the module (a pin value); `last` is the last
// pin value given, `mapping` the port's unit at the running rate.
float ControlValueOf(const Port& port, const UnitMapping& mapping, float value, float last);

// Whether the bypass port asks the module to be heard; `last` as it was.
bool EnabledOf(const float* value, bool last);

// A kEnum port's list value for the module; `last` is the last one given.
// A port without a valid choice list takes any 16-bit value.
int32_t EnumValueOf(const Port& port, float value, int32_t last);

// True when every one of the n samples is finite.
bool AllFinite(const float* samples, int32_t n);

// The n samples into `out`, each one that is not finite as 0.
void CopyFinite(const float* samples, int32_t n, float* out);

}  // namespace zq::host::lv2

#endif
