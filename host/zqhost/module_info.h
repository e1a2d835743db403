// `zqhost info`: a module's properties and its pin table, as text.
#ifndef ZQ_HOST_ZQHOST_MODULE_INFO_H
#define ZQ_HOST_ZQHOST_MODULE_INFO_H

#include <cstdint>
#include <ostream>
#include <string>

#include "module_probe.h"
#include "zq_host.h"

namespace zqhost {

const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);
// The default as a value: Audio pins the sample value with the text
// ("0.5 (text \"5\")"), Enum pins the list value with its label.
std::string DefaultDescription(const zq::host::PinInfo& pin);

// What the child read of the module (module_probe.h).
void PrintInfo(const ModuleDescription& module, std::ostream& out);

}  // namespace zqhost

#endif
