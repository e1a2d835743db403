/*
 * Writes a failed check's text and a fixed source name to stderr, then flushes it.
 */
#include "zq_check.h"

#include <cstdio>

namespace zq {

namespace {
const char kSourceName[] = "..\\..\\zq_sdk\\ZQModule_base";
}

void ReportFailedCheck(const char* check_text) {
    std::fprintf(stderr, "Check failed: %s, file %s\n", check_text, kSourceName);
    std::fflush(stderr);
}

}  // namespace zq
