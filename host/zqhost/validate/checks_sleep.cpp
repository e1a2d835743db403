// The module's sleep protocol, as its data file promises it (promises.h):
// - "never": through noise and then silence with its inputs falling static,
//   it never asks and keeps writing its outputs;
// - "after-inputs-stop": once its inputs stop streaming it asks in the host
//   block that completes the earliest delay, and at the latest in the block
//   that reaches the latest one, with host blocks of the announced size and
//   smaller; a host that honours it calls it no more until an event; a
//   status event wakes it into processing, and it asks no more while its
//   input streams;
// - "on_silence": the same, but with its inputs Streaming all along: noise,
//   then silence that no status announces (as zqhost render and LV2 hosts
//   play a connected input);
// - "never_with": with that setting it never asks;
// - no promise: a request is honoured and a status event must wake it.
// What a module does beyond that (how its tail decays, what it writes while
// it idles) is its own suite's to test.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

const float kUnwritten = 12345.0f;  // left in an output block the module did not write
const double kRate = 44100.0;

size_t SleepRequests(Session& session) { return session.instance().RequestsWith(zq::kRequestSleep).size(); }

// Every Audio input at its default, `signal_pins` with `signal` on top.
void Fill(Session& session, const std::vector<int32_t>& signal_pins, int32_t n, Signal signal, Rng& rng, float amplitude) {
    session.FillInputs(n, Signal::kSilence, rng, 0.0f);
    for (int32_t pin : signal_pins) {
        FillSignal(session.instance().Block(pin), n, signal, rng, session.position(), amplitude, session.Default(pin));
    }
}

bool Unwritten(Session& session, int32_t n) {
    for (int32_t pin : session.outputs()) {
        const float* block = session.instance().Block(pin);
        if (!std::all_of(block, block + n, [](float x) { return x == kUnwritten; })) {
            return false;
        }
    }
    return true;
}

std::string Seconds(int64_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(samples) / kRate);
    return text;
}

struct Verdict {
    CheckResult result;
    void Fail(const std::string& why) {
        result.outcome = Outcome::kFailed;
        result.notes.push_back("FAULT: " + why);
    }
    void Note(const std::string& what) { result.notes.push_back(what); }
};

// After a request: a host that honours it calls the module no more for 8
// blocks without an event; a Streaming status on the first input, with
// noise, wakes it into processing, and it asks no more while the noise plays.
void StaysAsleepAndWakes(Session* session, const std::vector<int32_t>& ins, int32_t block, const std::string& label,
                         Rng* rng, Verdict* verdict) {
    const int64_t skipped = session->instance().skipped_blocks();
    for (int b = 0; b < 8; ++b) {
        session->Run(block);
    }
    if (session->instance().skipped_blocks() - skipped != 8) {
        verdict->Fail(label + "called again while asleep without an event");
    }
    if (ins.empty()) {
        return;
    }
    session->instance().PinUpdate(session->instance().clock() + 7, ins[0], zq::kStreaming);
    const size_t requests = SleepRequests(*session);
    bool written = true;
    for (int b = 0; b < 8; ++b) {
        Fill(*session, ins, block, Signal::kNoise, *rng, 0.5f);
        session->Run(block, kUnwritten);
        written = written && !Unwritten(*session, block);
    }
    if (session->instance().asleep() || !written || session->instance().skipped_blocks() - skipped != 8) {
        verdict->Fail(label + "a status event did not wake it into processing");
    } else if (SleepRequests(*session) != requests) {
        verdict->Fail(label + "asked for sleep again while its input streamed after the wake");
    } else {
        verdict->Note(label + "woken by a status event on \"" + session->pin(ins[0]).name +
                      "\", processing and awake");
    }
}

