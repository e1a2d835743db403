// An interposer for tanh: the executable exports it, so the dynamic linker
// binds the deliverable's reference here; it counts and forwards to the next
// definition, the C library's. Nothing of this is in the deliverable.
//
// Kept apart from <cmath> so that its declaration of tanh does not meet ours.
#include <dlfcn.h>

#include <atomic>

#include "tanh_counter.h"

namespace {

std::atomic<int64_t> g_calls{0};

using TanhFunction = double (*)(double);

TanhFunction RealTanh() {
    static const TanhFunction real = reinterpret_cast<TanhFunction>(dlsym(RTLD_NEXT, "tanh"));
    return real;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) double tanh(double x) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    return RealTanh()(x);
}

int64_t TanhCalls() { return g_calls.load(std::memory_order_relaxed); }
void ResetTanhCalls() { g_calls.store(0, std::memory_order_relaxed); }
