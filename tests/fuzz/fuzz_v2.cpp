// libFuzzer target for interface version 2: drives the module that
// ZQ_FUZZ_MODULE names (lfo.zqm, pitchshifter.zqm, reverb.zqm, the probe, a
// fixture), or the compiled-in default, through fuzzed host sessions.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_session.h"

namespace {
std::shared_ptr<zq::host::Library> g_library;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_library = zqfuzz::LoadModule(zqfuzz::ModulePath("ZQ_FUZZ_MODULE", ZQ_FUZZ_DEFAULT_MODULE), 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::RunSession(g_library, data, size);
    return 0;
}
