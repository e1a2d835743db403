// What each deliverable supplies to the framework's exports: its record
// constant, how to create its one module and, in version 2, the class-level
// properties routine that getModuleProperties calls.
#ifndef ZQ_FRAMEWORK_ZQ_MODULE_ENTRY_H
#define ZQ_FRAMEWORK_ZQ_MODULE_ENTRY_H

#include <cstdint>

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

#endif
