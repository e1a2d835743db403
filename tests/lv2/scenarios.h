// Scenarios that play a module through the bridge and through zqhost
// render alike: bursts of noise around silence, controls that step at run
// boundaries or change at every run, sleep and waking. lv2_bridge_test
// compares the two renders; lv2_realtime_test watches the bridge's calls in
// the same scenarios.
//
// Every deliverable of the manifest gets them, derived from what the module
// says of itself: its ports (the pin table and its declarations, through the
// port rule), each control stepped within its range in the port's own
// values (a unit's numbers, which zqhost gets in the same unit), each toggle
// off and on and each Enum through its choices, and from its data file's
// sleep promise (tests of sleeping and waking where it asks for sleep, and
// of idling where a setting keeps it from sleeping).
#ifndef ZQ_TESTS_LV2_SCENARIOS_H
#define ZQ_TESTS_LV2_SCENARIOS_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bundle_ports.h"
#include "direct_host.h"
#include "lv2_ports.h"
#include "manifest.h"
#include "noise.h"
#include "promises.h"
#include "zq_host.h"

namespace zqtest {

// Noise bursts around a stretch of silence long enough for a module to fall
// asleep, then noise again to wake it.
inline std::vector<float> BurstSilenceBurst(int channels, int64_t burst, int64_t silence) {
    Noise noise(7);
    std::vector<float> samples;
    for (int64_t frame = 0; frame < 2 * burst + silence; ++frame) {
        const bool quiet = frame >= burst && frame < burst + silence;
        for (int c = 0; c < channels; ++c) {
            samples.push_back(quiet ? 0.0f : noise.Next(0.5f));
        }
    }
    return samples;
}

inline std::string Seconds(int64_t run, int64_t block, int rate) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(run * block) / rate);
    return text;
}

const HostOffer kBlock256 = {256, 256, true};
const HostOffer kNoFeatures = {0, 0, false};

// One scenario, played by the bridge and by zqhost render.
struct Scenario {
    std::string what;
    std::string module;
    int rate = 44100;
    HostOffer offer = kBlock256;
    uint32_t block = 256;
    bool connected = true;  // false: the audio inputs stay unconnected (null)
    int input_channels = 0;
    int64_t burst = 0, silence = 0;
    // symbol, pin name (for zqhost), value at the start; each step (run,
    // value) follows it.
    struct Control {
        std::string symbol;
        std::string pin;
        float value = 0.0f;
        std::vector<std::pair<int64_t, float>> steps;
        std::string unit;      // the port's unit, typed after a number for zqhost
        bool toggled = false;  // a toggle: zqhost gets "on" or "off"
    };
    std::vector<Control> controls;
    // zqhost must skip blocks (the scenario covers sleep and waking); false:
    // no expectation.
    bool sleeps = false;
    // More for zqhost: an unconnected signal input is a Static input at its
    // default there, as the bridge tells it.
    std::vector<std::string> zqhost_extra;
    bool in_place = false;  // the host points each output at an input's buffer
};

inline void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.what; }

// What the scenarios are made of, for one module.
struct ModuleFacts {
    std::string name;
    std::vector<zq::host::lv2::Port> ports;
    zqhost::validate::ModulePromises promises;
    int audio_inputs = 0;
    int audio_outputs = 0;
};

inline bool ReadModuleFacts(const BuiltModule& module, ModuleFacts* facts, std::string* error) {
    facts->name = module.name;
    if (!BundlePorts(std::string(ZQ_LV2_BUNDLES_DIR) + "/" + module.name + ".lv2", "", &facts->ports, error)) {
        return false;
    }
    for (const zq::host::lv2::Port& port : facts->ports) {
        facts->audio_inputs += port.kind == zq::host::lv2::Port::kAudioIn ? 1 : 0;
        facts->audio_outputs += port.kind == zq::host::lv2::Port::kAudioOut ? 1 : 0;
    }
    return zqhost::validate::LoadPromises(module.path, &facts->promises, error);
}

// A value `fraction` of the way through a control's range.
inline float Within(const zq::host::lv2::Port& port, float fraction) {
    return port.minimum + fraction * (port.maximum - port.minimum);
}

inline bool IsControl(const zq::host::lv2::Port& port) {
    return port.kind == zq::host::lv2::Port::kControl || port.kind == zq::host::lv2::Port::kEnum;
}

