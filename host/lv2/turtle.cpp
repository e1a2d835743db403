#include "turtle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

namespace zq::host::lv2 {

namespace {

const char* const kPrefixes =
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n";

std::string IriOf(const std::string& uri) { return "<" + uri + ">"; }

std::string Versions(const PluginDescription& plugin) {
    return "\tlv2:minorVersion " + std::to_string(plugin.minor_version) + " ;\n\tlv2:microVersion " +
           std::to_string(plugin.micro_version) + " ;\n";
}

std::string Integer(float value) { return std::to_string(static_cast<long>(value)); }

void WritePort(const Port& port, size_t index, std::string* out) {
    std::string& t = *out;
    const bool audio = port.kind == Port::kAudioIn || port.kind == Port::kAudioOut;
    const bool input = port.kind != Port::kAudioOut;
    t += "\t\ta lv2:";
    t += input ? "InputPort" : "OutputPort";
    t += audio ? " , lv2:AudioPort ;\n" : " , lv2:ControlPort ;\n";
    t += "\t\tlv2:index " + std::to_string(index) + " ;\n";
    t += "\t\tlv2:symbol " + TurtleString(port.symbol) + " ;\n";
    t += "\t\tlv2:name " + TurtleString(port.name);
    if (port.kind == Port::kAudioIn && port.optional) {
        t += " ;\n\t\tlv2:portProperty lv2:connectionOptional";
    }
    if (port.kind == Port::kControl) {
        t += " ;\n\t\tlv2:default " + TurtleNumber(port.default_value);
        t += " ;\n\t\tlv2:minimum " + TurtleNumber(port.minimum);
        t += " ;\n\t\tlv2:maximum " + TurtleNumber(port.maximum);
    }
    if (port.kind == Port::kEnum) {
        t += " ;\n\t\tlv2:portProperty lv2:integer";
        if (!port.choices.empty()) {
            t += " , lv2:enumeration";
        }
        t += " ;\n\t\tlv2:default " + Integer(port.default_value);
        t += " ;\n\t\tlv2:minimum " + Integer(port.minimum);
        t += " ;\n\t\tlv2:maximum " + Integer(port.maximum);
        for (size_t c = 0; c < port.choices.size(); ++c) {
            t += c == 0 ? " ;\n\t\tlv2:scalePoint [\n" : " , [\n";
            t += "\t\t\trdfs:label " + TurtleString(port.choices[c].label) + " ;\n";
            t += "\t\t\trdf:value " + std::to_string(port.choices[c].value) + "\n\t\t]";
        }
    }
    t += "\n";
}

}  // namespace

std::string TurtleString(const std::string& text) {
    std::string out = "\"";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = s[i];
        switch (c) {
        case '"':
            out += "\\\"";
            ++i;
            continue;
        case '\\':
            out += "\\\\";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
            ++i;
            continue;
        }
        const size_t length = Utf8Length(s + i, text.size() - i);
        if (length == 0) {
            // Latin-1: the byte's code point, two bytes of UTF-8.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out + "\"";
}

std::string TurtleNumber(float value) {
    if (!std::isfinite(value)) {
        return "0.0";  // never asked for: ranges and defaults are finite
    }
    char text[32];
    // Nine significant digits give every float back exactly.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            break;
        }
    }
    std::string number = text;
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";  // a decimal, not an integer
    }
    return number;
}

std::string ManifestTurtle(const PluginDescription& plugin, const std::string& binary,
                           const std::string& description_file) {
    std::string t;
    t += "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    t += "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    t += IriOf(plugin.uri) + "\n";
    t += "\ta lv2:Plugin ;\n";
    t += Versions(plugin);
    t += "\tlv2:binary <" + binary + "> ;\n";
    t += "\trdfs:seeAlso <" + description_file + "> .\n";
    return t;
}

std::string PluginTurtle(const PluginDescription& plugin) {
    std::string t = kPrefixes;
    t += "\n" + IriOf(plugin.uri) + "\n";
    t += "\ta lv2:Plugin";
    for (const std::string& kind : plugin.classes) {
        t += " , " + kind;
    }
    t += " ;\n";
    t += "\tdoap:name " + TurtleString(plugin.name) + " ;\n";
    t += Versions(plugin);
    if (!plugin.about.empty()) {
        t += "\trdfs:comment " + TurtleString(plugin.about) + " ;\n";
    }
    // The bridge works in any host: every feature is optional. The options
    // give it the block length; without them it makes do (see bridge.h).
    t += "\tlv2:optionalFeature ";
    if (plugin.hard_rt) {
        t += "lv2:hardRTCapable , ";
    }
    t += "urid:map , opts:options , log:log ;\n";
    t += "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength";
    for (size_t i = 0; i < plugin.ports.size(); ++i) {
        t += i == 0 ? " ;\n\tlv2:port [\n" : " , [\n";
        WritePort(plugin.ports[i], i, &t);
        t += "\t]";
    }
    t += " .\n";
    return t;
}

}  // namespace zq::host::lv2
