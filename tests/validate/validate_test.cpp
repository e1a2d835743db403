// `zqhost validate` end to end: every deliverable passes the whole battery at
// full strictness; a module that crashes in Open or puts out NaN fails the
// checks that meet it, and the run still reports every check.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest.h"
#include "zqhost_run.h"

namespace {

// Sanitizer builds run several times slower: their time limits stretch.
#ifndef ZQ_VALIDATE_TIME_SCALE
#define ZQ_VALIDATE_TIME_SCALE "1"
#endif

struct Row {
    std::string name, result, line;
};

// The rows of the summary table: "name  level  result  time  summary".
std::vector<Row> Rows(const std::string& out) {
    std::vector<Row> rows;
    std::istringstream lines(out);
    std::string line;
    int rules = 0;  // the table's rows lie between its two rules of dashes
    while (std::getline(lines, line) && rules < 2) {
        if (!line.empty() && line[0] == '-') {
            ++rules;
            continue;
        }
        if (rules != 1) {
            continue;
        }
        std::istringstream fields(line);
        Row row;
        std::string level;
        if (fields >> row.name >> level >> row.result) {
            row.line = line;
            rows.push_back(row);
        }
    }
    return rows;
}

const Row* Find(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

std::vector<std::string> Battery() {
    const zqtest::RunResult run = zqtest::RunZqhost({"validate", "--list"});
    std::vector<std::string> names;
    std::istringstream lines(run.out);
    std::string name;
    std::string rest;
    while (lines >> name && std::getline(lines, rest)) {
        names.push_back(name);
    }
    return names;
}

class Deliverable : public ::testing::TestWithParam<zqtest::BuiltModule> {};

TEST_P(Deliverable, passes_every_check_at_full_strictness) {
    const zqtest::RunResult run = zqtest::RunZqhost(
        {"validate", GetParam().path, "--strictness", "10", "--time-scale", ZQ_VALIDATE_TIME_SCALE});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<Row> rows = Rows(run.out);
    const std::vector<std::string> battery = Battery();
    ASSERT_FALSE(battery.empty());
    for (const std::string& name : battery) {
        const Row* row = Find(rows, name);
        ASSERT_NE(row, nullptr) << name << " missing from the table\n" << run.out;
        // A check may be unavailable in a build (allocation counting under a sanitizer).
        const bool unavailable = row->result == "SKIP" && row->line.find("not available") != std::string::npos;
        EXPECT_TRUE(row->result == "PASS" || unavailable) << row->line << "\n" << run.out;
    }
}

// Every deliverable and example of the build.
INSTANTIATE_TEST_SUITE_P(Modules, Deliverable, ::testing::ValuesIn(zqtest::EveryModule()), zqtest::ModuleName());
// The LV2 bundles' own copies, with the data files they carry.
INSTANTIATE_TEST_SUITE_P(Lv2Copies, Deliverable, ::testing::ValuesIn(zqtest::Lv2Copies()), zqtest::ModuleName());

TEST(Validate, a_crash_in_open_fails_each_check_with_its_signal_and_the_battery_runs_to_the_end) {
    const zqtest::RunResult run = zqtest::RunZqhost(
        {"validate", ZQ_MODULE_PATH_BROKEN_OPEN, "--strictness", "10", "--rates", "44100", "--blocks", "64,0"});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;  // the module failed
    // The module loads: only opening it crashes.
    EXPECT_NE(run.out.find("\"Broken Open\", interface version 2"), std::string::npos) << run.out;
    const std::vector<Row> rows = Rows(run.out);
    EXPECT_EQ(rows.size(), Battery().size()) << run.out;
    size_t failed = 0;
    for (const Row& row : rows) {
        if (row.result == "SKIP" && row.line.find("not available") != std::string::npos) {
            continue;  // allocation counting under a sanitizer
        }
        ++failed;
        EXPECT_EQ(row.result, "FAIL") << row.line;
        // A sanitizer build catches the null store before the signal.
        const bool sanitizer = row.line.find("stopped by a sanitizer: runtime error: store to null pointer") != std::string::npos;
        EXPECT_TRUE(row.line.find("crashed: SIGSEGV") != std::string::npos || sanitizer) << row.line;
    }
    EXPECT_NE(run.out.find("0 passed, " + std::to_string(failed) + " failed"), std::string::npos) << run.out;
}

TEST(Validate, nan_output_fails_every_check_that_looks_at_finite_output) {
    const zqtest::RunResult run = zqtest::RunZqhost(
        {"validate", ZQ_MODULE_PATH_BROKEN_NAN, "--only",
         "finite-output,sample-rates,block-sizes,event-storm,control-sweep,open-close", "--rates", "8000,44100"});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;  // the module failed
    const std::vector<Row> rows = Rows(run.out);
    for (const char* check : {"finite-output", "sample-rates", "block-sizes", "event-storm", "control-sweep"}) {
        const Row* row = Find(rows, check);
        ASSERT_NE(row, nullptr) << check << "\n" << run.out;
        EXPECT_EQ(row->result, "FAIL") << row->line;
        EXPECT_NE(row->line.find("non-finite output"), std::string::npos) << row->line;
    }
    // Its NaNs are deterministic, so open/close cycles still agree.
    ASSERT_NE(Find(rows, "open-close"), nullptr);
    EXPECT_EQ(Find(rows, "open-close")->result, "PASS");
    // The notes say where the first NaN came out.
    EXPECT_NE(run.out.find("the first on \"Out\""), std::string::npos) << run.out;
}

TEST(Validate, a_check_over_its_time_limit_is_killed_and_fails_alone) {
    const zqtest::RunResult run =
        zqtest::RunZqhost({"validate", ZQ_MODULE_PATH_REVERB, "--only", "sample-rates,sleep", "--strictness", "10",
                           "--repeat", "20", "--time-scale", "0.002"});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;  // the module failed
    const std::vector<Row> rows = Rows(run.out);
    ASSERT_NE(Find(rows, "sample-rates"), nullptr) << run.out;
    EXPECT_EQ(Find(rows, "sample-rates")->result, "FAIL");
    EXPECT_NE(Find(rows, "sample-rates")->line.find("timed out after"), std::string::npos) << run.out;
}

TEST(Validate, checks_above_the_strictness_are_listed_as_skipped) {
    const zqtest::RunResult run = zqtest::RunZqhost({"validate", ZQ_MODULE_PATH_LFO, "--strictness", "1"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<Row> rows = Rows(run.out);
    ASSERT_NE(Find(rows, "rates-by-blocks"), nullptr) << run.out;
    EXPECT_EQ(Find(rows, "rates-by-blocks")->result, "SKIP");
    ASSERT_NE(Find(rows, "sleep"), nullptr);
    EXPECT_EQ(Find(rows, "sleep")->result, "PASS");
}

TEST(Validate, rejects_a_strictness_outside_one_to_ten_and_a_missing_module_as_usage_errors) {
    EXPECT_EQ(zqtest::RunZqhost({"validate", ZQ_MODULE_PATH_LFO, "--strictness", "11"}).exit_code, 1);
    EXPECT_EQ(zqtest::RunZqhost({"validate"}).exit_code, 1);
    EXPECT_EQ(zqtest::RunZqhost({"validate", ZQ_MODULE_PATH_LFO, "--blocks", "4097"}).exit_code, 1);
}

}  // namespace
