/*
 * Counts the calls to allocation, free and lock functions that a thread makes while CountInto has
 * given it a record. The executable defines these functions itself; each one notes its kind and
 * its caller's return address through Count, then forwards to the C library. The Describe
 * functions turn a record into text, with addresses in the file given to NameLoadedFile shown
 * under the user's name for it. Counts of a module's calls mean something only where
 * CounterAvailable answers true, and a build with AddressSanitizer interposes nothing.
 */
#include "alloc_counter.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer supplies its own malloc, free and operator new, which definitions here would
// displace.
#define ZQ_COUNTER_INTERPOSES 0
#else
#define ZQ_COUNTER_INTERPOSES 1
#endif

namespace zqhost {
namespace validate {

namespace {

// Initial-exec: the executable's static TLS block, touched without any call
// into the dynamic linker (which could allocate).
thread_local CallCounts* t_counts __attribute__((tls_model("initial-exec"))) = nullptr;

// Indexed by the value of CountedCall, so the order must follow the enumerators, with one text for
// each kind.
const char* const kCallNames[kCountedCallKinds] = {"malloc",         "calloc",      "realloc",
                                                   "aligned alloc",  "operator new", "free",
                                                   "operator delete", "mutex lock", "rwlock lock",
                                                   "spin lock"};

}  // namespace

// Each interposer passes its own return address: the code that called it.
static inline void Count(CountedCall call, const void* from) {
    // Null unless CountInto set a record on this very thread, so calls from other threads pass
    // uncounted. Nothing from here on may allocate or lock: that would enter an interposer again,
    // and so this function.
    CallCounts* counts = t_counts;
    if (counts == nullptr) {
        return;
    }
    ++counts->calls[static_cast<int>(call)];
    // Only the first kKeptCallers callers are kept, in a fixed array; the totals above go on
    // counting after it is full.
    if (counts->kept < CallCounts::kKeptCallers) {
        counts->callers[counts->kept].call = call;
        counts->callers[counts->kept].from = from;
        ++counts->kept;
    }
}

const char* CountedCallName(CountedCall call) { return kCallNames[static_cast<int>(call)]; }

// No allocation is counted twice: operator new goes straight to the __libc_ functions, past the
// malloc interposer. A realloc counts once here and not among the frees, whatever it does with the
// old block.
int64_t CallCounts::allocations() const {
    return of(CountedCall::kMalloc) + of(CountedCall::kCalloc) + of(CountedCall::kRealloc) +
           of(CountedCall::kAlignedAlloc) + of(CountedCall::kOperatorNew);
}

// Null pointers are not in these numbers: free and Delete leave them uncounted.
int64_t CallCounts::frees() const { return of(CountedCall::kFree) + of(CountedCall::kOperatorDelete); }

// Counts attempts, so a trylock that fails or a timed lock that runs out is included. Unlocking is
// not counted.
int64_t CallCounts::locks() const {
    return of(CountedCall::kMutexLock) + of(CountedCall::kRwLock) + of(CountedCall::kSpinLock);
}

// The totals are summed in full, but callers are appended only while there is room: with two
// places left and five callers in `other`, its first two are taken. `kept` therefore never passes
// kKeptCallers.
void CallCounts::Add(const CallCounts& other) {
    for (int i = 0; i < kCountedCallKinds; ++i) {
        calls[i] += other.calls[i];
    }
    for (int i = 0; i < other.kept && kept < kKeptCallers; ++i) {
        callers[kept++] = other.callers[i];
    }
}

// Affects the calling thread alone; null stops the counting. The record is not owned and must live
// until another pointer, or null, is set on the same thread.
void CountInto(CallCounts* counts) { t_counts = counts; }

namespace {

// The module's file as the user named it, for the held copy it was loaded from.
std::string g_loaded_as;
std::string g_shown_name;

}  // namespace

// Each call replaces the pair before it; an empty `loaded_as` turns the renaming off.
void NameLoadedFile(const std::string& loaded_as, const std::string& shown_name) {
    g_loaded_as = loaded_as;
    g_shown_name = shown_name;
}

// Gives "file+0xoffset (symbol)", or the bare address when no loaded object holds it. For a return
// address of 0x7f0000001234 in an object loaded at 0x7f0000000000, the offset is 0x1234. Text
// beyond the buffer is cut by snprintf.
std::string DescribeCodeAddress(const void* address) {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    char text[256];
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(text, sizeof text, "%p", address);
        return text;
    }
    const char* file = std::strrchr(info.dli_fname, '/');
    file = file != nullptr ? file + 1 : info.dli_fname;
    // Compares the whole path as the dynamic linker reports it, not just the last component, so
    // another file of the same name keeps its own name.
    if (!g_loaded_as.empty() && g_loaded_as == info.dli_fname) {
        file = g_shown_name.c_str();
    }
    // Counted from the object's load base, not from the symbol, so it stays the same from run to
    // run wherever the object is loaded.
    const unsigned long offset = static_cast<unsigned long>(static_cast<const char*>(address) -
                                                            static_cast<const char*>(info.dli_fbase));
    // dladdr finds only symbols in the dynamic table; for an address that none of them covers, the
    // symbol is null and left out.
    if (info.dli_sname != nullptr) {
        std::snprintf(text, sizeof text, "%s+0x%lx (%s)", file[0] != '\0' ? file : "zqhost", offset,
                      info.dli_sname);
    } else {
        std::snprintf(text, sizeof text, "%s+0x%lx", file[0] != '\0' ? file : "zqhost", offset);
    }
    return text;
}

// Kinds with no calls are skipped: two mallocs and one free give "2 malloc, 1 free".
std::string DescribeCounts(const CallCounts& counts) {
    std::string text;
    for (int i = 0; i < kCountedCallKinds; ++i) {
        if (counts.calls[i] != 0) {
            if (!text.empty()) {
                text += ", ";
            }
            text += std::to_string(counts.calls[i]) + " " + kCallNames[i];
        }
    }
    return text.empty() ? "none" : text;
}

// Lists the kept callers in the order they were recorded, which can be fewer than the totals.
// Empty when none were kept.
std::string DescribeCallers(const CallCounts& counts) {
    std::string text;
    for (int i = 0; i < counts.kept; ++i) {
        if (!text.empty()) {
            text += "; ";
        }
        text += std::string(CountedCallName(counts.callers[i].call)) + " from " +
                DescribeCodeAddress(counts.callers[i].from);
    }
    return text;
}

}  // namespace validate
}  // namespace zqhost

