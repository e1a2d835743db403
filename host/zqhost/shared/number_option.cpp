#include "number_option.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zqhost {

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string NumberProblem(const std::string& text, double low, double high, NumberKind kind, bool above_low) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    const bool parsed = end != begin && *end == '\0' && text.find_first_of(" \t") == std::string::npos;
    if (!parsed || std::isnan(value)) {
        return "'" + text + "' is not a number";
    }
    if (kind == NumberKind::kWhole && std::isfinite(value) && value != std::floor(value)) {
        return text + " is not a whole number";
    }
    // strtod answers ERANGE for a magnitude beyond any double, and for one
    // too small to hold: the latter is a number near 0.
    const bool beyond_double = errno == ERANGE && std::fabs(value) > 1.0;
    if ((beyond_double && value > 0.0) || value > high) {
        return text + " is too large" +
               (high < std::numeric_limits<double>::max() ? " (at most " + NumberText(high) + ")" : std::string());
    }
    if (value < low || (above_low && value == low)) {
        return text + " must be " + (above_low ? "more than " : "at least ") + NumberText(low);
    }
    return std::string();
}

CLI::Validator NumberIn(double low, double high, NumberKind kind, bool above_low) {
    const std::string description = high < std::numeric_limits<double>::max()
                                        ? NumberText(low) + ".." + NumberText(high)
                                        : (above_low ? "> " : ">= ") + NumberText(low);
    return CLI::Validator(
        [low, high, kind, above_low](std::string& text) { return NumberProblem(text, low, high, kind, above_low); },
        description);
}

}  // namespace zqhost
