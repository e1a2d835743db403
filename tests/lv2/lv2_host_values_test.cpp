// What an LV2 host may put on the ports, through the bridge's descriptor:
// any float on a control (the module gets it within the port's range, an
// Enum value as a choice of its list, a value that is not finite as the last
// good one), any sample on an audio input (one that is not finite as 0),
// and any number of instances on any threads (each plays as it would alone).
// Every output sample is written at every run throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "direct_host.h"
#include "manifest.h"
#include "noise.h"

namespace zqtest {
namespace {

using zq::host::lv2::Port;

std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

const uint32_t kRun = 256;

// One plug-in with noise on its audio inputs, played run by run; each run's
// outputs are kept, the host's output buffers filled with the pattern first.
class Player {
public:
    Player(const BridgeBinary& binary, uint64_t seed) : m_noise(seed) {
        m_plugin = DirectPlugin::Create(binary, 44100.0, {static_cast<int32_t>(kRun), static_cast<int32_t>(kRun), true},
                                        &m_log);
        if (m_plugin != nullptr) {
            m_plugin->Activate();
        }
    }
    DirectPlugin* operator->() { return m_plugin.get(); }
    bool ok() const { return m_plugin != nullptr; }

    // One run; `input` (when given) replaces the noise of the inputs.
    std::vector<float> Run(const std::vector<float>* input = nullptr) {
        for (int port : m_plugin->AudioInputs()) {
            if (input != nullptr) {
                std::copy(input->begin(), input->end(), m_plugin->Buffer(port));
            } else {
                m_noise.Fill(m_plugin->Buffer(port), kRun, 0.5f);
            }
        }
        for (int port : m_plugin->AudioOutputs()) {
            std::fill_n(m_plugin->Buffer(port), kRun, kUnwrittenSample);
        }
        m_plugin->Run(kRun);
        std::vector<float> out;
        for (int port : m_plugin->AudioOutputs()) {
            out.insert(out.end(), m_plugin->Buffer(port), m_plugin->Buffer(port) + kRun);
        }
        return out;
    }

private:
    std::vector<std::string> m_log;
    std::unique_ptr<DirectPlugin> m_plugin;
    Noise m_noise;
};

// "" when every sample is written and finite, else what the first one is.
std::string Unwritten(const std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &out[i], sizeof bits);
        if (bits == kUnwrittenBits) {
            return "sample " + std::to_string(i) + " left as the host's buffer held it";
        }
        if (!std::isfinite(out[i])) {
            return "sample " + std::to_string(i) + " is " + std::to_string(out[i]);
        }
    }
    return "";
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
        }
    }
    return "none";
}

// The value the module must get for `value` on `port`, after `last`.
float Expected(const Port& port, float value, float last) {
    if (!std::isfinite(value)) {
        return last;
    }
    const float clamped = std::min(std::max(value, port.minimum), port.maximum);
    if (port.kind != Port::kEnum || port.choices.empty()) {
        return port.kind == Port::kEnum ? std::round(clamped) : clamped;
    }
    float nearest = static_cast<float>(port.choices.front().value);
    for (const zq::host::EnumChoice& choice : port.choices) {
        const float c = static_cast<float>(choice.value);
        const float d = std::fabs(c - std::round(clamped)), best = std::fabs(nearest - std::round(clamped));
        if (d < best || (d == best && c > nearest)) {
            nearest = c;
        }
    }
    return nearest;
}

// What hosts and automation lanes send, beside sound values.
std::vector<float> BadValues(const Port& port) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e-40f, -1e-40f, 3e38f, -3e38f,
                                 std::nextafter(port.maximum, inf), std::nextafter(port.minimum, -inf), -70.0f, 24.0f};
    if (port.kind == Port::kEnum) {
        values.insert(values.end(), {port.maximum + 1.0f, port.minimum - 1.0f, port.maximum + 0.51f, 1e6f, -1e6f});
    }
    return values;
}

class AnyHost : public ::testing::TestWithParam<BuiltModule> {
protected:
    void SetUp() override {
        std::string error;
        m_binary = BridgeBinary::Load(Bundle(GetParam().name), &error);
        ASSERT_NE(m_binary, nullptr) << error;
    }
    std::unique_ptr<BridgeBinary> m_binary;
};

