// The modules the build made, as its manifests list them (one line per
// module: name, interface version, revision, path; see
// cmake/ZqDeliverable.cmake). Tests iterate these instead of naming modules.
// A test made with zq_add_gtest(... EVERY_MODULE) learns where the manifests
// are and is built after every module in them.
#ifndef ZQ_TESTS_SUPPORT_MANIFEST_H
#define ZQ_TESTS_SUPPORT_MANIFEST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace zqtest {

struct BuiltModule {
    std::string name;
    int interface_version = 0;  // 1 or 2
    int32_t revision = 0;       // 2120 or 2210; 0 for version 1
    std::string path;           // the built file
    bool example = false;       // from the examples manifest: tested, never shipped
};

inline void PrintTo(const BuiltModule& module, std::ostream* os) { *os << module.name; }

// Test-name suffix for suites parameterised by modules.
struct ModuleName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

// The tests run on the modules where the build made them. ZQ_SHIPPED_MODULES
// names a folder of the same files as a release ships them (unpacked from
// its archive): the deliverables are then taken from there, by file name,
// so that the shipped files pass the same tests. A file missing there fails
// to load; it never falls back to the build's.
inline std::string ShippedOr(const std::string& built) {
    const char* folder = std::getenv("ZQ_SHIPPED_MODULES");
    if (folder == nullptr || *folder == '\0') {
        return built;
    }
    const size_t slash = built.find_last_of("/\\");
    return std::string(folder) + "/" + (slash == std::string::npos ? built : built.substr(slash + 1));
}

// A manifest that cannot be read, or a line that is not four tab-separated
// fields, ends the test program with the reason: the lists are read while
// the tests are set up, before any test runs, and a broken list is a broken
// build.
[[noreturn]] inline void BrokenManifest(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    std::exit(2);
}

inline std::vector<BuiltModule> ReadManifest(const std::string& path, bool example) {
    std::vector<BuiltModule> modules;
    std::ifstream in(path);
    if (!in) {
        BrokenManifest(path, "cannot be read");
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        BuiltModule module;
        std::string version, revision;
        if (!std::getline(fields, module.name, '\t') || !std::getline(fields, version, '\t') ||
            !std::getline(fields, revision, '\t') || !std::getline(fields, module.path) || module.path.empty() ||
            (version != "1" && version != "2")) {
            BrokenManifest(path, "not a manifest line: \"" + line + "\"");
        }
        module.interface_version = std::stoi(version);
        module.revision = std::atoi(revision.c_str());
        module.example = example;
        modules.push_back(module);
    }
    return modules;
}

#if defined(ZQ_DELIVERABLES_MANIFEST) && defined(ZQ_EXAMPLES_MANIFEST)
// The deliverables, in the order the build added them (their shipped
// copies with ZQ_SHIPPED_MODULES).
inline std::vector<BuiltModule> Deliverables() {
    std::vector<BuiltModule> modules = ReadManifest(ZQ_DELIVERABLES_MANIFEST, false);
    for (BuiltModule& module : modules) {
        module.path = ShippedOr(module.path);
    }
    return modules;
}

// The deliverables, then the examples: every module that ships or teaches.
inline std::vector<BuiltModule> EveryModule() {
    std::vector<BuiltModule> modules = Deliverables();
    for (const BuiltModule& example : ReadManifest(ZQ_EXAMPLES_MANIFEST, true)) {
        modules.push_back(example);
    }
    return modules;
}

#if defined(ZQ_LV2_COPIES_MANIFEST)
// The deliverables' copies built for their LV2 bundles only (by the
// deliverable's name; cmake/ZqDeliverable.cmake's LV2_DEFINITIONS).
inline std::vector<BuiltModule> Lv2Copies() { return ReadManifest(ZQ_LV2_COPIES_MANIFEST, false); }
#endif

// The path of the module called `name` in either manifest; empty when the
// build made none.
inline std::string ModulePath(const std::string& name) {
    for (const BuiltModule& module : EveryModule()) {
        if (module.name == name) {
            return module.path;
        }
    }
    return std::string();
}
#endif

}  // namespace zqtest

#endif
