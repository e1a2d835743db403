/*
 * Plays an LV2 bridge binary from the host's side: it loads the shared library out of a bundle,
 * picks a descriptor, instantiates it with a chosen set of features and runs signals through it.
 * BridgeBinary owns the library and DirectPlugin::Create uses its descriptor, so the binary must
 * outlive the instances made from it. DirectPlugin keeps the instance, the port list and the
 * memory the ports point to. RenderDirect strings these together for a whole signal: create, set
 * controls, connect, activate, run block by block, deactivate.
 */
#include "direct_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "bundle_info.h"
#include "bundle_ports.h"
#include "zq_host.h"

namespace zqtest {

// The bits are copied, not converted: as a number 0x7FC0DEAD would become about 2.1e9, while as a
// bit pattern it is a quiet NaN.
const float kUnwrittenSample = [] {
    const uint32_t bits = kUnwrittenBits;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}();

std::unique_ptr<BridgeBinary> BridgeBinary::Load(const std::string& bundle, std::string* error,
                                                  const std::string& uri) {
    std::unique_ptr<BridgeBinary> binary(new BridgeBinary());
    binary->m_bundle = bundle;
    const std::string path = zq::host::lv2::InBundle(bundle, ZQ_LV2_BRIDGE_NAME);
    // RTLD_NOW makes an unresolved symbol fail here with a message instead of at a later call;
    // RTLD_LOCAL keeps the symbols of bundles loaded side by side apart.
    binary->m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (binary->m_handle == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    using DescriptorEntry = const LV2_Descriptor* (*)(uint32_t);
    auto entry = reinterpret_cast<DescriptorEntry>(dlsym(binary->m_handle, "lv2_descriptor"));
    if (entry == nullptr) {
        *error = path + " exports no lv2_descriptor";
        return nullptr;
    }
    // LV2 numbers descriptors from 0 and ends them with a null one. That null is stored too when
    // no URI matches, so the caller gets a loaded binary whose descriptor() is null.
    for (uint32_t index = 0;; ++index) {
        const LV2_Descriptor* descriptor = entry(index);
        if (descriptor == nullptr || uri.empty() || uri == descriptor->URI) {
            binary->m_descriptor = descriptor;
            break;
        }
    }
    return binary;
}

BridgeBinary::~BridgeBinary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

// The structures point into this object (the map and log handles are `this`, the options point at
// max_block and nominal_block), so it must keep its address. DirectPlugin holds it by pointer
// until after cleanup, which lets the plug-in log or map URIs throughout its life.
struct DirectPlugin::Features {
    std::vector<std::string> uris;
    LV2_URID_Map map{};
    LV2_Log_Log log{};
    std::vector<std::string>* messages = nullptr;
    int32_t max_block = 0;
    int32_t nominal_block = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature map_feature{}, log_feature{}, options_feature{};
    std::vector<const LV2_Feature*> list;

    // An id is the position plus one, because 0 is reserved for no URID. The first URI asked gets
    // 1, the next new one 2, and a repeated one its old id.
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        std::vector<std::string>& uris = static_cast<Features*>(handle)->uris;
        for (size_t i = 0; i < uris.size(); ++i) {
            if (uris[i] == uri) {
                return static_cast<LV2_URID>(i + 1);
            }
        }
        uris.push_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    // Text past 2047 characters is cut in the stored message, while the returned count is
    // vsnprintf's, the full length.
    static int Vprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
        char text[2048];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        Features* self = static_cast<Features*>(handle);
        if (self->messages != nullptr) {
            self->messages->push_back(text);
        }
        return n;
    }
    static int Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = Vprintf(handle, type, format, args);
        va_end(args);
        return n;
    }

