// What the tools know of our own modules, by their properties name, and the
// generic behaviour they assume of any other module; also the finite-output
// rule that every module keeps. Read by `zqhost validate` and the fuzz
// targets.
#ifndef ZQ_HOST_MODULE_TRAITS_H
#define ZQ_HOST_MODULE_TRAITS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zq_host.h"

namespace zq::host {

// The finite-output rule: while every input sample and control is finite and
// within +-kLargestFiniteInput, at a sample rate from kLowestRate to
// kHighestRate, every output sample is finite. Inputs of a patch stay in that
// range; near the float limit the modules' own arithmetic overflows by design.
const float kLargestFiniteInput = 1000.0f;
const double kLowestRate = 8000.0;    // Hz
const double kHighestRate = 192000.0; // Hz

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
    // What the module keeps on purpose after a NaN reached it, for the report;
    // empty for a module that keeps none (its output is finite again as soon
    // as its inputs are).
    std::string nan_by_design;
};

ModuleTraits TraitsFor(const ModuleInfo& info);

// Whether `value` on pin `pin_name` draws from state shared on one thread.
bool SharesThreadState(const ModuleTraits& traits, const std::string& pin_name, int32_t value);

}  // namespace zq::host

#endif
