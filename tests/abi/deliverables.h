// The modules whose images the tests read: the ABI fixtures, one per
// interface variant (ZQ_ABI_FIXTURES, a sequence of
// ZQ_ABI_FIXTURE(target, TARGET, version) from the build), then every
// deliverable and example of the build's manifests.
#ifndef ZQ_TESTS_ABI_DELIVERABLES_H
#define ZQ_TESTS_ABI_DELIVERABLES_H

#include <ostream>
#include <string>
#include <vector>

#include "manifest.h"

namespace zqtest {

struct Deliverable {
    std::string name;
    std::string path;
    int interface_version;
};

inline std::vector<Deliverable> AllDeliverables() {
#define ZQ_ABI_FIXTURE(name, upper, version) Deliverable{#name, ZQ_MODULE_PATH_##upper, version},
    std::vector<Deliverable> all = {ZQ_ABI_FIXTURES};
#undef ZQ_ABI_FIXTURE
    for (const BuiltModule& module : EveryModule()) {
        all.push_back(Deliverable{module.name, module.path, module.interface_version});
    }
    return all;
}

inline std::vector<Deliverable> DeliverablesOfVersion(int interface_version) {
    std::vector<Deliverable> chosen;
    for (const Deliverable& d : AllDeliverables()) {
        if (d.interface_version == interface_version) {
            chosen.push_back(d);
        }
    }
    return chosen;
}

inline void PrintTo(const Deliverable& d, std::ostream* os) { *os << d.name; }

// Test-name suffix for parameterised suites.
struct DeliverableName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

}  // namespace zqtest

#endif
