// The validator's checks: each has a name, a one-line description and the
// strictness from which it runs. A check runs in a child process of its own
// (so a crash or hang fails that check only) and answers a result.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_CHECK_H
#define ZQ_HOST_ZQHOST_VALIDATE_CHECK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "held_module.h"
#include "promises.h"
#include "zq_host.h"

namespace zqhost {
namespace validate {

struct CheckContext {
    std::string module_path;
    std::shared_ptr<const HeldModule> image;     // the file, read once
    std::shared_ptr<zq::host::Library> library;  // loaded in the child from `image`
    uint64_t seed = 1;
    int strictness = 5;                 // 1..10
    int repeat = 1;
    std::vector<double> rates;          // sample rates to try
    std::vector<int32_t> blocks;        // block sizes to try (0 in the list: random sizes per block)
    ModulePromises promises;            // what the module's data file promises
};

enum class Outcome { kPassed, kFailed, kSkipped };

struct CheckResult {
    Outcome outcome = Outcome::kPassed;
    std::string summary;             // one line for the table
    std::vector<std::string> notes;  // reported lines (counts, recovery reports), shown under the table
};

struct Check {
    std::string name;         // e.g. "block-sizes"
    std::string description;  // one line
    int strictness = 1;       // runs when the requested strictness is at least this
    double time_limit_seconds = 60.0;
    std::function<CheckResult(const CheckContext&)> run;
};

// Checks register themselves from their own files (one concern per file):
//   static const bool registered = RegisterCheck({...});
bool RegisterCheck(Check check);
const std::vector<Check>& Checks();

}  // namespace validate
}  // namespace zqhost

#endif
