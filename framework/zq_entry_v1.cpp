// The version 1 export. Its symbol is `main`, which C++ reserves for the
// program's entry: the function gets another C++ name and an assembler label,
// so the object file carries the plain symbol on both ELF and PE (where C
// symbols take the platform's underscore prefix).
#include "zq_module_entry.h"

#define ZQ_STRINGIFY2(x) #x
#define ZQ_STRINGIFY(x) ZQ_STRINGIFY2(x)
#define ZQ_ASM_SYMBOL(name) ZQ_STRINGIFY(__USER_LABEL_PREFIX__) name

ZQ_EXPORT zq::ModuleRecordV1* ZQ_CALL zq_main_entry(zq::HostCallback callback) __asm__(ZQ_ASM_SYMBOL("main"));

// Creates one instance; 0 when it cannot be allocated.
ZQ_EXPORT zq::ModuleRecordV1* ZQ_CALL zq_main_entry(zq::HostCallback callback) {
    zq::ZQModule_base* module = zq::CreateModule(callback);
    return module != nullptr ? module->Record() : nullptr;
}
