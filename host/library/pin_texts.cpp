/*
 * Turns the texts of a module's pin descriptions into labels, numbers and ranges, and holds the
 * small text helpers that do it. ParseEnumChoices and EnumListProblem walk the same
 * comma-separated syntax with the same counting rule, one taking what it can and the other naming
 * the first fault, so a change to the syntax belongs in both. Audio texts are divided by ten to
 * reach sample units, while Enum texts are taken as they stand. No function keeps state between
 * calls.
 */
#include "pin_texts.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "zq_pins_events.h"

namespace zq::host {

// A text of nothing but blanks returns early, because substr would throw if it were given npos as
// its start.
std::string TrimBlanks(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter because tolower is undefined for a negative char, which a byte of 128
        // or more can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Leaves *value untouched on failure. The end pointer must reach the end of the trimmed text, so
// "12x" is refused, and errno is cleared first because strtol sets it on overflow but never resets
// it.
bool ParseWholeNumber(const std::string& text, long* value) {
    const std::string t = TrimBlanks(text);
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size() || errno == ERANGE) {
        return false;
    }
    *value = v;
    return true;
}

std::vector<EnumChoice> ParseEnumChoices(const std::string& datatype_extra) {
    std::vector<EnumChoice> choices;
    // The value for the next choice that gives none: "a,b=5,c" yields 0, 5 and 6.
    int32_t next = 0;
    size_t start = 0;
    // A start equal to the size still counts as an item, so "a," yields a second choice with an
    // empty label, while an empty text yields none.
    while (start <= datatype_extra.size() && !datatype_extra.empty()) {
        size_t comma = datatype_extra.find(',', start);
        std::string item = datatype_extra.substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        EnumChoice choice;
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            choice.label = TrimBlanks(item);
            choice.value = next;
        } else {
            choice.label = TrimBlanks(item.substr(0, equals));
            // Reading stops at the first character that is no digit, so "b=x" gives 0 and the next
            // choice counts on from 1.
            choice.value = static_cast<int32_t>(std::strtol(item.c_str() + equals + 1, nullptr, 10));
        }
        next = choice.value + 1;
        choices.push_back(choice);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return choices;
}

// Unlike ParseEnumChoices, this has no exception for an empty text, which is reported as a first
// choice without a label.
std::string EnumListProblem(const std::string& datatype_extra) {
    int64_t next = 0;
    size_t start = 0;
    for (int choice = 1;; ++choice) {
        const size_t comma = datatype_extra.find(',', start);
        const std::string item =
            datatype_extra.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t equals = item.find('=');
        const std::string label = TrimBlanks(item.substr(0, equals));
        const std::string which = "choice " + std::to_string(choice) + (label.empty() ? "" : " (" + label + ")");
        if (label.empty()) {
            return which + " has no label";
        }
        int64_t value = next;
        if (equals != std::string::npos) {
            const std::string number = TrimBlanks(item.substr(equals + 1));
            char* end = nullptr;
            errno = 0;
            const long long parsed = std::strtoll(number.c_str(), &end, 10);
            if (number.empty() || *end != '\0' || errno == ERANGE) {
                return which + " has the value '" + number + "', which is no whole number";
            }
            value = parsed;
        }
        // Counted values are checked too: "a=32767,b" fails at choice 2 with 32768. The check also
        // keeps the increment below far from overflow.
        if (value < INT16_MIN || value > INT16_MAX) {
            return which + (equals != std::string::npos ? " has the value " : " counts on to ") + std::to_string(value) +
                   ", which does not fit the pin's 16 bits (-32768 to 32767)";
        }
        next = value + 1;
        if (comma == std::string::npos) {
            return std::string();
        }
        start = comma + 1;
    }
}

float AudioDefault(const PinInfo& pin) {
    return static_cast<float>(std::strtod(pin.default_value.c_str(), nullptr) / 10.0);
}

// Not divided by ten as an Audio default is; a text that does not start with a number gives 0.
int32_t EnumDefault(const PinInfo& pin) {
    return static_cast<int32_t>(std::strtol(pin.default_value.c_str(), nullptr, 10));
}

// Low and high are assigned only after the whole text has passed, so every early return hands back
// the untouched default of 0 to 1.
AudioRange AudioRangeOf(const PinInfo& pin) {
    AudioRange range;
    if (pin.datatype != zq::kAudio || !pin.has_extra) {
        return range;
    }
    std::vector<double> numbers;
    const char* text = pin.datatype_extra.c_str();
    for (;;) {
        char* end = nullptr;
        const double number = std::strtod(text, &end);
        // No number was found, as after the last comma of "5,-5,", or it was an infinity or NaN,
        // which strtod accepts.
        if (end == text || !std::isfinite(number)) {
            return range;
        }
        numbers.push_back(number);
        // strtod skips blanks before a number but not after it, so those are passed over here.
        while (*end == ' ') {
            ++end;
        }
        if (*end == '\0') {
            break;
        }
        if (*end != ',') {
            return range;
        }
        text = end + 1;
    }
    // Numbers past the second must parse but are otherwise ignored. Equal bounds would make an
    // empty range, so they count as no range.
    if (numbers.size() < 2 || numbers[0] == numbers[1]) {
        return range;
    }
    range.low = static_cast<float>(std::min(numbers[0], numbers[1]) / 10.0);
    range.high = static_cast<float>(std::max(numbers[0], numbers[1]) / 10.0);
    range.from_text = true;
    return range;
}

}  // namespace zq::host
