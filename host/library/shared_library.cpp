/*
 * A thin layer over the platform's dynamic loader, with one trio of functions compiled per
 * platform; the opaque handle that opening returns serves symbol lookup and then closing.
 */
#include "shared_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zq::host {

#if defined(_WIN32)
void* OpenSharedLibrary(const std::string& path, std::string* error) {
    std::string native = path;
    // "/opt/m.dll" becomes "Z:\opt\m.dll": the drive goes in front, then each slash is turned.
    if (!native.empty() && native[0] == '/') {
        native = "Z:" + native;
    }
    for (char& c : native) {
        if (c == '/') {
            c = '\\';
        }
    }
    HMODULE handle = LoadLibraryA(native.c_str());
    if (handle == nullptr && error != nullptr) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(handle);
}

void* FindSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseSharedLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenSharedLibrary(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps same-named exports of several modules apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : ("cannot load " + path);
    }
    return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseSharedLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace zq::host
