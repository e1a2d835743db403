// The validator against modules broken on purpose: each fixture's fault must
// fail the check aimed at it (and only the table's verdict counts), while the
// deliverables and examples pass the same checks.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest.h"
#include "zqhost_run.h"

namespace {

const char* const kWatchingChecks[] = {"no-allocation-in-processing", "no-lock-in-processing", "guard-zones",
                                       "inputs-unmodified"};
const std::string kWatchingList = "no-allocation-in-processing,no-lock-in-processing,guard-zones,inputs-unmodified";

// Builds with AddressSanitizer count no allocations and locks: those two
// checks are skipped there.
bool Counted(const std::string& check) {
    return check == "no-allocation-in-processing" || check == "no-lock-in-processing";
}
#ifdef ZQ_VALIDATE_NO_COUNTER
const bool kCounting = false;
#else
const bool kCounting = true;
#endif

// What a check that finds nothing wrong answers.
std::string Clean(const std::string& check) { return Counted(check) && !kCounting ? "SKIP" : "PASS"; }

// The result column ("PASS", "FAIL", "SKIP") of `check` in the table; empty if absent.
std::string ResultOf(const std::string& out, const std::string& check) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, level, result;
        if (fields >> name >> level >> result && name == check) {
            return result;
        }
    }
    return "";
}

std::string SummaryOf(const std::string& out, const std::string& check) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, check.size() + 1, check + " ") == 0) {
            return line;
        }
    }
    return "";
}

struct BrokenCase {
    const char* path;
    const char* target;  // the check the fault is aimed at
    const char* blame;   // a text the target's summary must name
};

