// What a module cannot say through its own description: what its pins mean,
// what it promises beyond the generic protocol, how other hosts should file
// it. Kept as a JSON file beside the module's sources (modules/<name>/module.json)
// and copied beside the built deliverable as "<stem>.json" (reverb.zqm ->
// reverb.json). Every key is optional: a module without the file is just a
// module we know nothing more about.
//
// Every key, with its format and who reads it: docs/module-data.md. In short,
// the top-level keys, each owned by the concern that reads it:
//   "deliverable"  the module's name in the build (its target and file stem)
//   "validate"     what the module promises beyond the generic protocol (its
//                  sleep timing, state its instances share on purpose), read
//                  by `zqhost validate`; the keys are read in promises.h
//   "about", "pins", "groups", "presets"
//                  what a musician sees of the module and each of its pins
//                  (meanings, units and their mapping to the pin value,
//                  toggles, settings plug-in hosts do not get, port groups,
//                  factory presets), read in pin_declarations.h by zqhost,
//                  the LV2 generator and bridge and the tests
//   "lv2"          how LV2 hosts file the module's plug-ins: {"class":
//                  "lv2:ReverbPlugin"} (a class of the LV2 core vocabulary,
//                  or a list of them) and its "variants", read by the
//                  bundles' generator and the bridge (host/lv2/plugin_variants.h)
#ifndef ZQ_HOST_MODULE_DATA_H
#define ZQ_HOST_MODULE_DATA_H

#include <string>

#include <nlohmann/json.hpp>

namespace zq::host {

// Where the data file of the module at `module_path` lives: same folder,
// same stem, extension ".json".
std::string ModuleDataPath(const std::string& module_path);

// Reads the data file of the module at `module_path` into `data`. A missing
// file gives an empty object and true; a file that cannot be read or is not a
// JSON object gives false with `error` naming the file and the fault.
bool LoadModuleData(const std::string& module_path, nlohmann::json* data, std::string* error);

}  // namespace zq::host

#endif
