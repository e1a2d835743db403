// The platform's loading of shared libraries: dlopen on Linux, LoadLibrary on Windows.
#ifndef ZQ_HOST_SHARED_LIBRARY_H
#define ZQ_HOST_SHARED_LIBRARY_H

#include <string>

namespace zq::host {

// Null with `error` set on failure. Unix-style absolute paths are accepted on
// Windows too (as the Z: drive that wine maps to /).
void* OpenSharedLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* handle, const char* name);
void CloseSharedLibrary(void* handle);

}  // namespace zq::host

#endif
