// The summary table that ends a validation run.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_TABLE_H
#define ZQ_HOST_ZQHOST_VALIDATE_TABLE_H

#include <ostream>
#include <string>
#include <vector>

#include "check.h"

namespace zqhost {
namespace validate {

struct TableRow {
    std::string name;
    int strictness = 1;
    CheckResult result;
    double seconds = 0.0;
};

const char* OutcomeLabel(Outcome outcome);  // "PASS", "FAIL", "SKIP"

// One line per check (name, level, outcome, time, summary), a totals line,
// then every check's notes under its name.
void PrintTable(const std::vector<TableRow>& rows, std::ostream& out);

}  // namespace validate
}  // namespace zqhost

#endif