    void Build(const HostOffer& offer) {
        list.clear();
        // A bare terminator is a valid empty list. Without the log feature `messages` gets nothing
        // through it.
        if (!offer.features) {
            list.push_back(nullptr);
            return;
        }
        map = {this, &Map};
        log = {this, &Printf, &Vprintf};
        max_block = offer.max_block;
        nominal_block = offer.nominal_block;
        const LV2_URID atom_int = Map(this, LV2_ATOM__Int);
        options.clear();
        if (offer.max_block > 0) {
            options.push_back({LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                               atom_int, &max_block});
        }
        if (offer.nominal_block > 0) {
            options.push_back({LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__nominalBlockLength),
                               sizeof(int32_t), atom_int, &nominal_block});
        }
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        map_feature = {LV2_URID__map, &map};
        log_feature = {LV2_LOG__log, &log};
        // Taken after the last push_back, since growing the vector may move its elements.
        options_feature = {LV2_OPTIONS__options, options.data()};
        list = {&map_feature, &log_feature, &options_feature, nullptr};
    }
};

std::unique_ptr<DirectPlugin> DirectPlugin::Create(const BridgeBinary& binary, double rate, const HostOffer& offer,
                                                   std::vector<std::string>* log) {
    if (binary.descriptor() == nullptr) {
        return nullptr;
    }
    std::unique_ptr<DirectPlugin> plugin(new DirectPlugin());
    plugin->m_descriptor = binary.descriptor();
    plugin->m_features.reset(new Features());
    plugin->m_features->messages = log;
    plugin->m_features->Build(offer);
    // LV2 wants the bundle path with a trailing separator.
    plugin->m_handle =
        plugin->m_descriptor->instantiate(plugin->m_descriptor, rate, (binary.bundle() + "/").c_str(),
                                          plugin->m_features->list.data());
    if (plugin->m_handle == nullptr) {
        return nullptr;
    }
    // The ports, as the bridge derives them from the module.
    std::string error;
    // The instance already exists at this point; on failure the destructor of `plugin` cleans it
    // up.
    if (!BundlePorts(binary.bundle(), plugin->m_descriptor->URI, &plugin->m_ports, &error)) {
        return nullptr;
    }
    // Both vectors are indexed by port. An empty buffer marks a port whose value lives in
    // m_controls, which is how ConnectOwn tells the two kinds apart. Neither may be resized after
    // this loop, as the plug-in holds the addresses.
    plugin->m_buffers.assign(plugin->m_ports.size(), std::vector<float>());
    plugin->m_controls.assign(plugin->m_ports.size(), 0.0f);
    for (size_t i = 0; i < plugin->m_ports.size(); ++i) {
        const zq::host::lv2::Port& port = plugin->m_ports[i];
        if (port.kind == zq::host::lv2::Port::kAudioIn || port.kind == zq::host::lv2::Port::kAudioOut ||
            port.kind == zq::host::lv2::Port::kCvOut) {
            plugin->m_buffers[i].assign(kCapacity, 0.0f);
        } else {
            plugin->m_controls[i] = port.default_value;
        }
        plugin->ConnectOwn(static_cast<int>(i));
    }
    return plugin;
}

DirectPlugin::~DirectPlugin() {
    // This runs before the members are destroyed, so the port memory and the features still exist
    // during cleanup. The handle is null when instantiation failed.
    if (m_handle != nullptr) {
        m_descriptor->cleanup(m_handle);
    }
}

int DirectPlugin::PortIndex(const std::string& symbol) const {
    for (size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i].symbol == symbol) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Port indexes in ascending order; the position in this list is the channel number RenderDirect
// uses for interleaving.
std::vector<int> DirectPlugin::AudioInputs() const {
    std::vector<int> ports;
    for (size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i].kind == zq::host::lv2::Port::kAudioIn) {
            ports.push_back(static_cast<int>(i));
        }
    }
    return ports;
}

std::vector<int> DirectPlugin::AudioOutputs() const {
    std::vector<int> ports;
    for (size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i].kind == zq::host::lv2::Port::kAudioOut || m_ports[i].kind == zq::host::lv2::Port::kCvOut) {
            ports.push_back(static_cast<int>(i));
        }
    }
    return ports;
}

