/*
 * Derives a module's LV2 ports from its pins. PortsOf walks the pins in order, PortOfPin decides
 * whether a pin gets a port and of what kind, and the bypass port is added last. FixedPins is the
 * counterpart for hidden inputs and for signal inputs a variant leaves unconnected, so its
 * conditions have to stay in step with those under which PortOfPin refuses a pin. Unit conversions
 * here use kReferenceRate, which keeps ranges and defaults the same whatever rate the host runs
 * at.
 */
#include "lv2_ports.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host_part.h"

namespace zq::host::lv2 {

namespace {

bool Named(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Widens [minimum, maximum] to hold the default: a host may refuse a port
// whose default lies outside its range.
void HoldDefault(Port* port) {
    port->minimum = std::min(port->minimum, port->default_value);
    port->maximum = std::max(port->maximum, port->default_value);
}

}  // namespace

std::string PortSymbol(const std::string& name, int32_t pin, const std::vector<std::string>& taken) {
    std::string symbol;
    bool gap = false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The cast to unsigned char matters because isalnum is undefined for negative values.
        // Bytes from 0x80 up, such as those of UTF-8 letters, count as a gap in any locale.
        if (u < 0x80 && std::isalnum(u)) {
            // A gap is written when the next kept character arrives, so leading and trailing ones
            // leave no underscore: "L In (Mono)" becomes l_in_mono.
            if (gap && !symbol.empty()) {
                symbol += '_';
            }
            symbol += static_cast<char>(std::tolower(u));
            gap = false;
        } else {
            gap = true;
        }
    }
    if (symbol.empty()) {
        symbol = "pin_" + std::to_string(pin);
    } else if (std::isdigit(static_cast<unsigned char>(symbol[0]))) {
        symbol = "_" + symbol;
    }
    if (!Named(taken, symbol)) {
        return symbol;
    }
    // Numbers are tried on the plain symbol until one is free: with "gain" and "gain_2" taken, a
    // further "Gain" gets gain_3. The loop ends because `taken` is finite.
    for (int n = 2;; ++n) {
        const std::string numbered = symbol + "_" + std::to_string(n);
        if (!Named(taken, numbered)) {
            return numbered;
        }
    }
}

namespace {

// A control port of an Audio pin: in its display unit, as a toggle, or in
// the pin's own values.
void MakeControl(const PinInfo& info, const PinDeclaration* declaration, Port* port) {
    port->kind = Port::kControl;
    port->info = info;
    const AudioRange range = AudioRangeOf(info);
    port->pin_low = range.low;
    port->pin_high = range.high;
    const PinUnit* unit = declaration != nullptr ? declaration->DisplayUnit() : nullptr;
    // A toggle goes before a unit: a pin declared with both becomes a 0 to 1 port without a unit.
    if (declaration != nullptr && declaration->toggle) {
        port->toggled = true;
        port->minimum = 0.0f;
        port->maximum = 1.0f;
        // The port starts at 1 if the pin's default is exactly the top of its range; a default
        // anywhere below that starts it at 0.
        port->default_value = AudioDefault(info) == range.high ? 1.0f : 0.0f;
    } else if (unit != nullptr && DisplayRange(info, *unit, kReferenceRate, &port->minimum, &port->maximum)) {
        port->in_unit = true;
        port->unit = *unit;
        port->default_value = DisplayDefault(info, *unit, kReferenceRate);
    } else {
        // Also reached when DisplayRange fails, so both limits are set here whatever it left in
        // them.
        port->default_value = AudioDefault(info);
        port->minimum = range.low;
        port->maximum = range.high;
    }
    // A default of 2 on a pin ranging from 0 to 1 gives a port ranging from 0 to 2, while pin_low
    // and pin_high keep the pin's 0 and 1.
    HoldDefault(port);
}

void MakeEnum(const PinInfo& info, Port* port) {
    port->kind = Port::kEnum;
    port->info = info;
    port->default_value = static_cast<float>(EnumDefault(info));
    // A list with a problem is not parsed. The port then has no choices and offers the 16-bit
    // range, which matches EnumValueOf rounding without a choice to snap to.
    if (EnumListProblem(info.datatype_extra).empty()) {
        port->choices = ParseEnumChoices(info.datatype_extra);
    }
    if (port->choices.empty()) {
        port->minimum = INT16_MIN;
        port->maximum = INT16_MAX;
    } else {
        PinRange(info, &port->minimum, &port->maximum);
    }
    HoldDefault(port);
}

Port EnabledPort() {
    Port port;
    port.kind = Port::kEnabled;
    port.symbol = kEnabledSymbol;
    port.name = "Enabled";
    port.label = port.name;
    port.toggled = true;
    port.default_value = 1.0f;
    port.minimum = 0.0f;
    port.maximum = 1.0f;
    return port;
}

}  // namespace

const char* const kEnabledSymbol = "enabled";

namespace {

// The port of pin `p`; false for a pin that gets none.
bool PortOfPin(const PinInfo& info, int32_t p, const PinDeclaration* declaration, const Variant& variant,
               bool* first_signal, Port* port) {
    const bool input = info.direction == zq::kIn || info.direction == zq::kSetting;
    port->pin = p;
    port->name = info.name;
    if (declaration != nullptr) {
        port->group = declaration->group;
        port->channel = declaration->channel;
    }
    // Hiding applies to inputs and settings; an Audio output declared hidden still gets its port.
    if (declaration != nullptr && declaration->hidden && input) {
        return false;
    }
    if (info.datatype == zq::kAudio && info.direction == zq::kOut) {
        port->kind = Named(variant.cv, info.name) ? Port::kCvOut : Port::kAudioOut;
    } else if (IsSignalInput(info)) {
        // Returns before `first_signal` is cleared, so if a variant leaves out the first signal
        // input, the next one becomes the input the host must connect.
        if (Named(variant.unconnected, info.name)) {
            return false;
        }
        port->kind = Port::kAudioIn;
        port->optional = !*first_signal;
        *first_signal = false;
    } else if (info.datatype == zq::kAudio && input) {
        // Signal inputs were taken by the branch above, so the Audio inputs that get here are
        // those to be set as controls. Swapping the two branches would turn signal inputs into
        // controls.
        MakeControl(info, declaration, port);
    } else if (info.datatype == zq::kEnum && input) {
        MakeEnum(info, port);
    } else {
        return false;
    }
    return true;
}

// A group a variant left one channel of is that channel alone.
void CenterLoneChannels(std::vector<Port>* ports) {
    // The count includes the port itself, so a channel left alone gives 1. A port without a group
    // gives 0 and keeps its channel.
    for (Port& port : *ports) {
        int members = 0;
        for (const Port& other : *ports) {
            members += !port.group.empty() && other.group == port.group ? 1 : 0;
        }
        if (members == 1) {
            port.channel = "center";
        }
    }
}

}  // namespace

std::vector<Port> PortsOf(const Instance& instance, const ModuleDeclarations& declarations, const Variant& variant) {
    std::vector<Port> ports;
    // The bypass symbol is reserved before the walk, although its port comes last: a pin named
    // "Enabled" becomes enabled_2.
    std::vector<std::string> symbols = {kEnabledSymbol};
    bool first_signal = true;
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const PinInfo* info = instance.Pin(p);
        Port port;
        if (info == nullptr || !PortOfPin(*info, p, declarations.Pin(info->name), variant, &first_signal, &port)) {
            continue;
        }
        // Pins without a port are skipped before this, so they use up no symbol. Port indexes
        // therefore differ from pin numbers, and `port.pin` leads back to the pin.
        port.symbol = PortSymbol(info->name, p, symbols);
        port.label = port.in_unit ? port.name + " (" + port.unit.suffix + ")" : port.name;
        symbols.push_back(port.symbol);
        ports.push_back(port);
    }
    // Runs once the walk is over, as a group's size is not known before that.
    CenterLoneChannels(&ports);
    ports.push_back(EnabledPort());
    return ports;
}

