#include "memory_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace zq::host {

namespace {

// Texts are read at most up to the end of a page at a time, so a text that
// ends just before an unmapped page reads fine.
const uintptr_t kPage = 4096;

#if defined(_WIN32)
// Every page of the range committed with one of `access` and no guard.
bool Mapped(const void* address, size_t size, DWORD access) {
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 || (region.Protect & access) == 0) {
            return false;
        }
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

const DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
const DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool Copy(const void* from, void* to, size_t size) {
    if (!Mapped(from, size, kReadable)) {
        return false;
    }
    std::memcpy(to, from, size);
    return true;
}

bool Writable(void* address, size_t size) { return Mapped(address, size, kWritable); }
#else
// The kernel copies for us and answers EFAULT for a bad address. Where the
// calls are not allowed (some sandboxes), memory is read directly: the tools
// read descriptions in a child process, so a bad address then ends that
// child, not the tool.
bool KernelCopyWorks() {
    static const int works = [] {
        const int probe = 1;
        int copy = 0;
        iovec local{&copy, sizeof copy};
        iovec remote{const_cast<int*>(&probe), sizeof probe};
        return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof probe) ? 1 : 0;
    }();
    return works != 0;
}

bool Copy(const void* from, void* to, size_t size) {
    if (!KernelCopyWorks()) {
        std::memcpy(to, from, size);
        return true;
    }
    iovec local{to, size};
    iovec remote{const_cast<void*>(from), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool Writable(void* address, size_t size) {
    std::vector<char> bytes(size);
    if (!Copy(address, bytes.data(), size)) {
        return false;
    }
    if (!KernelCopyWorks()) {
        return true;
    }
    iovec local{bytes.data(), size};
    iovec remote{address, size};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}
#endif

}  // namespace

bool CopyFromModule(const void* address, void* out, size_t size) {
    if (size == 0) {
        return true;
    }
    return address != nullptr && Copy(address, out, size);
}

bool WritableMemory(void* address, size_t size) { return address != nullptr && (size == 0 || Writable(address, size)); }

TextRead ReadModuleText(const char* address, size_t limit, std::string* text) {
    text->clear();
    if (address == nullptr) {
        return TextRead::kNull;
    }
    char chunk[kPage];
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    while (text->size() < limit) {
        const size_t to_page_end = static_cast<size_t>(kPage - at % kPage);
        const size_t n = std::min(to_page_end, limit - text->size());
        if (!Copy(reinterpret_cast<const void*>(at), chunk, n)) {
            const bool first = text->empty();
            text->clear();
            return first ? TextRead::kUnreadable : TextRead::kUnterminated;
        }
        const void* zero = std::memchr(chunk, 0, n);
        if (zero != nullptr) {
            text->append(chunk, static_cast<size_t>(static_cast<const char*>(zero) - chunk));
            return TextRead::kRead;
        }
        text->append(chunk, n);
        at += n;
    }
    text->clear();
    return TextRead::kUnterminated;
}

}  // namespace zq::host