void DirectPlugin::Connect(int port, void* data) { m_descriptor->connect_port(m_handle, static_cast<uint32_t>(port), data); }

void DirectPlugin::ConnectOwn(int port) {
    const size_t i = static_cast<size_t>(port);
    Connect(port, m_buffers[i].empty() ? static_cast<void*>(&m_controls[i]) : static_cast<void*>(m_buffers[i].data()));
}

void DirectPlugin::Activate() { m_descriptor->activate(m_handle); }
void DirectPlugin::Run(uint32_t n) { m_descriptor->run(m_handle, n); }
void DirectPlugin::Deactivate() { m_descriptor->deactivate(m_handle); }

std::vector<float> RenderDirect(const BridgeBinary& binary, double rate, const HostOffer& offer, uint32_t block,
                                const std::vector<float>& input, int64_t frames,
                                const std::vector<std::pair<std::string, float>>& set,
                                const std::vector<ControlStep>& steps, bool in_place, RunWatcher* watcher) {
    // Declared before the plug-in so that it outlives it: cleanup may still log.
    std::vector<std::string> log;
    std::unique_ptr<DirectPlugin> plugin = DirectPlugin::Create(binary, rate, offer, &log);
    if (plugin == nullptr) {
        return {};
    }
    for (const auto& value : set) {
        plugin->Control(plugin->PortIndex(value.first)) = value.second;
    }
    const std::vector<int> ins = plugin->AudioInputs();
    const std::vector<int> outs = plugin->AudioOutputs();
    std::vector<float> output(static_cast<size_t>(frames) * outs.size());
    if (input.empty()) {
        for (int port : ins) {
            plugin->Connect(port, nullptr);
        }
    }
    std::vector<float*> written(outs.size());
    for (size_t k = 0; k < outs.size(); ++k) {
        // With one input and two outputs in place, output 0 shares the input's buffer and output 1
        // keeps its own. `written` remembers where each output lands.
        written[k] = in_place && k < ins.size() ? plugin->Buffer(ins[k]) : plugin->Buffer(outs[k]);
        plugin->Connect(outs[k], written[k]);
    }
    plugin->Activate();
    // Rounded up: 1000 frames in blocks of 256 make (1000 + 255) / 256 = 4 runs, the last of 232.
    // A block must fit in kCapacity, the size of the port buffers.
    const int64_t runs = (frames + block - 1) / block;
    int64_t run = 0;
    for (int64_t frame = 0; frame < frames; frame += block, ++run) {
        // A stepped value stays in the control's float until another step changes it; of two steps
        // for one symbol at the same run, the later in the list wins.
        for (const ControlStep& step : steps) {
            if (step.run == run) {
                plugin->Control(plugin->PortIndex(step.symbol)) = step.value;
            }
        }
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(block, frames - frame));
        for (size_t c = 0; c < ins.size() && !input.empty(); ++c) {
            for (uint32_t i = 0; i < n; ++i) {
                plugin->Buffer(ins[c])[i] = input[static_cast<size_t>(frame + i) * ins.size() + c];
            }
        }
        // A host's buffers hold whatever they held: every sample the run
        // leaves unwritten shows as this pattern.
        for (size_t c = 0; c < outs.size(); ++c) {
            // An output that shares an input's buffer is skipped, as the fill would wipe the input
            // just copied in.
            if (!(in_place && c < ins.size())) {
                std::fill_n(written[c], n, kUnwrittenSample);
            }
        }
        if (watcher != nullptr) {
            watcher->BeforeRun(run, runs);
        }
        plugin->Run(n);
        if (watcher != nullptr) {
            watcher->AfterRun(run, runs);
        }
        for (size_t c = 0; c < outs.size(); ++c) {
            for (uint32_t i = 0; i < n; ++i) {
                output[static_cast<size_t>(frame + i) * outs.size() + c] = written[c][i];
            }
        }
    }
    plugin->Deactivate();
    return output;
}

}  // namespace zqtest
