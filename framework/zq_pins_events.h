// Pin descriptions and events: the records through which a module describes
// its pins and the host tells it of changes. Shared by both interface versions.
#ifndef ZQ_FRAMEWORK_ZQ_PINS_EVENTS_H
#define ZQ_FRAMEWORK_ZQ_PINS_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "zq_interface.h"

namespace zq {

enum PinDirection : int32_t {
    kIn = 0,
    kOut = 1,
    kSetting = 3,  // a choice the host offers on the module
};

enum PinDatatype : int32_t {
    kEnum = 0,       // 16-bit chosen list value
    kHostValue = 1,  // not stored; version 1 passes the value back to the host
    kDatatype2 = 2,
    kDatatype3 = 3,
    kBool = 4,       // 8-bit
    kAudio = 5,      // pointer to the current block of float samples
    kInt = 6,        // 32-bit
    kDatatype7 = 7,
    kDatatype8 = 8,  // 32-bit own storage in revision 2210 only
};

enum PinFlags : int32_t {
    kAutoDuplicate = 0x8,       // on the last description: extra host pins repeat it (version 2)
    kHostRangeFlag = 0x200,     // passed to the host, never read by the framework
    kUiSide = 0x400,            // 2210: no processing pin unless kProcessingSide is set too
    kProcessingSide = 0x8000,   // 2210: with kUiSide, the description still gets a pin
};

// Whether a description with these flags gets a processing pin. Revision
// 2210 gives none to a description of the user-interface side only; every
// other description gets one, in every variant. Pin numbers are positions
// among the descriptions that get a pin. `revision` is 2120 or 2210 in
// version 2, 0 in version 1. The framework, the host library and the tools
// all decide with this one rule.
inline bool MakesProcessingPin(int32_t revision, int32_t flags) {
    return !(revision == kRevision2210 && (flags & kUiSide) != 0 && (flags & kProcessingSide) == 0);
}

enum PinStatus : int32_t {
    kStatic = 0,
    kChangedOnce = 1,  // falls back to kStatic once the module has been told
    kStreaming = 2,    // modules treat any status above 1 as streaming
};

// Filled by GetPinProperties for description `index` [constructed, open]. The
// host owns the record; the texts belong to the library and stay valid while
// it is loaded. A module writes the fields its description sets and leaves
// the others as the host gave them (framework/zq_pin_table.h).
struct PinProperties {
    void* variable;              // 0: the module member holding the pin's value, or null
    int32_t direction;           // 1: PinDirection
    int32_t datatype;            // 2: PinDatatype
    const char* name;            // 3
    const char* default_value;   // 4: Audio pins on the scale of ten units per sample unit
    const char* datatype_extra;  // 5: Enum choice list "a,b" or "a=1,b=5"; Audio: a range text
    int32_t flags;               // 6: PinFlags
    int32_t reserved_7;          // 7: never written
};

enum EventType : int32_t {
    kPinUpdate = 0,            // data1 status, data2 value (version 1), target pin number
    kMessage = 2,              // data1 32-bit, low half of data2 16-bit
    kDeferredCall = 3,         // version 1: target is a {argument, function} record of the module's
    kDeferredMemberCall = 21,  // version 2: target is a member routine of the module
};

// Made by the host; valid for the duration of the call that passes it.
// Version 1 copies what it queues. `time_stamp` is the sample clock at which
// the event is due (see "Blocks, offsets and time stamps" in zq_interface.h).
// A PinUpdate's target names a pin of the instance; a number the instance
// lacks is ignored.
struct ZqEvent {
    uint32_t time_stamp;  // 0: sample clock at which the event is due
    int32_t event_type;   // 1
    int32_t data1;        // 2
    int32_t data2;        // 3
    intptr_t target;      // 4
};

#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(PinProperties) == 32, "PinProperties is 8 words");
static_assert(offsetof(PinProperties, default_value) == 16, "");
static_assert(offsetof(PinProperties, flags) == 24, "");
static_assert(sizeof(ZqEvent) == 20, "ZqEvent is 5 words");
static_assert(offsetof(ZqEvent, target) == 16, "");
#endif

}  // namespace zq

#endif
