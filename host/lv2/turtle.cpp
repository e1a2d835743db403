/*
 * Builds the three Turtle texts of a bundle as strings; writing them to files is left to the
 * caller. PluginTurtle puts the prefixes first and then calls OnePlugin for each plug-in, which
 * calls WritePort for its ports and WriteGroups for its groups. ManifestTurtle and PresetsTurtle
 * walk the same descriptions, so URIs and versions agree between the texts. The fragments are
 * joined by hand: a helper's text must end where the next piece expects it, with or without the
 * ";" that separates properties. Nothing is kept between calls.
 */
#include "turtle.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "musician_values.h"
#include "utf8.h"

namespace zq::host::lv2 {

namespace {

// Written once at the head of the plug-ins' description. A term from another vocabulary written by
// OnePlugin or its helpers needs its prefix added here, or the text no longer parses.
const char* const kPrefixes =
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n";

const char* const kPresetPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// The units of the LV2 vocabulary, by the suffix a module's data types.
const struct {
    // Compared exactly, case included: "Hz" is found, "hz" is not.
    const char* suffix;
    const char* unit;
} kLv2Units[] = {
    {"st", "units:semitone12TET"}, {"oct", "units:oct"}, {"Hz", "units:hz"}, {"dB", "units:db"},
    {"%", "units:pc"},             {"ms", "units:ms"},   {"s", "units:s"},   {"cent", "units:cent"},
    {"bpm", "units:bpm"},
};

// Nothing is escaped here, so the URI must already be free of spaces, angle brackets and other
// characters an IRI may not hold.
std::string IriOf(const std::string& uri) { return "<" + uri + ">"; }

// Used by both the manifest and the description, so the two state the same version. The text ends
// with ";", so another property has to follow it.
std::string Versions(const PluginDescription& plugin) {
    return "\tlv2:minorVersion " + std::to_string(plugin.minor_version) + " ;\n\tlv2:microVersion " +
           std::to_string(plugin.micro_version) + " ;\n";
}

// Drops any fraction, so 3.0 gives "3" and 2.9 gives "2". WriteRange uses it for enum ports, whose
// values are meant to be whole.
std::string Integer(float value) { return std::to_string(static_cast<long>(value)); }

// Control, enum and enabled ports all take the default branch: to a host each is a control input.
// A new kind would land there too unless it gets its own case.
const char* PortClass(const Port& port) {
    switch (port.kind) {
    case Port::kAudioIn:
        return "lv2:InputPort , lv2:AudioPort";
    case Port::kAudioOut:
        return "lv2:OutputPort , lv2:AudioPort";
    case Port::kCvOut:
        return "lv2:OutputPort , lv2:CVPort";
    default:
        return "lv2:InputPort , lv2:ControlPort";
    }
}

// A control's unit: the vocabulary's, or one described here.
std::string UnitOf(const PinUnit& unit) {
    // A unit outside the table becomes a blank node in place of the name. The suffix "taps" gives
    // the symbol "taps" and the render format "%f taps", where %f stands for the value.
    const std::string known = Lv2Unit(unit.suffix);
    if (!known.empty()) {
        return known;
    }
    return "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label " + TurtleString(unit.name) + " ;\n\t\t\tunits:symbol " +
           TurtleString(unit.suffix) + " ;\n\t\t\tunits:render " + TurtleString("%f " + unit.suffix) + "\n\t\t]";
}

// Each property opens with " ;", closing the one before it, and leaves its own end open. Enum
// ports get plain integers to go with their lv2:integer property; the others get decimals.
void WriteRange(const Port& port, std::string* t) {
    const bool integer = port.kind == Port::kEnum;
    *t += " ;\n\t\tlv2:default " + (integer ? Integer(port.default_value) : TurtleNumber(port.default_value));
    *t += " ;\n\t\tlv2:minimum " + (integer ? Integer(port.minimum) : TurtleNumber(port.minimum));
    *t += " ;\n\t\tlv2:maximum " + (integer ? Integer(port.maximum) : TurtleNumber(port.maximum));
}

// The first choice opens the property and later ones continue it with a comma. A port without
// choices adds nothing.
void WriteScalePoints(const Port& port, std::string* t) {
    for (size_t c = 0; c < port.choices.size(); ++c) {
        *t += c == 0 ? " ;\n\t\tlv2:scalePoint [\n" : " , [\n";
        *t += "\t\t\trdfs:label " + TurtleString(port.choices[c].label) + " ;\n";
        *t += "\t\t\trdf:value " + std::to_string(port.choices[c].value) + "\n\t\t]";
    }
}

// Writes the inside of one port's brackets; OnePlugin supplies the brackets. `index` is the
// position in plugin.ports, and zq_lv2_ttl.cpp lists the symbols in bridge.json in that same
// order, so reordering the ports changes both.
void WritePort(const std::string& plugin_uri, const Port& port, size_t index, std::string* out) {
    std::string& t = *out;
    t += "\t\ta " + std::string(PortClass(port)) + " ;\n";
    t += "\t\tlv2:index " + std::to_string(index) + " ;\n";
    t += "\t\tlv2:symbol " + TurtleString(port.symbol) + " ;\n";
    // The name is the last property every port has, so it ends without a separator. Each optional
    // part below brings its own " ;", and any of them can be left out.
    t += "\t\tlv2:name " + TurtleString(port.label);
    if (port.kind == Port::kAudioIn && port.optional) {
        t += " ;\n\t\tlv2:portProperty lv2:connectionOptional";
    }
    if (port.kind == Port::kEnabled) {
        t += " ;\n\t\tlv2:designation lv2:enabled";
    }
    if (port.toggled) {
        t += " ;\n\t\tlv2:portProperty lv2:toggled";
    }
    // Turtle lets a predicate be repeated, each time adding a value, so a port that is also
    // toggled keeps both properties. It is called an enumeration only when there are scale points
    // to choose from.
    if (port.kind == Port::kEnum) {
        t += std::string(" ;\n\t\tlv2:portProperty lv2:integer") + (port.choices.empty() ? "" : " , lv2:enumeration");
    }
    // Audio and CV ports get no default, minimum or maximum.
    if (port.kind == Port::kControl || port.kind == Port::kEnum || port.kind == Port::kEnabled) {
        WriteRange(port, &t);
    }
    if (port.in_unit) {
        t += " ;\n\t\tunits:unit " + UnitOf(port.unit);
    }
    WriteScalePoints(port, &t);
    // The channel is used as a term of the port-groups vocabulary, so "center" becomes pg:center.
    // A port with a group must therefore have a channel as well.
    if (!port.group.empty()) {
        t += " ;\n\t\tpg:group " + IriOf(GroupUri(plugin_uri, port.group));
        t += " ;\n\t\tlv2:designation pg:" + port.channel;
    }
    t += "\n";
}

// The first port found in the group decides for the whole group, so its ports must share one
// direction. A group without ports counts as an output.
bool IsInputGroup(const PluginDescription& plugin, const std::string& symbol) {
    for (const Port& port : plugin.ports) {
        if (port.group == symbol) {
            return port.kind == Port::kAudioIn;
        }
    }
    return false;
}

// A group is mono where its ports say "center" (a variant that left the
// other channel out), else what it is declared.
bool IsMonoGroup(const PluginDescription& plugin, const PinGroup& group) {
    // The ports are asked before the declaration: a group declared stereo is written as MonoGroup
    // once one of its ports is "center".
    for (const Port& port : plugin.ports) {
        if (port.group == group.symbol && port.channel == "center") {
            return true;
        }
    }
    return group.kind == "mono";
}

// The plug-in's main input and output groups, and each group it uses.
void WriteGroups(const PluginDescription& plugin, std::string* main, std::string* groups) {
    // Two strings are filled because the texts belong in different places. `main` continues the
    // plug-in's own statement, while each text in `groups` is a statement with its own subject and
    // can only follow the plug-in's closing full stop.
    for (const PinGroup& group : plugin.groups) {
        const bool input = IsInputGroup(plugin, group.symbol);
        const std::string iri = IriOf(GroupUri(plugin.uri, group.symbol));
        *main += std::string("\tpg:") + (input ? "mainInput " : "mainOutput ") + iri + " ;\n";
        *groups += "\n" + iri + "\n\ta pg:" + (IsMonoGroup(plugin, group) ? "MonoGroup" : "StereoGroup") + " , pg:" +
                   (input ? "InputGroup" : "OutputGroup") + " ;\n";
        *groups += "\tlv2:symbol " + TurtleString(group.symbol) + " ;\n\trdfs:label " + TurtleString(group.name) + " .\n";
    }
}

// Everything from the URI to the final " ." is one Turtle statement, so the order of the pieces is
// bound to their separators. The groups' statements are collected on the way and appended at the
// end.
std::string OnePlugin(const PluginDescription& plugin) {
    std::string t = "\n" + IriOf(plugin.uri) + "\n";
    t += "\ta lv2:Plugin";
    // Classes go in as bare terms, not as strings. ReadClasses has limited those from a data file
    // to "lv2:" and letters.
    for (const std::string& kind : plugin.classes) {
        t += " , " + kind;
    }
    t += " ;\n";
    t += "\tdoap:name " + TurtleString(plugin.name) + " ;\n";
    t += Versions(plugin);
    if (!plugin.about.empty()) {
        t += "\trdfs:comment " + TurtleString(plugin.about) + " ;\n";
    }
    std::string groups;
    WriteGroups(plugin, &t, &groups);
    // The bridge works in any host: every feature is optional. The options
    // give it the block length; without them it makes do (see bridge.h).
    t += "\tlv2:optionalFeature ";
    if (plugin.hard_rt) {
        t += "lv2:hardRTCapable , ";
    }
    t += "urid:map , opts:options , log:log ;\n";
    // Ends without a separator: the first port adds " ;" itself, and a plug-in without ports goes
    // straight to the full stop.
    t += "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength";
    for (size_t i = 0; i < plugin.ports.size(); ++i) {
        t += i == 0 ? " ;\n\tlv2:port [\n" : " , [\n";
        WritePort(plugin.uri, plugin.ports[i], i, &t);
        t += "\t]";
    }
    t += " .\n";
    return t + groups;
}

}  // namespace

// Handles one character per round. Quotes, backslashes and the common control characters get short
// escapes, other control characters a numeric one, and the rest is copied or converted as UTF-8.
std::string TurtleString(const std::string& text) {
    std::string out = "\"";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    // The loop header has no increment because a character may take several bytes. Each branch
    // must move `i` on itself, or the loop would never end.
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
        // The remaining length is passed along so that a sequence cut off at the end of the text
        // can be told from a whole one.
        const size_t length = Utf8Length(s + i, text.size() - i);
        // For the byte 0xE9, 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29, which gives 0xC3 0xA9, the
        // UTF-8 form of é. Only that one byte is consumed, so valid UTF-8 after it is still copied
        // whole.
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
    std::string number = FloatText(value);  // the shortest text that reads back as the same float
    // "3" becomes "3.0", while "0.25" or a text with an exponent stays as it is, since Turtle
    // already reads those as a decimal or a double.
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";  // a decimal, not an integer
    }
    return number;
}

