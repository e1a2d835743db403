// What the checks know of our own modules, by their properties name, and the
// generic behaviour they assume of any other module.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_MODULE_TRAITS_H
#define ZQ_HOST_ZQHOST_VALIDATE_MODULE_TRAITS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zq_host.h"

namespace zqhost {
namespace validate {

enum class KnownModule { kGeneric, kReverb, kPitchShifter, kSoftDist, kLfo };

enum class SleepProtocol {
    kNever,         // never asks for sleep
    kReverbTail,    // asks after its tail (sleep mode Yes) or idles in WaitForInput (No)
    kInputsStopped, // asks one block after its inputs stop streaming, woken by a status event
    kUnknown,       // may ask; a request is honoured and a status event must wake it
};

struct ModuleTraits {
    KnownModule kind = KnownModule::kGeneric;
    SleepProtocol sleep = SleepProtocol::kUnknown;
    // An Enum pin whose listed values make instances on one thread share
    // state on purpose (the LFO's random generator, one per thread).
    std::string thread_shared_pin;
    std::vector<int32_t> thread_shared_values;
    // What the module keeps on purpose after a NaN reached it, for the report.
    std::string nan_by_design;
};

ModuleTraits TraitsFor(const zq::host::ModuleInfo& info);

// Whether `value` on pin `pin_name` draws from state shared on one thread.
bool SharesThreadState(const ModuleTraits& traits, const std::string& pin_name, int32_t value);

}  // namespace validate
}  // namespace zqhost

#endif