// Each bad value on each control, alone and on every control at once, for a
// run, then back to a good value: the plug-in plays what it plays with the
// value brought into range (the last good one for one that is not finite),
// bit for bit, every sample written and finite.
TEST_P(AnyHost, gets_any_control_value_within_range_and_plays_on) {
    Player bad(*m_binary, 5), good(*m_binary, 5);
    ASSERT_TRUE(bad.ok() && good.ok());
    std::vector<int> controls;
    for (size_t p = 0; p < bad->ports().size(); ++p) {
        const Port::Kind kind = bad->ports()[p].kind;
        if (kind == Port::kControl || kind == Port::kEnum) {
            controls.push_back(static_cast<int>(p));
        }
    }
    std::vector<float> last(bad->ports().size());
    for (int p : controls) {
        last[static_cast<size_t>(p)] = bad->ports()[static_cast<size_t>(p)].default_value;
    }
    int64_t run = 0;
    auto play = [&](const std::string& what) {
        const std::vector<float> got = bad.Run();
        const std::vector<float> want = good.Run();
        EXPECT_EQ(Unwritten(got), "") << what << ", run " << run;
        EXPECT_TRUE(SameBits(got, want)) << what << ", run " << run << ": " << FirstDifference(got, want);
        ++run;
    };
    auto set = [&](int p, float value) {
        const Port& port = bad->ports()[static_cast<size_t>(p)];
        const float expected = Expected(port, value, last[static_cast<size_t>(p)]);
        bad->Control(p) = value;
        good->Control(p) = expected;
        last[static_cast<size_t>(p)] = expected;
    };
    for (int p : controls) {
        const Port& port = bad->ports()[static_cast<size_t>(p)];
        for (float value : BadValues(port)) {
            set(p, value);
            play(port.symbol + " = " + std::to_string(value));
            set(p, port.minimum + 0.5f * (port.maximum - port.minimum));
            play(port.symbol + " back in range");
        }
        set(p, port.default_value);
        play(port.symbol + " at its default");
    }
    for (float value : BadValues(bad->ports()[static_cast<size_t>(controls.front())])) {
        for (int p : controls) {
            set(p, value);
        }
        play("every control = " + std::to_string(value));
    }
    for (int p : controls) {
        set(p, bad->ports()[static_cast<size_t>(p)].default_value);
    }
    for (int i = 0; i < 40; ++i) {
        play("back at the defaults");
    }
}

// A burst of NaN and infinities on one audio input reaches the module as
// silence: the output is what zeros there give, and the plug-in plays on.
TEST_P(AnyHost, takes_a_non_finite_input_sample_as_0) {
    Player probe(*m_binary, 1);
    ASSERT_TRUE(probe.ok());
    const std::vector<int> ins = probe->AudioInputs();
    if (ins.empty()) {
        GTEST_SKIP() << "no audio input";
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t burst_port = 0; burst_port < ins.size(); ++burst_port) {
        SCOPED_TRACE(probe->ports()[static_cast<size_t>(ins[burst_port])].symbol);
        Player bad(*m_binary, 9), zeros(*m_binary, 9);
        Noise music(3);
        for (int run = 0; run < 200; ++run) {
            std::vector<std::vector<float>> inputs(ins.size(), std::vector<float>(kRun));
            for (std::vector<float>& input : inputs) {
                music.Fill(input.data(), kRun, 0.5f);
            }
            std::vector<std::vector<float>> clean = inputs;
            if (run == 10) {
                for (uint32_t i = 100; i < 140; ++i) {
                    inputs[burst_port][i] = i % 3 == 0 ? std::nanf("") : i % 3 == 1 ? inf : -inf;
                    clean[burst_port][i] = 0.0f;
                }
            }
            for (size_t c = 0; c < ins.size(); ++c) {
                std::copy(inputs[c].begin(), inputs[c].end(), bad->Buffer(ins[c]));
                std::copy(clean[c].begin(), clean[c].end(), zeros->Buffer(ins[c]));
            }
            for (Player* p : {&bad, &zeros}) {
                for (int port : (*p)->AudioOutputs()) {
                    std::fill_n((*p)->Buffer(port), kRun, kUnwrittenSample);
                }
                (*p)->Run(kRun);
            }
            for (int port : bad->AudioOutputs()) {
                const std::vector<float> got(bad->Buffer(port), bad->Buffer(port) + kRun);
                const std::vector<float> want(zeros->Buffer(port), zeros->Buffer(port) + kRun);
                ASSERT_EQ(Unwritten(got), "") << "run " << run;
                ASSERT_TRUE(SameBits(got, want)) << "run " << run;
            }
        }
    }
}

