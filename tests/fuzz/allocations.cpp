#include "allocations.h"

#include <mutex>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_FUZZ_ASAN 1
#endif
#endif
#ifndef ZQ_FUZZ_ASAN
#define ZQ_FUZZ_ASAN 0
#endif

#define ZQ_FUZZ_LARGEST_ALLOCATION_MB 1024
static_assert(zqfuzz::kLargestAllocation == size_t{ZQ_FUZZ_LARGEST_ALLOCATION_MB} << 20, "one limit");
#define ZQ_FUZZ_STRINGIFY2(x) #x
#define ZQ_FUZZ_STRINGIFY(x) ZQ_FUZZ_STRINGIFY2(x)

#if ZQ_FUZZ_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

// Read by the sanitizer runtime at start-up, before ASAN_OPTIONS: a request
// above the limit answers null instead of ending the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=" ZQ_FUZZ_STRINGIFY(ZQ_FUZZ_LARGEST_ALLOCATION_MB);
}
#endif

namespace zqfuzz {

namespace {

// Initial-exec: read from inside the allocator without any call that could allocate.
thread_local int t_module_calls __attribute__((tls_model("initial-exec"))) = 0;

#if ZQ_FUZZ_ASAN
// Not instrumented: the chunk is the allocator's fresh one, and the fill is
// a good part of creating an instance with large buffers.
__attribute__((no_sanitize("address", "undefined"))) void OnAllocation(const volatile void* ptr, size_t size) {
    if (t_module_calls == 0 || ptr == nullptr) {
        return;
    }
    // Allocations are at least 8-byte aligned; a tail shorter than a word
    // gets the pattern's low byte.
    uint32_t* words = static_cast<uint32_t*>(const_cast<void*>(ptr));
    const size_t count = size / sizeof(uint32_t);
    for (size_t i = 0; i < count; ++i) {
        words[i] = kNeverWritten;
    }
    unsigned char* tail = reinterpret_cast<unsigned char*>(words + count);
    for (size_t i = count * sizeof(uint32_t); i < size; ++i) {
        *tail++ = static_cast<unsigned char>(kNeverWritten);
    }
}

void OnFree(const volatile void*) {}

bool g_filling = false;

// The runtime takes the hooks only in pairs.
void InstallFill() { g_filling = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0; }
#endif

}  // namespace

void LimitAllocations() {
#if ZQ_FUZZ_ASAN
    static std::once_flag installed;
    std::call_once(installed, InstallFill);
#else
    // Without the sanitizer's limit, one on the data segment (which counts
    // anonymous mappings too) makes such a request fail all the same.
    rlimit limit;
    if (getrlimit(RLIMIT_DATA, &limit) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(2 * kLargestAllocation);
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_DATA, &limit);
        }
    }
#endif
}

bool FillAvailable() {
#if ZQ_FUZZ_ASAN
    return g_filling;
#else
    return false;
#endif
}

ModuleCall::ModuleCall() { ++t_module_calls; }
ModuleCall::~ModuleCall() { --t_module_calls; }

}  // namespace zqfuzz
