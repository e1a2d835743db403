/*
 * Turns a driver's decisions about inputs into calls on an Instance: variables are written at
 * once, while statuses are queued as events for a coming block. No state is kept here, so the
 * order of the calls is the driver's.
 */
#include "host_part.h"

#include <cctype>
#include <string>

namespace zq::host {

// Cuts the name at every non-letter and compares whole words in lower case: "In2" yields "in" and
// matches, "Inlet" does not.
bool IsSignalInput(const PinInfo& pin) {
    if (pin.direction != zq::kIn || pin.datatype != zq::kAudio) {
        return false;
    }
    const std::string& name = pin.name;
    size_t i = 0;
    while (i < name.size()) {
        // The cast matters: isalpha is undefined for negative char values.
        while (i < name.size() && !std::isalpha(static_cast<unsigned char>(name[i]))) {
            ++i;
        }
        std::string word;
        while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
            ++i;
        }
        if (word == "in" || word == "input") {
            return true;
        }
    }
    return false;
}

bool IsControlInput(const PinInfo& pin) {
    return pin.datatype == zq::kAudio && (pin.direction == zq::kIn || pin.direction == zq::kSetting) &&
           !IsSignalInput(pin);
}

void StartInput(Instance& instance, uint32_t time, int32_t pin, bool streaming, int32_t value) {
    const PinInfo* info = instance.Pin(pin);
    if (info == nullptr) {
        return;
    }
    const bool audio = info->datatype == zq::kAudio;
    if (!audio && instance.version() == 2) {
        // Written before the status is queued, so the variable is right even for a setting, which
        // gets no event.
        instance.SetVariable(pin, value);
    }
    if (streaming) {
        instance.PinUpdate(time, pin, zq::kStreaming);
    } else if (info->direction == zq::kIn || instance.version() == 1) {
        instance.PinUpdate(time, pin, zq::kStatic, audio ? 0 : value);
    }
}

void ChangeInput(Instance& instance, uint32_t time, int32_t pin, int32_t value) {
    const PinInfo* info = instance.Pin(pin);
    if (info == nullptr) {
        return;
    }
    instance.PinUpdate(time, pin, zq::kChangedOnce, info->datatype == zq::kAudio ? 0 : value);
}

bool CarriesSignal(const float* samples, int32_t n) {
    // A NaN counts as signal, -0.0 as silence.
    for (int32_t i = 0; i < n; ++i) {
        if (samples[i] != 0.0f) {
            return true;
        }
    }
    return false;
}

void WakeOnSignal(Instance& instance, int32_t pin, const float* samples, int32_t n) {
    if (instance.asleep() && CarriesSignal(samples, n)) {
        // Stamped with the current clock, the event falls due in the next block that has samples.
        instance.PinUpdate(instance.clock(), pin, zq::kStreaming);
    }
}

}  // namespace zq::host
