// `zqhost info`: a module's properties and its pin table, with each control
// pin's range and, from the module's declarations (its data file), what the
// module and each pin and choice mean, the unit each control is shown in
// with its range, toggles, what plug-in hosts do not see, port groups and
// the presets; as text, or as one JSON object for scripts.
#ifndef ZQ_HOST_ZQHOST_MODULE_INFO_H
#define ZQ_HOST_ZQHOST_MODULE_INFO_H

#include <cstdint>
#include <ostream>
#include <string>

#include "module_probe.h"
#include "pin_declarations.h"
#include "zq_host.h"

namespace zqhost {

const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);
// The default as a value: Audio pins the sample value with the text
// ("0.5 (text \"5\")"), Enum pins the list value with its label.
std::string DefaultDescription(const zq::host::PinInfo& pin);
// What a pin carries: "signal" (an Audio input a file feeds), "control"
// (any other Audio input or setting), "choice" (Enum), "output", "other".
const char* PinRole(const zq::host::PinInfo& pin);

// What the child read of the module (module_probe.h), with its declarations.
void PrintInfo(const ModuleDescription& module, const zq::host::ModuleDeclarations& declarations, std::ostream& out);
void PrintInfoJson(const ModuleDescription& module, const zq::host::ModuleDeclarations& declarations,
                   std::ostream& out);

}  // namespace zqhost

#endif
