// The Turtle of a bundle: its manifest, its plug-ins' description and their
// presets, from the module's properties, its ports (lv2_ports.h), its
// declarations (groups, presets) and its data file's "lv2" key.
#ifndef ZQ_HOST_LV2_TURTLE_H
#define ZQ_HOST_LV2_TURTLE_H

#include <string>
#include <vector>

#include "lv2_ports.h"
#include "pin_declarations.h"

namespace zq::host::lv2 {

// A preset of one plug-in: every control port's value in the port's own
// values (a unit's numbers), those the preset does not name at their
// defaults; the bypass is no setting of a preset.
struct PresetDescription {
    std::string uri;
    std::string label;
    std::string comment;
    std::vector<std::pair<std::string, float>> values;  // port symbol, value
};

struct PluginDescription {
    std::string uri;
    std::string variant;  // its symbol (plugin_variants.h); empty for the plain plug-in
    std::string name;    // doap:name
    std::string about;   // rdfs:comment
    std::vector<std::string> classes;  // beside lv2:Plugin, as "lv2:ReverbPlugin"
    bool hard_rt = false;              // lv2:hardRTCapable
    // lv2:minorVersion and lv2:microVersion: the URI is the major version.
    int minor_version = 0;
    int micro_version = 0;
    std::vector<Port> ports;
    std::vector<PinGroup> groups;      // those its ports belong to
    std::vector<PresetDescription> presets;
};

// The files of a bundle, relative to it.
struct BundleFiles {
    std::string binary;       // the bridge
    std::string description;  // the plug-ins
    std::string presets;      // their presets
};

// manifest.ttl: each plug-in with its version, binary and description file,
// and each preset with the file that holds it (a host that finds two
// bundles of one URI reads the versions here to choose).
std::string ManifestTurtle(const std::vector<PluginDescription>& plugins, const BundleFiles& files);

// The plug-ins' description, with their port groups.
std::string PluginTurtle(const std::vector<PluginDescription>& plugins);

// The presets of every plug-in.
std::string PresetsTurtle(const std::vector<PluginDescription>& plugins);

// A preset's URI: the plug-in's, ":preset:" and its name in lower-case
// letters, digits and underscores ("Small room" -> small_room).
std::string PresetUri(const std::string& plugin_uri, const std::string& name);

// A port group's URI: the plug-in's, "#" and its symbol.
std::string GroupUri(const std::string& plugin_uri, const std::string& symbol);

// The LV2 unit of a unit's suffix ("st" -> "units:semitone12TET"); empty for
// one the vocabulary lacks, which the Turtle then describes itself.
std::string Lv2Unit(const std::string& suffix);

// A Turtle string literal of `text`: quoted and escaped, bytes that are no
// UTF-8 taken as Latin-1.
std::string TurtleString(const std::string& text);

// A Turtle number that reads back as exactly `value` when taken as a float.
std::string TurtleNumber(float value);

}  // namespace zq::host::lv2

#endif