#if ZQ_COUNTER_INTERPOSES

using zqhost::validate::Count;
using zqhost::validate::CountedCall;

// Keeps a function visible to loaded modules even when the build hides symbols by default.
#define ZQ_EXPORT __attribute__((visibility("default")))
// A macro, because it must expand inside the interposer itself: in a helper function it could give
// an address in the interposer instead of the code that called it.
#define ZQ_CALLER __builtin_return_address(0)

// The C library's own entry points, which its public names forward to.
extern "C" {
// Linked directly, so the allocator needs no dlsym lookup, and calling these does not come back
// into the interposers below.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, but 12 & 11 is 8.
// Zero needs its own test, since it would pass the second.
bool PowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The next definition of a lock function (the C library's), looked up once.
// dlsym neither allocates through these nor locks through them.
template <class Function>
Function Next(Function* slot, const char* name) {
    // Threads may get here together. Two that both find null look up the same function and store
    // the same pointer, so no lock is needed, and a lock here would call back into this code.
    Function f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (f == nullptr) {
        // RTLD_NEXT searches the objects after this one. A default lookup could find the
        // interposer itself and recurse without end.
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

using MutexFn = int (*)(pthread_mutex_t*);
using MutexTimedFn = int (*)(pthread_mutex_t*, const struct timespec*);
using RwFn = int (*)(pthread_rwlock_t*);
using RwTimedFn = int (*)(pthread_rwlock_t*, const struct timespec*);
using SpinFn = int (*)(pthread_spinlock_t*);

// The slots are null from the start, without any constructor having to run, so a lock taken before
// LookUpLockFunctions still works: Next fills the slot at that call.
MutexFn g_mutex_lock = nullptr;
MutexFn g_mutex_trylock = nullptr;
MutexTimedFn g_mutex_timedlock = nullptr;
RwFn g_rw_rdlock = nullptr;
RwFn g_rw_wrlock = nullptr;
RwFn g_rw_tryrdlock = nullptr;
RwFn g_rw_trywrlock = nullptr;
RwTimedFn g_rw_timedrdlock = nullptr;
RwTimedFn g_rw_timedwrlock = nullptr;
SpinFn g_spin_lock = nullptr;
SpinFn g_spin_trylock = nullptr;

// Looked up before main, so that no lookup happens while a module runs.
__attribute__((constructor)) void LookUpLockFunctions() {
    // The answers are dropped; the calls are made for the slots they fill. Name and slot must
    // match, as Next casts the result to the slot's type unchecked.
    Next(&g_mutex_lock, "pthread_mutex_lock");
    Next(&g_mutex_trylock, "pthread_mutex_trylock");
    Next(&g_mutex_timedlock, "pthread_mutex_timedlock");
    Next(&g_rw_rdlock, "pthread_rwlock_rdlock");
    Next(&g_rw_wrlock, "pthread_rwlock_wrlock");
    Next(&g_rw_tryrdlock, "pthread_rwlock_tryrdlock");
    Next(&g_rw_trywrlock, "pthread_rwlock_trywrlock");
    Next(&g_rw_timedrdlock, "pthread_rwlock_timedrdlock");
    Next(&g_rw_timedwrlock, "pthread_rwlock_timedwrlock");
    Next(&g_spin_lock, "pthread_spin_lock");
    Next(&g_spin_trylock, "pthread_spin_trylock");
}

// An `alignment` of 0 means malloc's ordinary alignment. Callers count before they get here, and
// the __libc_ functions add no second count.
void* NewOrThrow(size_t size, size_t alignment) {
    // operator new must answer a non-null pointer even for zero bytes.
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        void* p = alignment != 0 ? __libc_memalign(alignment, size) : __libc_malloc(size);
        if (p != nullptr) {
            return p;
        }
        // Read anew in each round, since a handler may install another one or remove itself. One
        // that returns is taken to have made memory available, and the allocation is tried again.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

// Turns std::bad_alloc, and whatever else a new handler throws, into the null that the nothrow
// forms promise.
void* NewOrNull(size_t size, size_t alignment) noexcept {
    try {
        return NewOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// Raises small alignments to the size of a pointer: where that is 8, 4 becomes 8 and 32 stays 32.
// The result is never 0, which NewOrThrow would take as no alignment asked for.
size_t NewAlignment(std::align_val_t alignment) {
    const size_t a = static_cast<size_t>(alignment);
    return a < sizeof(void*) ? sizeof(void*) : a;
}

// Takes `from` from the operator, as its own return address would lie in that operator. It frees
// through __libc_free, so a delete is not counted as a free as well.
void Delete(void* p, const void* from) noexcept {
    if (p != nullptr) {
        Count(CountedCall::kOperatorDelete, from);
        __libc_free(p);
    }
}

}  // namespace

extern "C" {

// Counted before the attempt, so a request that fails is in the total too.
ZQ_EXPORT void* malloc(size_t size) noexcept {
    Count(CountedCall::kMalloc, ZQ_CALLER);
    return __libc_malloc(size);
}

// The multiplication of `count` and `size`, with its overflow check, is left to the C library.
ZQ_EXPORT void* calloc(size_t count, size_t size) noexcept {
    Count(CountedCall::kCalloc, ZQ_CALLER);
    return __libc_calloc(count, size);
}

ZQ_EXPORT void* realloc(void* p, size_t size) noexcept {
    Count(CountedCall::kRealloc, ZQ_CALLER);
    return __libc_realloc(p, size);
}

ZQ_EXPORT void free(void* p) noexcept {
    // free(nullptr) does nothing, so it is not held against the caller.
    if (p != nullptr) {
        Count(CountedCall::kFree, ZQ_CALLER);
    }
    __libc_free(p);
}

ZQ_EXPORT void* memalign(size_t alignment, size_t size) noexcept {
    Count(CountedCall::kAlignedAlloc, ZQ_CALLER);
    return __libc_memalign(alignment, size);
}

ZQ_EXPORT void* aligned_alloc(size_t alignment, size_t size) noexcept {
    Count(CountedCall::kAlignedAlloc, ZQ_CALLER);
    // Tested after counting: a refused request still shows up as a call.
    if (!PowerOfTwo(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

ZQ_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    Count(CountedCall::kAlignedAlloc, ZQ_CALLER);
    // Stricter than aligned_alloc: with 8-byte pointers, 4 is a power of two but is refused, while
    // 16 passes. Errors are returned rather than set in errno, and `*out` is written only on
    // success.
    if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0) {
        return EINVAL;
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

ZQ_EXPORT void* valloc(size_t size) noexcept {
    Count(CountedCall::kAlignedAlloc, ZQ_CALLER);
    return __libc_valloc(size);
}

// Like valloc it aligns to a page, and it also rounds the size up to whole pages.
ZQ_EXPORT void* pvalloc(size_t size) noexcept {
    Count(CountedCall::kAlignedAlloc, ZQ_CALLER);
    return __libc_pvalloc(size);
}

ZQ_EXPORT int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    Count(CountedCall::kMutexLock, ZQ_CALLER);
    // After the lookup at startup this costs an atomic load and an indirect call. The C library's
    // result goes back unchanged.
    return Next(&g_mutex_lock, "pthread_mutex_lock")(m);
}

// Counted whether or not the lock is obtained, so EBUSY also leaves a mark.
ZQ_EXPORT int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
    Count(CountedCall::kMutexLock, ZQ_CALLER);
    return Next(&g_mutex_trylock, "pthread_mutex_trylock")(m);
}

ZQ_EXPORT int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) noexcept {
    Count(CountedCall::kMutexLock, ZQ_CALLER);
    return Next(&g_mutex_timedlock, "pthread_mutex_timedlock")(m, t);
}

// Read and write locks, with their try and timed forms, share one kind; only the caller's address
// tells them apart.
ZQ_EXPORT int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
    Count(CountedCall::kRwLock, ZQ_CALLER);
    return Next(&g_rw_rdlock, "pthread_rwlock_rdlock")(l);
}

ZQ_EXPORT int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
    Count(CountedCall::kRwLock, ZQ_CALLER);
    return Next(&g_rw_wrlock, "pthread_rwlock_wrlock")(l);
}

ZQ_EXPORT int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) noexcept {
    Count(CountedCall::kRwLock, ZQ_CALLER);
    return Next(&g_rw_tryrdlock, "pthread_rwlock_tryrdlock")(l);
}

ZQ_EXPORT int pthread_rwlock_trywrlock(pthread_rwlock_t* l) noexcept {
    Count(CountedCall::kRwLock, ZQ_CALLER);
    return Next(&g_rw_trywrlock, "pthread_rwlock_trywrlock")(l);
}

ZQ_EXPORT int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const struct timespec* t) noexcept {
    Count(CountedCall::kRwLock, ZQ_CALLER);
    return Next(&g_rw_timedrdlock, "pthread_rwlock_timedrdlock")(l, t);
}

ZQ_EXPORT int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const struct timespec* t) noexcept {
    Count(CountedCall::kRwLock, ZQ_CALLER);
    return Next(&g_rw_timedwrlock, "pthread_rwlock_timedwrlock")(l, t);
}

// Spin locks have a kind of their own but are part of CallCounts::locks.
ZQ_EXPORT int pthread_spin_lock(pthread_spinlock_t* l) noexcept {
    Count(CountedCall::kSpinLock, ZQ_CALLER);
    return Next(&g_spin_lock, "pthread_spin_lock")(l);
}

ZQ_EXPORT int pthread_spin_trylock(pthread_spinlock_t* l) noexcept {
    Count(CountedCall::kSpinLock, ZQ_CALLER);
    return Next(&g_spin_trylock, "pthread_spin_trylock")(l);
}

}  // extern "C"

// The global operators new and delete, every replaceable form.
ZQ_EXPORT void* operator new(size_t size) {
    // Each form counts for itself instead of forwarding to another operator, which would record an
    // address in this file as the caller.
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrThrow(size, 0);
}
ZQ_EXPORT void* operator new[](size_t size) {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrThrow(size, 0);
}
ZQ_EXPORT void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrNull(size, 0);
}
ZQ_EXPORT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrNull(size, 0);
}
ZQ_EXPORT void* operator new(size_t size, std::align_val_t alignment) {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrThrow(size, NewAlignment(alignment));
}
ZQ_EXPORT void* operator new[](size_t size, std::align_val_t alignment) {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrThrow(size, NewAlignment(alignment));
}
ZQ_EXPORT void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrNull(size, NewAlignment(alignment));
}
ZQ_EXPORT void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Count(CountedCall::kOperatorNew, ZQ_CALLER);
    return NewOrNull(size, NewAlignment(alignment));
}

