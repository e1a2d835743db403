// Counts the allocator and lock calls that one thread makes while counting
// is on. The zqhost executable defines malloc and its relatives, the global
// operators new and delete and the pthread lock functions itself and exports
// them, so the modules it loads bind to these definitions; each forwards to
// the C library after counting. Calls of other threads, and calls made while
// counting is off, pass straight through.
//
// Not available in builds with AddressSanitizer, which owns the allocator.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_ALLOC_COUNTER_H
#define ZQ_HOST_ZQHOST_VALIDATE_ALLOC_COUNTER_H

#include <cstdint>
#include <string>

namespace zqhost {
namespace validate {

enum class CountedCall : int {
    kMalloc,
    kCalloc,
    kRealloc,
    kAlignedAlloc,   // memalign, posix_memalign, aligned_alloc, valloc, pvalloc
    kOperatorNew,    // every form of the global operator new and new[]
    kFree,           // of a pointer that is not null
    kOperatorDelete, // every form, pointer not null
    kMutexLock,      // pthread_mutex_lock, _trylock, _timedlock
    kRwLock,         // pthread_rwlock_*lock
    kSpinLock,       // pthread_spin_lock, _trylock
};
const int kCountedCallKinds = 10;
const char* CountedCallName(CountedCall call);

struct CallCounts {
    int64_t calls[kCountedCallKinds] = {};

    // The first calls, with the address they were made from.
    static const int kKeptCallers = 8;
    struct Caller {
        CountedCall call = CountedCall::kMalloc;
        const void* from = nullptr;
    };
    Caller callers[kKeptCallers];
    int kept = 0;

    int64_t of(CountedCall call) const { return calls[static_cast<int>(call)]; }
    int64_t allocations() const;  // malloc, calloc, realloc, aligned forms, operator new
    int64_t frees() const;        // free, operator delete
    int64_t locks() const;
    void Add(const CallCounts& other);
};

// True when the interposed functions are the ones that a loaded library
// binds to (looked up the way the dynamic linker does for a module).
bool CounterAvailable();
// Why not, when CounterAvailable() is false.
std::string CounterUnavailableReason();

// From now on, this thread's counted calls go to `counts` (null: counting off).
// Allocates nothing and takes no lock.
void CountInto(CallCounts* counts);

// "lfo.zqm+0x1a2b (symbol)" for a code address.
std::string DescribeCodeAddress(const void* address);
// Code of the library loaded as `loaded_as` is described under `shown_name`.
void NameLoadedFile(const std::string& loaded_as, const std::string& shown_name);
// "2 malloc, 2 free" (only the kinds that occurred), "none" when empty.
std::string DescribeCounts(const CallCounts& counts);
// The kept callers, one "malloc from lfo.zqm+0x..." each, joined with "; ".
std::string DescribeCallers(const CallCounts& counts);

}  // namespace validate
}  // namespace zqhost

#endif