// The runs of instances `first`, `first` + 1, ... played in turn on this
// thread; each instance's controls from `settings`, its own seed for the noise.
std::vector<std::vector<float>> Interleaved(const BridgeBinary& binary,
                                            const std::vector<std::vector<std::pair<int, float>>>& settings,
                                            int runs, size_t first = 0) {
    std::vector<std::unique_ptr<Player>> players;
    for (size_t k = 0; k < settings.size(); ++k) {
        players.emplace_back(new Player(binary, 100 + first + k));
        for (const auto& control : settings[k]) {
            (*players.back())->Control(control.first) = control.second;
        }
    }
    std::vector<std::vector<float>> outputs(settings.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t k = 0; k < players.size(); ++k) {
            const std::vector<float> out = players[k]->Run();
            outputs[k].insert(outputs[k].end(), out.begin(), out.end());
        }
    }
    return outputs;
}

// Instance k alone, on a thread of its own.
std::vector<float> Alone(const BridgeBinary& binary, const std::vector<std::vector<std::pair<int, float>>>& settings,
                         size_t k, int runs) {
    std::vector<float> out;
    std::thread([&] {
        Player player(binary, 100 + k);
        for (const auto& control : settings[k]) {
            player->Control(control.first) = control.second;
        }
        for (int run = 0; run < runs; ++run) {
            const std::vector<float> o = player.Run();
            out.insert(out.end(), o.begin(), o.end());
        }
    }).join();
    return out;
}

// Eight instances, each at one of its Enum choices (cycling through every
// choice of every Enum port): interleaved on one thread, and each on a thread
// of its own at once, every one plays as it does alone.
TEST_P(AnyHost, plays_each_instance_as_alone_whatever_else_runs) {
    Player probe(*m_binary, 1);
    ASSERT_TRUE(probe.ok());
    std::vector<std::pair<int, float>> choices;
    for (size_t p = 0; p < probe->ports().size(); ++p) {
        for (const zq::host::EnumChoice& choice : probe->ports()[p].choices) {
            choices.push_back({static_cast<int>(p), static_cast<float>(choice.value)});
        }
    }
    const size_t kInstances = 8;
    const int kRuns = 120;
    std::vector<std::vector<std::pair<int, float>>> settings(kInstances);
    for (size_t k = 0; k < kInstances && !choices.empty(); ++k) {
        // Two instances at each of the choices drawn last: the same setting too.
        settings[k].push_back(choices[(choices.size() - 1 - k / 2) % choices.size()]);
    }
    std::vector<std::vector<float>> alone(kInstances);
    for (size_t k = 0; k < kInstances; ++k) {
        alone[k] = Alone(*m_binary, settings, k, kRuns);
    }
    const std::vector<std::vector<float>> together = Interleaved(*m_binary, settings, kRuns);
    std::vector<std::vector<float>> threaded(kInstances);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < kInstances; ++k) {
        threads.emplace_back([&, k] { threaded[k] = Interleaved(*m_binary, {settings[k]}, kRuns, k)[0]; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t k = 0; k < kInstances; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Unwritten(alone[k]), "");
        EXPECT_TRUE(SameBits(together[k], alone[k])) << "interleaved on one thread";
        EXPECT_TRUE(SameBits(threaded[k], alone[k])) << "on eight threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, AnyHost, ::testing::ValuesIn(Deliverables()), ModuleName());

}  // namespace
}  // namespace zqtest
