// What a module's pin descriptions say in their texts: an Enum pin's list
// of choices, an Audio pin's default and the range of values a host offers.
// Parsing only: these read any text and trust nothing about it.
#ifndef ZQ_HOST_PIN_TEXTS_H
#define ZQ_HOST_PIN_TEXTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace zq::host {

// One pin description as the module gave it, texts copied.
struct PinInfo {
    int32_t index = 0;  // description index
    void* variable = nullptr;
    int32_t direction = 0;
    int32_t datatype = 0;
    int32_t flags = 0;
    std::string name;
    std::string default_value;   // empty when the module gave none
    std::string datatype_extra;  // empty when the module gave none
    bool has_default = false;
    bool has_extra = false;
};

// One choice of an Enum pin's list.
struct EnumChoice {
    std::string label;
    int32_t value = 0;
};
// Parses "a,b,c" (values 0,1,2) or "a=1,b=5" (mixed forms allowed). Reads
// any text; EnumListProblem says whether it is a list at all.
std::vector<EnumChoice> ParseEnumChoices(const std::string& datatype_extra);
// Why `datatype_extra` is no list of choices, or empty when it is one: every
// choice has a label, every value given is an integer, and every value
// (given or counted on from the one before) fits the pin's 16 bits.
std::string EnumListProblem(const std::string& datatype_extra);
// The sample value of an Audio pin's default text (ten units per sample unit).
float AudioDefault(const PinInfo& pin);
// The list value of an Enum pin's default text.
int32_t EnumDefault(const PinInfo& pin);

// The values a host offers for an Audio input, in sample units. A pin may
// give them as its range text (datatype_extra): numbers on the ten-units
// scale, the first two bounding the range in either order (the reverb's Mix
// "5,-5,5,-5" is -0.5 to 0.5). Without one, or with text that is not such a
// list, the host's usual 0 to 1.
struct AudioRange {
    float low = 0.0f;
    float high = 1.0f;
    bool from_text = false;  // taken from the pin's range text
};
AudioRange AudioRangeOf(const PinInfo& pin);

// The text without the blanks (spaces, tabs) at its ends.
std::string TrimBlanks(const std::string& text);

// The two texts are the same but for the case of their ASCII letters (a pin
// name or a choice label as a user types it).
bool SameIgnoringCase(const std::string& a, const std::string& b);

// A whole number, blanks at its ends allowed; false for anything else and
// for one that does not fit a long.
bool ParseWholeNumber(const std::string& text, long* value);

}  // namespace zq::host

#endif
