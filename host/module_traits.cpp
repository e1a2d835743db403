/*
 * Holds what is known of particular modules beyond their own description, keyed by the name they
 * report. TraitsFor fills a ModuleTraits from that name, and SharesThreadState then answers from
 * those traits whether a given pin value uses state shared within a thread.
 */
#include "module_traits.h"

#include <algorithm>

namespace zq::host {

ModuleTraits TraitsFor(const ModuleInfo& info) {
    ModuleTraits traits;
    // Names must match exactly, case and spaces included; a module with any other name gets the
    // default traits.
    if (info.name == "KX-Reverb") {
        traits.kind = KnownModule::kReverb;
        traits.sleep = SleepProtocol::kReverbTail;
        traits.nan_by_design = "a NaN stays in the delay lines until they are cleared (bypass, sleep step, L In disconnected)";
    } else if (info.name == "Tarvo PitchShifter") {
        traits.kind = KnownModule::kPitchShifter;
        traits.sleep = SleepProtocol::kNever;
        traits.nan_by_design = "a NaN written into the ring is read back until the write position renews its entry";
    } else if (info.name == "Soft Dist") {
        traits.kind = KnownModule::kSoftDist;
        traits.sleep = SleepProtocol::kInputsStopped;
        traits.nan_by_design = "the cache keeps a NaN until the next computed sample replaces it";
    } else if (info.name == "Tarvo LFO") {
        traits.kind = KnownModule::kLfo;
        traits.sleep = SleepProtocol::kNever;
        // The pin and its values belong together, as SharesThreadState requires a match in both.
        traits.thread_shared_pin = "Wave";
        traits.thread_shared_values = {6, 7};  // Fast Rand, Slow Rand
        traits.nan_by_design = "the Sine keeps its overshoot: after a Speed of +inf it stays infinite or NaN until the next Open";
    }
    return traits;
}

bool SharesThreadState(const ModuleTraits& traits, const std::string& pin_name, int32_t value) {
    // A module that names no shared pin answers false here, whatever the pin and value. With the
    // "Wave" entry above, value 6 gives true and value 5 false.
    return !traits.thread_shared_pin.empty() && pin_name == traits.thread_shared_pin &&
           std::find(traits.thread_shared_values.begin(), traits.thread_shared_values.end(), value) !=
               traits.thread_shared_values.end();
}

}  // namespace zq::host
