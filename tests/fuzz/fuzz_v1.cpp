// libFuzzer target for interface version 1: drives the module that
// ZQ_FUZZ_MODULE names (a deliverable, the probe, a fixture), or the
// compiled-in default, through fuzzed host sessions.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_session.h"

namespace {
zqfuzz::FuzzedModule g_module;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_module = zqfuzz::LoadModule(zqfuzz::ModulePath("ZQ_FUZZ_MODULE", ZQ_FUZZ_DEFAULT_MODULE), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::RunSession(g_module, data, size);
    return 0;
}
