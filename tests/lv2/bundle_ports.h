// The ports of a bundle's plug-in as the bridge derives them: the module in
// the bundle, its declarations in the data file beside it and the plug-in's
// variant, through the same port rule (lv2_ports.h). The tests read what a
// host must see from here, never from a table of their own.
#ifndef ZQ_TESTS_LV2_BUNDLE_PORTS_H
#define ZQ_TESTS_LV2_BUNDLE_PORTS_H

#include <string>
#include <vector>

#include "lv2_ports.h"

namespace zqtest {

// The ports of plug-in `uri` of `bundle` (its first plug-in when `uri` is
// empty). False with `error`.
bool BundlePorts(const std::string& bundle, const std::string& uri, std::vector<zq::host::lv2::Port>* ports,
                 std::string* error);

// The URIs of a bundle's plug-ins, the plain one first; none with `error`.
std::vector<std::string> BundleUris(const std::string& bundle, std::string* error);

}  // namespace zqtest

#endif
