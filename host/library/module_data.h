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
//   "about"        text: what the module does, in a sentence or three, shown
//                  by zqhost info (host/zqhost/shared/pin_notes.h) beside the
//                  module's own about text (which is credits)
//   "pins"         object keyed by pin name, exactly as the module describes it:
//                  { "meaning": "one line on what the pin does",
//                    "choices": { "<Enum label>": "one line per choice", ... },
//                    "units":   [ { "unit": "st", "name": "semitones",
//                                   "scale": 0.1, "divisor": 12, "offset": 0.5,
//                                   "rate": "divide" | "multiply" }, ... ] }
//                  A unit lets --set take NUMBER<unit> for the pin ("+12st",
//                  "2Hz"): the pin value is offset + NUMBER * scale / divisor,
//                  then divided by the render's sample rate ("rate": "divide",
//                  for a unit per second on a pin counted per sample) or
//                  multiplied by it ("multiply", for seconds on a pin counted in
//                  samples). scale and divisor default to 1, offset to 0, and
//                  without "rate" the rate plays no part.
//   "lv2"          how LV2 hosts file the module's plug-in: {"class":
//                  "lv2:ReverbPlugin"} (a class of the LV2 core vocabulary,
//                  or a list of them), read by the bundles' generator
//                  (host/lv2/zq_lv2_ttl.cpp)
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
