// What the tests of the bundles in the LV2 world's own programs share: the
// programs of this build's word size run on the build's bundles, and every
// plug-in the bundles hold with the ports the bridge plays.
#ifndef ZQ_TESTS_LV2_LV2_PROGRAMS_H
#define ZQ_TESTS_LV2_LV2_PROGRAMS_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_info.h"
#include "bundle_ports.h"
#include "lv2_ports.h"
#include "manifest.h"
#include "zq_host.h"
#include "zqhost_run.h"

namespace zqtest {

const char* const kUriPrefix = "urn:zq:lv2:";

// The LV2 vocabulary's own bundles give the class names lv2info shows.
inline std::string Lv2Path(const std::string& bundles = ZQ_LV2_BUNDLES_DIR) { return bundles + ":/usr/lib/lv2"; }

// A command line running one of the LV2 programs of this build's word size.
inline std::string Program(const std::string& name) {
    const std::string root = ZQ_LV2_HOSTS_ROOT;
    if (root.empty()) {
        return name;
    }
    return "LD_LIBRARY_PATH=" + Quote(root + "/usr/lib/i386-linux-gnu") + " " + Quote(root + "/usr/bin/" + name);
}

inline RunResult RunLv2(const std::string& program, const std::string& args, const std::string& bundles = ZQ_LV2_BUNDLES_DIR) {
    return RunShell("LV2_PATH=" + Quote(Lv2Path(bundles)) + " " + Program(program) + " " + args + " </dev/null");
}

inline std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Two sound files hold the same channels, bit for bit.
inline void ExpectSameAudio(const std::string& a_path, const std::string& b_path) {
    const Audio a = ReadAudio(a_path);
    const Audio b = ReadAudio(b_path);
    EXPECT_EQ(a.channels, b.channels);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)), 0);
}

// Every plug-in of every bundle: the plain one and its variants.
struct PluginCase {
    std::string module;  // the deliverable
    std::string uri;
};

inline void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.uri; }

inline std::vector<PluginCase> EveryPlugin() {
    std::vector<PluginCase> plugins;
    for (const BuiltModule& module : Deliverables()) {
        std::string error;
        const std::vector<std::string> uris = BundleUris(Bundle(module.name), &error);
        if (uris.empty()) {
            BrokenManifest(Bundle(module.name), error);
        }
        for (const std::string& uri : uris) {
            plugins.push_back({module.name, uri});
        }
    }
    return plugins;
}

inline std::string TestNameOf(const std::string& uri) {
    std::string name;
    for (char c : uri.substr(std::string(kUriPrefix).size())) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// What the bridge plays of a bundle's plug-in (its first without a URI): its
// module's ports, by the port rule, and the module's name.
inline std::vector<zq::host::lv2::Port> PortsOfBundle(const std::string& name, std::string* module_name,
                                               const std::string& uri = std::string()) {
    std::vector<zq::host::lv2::Port> ports;
    std::string error;
    EXPECT_TRUE(BundlePorts(Bundle(name), uri, &ports, &error)) << error;
    zq::host::lv2::BundleInfo info;
    EXPECT_TRUE(zq::host::lv2::ReadBundleInfo(Bundle(name), &info, &error)) << error;
    std::shared_ptr<zq::host::Library> library =
        zq::host::Library::Load(zq::host::lv2::InBundle(Bundle(name), info.module), &error);
    EXPECT_NE(library, nullptr) << error;
    *module_name = library != nullptr ? library->info().name : "";
    return ports;
}

}  // namespace zqtest

#endif
