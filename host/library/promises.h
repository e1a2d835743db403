// What a module promises beyond the generic protocol, as its data file says
// under the key "validate" (modules/<name>/module.json, copied beside the
// deliverable; module_data.h; every key: docs/module-data.md). The
// validator knows no module by name: every check that treats a module
// differently reads it here. The keys:
//
//   "sleep": {                     when the module asks for sleep
//     "asks": "never"              it never does, and keeps writing its outputs
//           | "after-inputs-stop"  it asks once its inputs stop streaming,
//     "earliest": DELAY,           not before this long after they stop,
//     "latest": DELAY,             and in the host block that reaches this;
//     "on_silence": {"earliest": DELAY, "latest": DELAY}
//                                  it also asks while its inputs stream, once
//                                  their samples have been silent (-120 dBFS)
//                                  this long: not before "earliest" after the
//                                  silence starts, and in the host block that
//                                  reaches "latest" (framework/zq_silence_watch.h)
//     "never_with": {"pin": P, "choice": C}
//                                  with Enum pin P at choice C it never asks
//   }                              (no "sleep", or no "asks": it may ask, and a
//                                  status event must then wake it)
//   DELAY: {"seconds": S} or {"blocks": B} (host blocks of the announced size)
//
//   "thread_shared": {"pin": P, "choices": [C, ...]}
//                                  with Enum pin P at these choices, instances
//                                  on one thread share state on purpose
//   "nan_kept": "text"             what the module keeps on purpose after a
//                                  NaN reached it, for the bad-samples notes
//
// Choices are labels of the pin's own choice list. Every key is optional; a
// key that is not listed here, or a value of the wrong kind, makes the data
// file unusable, so that a misspelt promise is never silently ignored.
#ifndef ZQ_HOST_PROMISES_H
#define ZQ_HOST_PROMISES_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zqhost {
namespace validate {

// A time after an event, in seconds or in announced host blocks.
struct Delay {
    double seconds = 0.0;
    double blocks = 0.0;
    // In samples, at this rate and announced block size.
    int64_t Samples(double sample_rate, int32_t announced_block) const;
    std::string Describe() const;  // "0.5 s", "1 block"
};

enum class SleepAsks { kMay, kNever, kAfterInputsStop };

struct SleepPromise {
    SleepAsks asks = SleepAsks::kMay;
    Delay earliest;
    Delay latest;
    bool on_silence = false;        // asks on its inputs' silence, whatever their statuses
    Delay silence_earliest;
    Delay silence_latest;
    std::string never_with_pin;     // empty: no such setting
    std::string never_with_choice;
};

struct ModulePromises {
    SleepPromise sleep;
    std::string thread_shared_pin;  // empty: nothing shared
    std::vector<std::string> thread_shared_choices;
    std::string nan_kept;
};

// Reads the "validate" object of a module's data (no such key: no promises).
// False with `error` set for a key or value this reader does not know.
bool ReadPromises(const nlohmann::json& data, ModulePromises* promises, std::string* error);

// The promises of the module at `module_path`, from the data file beside it.
bool LoadPromises(const std::string& module_path, ModulePromises* promises, std::string* error);

// Whether choice `label` of pin `pin_name` draws from state shared on one thread.
bool SharesThreadState(const ModulePromises& promises, const std::string& pin_name, const std::string& label);

}  // namespace validate
}  // namespace zqhost

#endif
