// `zqhost validate`: runs the battery of checks on one module and prints the
// summary table.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_VALIDATE_H
#define ZQ_HOST_ZQHOST_VALIDATE_VALIDATE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zqhost {
namespace validate {

// The host blocks of every check hold this many samples.
const int32_t kLargestBlock = 4096;

struct ValidateOptions {
    std::string module_path;
    int strictness = 5;               // 1..10: checks of a higher level are skipped
    uint64_t seed = 1;
    int repeat = 1;                   // rounds of every randomised part, each with its own seed
    std::vector<double> rates;        // empty: the default list
    std::vector<int32_t> blocks;      // empty: the default list; 0 means random sizes per block
    std::vector<std::string> only;    // empty: every check
    double time_scale = 1.0;          // multiplies every check's time limit (slow builds)
    bool list = false;                // print the battery instead of running it
};

// The default sample rates (8000 to 192000, fractional ones among them) and
// block sizes (1 to 4096: powers of two, primes, and 0 for random sizes).
std::vector<double> DefaultRates();
std::vector<int32_t> DefaultBlocks();

// Runs the checks; answers the exit status: 0 only when no check failed.
int RunValidate(const ValidateOptions& options, std::ostream& out);

}  // namespace validate
}  // namespace zqhost

#endif
