/*
 * Reads the "validate" object of a module's data into a ModulePromises and answers questions about
 * the result. LoadPromises fetches the data and passes it to ReadPromises, which hands each part
 * to its own reader; those share the small checks for keys, texts and delays. Reading is strict:
 * the first unknown key or wrong shape stops it, puts one message in the error text and returns
 * false. What was read before that point stays in the promises, so they count only when the result
 * is true.
 */
#include "promises.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "module_data.h"

namespace zqhost {
namespace validate {

namespace {

using nlohmann::json;

// Returns false so that a check can set its message and leave in one statement.
bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// Runs before any lookup in an object, since the json library's value() throws on anything that is
// not one. It refuses unknown keys but does not ask for missing ones, so an empty object passes
// and required keys are checked by the caller.
bool OnlyKeys(const json& object, const std::string& where, std::initializer_list<const char*> keys,
              std::string* error) {
    if (!object.is_object()) {
        return Fail(error, where + " must be an object");
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find_if(keys.begin(), keys.end(), [&](const char* key) { return it.key() == key; }) == keys.end()) {
            return Fail(error, where + " has no key \"" + it.key() + "\"");
        }
    }
    return true;
}

// A null value fails the string test, so callers can pass a null for a missing key and get the
// same message as for a wrong type.
bool ReadText(const json& value, const std::string& where, std::string* text, std::string* error) {
    if (!value.is_string() || value.get<std::string>().empty()) {
        return Fail(error, where + " must be a text");
    }
    *text = value.get<std::string>();
    return true;
}

bool ReadDelay(const json& value, const std::string& where, Delay* delay, std::string* error) {
    if (!OnlyKeys(value, where, {"seconds", "blocks"}, error)) {
        return false;
    }
    // With unknown keys already refused, a size of one means exactly one of the two units: both
    // together and an empty object fail here.
    if (value.size() != 1) {
        return Fail(error, where + " takes either \"seconds\" or \"blocks\"");
    }
    const json& amount = value.begin().value();
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with negative numbers.
    if (!amount.is_number() || !(amount.get<double>() >= 0.0) || !std::isfinite(amount.get<double>())) {
        return Fail(error, where + " must be a number of 0 or more");
    }
    // Only the unit given is written; the other field keeps the value the Delay came with, and
    // Samples adds the two.
    if (value.contains("seconds")) {
        delay->seconds = amount.get<double>();
    } else {
        delay->blocks = amount.get<double>();
    }
    return true;
}

const std::string kSleep = "\"validate\" \"sleep\"";
const std::string kThreadShared = "\"validate\" \"thread_shared\"";

// "asks" has to be read first, because whether the times and "on_silence" are allowed depends on
// it.
bool ReadSleep(const json& value, SleepPromise* sleep, std::string* error) {
    if (!OnlyKeys(value, "\"validate\" \"sleep\"", {"asks", "earliest", "latest", "on_silence", "never_with"}, error)) {
        return false;
    }
    if (value.contains("asks")) {
        std::string asks;
        if (!ReadText(value["asks"], kSleep + " \"asks\"", &asks, error)) {
            return false;
        }
        if (asks == "never") {
            sleep->asks = SleepAsks::kNever;
        } else if (asks == "after-inputs-stop") {
            sleep->asks = SleepAsks::kAfterInputsStop;
        } else {
            return Fail(error, kSleep + " \"asks\" is \"never\" or \"after-inputs-stop\", not \"" + asks + "\"");
        }
    }
    const bool timed = value.contains("earliest") || value.contains("latest");
    // Both sides must agree: "never" with a "latest" fails, and so does "after-inputs-stop" with
    // neither time. A single time gets past this test and is caught by the next one.
    if (timed != (sleep->asks == SleepAsks::kAfterInputsStop)) {
        return Fail(error, kSleep + " gives \"earliest\" and \"latest\" exactly when it \"asks\" \"after-inputs-stop\"");
    }
    if (timed) {
        // Both keys must be present before they are indexed, as operator[] on a const json object
        // is undefined for a missing key.
        if (!value.contains("earliest") || !value.contains("latest")) {
            return Fail(error, kSleep + " needs both \"earliest\" and \"latest\"");
        }
        if (!ReadDelay(value["earliest"], kSleep + " \"earliest\"", &sleep->earliest, error) ||
            !ReadDelay(value["latest"], kSleep + " \"latest\"", &sleep->latest, error)) {
            return false;
        }
    }
    if (value.contains("on_silence")) {
        if (sleep->asks == SleepAsks::kNever) {
            return Fail(error, kSleep + " \"on_silence\" promises requests from a module that \"asks\" \"never\"");
        }
        const json& silence = value["on_silence"];
        const std::string where = kSleep + " \"on_silence\"";
        if (!OnlyKeys(silence, where, {"earliest", "latest"}, error)) {
            return false;
        }
        if (!silence.contains("earliest") || !silence.contains("latest")) {
            return Fail(error, where + " needs both \"earliest\" and \"latest\"");
        }
        if (!ReadDelay(silence["earliest"], where + " \"earliest\"", &sleep->silence_earliest, error) ||
            !ReadDelay(silence["latest"], where + " \"latest\"", &sleep->silence_latest, error)) {
            return false;
        }
        // Set last, so a true flag means that both silence delays were read successfully.
        sleep->on_silence = true;
    }
    if (value.contains("never_with")) {
        const json& setting = value["never_with"];
        // The order of the conditions matters: OnlyKeys proves that the setting is an object
        // before value() is called on it. Both keys are required, since a missing one becomes null
        // and ReadText refuses that.
        if (!OnlyKeys(setting, kSleep + " \"never_with\"", {"pin", "choice"}, error) ||
            !ReadText(setting.value("pin", json()), kSleep + " \"never_with\" \"pin\"", &sleep->never_with_pin, error) ||
            !ReadText(setting.value("choice", json()), kSleep + " \"never_with\" \"choice\"", &sleep->never_with_choice,
                      error)) {
            return false;
        }
    }
    return true;
}

bool ReadThreadShared(const json& value, ModulePromises* promises, std::string* error) {
    if (!OnlyKeys(value, "\"validate\" \"thread_shared\"", {"pin", "choices"}, error) ||
        !ReadText(value.value("pin", json()), kThreadShared + " \"pin\"", &promises->thread_shared_pin, error)) {
        return false;
    }
    // value() returns a copy, which this const reference keeps alive to the end of the function. A
    // missing key gives null and fails the array test below.
    const json& choices = value.value("choices", json());
    if (!choices.is_array() || choices.empty()) {
        return Fail(error, kThreadShared + " \"choices\" must be a list of choice labels");
    }
    for (const json& choice : choices) {
        std::string label;
        if (!ReadText(choice, "each of " + kThreadShared + " \"choices\"", &label, error)) {
            return false;
        }
        promises->thread_shared_choices.push_back(label);
    }
    return true;
}

}  // namespace

// Rounds once, after adding both parts, with halves going away from zero. At 48000 Hz, 0.5 seconds
// is 24000 samples; 2 blocks of 512 are 1024 at any rate.
int64_t Delay::Samples(double sample_rate, int32_t announced_block) const {
    return static_cast<int64_t>(std::llround(seconds * sample_rate + blocks * announced_block));
}

// Names blocks only when there are more than zero of them, so a delay given as 0 blocks reads "0
// s".
std::string Delay::Describe() const {
    char text[48];
    if (blocks > 0.0) {
        std::snprintf(text, sizeof text, "%g announced block%s", blocks, blocks == 1.0 ? "" : "s");
    } else {
        std::snprintf(text, sizeof text, "%g s", seconds);
    }
    return text;
}

// Starts from a fresh ModulePromises, so nothing from an earlier read survives. Data that is no
// object or has no "validate" key is a success with no promises made, whereas a "validate" that is
// not an object is an error.
bool ReadPromises(const json& data, ModulePromises* promises, std::string* error) {
    *promises = ModulePromises();
    if (!data.is_object() || !data.contains("validate")) {
        return true;
    }
    const json& validate = data["validate"];
    if (!OnlyKeys(validate, "\"validate\"", {"sleep", "thread_shared", "nan_kept"}, error)) {
        return false;
    }
    if (validate.contains("sleep") && !ReadSleep(validate["sleep"], &promises->sleep, error)) {
        return false;
    }
    if (validate.contains("thread_shared") && !ReadThreadShared(validate["thread_shared"], promises, error)) {
        return false;
    }
    if (validate.contains("nan_kept") && !ReadText(validate["nan_kept"], "\"validate\" \"nan_kept\"", &promises->nan_kept, error)) {
        return false;
    }
    return true;
}

// Puts the data file's path before messages from ReadPromises only; an error from loading is
// passed on as it came, and the promises are then left untouched.
bool LoadPromises(const std::string& module_path, ModulePromises* promises, std::string* error) {
    json data;
    if (!zq::host::LoadModuleData(module_path, &data, error)) {
        return false;
    }
    if (!ReadPromises(data, promises, error)) {
        *error = zq::host::ModuleDataPath(module_path) + ": " + *error;
        return false;
    }
    return true;
}

// Both texts must match exactly, including case. A module that promises nothing here has an empty
// pin name, which the first test keeps from matching an empty `pin_name`.
bool SharesThreadState(const ModulePromises& promises, const std::string& pin_name, const std::string& label) {
    return !promises.thread_shared_pin.empty() && pin_name == promises.thread_shared_pin &&
           std::find(promises.thread_shared_choices.begin(), promises.thread_shared_choices.end(), label) !=
               promises.thread_shared_choices.end();
}

}  // namespace validate
}  // namespace zqhost
