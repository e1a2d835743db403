// An LV2 host of the tests' own: it loads a bundle's bridge binary and calls
// its descriptor directly, so that the features it passes, the buffers it
// connects and the order of its calls are each test's to choose (a bad host
// included). The ports' meaning comes from the module through the port rule.
#ifndef ZQ_TESTS_LV2_DIRECT_HOST_H
#define ZQ_TESTS_LV2_DIRECT_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>

#include "lv2_ports.h"

namespace zqtest {

// What the host offers at instantiation.
struct HostOffer {
    int32_t max_block = 0;      // bufsz:maxBlockLength; 0: not given
    int32_t nominal_block = 0;  // bufsz:nominalBlockLength; 0: not given
    bool features = true;       // false: an empty feature list, as lv2apply passes
};

// A bridge binary loaded from a bundle (dlopen of its own file, so every
// bundle folder is a library of its own).
class BridgeBinary {
public:
    // Null with `error` when the binary cannot be loaded; descriptor() may
    // still be null (a bundle without its bridge.json, or without a plug-in
    // of `uri`). Without a `uri`, the bundle's first plug-in.
    static std::unique_ptr<BridgeBinary> Load(const std::string& bundle, std::string* error,
                                              const std::string& uri = std::string());
    ~BridgeBinary();
    const LV2_Descriptor* descriptor() const { return m_descriptor; }
    const std::string& bundle() const { return m_bundle; }

private:
    BridgeBinary() = default;
    void* m_handle = nullptr;
    const LV2_Descriptor* m_descriptor = nullptr;
    std::string m_bundle;
};

// One plug-in instance with the host's buffers: one per audio port, one
// float per control port, all connected at instantiation.
class DirectPlugin {
public:
    // Instantiates; null when the bridge refuses (messages() of `log` tell why).
    static std::unique_ptr<DirectPlugin> Create(const BridgeBinary& binary, double rate, const HostOffer& offer,
                                                std::vector<std::string>* log);
    ~DirectPlugin();  // cleanup

    // The ports as the module's pin table gives them.
    const std::vector<zq::host::lv2::Port>& ports() const { return m_ports; }
    int PortIndex(const std::string& symbol) const;  // -1 when none
    std::vector<int> AudioInputs() const;
    std::vector<int> AudioOutputs() const;  // CV outputs too

    // The host's buffer of an audio port (capacity samples) and the value of
    // a control port.
    float* Buffer(int port) { return m_buffers[static_cast<size_t>(port)].data(); }
    float& Control(int port) { return m_controls[static_cast<size_t>(port)]; }
    // Connects `port` to `data` (null: unconnected), or back to its own buffer.
    void Connect(int port, void* data);
    void ConnectOwn(int port);

    void Activate();
    void Run(uint32_t n);
    void Deactivate();

    static const uint32_t kCapacity = 1 << 16;

private:
    DirectPlugin() = default;
    const LV2_Descriptor* m_descriptor = nullptr;
    LV2_Handle m_handle = nullptr;
    std::vector<zq::host::lv2::Port> m_ports;
    std::vector<std::vector<float>> m_buffers;
    std::vector<float> m_controls;
    struct Features;
    std::unique_ptr<Features> m_features;
};

// What the host's output buffers hold before each run of RenderDirect: a NaN
// that no arithmetic makes, so a sample left unwritten is seen as such.
const uint32_t kUnwrittenBits = 0x7FC0DEADu;
extern const float kUnwrittenSample;

// Renders `input` (interleaved, one channel per audio input) through a fresh
// plug-in at `rate` in runs of `block`, every control at the value `set`
// gives it by symbol (others at their defaults), a run's controls taken from
// `steps` (by run index) when given; answers the interleaved outputs. With
// `in_place` each output is connected to the buffer of the input of its
// rank, where there is one.
struct ControlStep {
    int64_t run = 0;  // the run at whose start it takes effect
    std::string symbol;
    float value = 0.0f;
};
// Sees every run RenderDirect makes, right before and after it: the host's
// own work (filling and reading buffers) lies outside.
class RunWatcher {
public:
    virtual ~RunWatcher() = default;
    virtual void BeforeRun(int64_t run, int64_t runs) = 0;
    virtual void AfterRun(int64_t run, int64_t runs) = 0;
};
std::vector<float> RenderDirect(const BridgeBinary& binary, double rate, const HostOffer& offer, uint32_t block,
                                const std::vector<float>& input, int64_t frames,
                                const std::vector<std::pair<std::string, float>>& set,
                                const std::vector<ControlStep>& steps = {}, bool in_place = false,
                                RunWatcher* watcher = nullptr);

}  // namespace zqtest

#endif
