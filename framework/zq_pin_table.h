// A module's pin table as data: one PinRow per pin description, in
// description order, written into the host's PinProperties by DescribePin.
// A row sets the fields it lists and no others; whatever it leaves out stays
// in the host's record as the host gave it (Soft Dist, for one, leaves
// datatype_extra and flags alone).
//
//   const PinRow kPins[kPinCount] = {
//       {"Signal In", kIn, kAudio, "0"},                     // no extra, no flags
//       {"Wave", kIn, kEnum, "1", "Sine,Saw,Ramp"},          // and the choice list
//       {"Mix", kIn, kAudio, "0", "5,-5,5,-5", kHostRangeFlag},  // and the flags
//   };
//
//   bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
//       void* const variables[kPinCount] = {&m_input, &m_wave, &m_mix};
//       return DescribePin(kPins, variables, index, properties);
//   }
#ifndef ZQ_FRAMEWORK_ZQ_PIN_TABLE_H
#define ZQ_FRAMEWORK_ZQ_PIN_TABLE_H

#include <cstddef>
#include <cstdint>

#include "zq_pins_events.h"

namespace zq {

struct PinRow {
    // The fields every row sets: name, PinDirection, PinDatatype and the
    // default text (an Audio pin's on the scale of ten units per sample unit,
    // "5" is 0.5; null for none).
    constexpr PinRow(const char* name, int32_t direction, int32_t datatype, const char* default_value)
        : name(name), direction(direction), datatype(datatype), default_value(default_value) {}
    // ...and datatype_extra: an Enum pin's choices ("a,b" or "a=1,b=5"), an
    // Audio pin's range text for the host; a null extra is written as null.
    constexpr PinRow(const char* name, int32_t direction, int32_t datatype, const char* default_value,
                     const char* datatype_extra)
        : name(name),
          direction(direction),
          datatype(datatype),
          default_value(default_value),
          datatype_extra(datatype_extra),
          sets_extra(true) {}
    // ...and the PinFlags.
    constexpr PinRow(const char* name, int32_t direction, int32_t datatype, const char* default_value,
                     const char* datatype_extra, int32_t flags)
        : name(name),
          direction(direction),
          datatype(datatype),
          default_value(default_value),
          datatype_extra(datatype_extra),
          flags(flags),
          sets_extra(true),
          sets_flags(true) {}

    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* default_value;
    const char* datatype_extra = nullptr;
    int32_t flags = 0;
    bool sets_extra = false;
    bool sets_flags = false;
};

// [constructed, open] Writes row `index` of `table`, with variables[index] as
// its variable (the module member that holds the pin's value, or null for
// the pin's own storage), into `properties`. False, and nothing written, for
// an index outside the table. Table and variables have one entry per
// description, so they cannot fall out of step.
template <size_t N>
bool DescribePin(const PinRow (&table)[N], void* const (&variables)[N], int32_t index,
                 PinProperties* properties) {
    if (index < 0 || static_cast<size_t>(index) >= N) {
        return false;
    }
    const PinRow& row = table[index];
    properties->variable = variables[index];
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->name = row.name;
    properties->default_value = row.default_value;
    if (row.sets_extra) {
        properties->datatype_extra = row.datatype_extra;
    }
    if (row.sets_flags) {
        properties->flags = row.flags;
    }
    return true;
}

}  // namespace zq

#endif
