// What the bridge needs to know of its bundle before the module is loaded,
// in the bundle's "bridge.json" (written by the generator beside the
// Turtle): the plug-in's URI, the module's file and the port symbols the
// Turtle gives, in port order, so that a module that no longer matches its
// bundle is refused instead of being driven through the wrong ports.
//
//   {"uri": "urn:zq:lv2:reverb", "module": "reverb.zqm", "ports": ["l_in_mono", ...]}
#ifndef ZQ_HOST_LV2_BUNDLE_INFO_H
#define ZQ_HOST_LV2_BUNDLE_INFO_H

#include <string>
#include <vector>

namespace zq::host::lv2 {

// Every plug-in's URI is this followed by its deliverable's name.
extern const char* const kUriPrefix;

extern const char* const kBundleInfoFile;  // "bridge.json"

struct BundleInfo {
    std::string uri;
    std::string module;  // file name, in the bundle
    std::vector<std::string> ports;
};

// Reads `bundle`/bridge.json (`bundle` ends in '/' or not). False with
// `error` naming the file and the fault.
bool ReadBundleInfo(const std::string& bundle, BundleInfo* info, std::string* error);
bool WriteBundleInfo(const std::string& bundle, const BundleInfo& info, std::string* error);

// `bundle` and `file` joined with one '/'.
std::string InBundle(const std::string& bundle, const std::string& file);

}  // namespace zq::host::lv2

#endif
