// What the bridge needs to know of its bundle before the module is loaded,
// in the bundle's "bridge.json" (written by the generator beside the
// Turtle): the module's file and, for each plug-in of the bundle, its URI,
// its variant (plugin_variants.h) and the port symbols the Turtle gives, in
// port order, so that a module that no longer matches its bundle is refused
// instead of being driven through the wrong ports.
//
//   {"module": "reverb.zqm",
//    "plugins": [{"uri": "urn:zq:lv2:reverb", "variant": "", "ports": ["l_in_mono", ...]},
//                {"uri": "urn:zq:lv2:reverb:mono", "variant": "mono", "ports": [...]}]}
#ifndef ZQ_HOST_LV2_BUNDLE_INFO_H
#define ZQ_HOST_LV2_BUNDLE_INFO_H

#include <string>
#include <vector>

namespace zq::host::lv2 {

// Every plug-in's URI is this followed by its deliverable's name (and, for
// a variant, ":" and the variant's symbol).
extern const char* const kUriPrefix;

extern const char* const kBundleInfoFile;  // "bridge.json"

struct BundlePlugin {
    std::string uri;
    std::string variant;  // empty for the plain plug-in
    std::vector<std::string> ports;
};

struct BundleInfo {
    std::string module;  // file name, in the bundle
    std::vector<BundlePlugin> plugins;

    // The plug-in of `uri`; null when the bundle holds none.
    const BundlePlugin* Plugin(const std::string& uri) const;
};

// Reads `bundle`/bridge.json (`bundle` ends in '/' or not). False with
// `error` naming the file and the fault.
bool ReadBundleInfo(const std::string& bundle, BundleInfo* info, std::string* error);
bool WriteBundleInfo(const std::string& bundle, const BundleInfo& info, std::string* error);

// `bundle` and `file` joined with one '/'.
std::string InBundle(const std::string& bundle, const std::string& file);

}  // namespace zq::host::lv2

#endif