// The file names are written as relative references, which a reader resolves against the
// manifest's own place. They are not escaped, so they must be valid in an IRI as they stand.
std::string ManifestTurtle(const std::vector<PluginDescription>& plugins, const BundleFiles& files) {
    std::string t;
    t += "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    t += "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    t += "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const PluginDescription& plugin : plugins) {
        t += "\n" + IriOf(plugin.uri) + "\n";
        t += "\ta lv2:Plugin ;\n";
        t += Versions(plugin);
        t += "\tlv2:binary <" + files.binary + "> ;\n";
        t += "\trdfs:seeAlso <" + files.description + "> .\n";
    }
    // Presets come in a second pass, after all plug-ins. A plug-in without presets adds nothing
    // here.
    for (const PluginDescription& plugin : plugins) {
        for (const PresetDescription& preset : plugin.presets) {
            t += "\n" + IriOf(preset.uri) + "\n";
            t += "\ta pset:Preset ;\n";
            t += "\tlv2:appliesTo " + IriOf(plugin.uri) + " ;\n";
            t += "\trdfs:seeAlso <" + files.presets + "> .\n";
        }
    }
    return t;
}

std::string PluginTurtle(const std::vector<PluginDescription>& plugins) {
    std::string t = kPrefixes;
    for (const PluginDescription& plugin : plugins) {
        t += OnePlugin(plugin);
    }
    return t;
}

