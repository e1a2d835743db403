// How a module's LV2 bundle files its plug-ins, from the "lv2" key of its
// data file (docs/module-data.md): the classes hosts list it under, and the
// variants beside the plain plug-in, each its own plug-in of the bundle with
// its own URI (kUriPrefix, the deliverable's name, ":" and the variant):
//
//   "lv2": {"class": "lv2:ReverbPlugin",
//           "variants": [{"symbol": "mono", "name": "KX-Reverb Mono",
//                         "comment": "one line", "unconnected": ["R In"]},
//                        {"symbol": "cv", "name": "Tarvo LFO CV", "cv": ["Output"]}]}
//
//   "unconnected"  signal inputs the variant has no port for: the module
//                  always finds them unconnected (the reverb's own mono mode)
//   "cv"           Audio outputs the variant puts out as lv2:CVPort, for a
//                  host that routes control signals
//
// Read strictly, by the bundles' generator and the bridge alike: a key that
// is not known or a value of the wrong kind is an error, so that a misspelt
// variant never builds a bundle.
#ifndef ZQ_HOST_LV2_PLUGIN_VARIANTS_H
#define ZQ_HOST_LV2_PLUGIN_VARIANTS_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq::host::lv2 {

struct Variant {
    std::string symbol;   // empty for the plain plug-in
    std::string name;     // doap:name; empty: the module's name
    std::string comment;  // what it is for, before the module's about text
    std::vector<std::string> unconnected;
    std::vector<std::string> cv;
};

struct BundleFiling {
    std::vector<std::string> classes;  // beside lv2:Plugin, as "lv2:ReverbPlugin"
    std::vector<Variant> variants;     // the plain plug-in first
};

// Reads the "lv2" key of a module's data (the plain plug-in alone when there
// is none); false with `error` naming `file` and the fault.
bool ReadBundleFiling(const nlohmann::json& data, const std::string& file, BundleFiling* filing, std::string* error);

// The URI of `variant` of the deliverable named `stem`.
std::string VariantUri(const std::string& stem, const Variant& variant);

}  // namespace zq::host::lv2

#endif