bool PortValueOf(const Port& port, const PinDeclaration* declaration, const std::string& text, float* value,
                 std::string* error) {
    ParsedValue parsed;
    if (!ParsePinValue(port.info, declaration, text, kReferenceRate, &parsed, error)) {
        return false;
    }
    if (port.kind == Port::kEnum) {
        *value = static_cast<float>(parsed.value.integer);
    } else if (port.toggled) {
        *value = parsed.value.sample == port.pin_high ? 1.0f : 0.0f;
    } else if (port.in_unit) {
        // parsed.number is in the unit the text was given in, so a text in another unit, or in
        // none, is refused instead of being shown as if it were in the port's. `value` stays
        // untouched then.
        if (parsed.unit == nullptr || parsed.unit->suffix != port.unit.suffix) {
            *error = port.name + ": " + text + " is not in " + port.unit.suffix + ", the port's unit";
            return false;
        }
        *value = parsed.number;
    } else {
        *value = parsed.value.sample;
    }
    return true;
}

bool FixedPins(const Instance& instance, const ModuleDeclarations& declarations, const Variant& variant,
               std::vector<FixedPin>* fixed, std::string* error) {
    fixed->clear();
    // The variant's names are checked before anything is collected, so a wrong name leaves `fixed`
    // empty. The list's address tells which kind of pin a name has to be: an Audio output for
    // `cv`, a signal input for `unconnected`.
    for (const std::vector<std::string>* names : {&variant.unconnected, &variant.cv}) {
        for (const std::string& name : *names) {
            bool found = false;
            for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
                const PinInfo* info = instance.Pin(p);
                found = found || (info != nullptr && info->name == name &&
                                  (names == &variant.cv ? info->datatype == zq::kAudio && info->direction == zq::kOut
                                                        : IsSignalInput(*info)));
            }
            if (!found) {
                *error = "the variant " + variant.symbol + " names " + name + ", which is no " +
                         (names == &variant.cv ? "Audio output" : "signal input") + " of the module";
                return false;
            }
        }
    }
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const PinInfo* info = instance.Pin(p);
        if (info == nullptr) {
            continue;
        }
        const PinDeclaration* declaration = declarations.Pin(info->name);
        FixedPin pin;
        pin.pin = p;
        // Tested before hiding, so a pin that is both is listed once, as unconnected and at its
        // default, and its hidden value is not parsed.
        if (IsSignalInput(*info) && Named(variant.unconnected, info->name)) {
            pin.unconnected = true;
            pin.value.sample = AudioDefault(*info);
            fixed->push_back(pin);
        } else if (declaration != nullptr && declaration->hidden &&
                   (info->direction == zq::kIn || info->direction == zq::kSetting)) {
            ParsedValue parsed;
            // If this fails, `fixed` still holds the pins collected before this one.
            if (!ParsePinValue(*info, declaration, declaration->hidden_value, kReferenceRate, &parsed, error)) {
                return false;
            }
            pin.value = parsed.value;
            fixed->push_back(pin);
        }
    }
    return true;
}

}  // namespace zq::host::lv2
