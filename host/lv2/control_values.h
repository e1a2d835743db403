// What the module gets of the values an LV2 host puts on its ports. LV2 lets
// a host send any float to a control port and any sample on an audio port;
// the module, like the host application that passes values as they are,
// is not made for all of them. This is the one place where the bridge turns
// the host's values into the module's, port by port.
//
//   control (Audio pin)   brought into the port's [minimum, maximum]; a value
//                         that is not finite is replaced by the last good one
//                         (the default until there is one)
//   Enum                  the list value of a choice: the float rounded to the
//                         nearest integer, then to the nearest choice (the
//                         larger of two as near); not finite: the last good one
//   audio input           a sample that is not finite reaches the module as 0
//
// Values a host sends within range pass unchanged, bit for bit.
#ifndef ZQ_HOST_LV2_CONTROL_VALUES_H
#define ZQ_HOST_LV2_CONTROL_VALUES_H

#include <cstdint>

#include "lv2_ports.h"

namespace zq::host::lv2 {

// A kControl port's value for the module; `last` is the last value given.
float ControlValueOf(const Port& port, float value, float last);

// A kEnum port's list value for the module; `last` is the last one given.
// A port without a valid choice list takes any 16-bit value.
int32_t EnumValueOf(const Port& port, float value, int32_t last);

// True when every one of the n samples is finite.
bool AllFinite(const float* samples, int32_t n);

// The n samples into `out`, each one that is not finite as 0.
void CopyFinite(const float* samples, int32_t n, float* out);

}  // namespace zq::host::lv2

#endif
