#include "check.h"

namespace zqhost {
namespace validate {

namespace {

// A function-local list, so that registrations from other files' static
// initialisers find it constructed whatever their order.
std::vector<Check>& Registry() {
    static std::vector<Check> checks;
    return checks;
}

}  // namespace

bool RegisterCheck(Check check) {
    Registry().push_back(std::move(check));
    return true;
}

const std::vector<Check>& Checks() { return Registry(); }

}  // namespace validate
}  // namespace zqhost
