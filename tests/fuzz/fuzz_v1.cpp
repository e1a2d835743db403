// libFuzzer target for interface version 1: drives the softdist deliverable
// (or the module ZQ_FUZZ_MODULE names: the probe, a fixture) through fuzzed
// host sessions.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_session.h"

namespace {
std::shared_ptr<zq::host::Library> g_library;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_library = zqfuzz::LoadModule(zqfuzz::ModulePath("ZQ_FUZZ_MODULE", ZQ_FUZZ_DEFAULT_MODULE), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::RunSession(g_library, data, size);
    return 0;
}
