// The deliverables whose images the tests read, from the build's list:
// ZQ_ABI_DELIVERABLES is a sequence of ZQ_ABI_DELIVERABLE(target, TARGET, version).
#ifndef ZQ_TESTS_ABI_DELIVERABLES_H
#define ZQ_TESTS_ABI_DELIVERABLES_H

#include <ostream>
#include <string>
#include <vector>

namespace zqtest {

struct Deliverable {
    const char* name;
    const char* path;
    int interface_version;
};

inline std::vector<Deliverable> AllDeliverables() {
#define ZQ_ABI_DELIVERABLE(name, upper, version) Deliverable{#name, ZQ_MODULE_PATH_##upper, version},
    return {ZQ_ABI_DELIVERABLES};
#undef ZQ_ABI_DELIVERABLE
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
