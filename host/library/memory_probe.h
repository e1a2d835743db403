// Reading and writing memory at addresses a module hands out (its texts, its
// pin variables) without trusting them: an address that is not mapped, or
// not mapped for that access, answers false instead of crashing the host.
#ifndef ZQ_HOST_MEMORY_PROBE_H
#define ZQ_HOST_MEMORY_PROBE_H

#include <cstddef>
#include <string>

namespace zq::host {

// Copies `size` bytes from `address`; false when any of them is unreadable.
bool CopyFromModule(const void* address, void* out, size_t size);

// True when all `size` bytes at `address` may be written (they are read and
// written back unchanged).
bool WritableMemory(void* address, size_t size);

enum class TextRead {
    kRead,          // *text holds it
    kNull,          // a null address
    kUnreadable,    // its first byte cannot be read
    kUnterminated,  // no terminating zero within the limit, or it runs into unreadable memory first
};

// Reads the zero-terminated text at `address`, at most `limit` bytes with its
// terminating zero.
TextRead ReadModuleText(const char* address, size_t limit, std::string* text);

}  // namespace zq::host

#endif
