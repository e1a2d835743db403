// The sleep protocol of each module, as its design says: the reverb asks for
// sleep after its tail (sleep mode Yes) and is woken through a status change,
// or idles in WaitForInput (sleep mode No) until a left sample above 1e-8;
// softdist asks one block after its inputs stop streaming and is woken by a
// status event; the pitch shifter and the LFO never ask. Any other module
// may ask, and must then run again once a status event wakes it.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "module_traits.h"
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

void ReverbSleepModeYes(const CheckContext& context, Verdict* verdict) {
    const int32_t block = 256;
    Session session(context, MakeConfig(kRate, block));
    session.Open();
    const std::vector<int32_t> ins = {session.PinNamed("L In (mono)"), session.PinNamed("R In")};
    Rng rng(MixSeed(context.seed, 150000u));
    session.SendStatusAll(zq::kStreaming);
    while (session.position() < static_cast<int64_t>(kRate / 2)) {
        Fill(session, ins, block, Signal::kNoise, rng, 0.5f);
        session.Run(block);
    }
    if (SleepRequests(session) > 0) {
        verdict->Fail("sleep mode Yes: asked for sleep while its input was streaming");
        return;
    }
    const int64_t stop = session.position();
    for (int32_t pin : ins) {
        session.instance().PinUpdate(session.instance().clock(), pin, zq::kChangedOnce);
    }
    int64_t asked = -1;
    while (session.position() - stop < static_cast<int64_t>(30 * kRate)) {
        Fill(session, ins, block, Signal::kSilence, rng, 0.0f);
        session.Run(block);
        if (SleepRequests(session) > 0) {
            asked = session.position() - stop;
            break;
        }
    }
    if (asked < 0) {
        verdict->Fail("sleep mode Yes: no sleep request within 30 s of silence");
        return;
    }
    if (asked < static_cast<int64_t>(kRate / 2)) {
        verdict->Fail("sleep mode Yes: asked for sleep " + Seconds(asked) + " after the input stopped, before the half-second tail wait");
    }
    verdict->Note("sleep mode Yes: asked for sleep " + Seconds(asked) + " after the input stopped");
    const int64_t skipped = session.instance().skipped_blocks();
    for (int b = 0; b < 16; ++b) {
        Fill(session, ins, block, Signal::kSilence, rng, 0.0f);
        session.Run(block);
    }
    if (session.instance().skipped_blocks() - skipped != 16) {
        verdict->Fail("sleep mode Yes: the host honoured the request, yet the module was called again without an event");
    }
    // A status change wakes it: the host resumes it and runs it again.
    session.instance().PinUpdate(session.instance().clock() + 10, ins[0], zq::kStreaming);
    float peak = 0.0f;
    for (int b = 0; b < 8; ++b) {
        Fill(session, ins, block, Signal::kNoise, rng, 0.5f);
        peak = std::max(peak, session.Run(block, kUnwritten).peak);
    }
    if (session.instance().asleep() || session.instance().skipped_blocks() - skipped != 16 || peak == 0.0f ||
        Unwritten(session, block)) {
        verdict->Fail("sleep mode Yes: a status change on L In did not wake it into processing");
    } else {
        verdict->Note("sleep mode Yes: woken by a status change on L In, processing again");
    }
}