// Noise with every input Streaming, then silence from `stop` on: announced
// by the inputs falling to ChangedOnce (`statuses_fall`), or not at all. The
// request must come from `earliest_delay` to `latest_delay` after `stop`.
void AsksAfter(const CheckContext& context, const Delay& earliest_delay, const Delay& latest_delay,
               bool statuses_fall, Verdict* verdict) {
    const int32_t announced = 512;
    const int64_t earliest = earliest_delay.Samples(kRate, announced);
    const int64_t latest = std::max(earliest, latest_delay.Samples(kRate, announced));
    const std::string stopped = statuses_fall ? "its inputs stopped" : "its streaming inputs fell silent";
    for (int32_t block : {announced, 100}) {
        Session session(context, MakeConfig(kRate, announced));
        session.Open();
        Rng rng(MixSeed(context.seed, 170000u + static_cast<uint64_t>(block)));
        const std::vector<int32_t> ins = session.audio_inputs();
        session.SendStatusAll(zq::kStreaming);
        while (session.position() < static_cast<int64_t>(kRate / 2)) {
            Fill(session, ins, block, Signal::kNoise, rng, 0.5f);
            session.Run(block);
        }
        const std::string label = std::string(statuses_fall ? "" : "inputs streaming silence, ") + "host blocks of " +
                                  std::to_string(block) + ": ";
        if (SleepRequests(session) > 0) {
            verdict->Fail(label + "asked for sleep while its inputs were streaming");
            continue;
        }
        const int64_t stop = session.position();
        if (statuses_fall) {
            session.SendStatusAll(zq::kChangedOnce);
        }
        int64_t asked_end = -1;
        while (session.position() - stop < latest + 4 * static_cast<int64_t>(block)) {
            Fill(session, ins, block, Signal::kSilence, rng, 0.0f);
            session.Run(block);
            if (SleepRequests(session) > 0) {
                asked_end = session.position() - stop;
                break;
            }
        }
        const std::string promised = "promised from " + earliest_delay.Describe() + " to " + latest_delay.Describe();
        if (asked_end < 0) {
            verdict->Fail(label + "no sleep request within " + Seconds(latest) + " after " + stopped + " (" + promised +
                          ")");
            continue;
        }
        // Not before the block that completes the earliest delay, not after
        // the block that reaches the latest.
        if (asked_end < earliest || asked_end - block >= latest) {
            verdict->Fail(label + "asked for sleep in the block ending " + std::to_string(asked_end) +
                          " samples after " + stopped + " (" + promised + ")");
        } else {
            verdict->Note(label + "asked for sleep in the block ending " + std::to_string(asked_end) + " samples (" +
                          Seconds(asked_end) + ") after " + stopped + " (" + promised + ")");
        }
        StaysAsleepAndWakes(&session, ins, block, label, &rng, verdict);
    }
}

// Holds the `setting`'s pin at its choice for the run; `with` gets the
// words that say so before each note. False (with the fault noted) where
// the module has no such pin or choice.
bool HoldSetting(Session* session, const SleepPromise& setting, std::string* with, Verdict* verdict) {
    const int32_t pin = session->PinNamed(setting.never_with_pin);
    int32_t value = -1;
    for (const zq::host::EnumChoice& choice : session->Choices(pin)) {
        if (choice.label == setting.never_with_choice) {
            value = choice.value;
        }
    }
    if (pin < 0 || value < 0 || session->pin(pin).datatype != zq::kEnum) {
        verdict->Fail("the data file's \"never_with\" names choice \"" + setting.never_with_choice +
                      "\" of Enum pin \"" + setting.never_with_pin + "\", which the module does not have");
        return false;
    }
    session->SetEnum(pin, value);
    *with = "with \"" + setting.never_with_pin + "\" at " + setting.never_with_choice + ": ";
    return true;
}

// 1 s of noise with every input Streaming, then 3 s of silence with the
// statuses fallen to ChangedOnce and now and then sent again; returns the
// silent blocks that left every output unwritten.
int64_t NoiseThenSilence(Session* session, int32_t block, Rng* rng) {
    session->SendStatusAll(zq::kStreaming);
    while (session->position() < static_cast<int64_t>(kRate)) {
        session->FillInputs(block, Signal::kNoise, *rng, 0.5f);
        session->Run(block);
    }
    session->SendStatusAll(zq::kChangedOnce);
    int64_t unwritten = 0;
    while (session->position() < static_cast<int64_t>(4 * kRate)) {
        session->FillInputs(block, Signal::kSilence, *rng, 0.0f);
        if (rng->Chance(0.02)) {
            session->SendStatusAll(rng->Below(2));
        }
        session->Run(block, kUnwritten);
        unwritten += Unwritten(*session, block) ? 1 : 0;
    }
    return unwritten;
}