// Uses the same preset.uri as the manifest; a host finds the preset there and follows it to this
// text, so the two must be built from the same descriptions.
std::string PresetsTurtle(const std::vector<PluginDescription>& plugins) {
    std::string t = kPresetPrefixes;
    for (const PluginDescription& plugin : plugins) {
        for (const PresetDescription& preset : plugin.presets) {
            t += "\n" + IriOf(preset.uri) + "\n";
            t += "\ta pset:Preset ;\n";
            t += "\tlv2:appliesTo " + IriOf(plugin.uri) + " ;\n";
            t += "\trdfs:label " + TurtleString(preset.label);
            if (!preset.comment.empty()) {
                t += " ;\n\trdfs:comment " + TurtleString(preset.comment);
            }
            // Values are tied to ports by symbol, not by index, so each symbol must be one that
            // WritePort wrote for the same plug-in.
            for (size_t i = 0; i < preset.values.size(); ++i) {
                t += i == 0 ? " ;\n\tlv2:port [\n" : " , [\n";
                t += "\t\tlv2:symbol " + TurtleString(preset.values[i].first) + " ;\n";
                t += "\t\tpset:value " + TurtleNumber(preset.values[i].second) + "\n\t]";
            }
            t += " .\n";
        }
    }
    return t;
}

// Works byte by byte, so a letter of two UTF-8 bytes gives two underscores. Names must differ in
// more than case or punctuation: "Hall 1" and "hall-1" both end in hall_1. The test against 0x80
// keeps the result ASCII in any locale.
std::string PresetUri(const std::string& plugin_uri, const std::string& name) {
    std::string slug;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        slug += u < 0x80 && std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
    }
    return plugin_uri + ":preset:" + slug;
}

// WritePort and WriteGroups both go through here, which keeps a port's reference equal to the
// subject of its group's statement.
std::string GroupUri(const std::string& plugin_uri, const std::string& symbol) { return plugin_uri + "#" + symbol; }

// The empty result is what makes UnitOf describe the unit itself, so a suffix added to the table
// switches its ports to the standard unit.
std::string Lv2Unit(const std::string& suffix) {
    for (const auto& known : kLv2Units) {
        if (suffix == known.suffix) {
            return known.unit;
        }
    }
    return std::string();
}

}  // namespace zq::host::lv2
