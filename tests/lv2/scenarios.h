// Scenarios that play a module through the bridge and through zqhost
// render alike: bursts of noise around silence, controls that step at run
// boundaries, sleep and waking. lv2_bridge_test compares the two renders;
// lv2_realtime_test watches the bridge's calls in the same scenarios.
#ifndef ZQ_TESTS_LV2_SCENARIOS_H
#define ZQ_TESTS_LV2_SCENARIOS_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "direct_host.h"
#include "noise.h"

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

// One scenario, played by the bridge and by zqhost render.
struct Scenario {
    const char* what;
    const char* module;
    int rate;
    HostOffer offer;
    uint32_t block;
    int input_channels;  // 0: the audio inputs stay unconnected (null)
    int64_t burst, silence;
    // symbol, pin name (for zqhost), value at the start; each step (run,
    // value) follows it.
    struct Control {
        const char* symbol;
        const char* pin;
        float value;
        std::vector<std::pair<int64_t, float>> steps;
    };
    std::vector<Control> controls;
    bool sleeps;  // zqhost skips blocks: the scenario covers sleep and waking
    // More for zqhost: an unconnected signal input is a Static input at
    // its default there, as the bridge tells it.
    std::vector<std::string> zqhost_extra = {};
    bool in_place = false;  // the host points each output at an input's buffer
};

inline void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.what; }

const HostOffer kBlock256 = {256, 256, true};
const HostOffer kNoFeatures = {0, 0, false};

// Each one covers what its name says; those marked `sleeps` are proven to
// (zqhost skips blocks in them).
const Scenario kScenarios[] = {
    {"reverb_sleeps_and_wakes_at_block_256", "reverb", 44100, kBlock256, 256, 2, 13230, 132300,
     {{"size", "Size", 0.2f, {{30, 0.25f}}},
      {"mix", "Mix", 0.25f, {}},
      {"width", "Width", 0.75f, {}},
      {"damp", "Damp", 0.5f, {}},
      {"gate", "Gate", 0.0f, {}},
      {"mode", "Mode", 0.0f, {{400, 2.0f}}},
      {"use_sleep_mode", "Use Sleep Mode?", 1.0f, {}}},
     true},
    // The reverb reads its input again after writing its output: in place it
    // must still see the input, or it never falls asleep.
    {"reverb_sleeps_and_wakes_in_place", "reverb", 44100, kBlock256, 256, 2, 13230, 132300,
     {{"size", "Size", 0.2f, {}}, {"mix", "Mix", 0.25f, {}}, {"width", "Width", 0.75f, {}},
      {"damp", "Damp", 0.5f, {}}, {"gate", "Gate", 0.0f, {}}, {"mode", "Mode", 0.0f, {}},
      {"use_sleep_mode", "Use Sleep Mode?", 1.0f, {}}},
     true,
     {},
     true},
    {"reverb_gated_one_frame_a_run_without_features", "reverb", 48000, kNoFeatures, 1, 2, 4800, 2400,
     {{"size", "Size", 0.75f, {}},
      {"mix", "Mix", 0.25f, {}},
      {"width", "Width", 0.5f, {}},
      {"damp", "Damp", 0.25f, {}},
      {"gate", "Gate", 1.0f, {{3000, 0.0f}}},
      {"mode", "Mode", 2.0f, {}},
      {"use_sleep_mode", "Use Sleep Mode?", 0.0f, {}}},
     false},
    {"softdist_unconnected_sleeps_and_a_control_wakes_it", "softdist", 44100, kBlock256, 256, 0, 22050, 22050,
     {{"shape", "Shape", 0.5f, {{40, 0.75f}, {120, 0.25f}}}, {"limit", "Limit", 0.5f, {{80, 0.375f}}}},
     true,
     {"--set", "Signal In=0"}},
    {"softdist_follows_its_input_at_block_64", "softdist", 96000, {64, 64, true}, 64, 1, 9600, 4800,
     {{"shape", "Shape", 0.9f, {{100, 0.1f}}}, {"limit", "Limit", 0.4f, {}}},
     false},
    {"pitchshifter_changes_pitch_and_buffer_at_block_256", "pitchshifter", 44100, kBlock256, 256, 1, 22050, 4410,
     {{"pitch", "Pitch", 0.6f, {{60, 0.4f}}}, {"bufer_size", "Bufer Size", 450.0f, {{90, 3600.0f}}}},
     false},
    {"lfo_one_frame_a_run_without_features", "lfo", 44100, kNoFeatures, 1, 0, 22050, 0,
     {{"speed", "Speed", 0.5f, {}}, {"wave", "Wave", 4.0f, {{11025, 7.0f}}}},
     false},
    {"lfo_changes_its_wave_at_block_256", "lfo", 44100, kBlock256, 256, 0, 22050, 22050,
     {{"speed", "Speed", 1.0f, {}}, {"wave", "Wave", 1.0f, {{50, 6.0f}, {100, 0.0f}}}},
     false},
};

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
    return s.input_channels > 0 ? BurstSilenceBurst(s.input_channels, s.burst, s.silence) : std::vector<float>();
}

// The scenario through the bridge (direct_host.h), each run shown to `watcher`.
inline std::vector<float> PlayThroughBridge(const BridgeBinary& binary, const Scenario& s,
                                            RunWatcher* watcher = nullptr) {
    return RenderDirect(binary, s.rate, s.offer, s.block, InputOf(s), FramesOf(s), StartOf(s), StepsOf(s),
                        s.in_place, watcher);
}

}  // namespace zqtest

#endif