class BrokenModule : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModule, fails_the_check_aimed_at_its_fault_and_the_run_exits_non_zero) {
    const BrokenCase& c = GetParam();
    const std::string target = c.target;
    const bool watching =
        std::find(std::begin(kWatchingChecks), std::end(kWatchingChecks), target) != std::end(kWatchingChecks);
    if (Counted(target) && !kCounting) {
        GTEST_SKIP() << "no allocation counting in this build";
    }
    const zqtest::RunResult run =
        zqtest::RunZqhost({"validate", c.path, "--only", watching ? kWatchingList : target, "--rates", "44100,48000"});
    EXPECT_NE(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(ResultOf(run.out, target), "FAIL") << run.out << run.err;
    EXPECT_NE(SummaryOf(run.out, target).find(c.blame), std::string::npos) << run.out;
    if (watching) {
        // The other watching checks see nothing wrong with it.
        for (const char* check : kWatchingChecks) {
            if (check != target) {
                EXPECT_EQ(ResultOf(run.out, check), Clean(check)) << check << "\n" << run.out << run.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BrokenModule,
    ::testing::Values(
        // The allocation is counted although it happens inside the loaded library.
        BrokenCase{ZQ_MODULE_PATH_BROKEN_ALLOCATOR, "no-allocation-in-processing", "malloc from broken_allocator.zqm"},
        BrokenCase{ZQ_MODULE_PATH_BROKEN_LOCKER, "no-lock-in-processing", "mutex lock from broken_locker.zqm"},
        BrokenCase{ZQ_MODULE_PATH_BROKEN_OVERRUNNER, "guard-zones", "pin 1 \"Out\""},
        BrokenCase{ZQ_MODULE_PATH_BROKEN_INPUT_WRITER, "inputs-unmodified", "pin 0 \"In\""},
        BrokenCase{ZQ_MODULE_PATH_BROKEN_NAN, "finite-output", ""},
        BrokenCase{ZQ_MODULE_PATH_BROKEN_SILENCE, "sleep", "on silence while streaming"}));

TEST(BrokenModule, that_crashes_in_open_fails_every_check_that_opens_it_and_the_run_goes_on) {
    const zqtest::RunResult run = zqtest::RunZqhost({"validate", ZQ_MODULE_PATH_BROKEN_OPEN, "--rates", "44100"});
    EXPECT_NE(run.exit_code, 0) << run.out << run.err;
    for (const char* check : kWatchingChecks) {
        if (Counted(check) && !kCounting) {
            continue;
        }
        EXPECT_EQ(ResultOf(run.out, check), "FAIL") << check << "\n" << run.out << run.err;
        if (kCounting) {  // AddressSanitizer reports the crash itself and exits
            EXPECT_NE(SummaryOf(run.out, check).find("SIGSEGV"), std::string::npos) << run.out;
        }
    }
    // The battery ran to its end: the table has its closing count.
    EXPECT_NE(run.out.find(" failed, "), std::string::npos) << run.out;
}

// A module's data file is what the validator holds it to: a copy of a module
// beside a data file that promises what the module does not do fails the
// sleep check, and a data file the validator cannot read stops the run
// before any check, naming the fault.
TEST(ModuleData, the_sleep_check_holds_a_module_to_its_data_file_and_refuses_one_it_cannot_read) {
    struct Case {
        const char* what;
        const char* module;
        const char* data;
        const char* sleep;  // the sleep check's result; "" when no check runs
        const char* text;   // what the output says
    };
    const Case cases[] = {
        {"a module that asks, promised never to", "softdist", R"({"validate": {"sleep": {"asks": "never"}}})", "FAIL",
         "asked for sleep"},
        {"asking earlier than promised", "softdist",
         R"({"validate": {"sleep": {"asks": "after-inputs-stop", "earliest": {"blocks": 2}, "latest": {"blocks": 2}}}})",
         "FAIL", "asked for sleep in the block ending 512 samples after its inputs stopped"},
        {"a module that never asks, promised to", "pitchshifter",
         R"({"validate": {"sleep": {"asks": "after-inputs-stop", "earliest": {"blocks": 1}, "latest": {"blocks": 1}}}})",
         "FAIL", "no sleep request within"},
        {"a setting the module lacks", "reverb",
         R"({"validate": {"sleep": {"asks": "never", "never_with": {"pin": "Use Sleep Mode?", "choice": "Maybe"}}}})",
         "FAIL", "which the module does not have"},
        {"a misspelt key", "softdist", R"({"validate": {"slep": {"asks": "never"}}})", "", "has no key \"slep\""},
        {"an unknown sleep protocol", "softdist", R"({"validate": {"sleep": {"asks": "sometimes"}}})", "",
         "\"never\" or \"after-inputs-stop\""},
        {"a delay without its times", "softdist", R"({"validate": {"sleep": {"asks": "after-inputs-stop"}}})", "",
         "exactly when it"},
        {"a file that is not JSON", "softdist", "sleep: never", "", "not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original = zqtest::ModulePath(c.module);
        ASSERT_FALSE(original.empty()) << c.module;
        zqtest::TempDir dir;
        const std::filesystem::path file = std::filesystem::path(original).filename();
        std::filesystem::copy_file(original, dir / file.string());
        zqtest::WriteText(dir / std::filesystem::path(file).replace_extension(".json").string(), c.data);
        const zqtest::RunResult run = zqtest::RunZqhost({"validate", dir / file.string(), "--only", "sleep"});
        EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
        EXPECT_EQ(ResultOf(run.out, "sleep"), c.sleep) << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    }
}

class Deliverable : public ::testing::TestWithParam<zqtest::BuiltModule> {};

TEST_P(Deliverable, passes_the_checks_that_watch_each_call) {
    const zqtest::RunResult run = zqtest::RunZqhost({"validate", GetParam().path, "--only", kWatchingList});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* check : kWatchingChecks) {
        EXPECT_EQ(ResultOf(run.out, check), Clean(check)) << check << "\n" << run.out << run.err;
    }
}

// Every deliverable and example of the build.
INSTANTIATE_TEST_SUITE_P(Modules, Deliverable, ::testing::ValuesIn(zqtest::EveryModule()), zqtest::ModuleName());

}  // namespace
