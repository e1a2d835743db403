#include "lv2_ports.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host_part.h"

namespace zq::host::lv2 {

namespace {

bool Taken(const std::vector<std::string>& taken, const std::string& symbol) {
    return std::find(taken.begin(), taken.end(), symbol) != taken.end();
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
        if (u < 0x80 && std::isalnum(u)) {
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
    if (!Taken(taken, symbol)) {
        return symbol;
    }
    for (int n = 2;; ++n) {
        const std::string numbered = symbol + "_" + std::to_string(n);
        if (!Taken(taken, numbered)) {
            return numbered;
        }
    }
}

std::vector<Port> PortsOf(const Instance& instance) {
    std::vector<Port> ports;
    std::vector<std::string> symbols;
    bool first_signal = true;
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const PinInfo* info = instance.Pin(p);
        if (info == nullptr) {
            continue;
        }
        const bool input = info->direction == zq::kIn || info->direction == zq::kSetting;
        Port port;
        port.pin = p;
        port.name = info->name;
        if (info->datatype == zq::kAudio && info->direction == zq::kOut) {
            port.kind = Port::kAudioOut;
        } else if (IsSignalInput(*info)) {
            port.kind = Port::kAudioIn;
            port.optional = !first_signal;
            first_signal = false;
        } else if (info->datatype == zq::kAudio && input) {
            port.kind = Port::kControl;
            port.default_value = AudioDefault(*info);
            const AudioRange range = AudioRangeOf(*info);
            port.minimum = range.low;
            port.maximum = range.high;
            HoldDefault(&port);
        } else if (info->datatype == zq::kEnum && input) {
            port.kind = Port::kEnum;
            port.default_value = static_cast<float>(EnumDefault(*info));
            if (EnumListProblem(info->datatype_extra).empty()) {
                port.choices = ParseEnumChoices(info->datatype_extra);
            }
            if (port.choices.empty()) {
                port.minimum = INT16_MIN;
                port.maximum = INT16_MAX;
            } else {
                port.minimum = port.maximum = static_cast<float>(port.choices.front().value);
                for (const EnumChoice& choice : port.choices) {
                    port.minimum = std::min(port.minimum, static_cast<float>(choice.value));
                    port.maximum = std::max(port.maximum, static_cast<float>(choice.value));
                }
            }
            HoldDefault(&port);
        } else {
            continue;
        }
        port.symbol = PortSymbol(info->name, p, symbols);
        symbols.push_back(port.symbol);
        ports.push_back(port);
    }
    return ports;
}

}  // namespace zq::host::lv2
