// The Turtle of a bundle: its manifest and the plug-in's description, from
// the module's properties, its ports (lv2_ports.h) and its data file's "lv2"
// key.
#ifndef ZQ_HOST_LV2_TURTLE_H
#define ZQ_HOST_LV2_TURTLE_H

#include <string>
#include <vector>

#include "lv2_ports.h"

namespace zq::host::lv2 {

struct PluginDescription {
    std::string uri;
    std::string name;    // doap:name, the module's name
    std::string about;   // rdfs:comment, the module's about text
    std::vector<std::string> classes;  // beside lv2:Plugin, as "lv2:ReverbPlugin"
    bool hard_rt = false;              // lv2:hardRTCapable
    // lv2:minorVersion and lv2:microVersion: the URI is the major version.
    int minor_version = 0;
    int micro_version = 0;
    std::vector<Port> ports;
};

// manifest.ttl: the plug-in, its version, its binary and its description
// file, both relative to the bundle (a host that finds two bundles of one
// URI reads the versions here to choose).
std::string ManifestTurtle(const PluginDescription& plugin, const std::string& binary,
                           const std::string& description_file);

// The plug-in's description.
std::string PluginTurtle(const PluginDescription& plugin);

// A Turtle string literal of `text`: quoted and escaped, bytes that are no
// UTF-8 taken as Latin-1.
std::string TurtleString(const std::string& text);

// A Turtle number that reads back as exactly `value` when taken as a float.
std::string TurtleNumber(float value);

}  // namespace zq::host::lv2

#endif