// A control's value as zqhost --set takes it: a number in the port's unit
// ("33.333336%"), a toggle "on" or "off" as the bridge reads it (above 0 is
// on), else the number.
inline std::string SetText(const Scenario::Control& control, float value) {
    if (control.toggled) {
        return value > 0.0f ? "on" : "off";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text + control.unit;
}

// Every control at its default, an Enum at `choice_of(port)` where that
// gives a value.
template <class ChoiceOf>
std::vector<Scenario::Control> ControlsAt(const ModuleFacts& facts, ChoiceOf choice_of) {
    std::vector<Scenario::Control> controls;
    for (const zq::host::lv2::Port& port : facts.ports) {
        if (IsControl(port)) {
            controls.push_back({port.symbol, port.name, choice_of(port), {}, port.in_unit ? port.unit.suffix : "",
                                port.toggled});
        }
    }
    return controls;
}

inline std::vector<Scenario::Control> Defaults(const ModuleFacts& facts) {
    return ControlsAt(facts, [](const zq::host::lv2::Port& port) { return port.default_value; });
}

// Each control stepped at `first_run` to a quarter of its range, then at
// every `every` runs further on: an Enum through each of its choices, a
// control to three quarters.
inline void StepEach(const ModuleFacts& facts, std::vector<Scenario::Control>* controls, int64_t first_run,
                     int64_t every) {
    for (Scenario::Control& control : *controls) {
        for (const zq::host::lv2::Port& port : facts.ports) {
            if (port.symbol != control.symbol) {
                continue;
            }
            int64_t run = first_run;
            if (port.kind == zq::host::lv2::Port::kEnum) {
                for (const zq::host::EnumChoice& choice : port.choices) {
                    control.steps.push_back({run, static_cast<float>(choice.value)});
                    run += every;
                }
            } else if (port.toggled) {
                control.steps.push_back({run, 1.0f});
                control.steps.push_back({run + every, 0.0f});
            } else {
                control.steps.push_back({run, Within(port, 0.25f)});
                control.steps.push_back({run + every, Within(port, 0.75f)});
            }
        }
    }
}

// Settings under which the module never asks for sleep: it idles instead.
inline bool NeverSleepsWith(const ModuleFacts& facts, const zq::host::lv2::Port& port,
                            const zq::host::EnumChoice& choice) {
    return facts.promises.sleep.never_with_pin == port.name && facts.promises.sleep.never_with_choice == choice.label;
}

inline std::vector<Scenario> ScenariosOf(const ModuleFacts& facts) {
    std::vector<Scenario> list;
    const std::string& m = facts.name;
    const bool signal = facts.audio_inputs > 0;
    auto base = [&](const std::string& what) {
        Scenario s;
        s.what = m + "_" + what;
        s.module = m;
        s.input_channels = facts.audio_inputs;
        s.burst = 13230;
        s.silence = signal ? 22050 : 0;
        s.controls = Defaults(facts);
        return s;
    };

    Scenario steps = base("steps_every_control_at_block_256");
    StepEach(facts, &steps.controls, 20, 12);
    list.push_back(steps);

    Scenario frames = base("one_frame_a_run_without_features");
    frames.rate = 48000;
    frames.offer = kNoFeatures;
    frames.block = 1;
    frames.burst = 2400;
    frames.silence = signal ? 2400 : 0;
    StepEach(facts, &frames.controls, 1200, 300);
    list.push_back(frames);

    Scenario fast = base("at_block_64_and_96_khz");
    fast.rate = 96000;
    fast.offer = {64, 64, true};
    fast.block = 64;
    StepEach(facts, &fast.controls, 100, 40);
    list.push_back(fast);

    // Every control moves at every run: an Enum to its next choice.
    Scenario moving = base("with_every_control_moving_at_every_run");
    moving.block = 128;
    moving.burst = 64 * 128;
    moving.silence = signal ? 64 * 128 : 0;
    const int64_t runs = (2 * moving.burst + moving.silence) / 128;
    for (Scenario::Control& control : moving.controls) {
        for (const zq::host::lv2::Port& port : facts.ports) {
            if (port.symbol != control.symbol) {
                continue;
            }
            for (int64_t run = 1; run < runs; ++run) {
                // A toggle stays on: runs of 128 under an announced block of
                // 256 are no zqhost render, and a closing Gate's fade counts
                // announced blocks.
                const float value = port.kind == zq::host::lv2::Port::kEnum && !port.choices.empty()
                                        ? static_cast<float>(port.choices[static_cast<size_t>(run) % port.choices.size()].value)
                                        : Within(port, (run % 2) != 0 ? 0.25f : 0.625f);
                control.steps.push_back({run, value});
            }
        }
    }
    list.push_back(moving);

    if (signal && facts.audio_outputs > 0) {
        Scenario in_place = base("in_place");
        in_place.in_place = true;
        StepEach(facts, &in_place.controls, 20, 12);
        list.push_back(in_place);
    }

    if (facts.promises.sleep.asks != zqhost::validate::SleepAsks::kAfterInputsStop) {
        return list;
    }
    // Long enough a silence for the latest sleep it promises, then a control
    // step (unconnected) or noise (connected) that wakes it.
    const double latest = facts.promises.sleep.latest.seconds + facts.promises.sleep.latest.blocks * 256 / 44100.0;
    const int64_t quiet = static_cast<int64_t>(std::ceil((latest + 1.0) * 44100 / 256)) * 256;
    if (signal) {
        Scenario unconnected = base("unconnected_sleeps_and_a_control_wakes_it");
        unconnected.connected = false;
        unconnected.input_channels = 0;
        unconnected.burst = 22050;
        unconnected.silence = quiet;
        unconnected.sleeps = true;
        StepEach(facts, &unconnected.controls, quiet / 256, 80);
        for (const zq::host::lv2::Port& port : facts.ports) {
            if (port.kind == zq::host::lv2::Port::kAudioIn) {
                unconnected.zqhost_extra.push_back("--set");
                unconnected.zqhost_extra.push_back(port.name + "=0");
            }
        }
        list.push_back(unconnected);
    }
    // Through the silence at each Enum choice, a setting that keeps it from
    // sleeping (it idles then, writing nothing) with each choice of the others.
    for (const zq::host::lv2::Port& keeper : facts.ports) {
        if (keeper.kind != zq::host::lv2::Port::kEnum) {
            continue;
        }
        for (const zq::host::EnumChoice& never : keeper.choices) {
            if (!NeverSleepsWith(facts, keeper, never)) {
                continue;
            }
            for (const zq::host::lv2::Port& other : facts.ports) {
                if (other.kind != zq::host::lv2::Port::kEnum || other.symbol == keeper.symbol) {
                    continue;
                }
                for (const zq::host::EnumChoice& choice : other.choices) {
                    Scenario idle = base("idles_with_" + keeper.symbol + "_" + std::to_string(never.value) + "_and_" +
                                         other.symbol + "_" + std::to_string(choice.value));
                    idle.silence = signal ? quiet : 0;
                    for (Scenario::Control& control : idle.controls) {
                        if (control.symbol == keeper.symbol) {
                            control.value = static_cast<float>(never.value);
                        } else if (control.symbol == other.symbol) {
                            control.value = static_cast<float>(choice.value);
                        }
                    }
                    list.push_back(idle);
                }
            }
        }
    }
    return list;
}

// The scenarios of every deliverable; a module that cannot be read ends the
// test program (a broken build).
inline std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all;
    for (const BuiltModule& module : Deliverables()) {
        ModuleFacts facts;
        std::string error;
        if (!ReadModuleFacts(module, &facts, &error)) {
            BrokenManifest(module.path, error);
        }
        for (const Scenario& s : ScenariosOf(facts)) {
            all.push_back(s);
        }
    }
    return all;
}

