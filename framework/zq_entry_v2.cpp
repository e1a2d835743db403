// The version 2 exports.
#include "zq_module_entry.h"

// [any thread, no instance] Describes module 0. Revision 2120 writes the
// revision number before it looks at the index; 2210 writes nothing for
// another index and the revision number last.
ZQ_EXPORT int32_t ZQ_CALL getModuleProperties(int32_t index, zq::ModuleProperties* properties) {
#if ZQ_REV2210
    if (index != 0) {
        return 0;
    }
    zq::FillModuleProperties(properties);
    properties->sdk_version = zq::kRevision2210;
    return 1;
#else
    properties->sdk_version = zq::kRevision2120;
    if (index != 0) {
        return 0;
    }
    zq::FillModuleProperties(properties);
    return 1;
#endif
}

// Creates one instance for module 0 of kind 1; 0 otherwise or when it cannot
// be allocated.
ZQ_EXPORT zq::ModuleRecordV2* ZQ_CALL makeModule(int32_t index, int32_t kind,
                                                 zq::HostCallback callback, intptr_t host_data) {
    if (index != 0 || kind != 1) {
        return nullptr;
    }
    zq::ZQModule_base* module = zq::CreateModule(callback, host_data);
    return module != nullptr ? module->Record() : nullptr;
}
