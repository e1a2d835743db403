// What each deliverable supplies to the framework's exports: its record
// constant, how to create its one module and, in version 2, the class-level
// properties routine that getModuleProperties calls. A module writes all of
// it with one line after its class, outside any namespace:
//
//   ZQ_MODULE(Module, 0x08C3F6FFu);
//
// The class takes the constructor arguments of its interface version
// (version 1: HostCallback; version 2: HostCallback, intptr_t host_data);
// in version 2 it also has `static void FillProperties(ModuleProperties*)`.
#ifndef ZQ_FRAMEWORK_ZQ_MODULE_ENTRY_H
#define ZQ_FRAMEWORK_ZQ_MODULE_ENTRY_H

#include <cstdint>
#include <new>

#include "zq_module_base.h"

namespace zq {

// Record word 0 of every instance.
extern const int32_t kModuleMagic;

#if ZQ_V1
// Allocates and constructs the module (one allocation); null on failure.
ZQModule_base* CreateModule(HostCallback host_callback);
#else
ZQModule_base* CreateModule(HostCallback host_callback, intptr_t host_data);
// Fills name, id, about and (where the module sets them) flags of module 0.
void FillModuleProperties(ModuleProperties* properties);
#endif

}  // namespace zq

// The module's entry definitions for the interface variant it is built for.
// ModuleClass is named as from inside namespace zq.
#if ZQ_V1
#define ZQ_MODULE(ModuleClass, magic)                                             \
    namespace zq {                                                                \
    const int32_t kModuleMagic = static_cast<int32_t>(magic);                     \
    ZQModule_base* CreateModule(HostCallback host_callback) {                     \
        return new (std::nothrow) ModuleClass(host_callback);                     \
    }                                                                             \
    }                                                                             \
    static_assert(true, "ZQ_MODULE takes a semicolon")
#else
#define ZQ_MODULE(ModuleClass, magic)                                             \
    namespace zq {                                                                \
    const int32_t kModuleMagic = static_cast<int32_t>(magic);                     \
    ZQModule_base* CreateModule(HostCallback host_callback, intptr_t host_data) { \
        return new (std::nothrow) ModuleClass(host_callback, host_data);          \
    }                                                                             \
    void FillModuleProperties(ModuleProperties* properties) {                     \
        ModuleClass::FillProperties(properties);                                  \
    }                                                                             \
    }                                                                             \
    static_assert(true, "ZQ_MODULE takes a semicolon")
#endif

#endif
