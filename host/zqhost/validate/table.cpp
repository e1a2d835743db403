/*
 * Turns the rows of a run into text: a header, one aligned line per row, a totals line, then the
 * notes of the rows that have some. PrintTable goes over the rows three times: to find the width
 * of the name column, to print and count, and to write the notes. Summaries and notes pass through
 * Printable on their way out.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>

#include "printable.h"

namespace zqhost {
namespace validate {

const char* OutcomeLabel(Outcome outcome) {
    switch (outcome) {
    case Outcome::kPassed: return "PASS";
    case Outcome::kFailed: return "FAIL";
    case Outcome::kSkipped: return "SKIP";
    }
    return "?";
}

namespace {

// Pads on the right and never cuts. The length test also keeps the unsigned subtraction from
// wrapping when the text is wider than the column.
std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Eight characters up to 999.99, as wide as the dashes of the time column: 3.5 gives "  3.50 s". A
// larger value widens its line.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%6.2f s", seconds);
    return text;
}

}  // namespace

void PrintTable(const std::vector<TableRow>& rows, std::ostream& out) {
    size_t name_width = 5;
    for (const TableRow& row : rows) {
        name_width = std::max(name_width, row.name.size());
    }
    out << Padded("check", name_width) << "  lvl  result      time  summary\n";
    out << std::string(name_width, '-') << "  ---  ------  --------  -------\n";
    int passed = 0, failed = 0, skipped = 0;
    double total = 0.0;
    for (const TableRow& row : rows) {
        char level[8];
        std::snprintf(level, sizeof level, "%3d", row.strictness);
        out << Padded(row.name, name_width) << "  " << level << "  " << Padded(OutcomeLabel(row.result.outcome), 6)
            << "  " << (row.result.outcome == Outcome::kSkipped ? std::string(8, ' ') : Seconds(row.seconds))
            << "  " << Printable(row.result.summary) << "\n";
        total += row.seconds;
        switch (row.result.outcome) {
        case Outcome::kPassed: ++passed; break;
        case Outcome::kFailed: ++failed; break;
        case Outcome::kSkipped: ++skipped; break;
        }
    }
    out << std::string(name_width, '-') << "  ---  ------  --------  -------\n";
    out << passed << " passed, " << failed << " failed, " << skipped << " skipped in " << Seconds(total) << "\n";
    for (const TableRow& row : rows) {
        if (row.result.notes.empty()) {
            continue;
        }
        out << "\n" << row.name << ":\n";
        for (const std::string& note : row.result.notes) {
            out << "  " << Printable(note) << "\n";
        }
    }
}

}  // namespace validate
}  // namespace zqhost