void ReverbSleepModeNo(const CheckContext& context, Verdict* verdict) {
    const int32_t block = 256;
    Session session(context, MakeConfig(kRate, block));
    session.Open();
    const std::vector<int32_t> ins = {session.PinNamed("L In (mono)"), session.PinNamed("R In")};
    session.SetEnum(session.PinNamed("Use Sleep Mode?"), 0);
    Rng rng(MixSeed(context.seed, 160000u));
    session.SendStatusAll(zq::kStreaming);
    while (session.position() < static_cast<int64_t>(kRate / 2)) {
        Fill(session, ins, block, Signal::kNoise, rng, 0.5f);
        session.Run(block);
    }
    const int64_t stop = session.position();
    for (int32_t pin : ins) {
        session.instance().PinUpdate(session.instance().clock(), pin, zq::kChangedOnce);
    }
    int64_t idle = -1;
    while (session.position() - stop < static_cast<int64_t>(30 * kRate)) {
        Fill(session, ins, block, Signal::kSilence, rng, 0.0f);
        session.Run(block, kUnwritten);
        if (Unwritten(session, block)) {
            idle = session.position() - stop;
            break;
        }
    }
    if (idle < 0) {
        verdict->Fail("sleep mode No: still writing its outputs after 30 s of silence (no WaitForInput)");
        return;
    }
    verdict->Note("sleep mode No: idles (outputs left unwritten) " + Seconds(idle) + " after the input stopped");
    struct Probe {
        const char* what;
        float left, right;
        bool wakes;
    };
    const Probe probes[] = {{"silence", 0.0f, 0.0f, false},
                            {"only negative samples on L In", -0.5f, 0.0f, false},
                            {"signal on R In alone", 0.0f, 0.5f, false},
                            {"one sample of 2e-8 on L In", 2e-8f, 0.0f, true}};
    for (const Probe& probe : probes) {
        Fill(session, ins, block, Signal::kSilence, rng, 0.0f);
        float* left = session.instance().Block(ins[0]);
        float* right = session.instance().Block(ins[1]);
        if (probe.wakes) {
            left[100] = probe.left;
        } else {
            std::fill(left, left + block, probe.left);
            std::fill(right, right + block, probe.right);
        }
        session.Run(block, kUnwritten);
        const bool woke = !Unwritten(session, block);
        if (woke != probe.wakes) {
            verdict->Fail(std::string("sleep mode No: ") + probe.what + (woke ? " woke it" : " did not wake it"));
        }
    }
    if (SleepRequests(session) > 0) {
        verdict->Fail("sleep mode No: asked for sleep");
    } else {
        verdict->Note("sleep mode No: never asked for sleep; only a left sample above 1e-8 woke it");
    }
}

void SoftDist(const CheckContext& context, Verdict* verdict) {
    const int32_t announced = 512;
    for (int32_t block : {announced, 100}) {
        Session session(context, MakeConfig(kRate, announced));
        session.Open();
        Rng rng(MixSeed(context.seed, 170000u + static_cast<uint64_t>(block)));
        const std::vector<int32_t> ins = session.audio_inputs();
        session.SendStatusAll(zq::kStreaming);
        while (session.position() < static_cast<int64_t>(kRate / 4)) {
            Fill(session, ins, block, Signal::kNoise, rng, 0.5f);
            session.Run(block);
        }
        const std::string label = "host blocks of " + std::to_string(block) + ": ";
        if (SleepRequests(session) > 0) {
            verdict->Fail(label + "asked for sleep while its inputs were streaming");
            continue;
        }
        const int64_t stop = session.position();
        session.SendStatusAll(zq::kChangedOnce);
        int64_t asked_end = -1;
        for (int b = 0; b < 4 * announced / block + 4; ++b) {
            Fill(session, ins, block, Signal::kSilence, rng, 0.0f);
            session.Run(block);
            if (SleepRequests(session) > 0) {
                asked_end = session.position() - stop;
                break;
            }
        }
        if (asked_end < 0) {
            verdict->Fail(label + "no sleep request within " + std::to_string(4 * announced) + " samples after its inputs stopped");
            continue;
        }
        // The request comes in the block that completes one announced block
        // of samples since the inputs stopped: not earlier, not later.
        if (asked_end < announced || asked_end - block >= announced) {
            verdict->Fail(label + "asked for sleep in the block ending " + std::to_string(asked_end) +
                          " samples after its inputs stopped, expected the block reaching " + std::to_string(announced));
        } else {
            verdict->Note(label + "asked for sleep in the block ending " + std::to_string(asked_end) +
                          " samples after its inputs stopped");
        }
        const int64_t skipped = session.instance().skipped_blocks();
        for (int b = 0; b < 8; ++b) {
            session.Run(block);
        }
        if (session.instance().skipped_blocks() - skipped != 8) {
            verdict->Fail(label + "called again while asleep without an event");
        }
        session.instance().PinUpdate(session.instance().clock() + 7, ins[0], zq::kStreaming);
        const size_t requests = SleepRequests(session);
        bool written = true;
        for (int b = 0; b < 8; ++b) {
            Fill(session, ins, block, Signal::kNoise, rng, 0.5f);
            session.Run(block, kUnwritten);
            written = written && !Unwritten(session, block);
        }
        if (session.instance().asleep() || !written || session.instance().skipped_blocks() - skipped != 8) {
            verdict->Fail(label + "a status event did not wake it into processing");
        } else if (SleepRequests(session) != requests) {
            verdict->Fail(label + "asked for sleep again while its input streamed after the wake");
        } else {
            verdict->Note(label + "woken by a status event, processing and awake");
        }
    }
}