// A module that asked for sleep, and was honoured, wakes into processing
// on a Streaming status on its first input.
void WakesOnStatus(Session* session, int32_t block, Rng* rng, Verdict* verdict) {
    const int64_t skipped = session->instance().skipped_blocks();
    session->instance().PinUpdate(session->instance().clock(),
                                  session->audio_inputs().empty() ? 0 : session->audio_inputs()[0], zq::kStreaming);
    session->FillInputs(block, Signal::kNoise, *rng, 0.5f);
    session->Run(block);
    if (session->instance().skipped_blocks() != skipped) {
        verdict->Fail("a status event did not wake it");
    } else {
        verdict->Note("a status event woke it");
    }
}

// Noise, then silence with the inputs' statuses falling to Static, for a
// few seconds; answers the sleep requests made and whether a status event
// woke a sleeping module again. With a `setting` ("never_with"), the run
// only shows that no request comes: the module may idle as it likes.
void NeverOrAny(const CheckContext& context, bool must_never, const SleepPromise* setting, Verdict* verdict) {
    const int32_t block = 256;
    Session session(context, MakeConfig(kRate, block));
    session.Open();
    std::string with;
    if (setting != nullptr && !HoldSetting(&session, *setting, &with, verdict)) {
        return;
    }
    Rng rng(MixSeed(context.seed, 180000u));
    const int64_t unwritten = NoiseThenSilence(&session, block, &rng);
    const size_t requests = SleepRequests(session);
    if (must_never) {
        if (requests > 0) {
            verdict->Fail(with + "asked for sleep " + std::to_string(requests) + " times; it never should");
        } else {
            verdict->Note(with + "never asked for sleep through 1 s of noise and 3 s of silence with static inputs");
        }
        if (unwritten > 0 && setting == nullptr) {
            verdict->Fail(std::to_string(unwritten) + " blocks of silence left its outputs unwritten");
        }
        return;
    }
    if (requests == 0) {
        verdict->Note("never asked for sleep");
        return;
    }
    verdict->Note("asked for sleep " + std::to_string(requests) + " times after its input stopped");
    WakesOnStatus(&session, block, &rng, verdict);
}

CheckResult Sleep(const CheckContext& context) {
    const SleepPromise& promise = context.promises.sleep;
    Verdict verdict;
    std::string protocol;
    switch (promise.asks) {
    case SleepAsks::kAfterInputsStop:
        protocol = "asks once its inputs stop streaming, from " + promise.earliest.Describe() + " to " +
                   promise.latest.Describe() + " after";
        AsksAfter(context, promise.earliest, promise.latest, true, &verdict);
        break;
    case SleepAsks::kNever:
        protocol = "never asks for sleep";
        NeverOrAny(context, true, nullptr, &verdict);
        break;
    case SleepAsks::kMay:
        protocol = "not promised: requests are honoured and a status event must wake it";
        NeverOrAny(context, false, nullptr, &verdict);
        break;
    }
    if (promise.on_silence) {
        protocol += "; on silence while streaming, from " + promise.silence_earliest.Describe() + " to " +
                    promise.silence_latest.Describe() + " after";
        AsksAfter(context, promise.silence_earliest, promise.silence_latest, false, &verdict);
    }
    if (!promise.never_with_pin.empty()) {
        protocol += "; never with \"" + promise.never_with_pin + "\" at " + promise.never_with_choice;
        NeverOrAny(context, true, &promise, &verdict);
    }
    verdict.result.summary = (verdict.result.outcome == Outcome::kFailed ? "broken: " : "as promised: ") + protocol;
    return verdict.result;
}

const bool registered = RegisterCheck(
    {"sleep", "the module's sleep protocol: when it asks for sleep, how it idles and what wakes it", 1, 60.0, Sleep});

}  // namespace

}  // namespace validate
}  // namespace zqhost