// The scenarios, and for every deliverable its steps scenario with the
// bypass switched off and on again while it runs: for the real-time
// watchers (zqhost has no bypass to compare with).
inline std::vector<Scenario> ScenariosWithBypass() {
    std::vector<Scenario> all = Scenarios();
    const size_t plain = all.size();
    for (size_t k = 0; k < plain; ++k) {
        if (all[k].what.find("_steps_every_control_at_block_256") == std::string::npos) {
            continue;
        }
        Scenario bypassed = all[k];
        bypassed.what = bypassed.module + "_bypassed_and_back_while_every_control_steps";
        bypassed.controls.push_back(
            {zq::host::lv2::kEnabledSymbol, "", 1.0f, {{10, 0.0f}, {30, 1.0f}, {31, 0.0f}}, "", false});
        all.push_back(bypassed);
    }
    return all;
}

// The run's control steps of a scenario, and its start values by symbol.
inline std::vector<ControlStep> StepsOf(const Scenario& s) {
    std::vector<ControlStep> steps;
    for (const Scenario::Control& control : s.controls) {
        for (const auto& step : control.steps) {
            steps.push_back({step.first, control.symbol, step.second});
        }
    }
    return steps;
}
inline std::vector<std::pair<std::string, float>> StartOf(const Scenario& s) {
    std::vector<std::pair<std::string, float>> set;
    for (const Scenario::Control& control : s.controls) {
        set.emplace_back(control.symbol, control.value);
    }
    return set;
}

inline int64_t FramesOf(const Scenario& s) { return 2 * s.burst + s.silence; }

// The scenario's input, interleaved; none when its audio inputs stay unconnected.
inline std::vector<float> InputOf(const Scenario& s) {
    return s.connected && s.input_channels > 0 ? BurstSilenceBurst(s.input_channels, s.burst, s.silence)
                                               : std::vector<float>();
}

// The scenario through the bridge (direct_host.h), each run shown to `watcher`.
inline std::vector<float> PlayThroughBridge(const BridgeBinary& binary, const Scenario& s,
                                            RunWatcher* watcher = nullptr) {
    return RenderDirect(binary, s.rate, s.offer, s.block, InputOf(s), FramesOf(s), StartOf(s), StepsOf(s),
                        s.in_place, watcher);
}

}  // namespace zqtest

#endif
