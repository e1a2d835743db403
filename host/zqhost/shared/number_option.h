// The check of a number option, with messages that name the problem:
// "'abc' is not a number", "0 must be at least 1", "100000 is too large
// (at most 65536)". CLI11 puts the option's name before them.
#ifndef ZQ_HOST_ZQHOST_NUMBER_OPTION_H
#define ZQ_HOST_ZQHOST_NUMBER_OPTION_H

#include <string>

#include <CLI/CLI.hpp>

namespace zqhost {

enum class NumberKind { kWhole, kReal };

// A number from `low` to `high`, both allowed. `above_low` makes `low`
// itself too small ("must be more than 0").
CLI::Validator NumberIn(double low, double high, NumberKind kind, bool above_low = false);

// Why `text` is not a number from `low` to `high` (as NumberIn), or empty.
std::string NumberProblem(const std::string& text, double low, double high, NumberKind kind,
                          bool above_low = false);

// "44100", "0.25", "1e+15": a number as a user would type it.
std::string NumberText(double value);

}  // namespace zqhost

#endif