// All forms end in Delete: __libc_free needs neither the size nor the alignment, and it takes
// blocks from __libc_memalign as well as from __libc_malloc.
ZQ_EXPORT void operator delete(void* p) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete[](void* p) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete(void* p, size_t) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete[](void* p, size_t) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete(void* p, std::align_val_t) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete[](void* p, std::align_val_t) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete(void* p, size_t, std::align_val_t) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete[](void* p, size_t, std::align_val_t) noexcept { Delete(p, ZQ_CALLER); }
ZQ_EXPORT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    Delete(p, ZQ_CALLER);
}
ZQ_EXPORT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    Delete(p, ZQ_CALLER);
}

namespace zqhost {
namespace validate {

// Compares what a global lookup finds with the definitions above, for three of the functions. If
// the executable does not export them, the lookup finds the C library's and the answer is false.
bool CounterAvailable() {
    // A loaded module's undefined symbols resolve through the global scope,
    // which starts at the executable: so must these lookups.
    return dlsym(RTLD_DEFAULT, "malloc") == reinterpret_cast<void*>(&malloc) &&
           dlsym(RTLD_DEFAULT, "free") == reinterpret_cast<void*>(&free) &&
           dlsym(RTLD_DEFAULT, "pthread_mutex_lock") == reinterpret_cast<void*>(&pthread_mutex_lock);
}

std::string CounterUnavailableReason() {
    return CounterAvailable() ? std::string()
                              : "the allocator and lock functions of zqhost are not the ones modules bind to "
                                "(not exported dynamically)";
}

}  // namespace validate
}  // namespace zqhost

#else  // AddressSanitizer owns the allocator: nothing is interposed.

namespace zqhost {
namespace validate {

// Fixed answers with the same signatures as in the other branch, so callers need no conditional
// code. Count has no callers in this build, and records stay as they were.
bool CounterAvailable() { return false; }
std::string CounterUnavailableReason() {
    return "allocation counting is not available in a build with AddressSanitizer";
}

}  // namespace validate
}  // namespace zqhost

#endif