// Noise, then silence with the inputs' statuses falling to Static, for a
// few seconds; answers the sleep requests made and whether a status event
// woke a sleeping module again.
void NeverOrAny(const CheckContext& context, bool must_never, Verdict* verdict) {
    const int32_t block = 256;
    Session session(context, MakeConfig(kRate, block));
    session.Open();
    Rng rng(MixSeed(context.seed, 180000u));
    session.SendStatusAll(zq::kStreaming);
    while (session.position() < static_cast<int64_t>(kRate)) {
        session.FillInputs(block, Signal::kNoise, rng, 0.5f);
        session.Run(block);
    }
    session.SendStatusAll(zq::kChangedOnce);
    int64_t unwritten = 0;
    while (session.position() < static_cast<int64_t>(4 * kRate)) {
        session.FillInputs(block, Signal::kSilence, rng, 0.0f);
        if (rng.Chance(0.02)) {
            session.SendStatusAll(rng.Below(2));
        }
        session.Run(block, kUnwritten);
        unwritten += Unwritten(session, block) ? 1 : 0;
    }
    const size_t requests = SleepRequests(session);
    if (must_never) {
        if (requests > 0) {
            verdict->Fail("asked for sleep " + std::to_string(requests) + " times; it never should");
        } else {
            verdict->Note("never asked for sleep through 1 s of noise and 3 s of silence with static inputs");
        }
        if (unwritten > 0) {
            verdict->Fail(std::to_string(unwritten) + " blocks of silence left its outputs unwritten");
        }
        return;
    }
    if (requests == 0) {
        verdict->Note("never asked for sleep");
        return;
    }
    verdict->Note("asked for sleep " + std::to_string(requests) + " times after its input stopped");
    const int64_t skipped = session.instance().skipped_blocks();
    session.instance().PinUpdate(session.instance().clock(), session.audio_inputs().empty() ? 0 : session.audio_inputs()[0],
                                 zq::kStreaming);
    session.FillInputs(block, Signal::kNoise, rng, 0.5f);
    session.Run(block);
    if (session.instance().skipped_blocks() != skipped) {
        verdict->Fail("a status event did not wake it");
    } else {
        verdict->Note("a status event woke it");
    }
}

CheckResult Sleep(const CheckContext& context) {
    const ModuleTraits traits = TraitsFor(context.library->info());
    Verdict verdict;
    std::string protocol;
    switch (traits.sleep) {
    case SleepProtocol::kReverbTail:
        protocol = "asks after its tail (sleep mode Yes), idles in WaitForInput (No)";
        ReverbSleepModeYes(context, &verdict);
        ReverbSleepModeNo(context, &verdict);
        break;
    case SleepProtocol::kInputsStopped:
        protocol = "asks one block after its inputs stop streaming, woken by a status event";
        SoftDist(context, &verdict);
        break;
    case SleepProtocol::kNever:
        protocol = "never asks for sleep";
        NeverOrAny(context, true, &verdict);
        break;
    case SleepProtocol::kUnknown:
        protocol = "not known: requests are honoured and a status event must wake it";
        NeverOrAny(context, false, &verdict);
        break;
    }
    verdict.result.summary = (verdict.result.outcome == Outcome::kFailed ? "broken: " : "as designed: ") + protocol;
    return verdict.result;
}

const bool registered = RegisterCheck(
    {"sleep", "the module's sleep protocol: when it asks for sleep, how it idles and what wakes it", 1, 60.0, Sleep});

}  // namespace

}  // namespace validate
}  // namespace zqhost
