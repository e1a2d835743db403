// What the fuzz session does to the allocator.
//
// Poisoning of the memory a module allocates for itself (its instance, pin
// array, queued events): while a call into the module is in progress on a
// thread, every fresh allocation of that thread is filled with
// kNeverWritten, a signalling NaN that no arithmetic produces. A module that
// reads memory it never wrote then puts the pattern itself into its output
// (a copy) or a NaN (arithmetic on it), and the session sees either. This
// needs the sanitizer runtime's allocation hooks: on in the fuzz and
// sanitize builds, off elsewhere (FillAvailable() says which).
//
// A limit on allocations: a request of more than kLargestAllocation bytes
// fails (null from malloc and the non-throwing new), as it would in the
// 32-bit host, instead of reserving gigabytes. The session relies on it
// when it answers QueryPinCount with more pins than any pin array holds.
#ifndef ZQ_TESTS_FUZZ_ALLOCATIONS_H
#define ZQ_TESTS_FUZZ_ALLOCATIONS_H

#include <cstddef>
#include <cstdint>

#include "zq_host.h"

namespace zqfuzz {

// The same bits as the host library's guard zones.
const uint32_t kNeverWritten = zq::host::kGuardPattern;

const size_t kLargestAllocation = size_t{1} << 30;

// Sets the limit where the sanitizer's options do not (builds without
// AddressSanitizer: a limit on the data segment), and installs the fill
// where the sanitizer offers its hooks. Call once, first thing.
void LimitAllocations();

// Whether allocations made during module calls are filled.
bool FillAvailable();

// Marks a call into the module on this thread, for as long as it lives.
class ModuleCall {
public:
    ModuleCall();
    ~ModuleCall();
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;
};

}  // namespace zqfuzz

#endif
