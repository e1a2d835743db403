#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "control_values.h"
#include "host_part.h"
#include "module_data.h"

namespace zq::host::lv2 {

// Without a maximum, a nominal length above the fallback still counts: nominal 8192 gives 8192,
// nominal 512 gives 4096. A maximum of 65536 is cut to 16384.
int32_t PieceLength(BlockLengths lengths) {
    int32_t longest = lengths.max > 0 ? lengths.max : std::max(lengths.nominal, kFallbackLongest);
    return std::min(longest, kLongestPiece);
}

// Stays within a piece, the longest block that is run: nominal 1024 with maximum 256 announces
// 256.
int32_t AnnouncedBlock(BlockLengths lengths) {
    const int32_t piece = PieceLength(lengths);
    if (lengths.nominal > 0) {
        return std::min(lengths.nominal, piece);
    }
    if (lengths.max > 0) {
        return piece;
    }
    return 1;
}

namespace {

// The declarations and the variant of plug-in `plugin` from the module's
// data file; false with `error`.
bool ReadData(const std::string& module_path, const BundlePlugin& plugin, ModuleDeclarations* declarations,
              Variant* variant, std::string* error) {
    nlohmann::json data;
    if (!LoadModuleData(module_path, &data, error)) {
        return false;
    }
    *declarations = ReadDeclarations(data);
    BundleFiling filing;
    if (!ReadBundleFiling(data, ModuleDataPath(module_path), &filing, error)) {
        return false;
    }
    for (const Variant& candidate : filing.variants) {
        if (candidate.symbol == plugin.variant) {
            *variant = candidate;
            return true;
        }
    }
    *error = ModuleDataPath(module_path) + " has no variant \"" + plugin.variant + "\"; build the bundle anew";
    return false;
}

}  // namespace

std::unique_ptr<Bridge> Bridge::Create(const std::string& bundle, const BundleInfo& info, const std::string& uri,
                                       double sample_rate, BlockLengths lengths, std::string* error) {
    if (!(sample_rate > 0.0) || !std::isfinite(sample_rate)) {
        *error = "the host's sample rate " + std::to_string(sample_rate) + " is no rate";
        return nullptr;
    }
    const BundlePlugin* plugin = info.Plugin(uri);
    if (plugin == nullptr) {
        *error = "the bundle " + bundle + " holds no plug-in " + uri;
        return nullptr;
    }
    std::unique_ptr<Bridge> bridge(new Bridge());
    bridge->m_module_path = InBundle(bundle, info.module);
    bridge->m_symbols = plugin->ports;
    bridge->m_sample_rate = sample_rate;
    bridge->m_piece = PieceLength(lengths);
    bridge->m_announced = AnnouncedBlock(lengths);
    if (!ReadData(bridge->m_module_path, *plugin, &bridge->m_declarations, &bridge->m_variant, error)) {
        return nullptr;
    }
    bridge->m_library = Library::Load(bridge->m_module_path, error);
    if (bridge->m_library == nullptr) {
        *error = "cannot load the module: " + *error;
        return nullptr;
    }
    if (!bridge->MakeInstance(error)) {
        return nullptr;
    }
    return bridge;
}

bool Bridge::MakeInstance(std::string* error) {
    m_instance.reset();
    HostConfig config;
    config.sample_rate = static_cast<float>(m_sample_rate);
    config.block_size = m_announced;
    config.max_block = m_piece;
    config.honour_sleep = true;
    config.record_requests = false;
    // Room for what one piece tells: a status or change per input, a wake per
    // signal input. They fall due at once, so none are left over.
    config.reserved_events = static_cast<int32_t>(2 * m_library->info().pins.size() + 4);
    std::unique_ptr<Instance> instance = Instance::Create(m_library, config, error);
    if (instance == nullptr) {
        return false;
    }
    instance->Open();
    std::vector<Port> ports = PortsOf(*instance, m_declarations, m_variant);
    std::vector<std::string> symbols;
    for (const Port& port : ports) {
        symbols.push_back(port.symbol);
    }
    if (symbols != m_symbols) {
        *error = m_module_path + " no longer has the ports its bundle describes; build the bundle anew";
        return false;
    }
    if (!FixedPins(*instance, m_declarations, m_variant, &m_fixed, error)) {
        return false;
    }
    instance->config().connected.assign(static_cast<size_t>(instance->pin_blocks()), true);
    AssignPorts(ports, instance.get());
    m_bypass.Reset(m_sample_rate);
    m_instance = std::move(instance);
    m_started = false;
    return true;
}

// Each port's state, bound to its pin's block, its connection kept from
// before (a second activation).
void Bridge::AssignPorts(const std::vector<Port>& ports, Instance* instance) {
    std::vector<void*> connected(m_ports.size(), nullptr);
    for (size_t i = 0; i < m_ports.size(); ++i) {
        connected[i] = m_ports[i].data;
    }
    m_ports.assign(ports.size(), PortState());
    m_audio_inputs.clear();
    m_audio_outputs.clear();
    m_controls.clear();
    m_enabled = nullptr;
    for (size_t i = 0; i < ports.size(); ++i) {
        PortState& state = m_ports[i];
        state.port = ports[i];
        state.data = i < connected.size() ? connected[i] : nullptr;
        state.block = state.port.pin >= 0 ? instance->Block(state.port.pin) : nullptr;
        switch (state.port.kind) {
        case Port::kAudioIn:
            state.fill = AudioDefault(*instance->Pin(state.port.pin));
            state.direct = instance->SetPinBuffer(state.port.pin, nullptr);
            state.dry_copy.assign(static_cast<size_t>(m_piece), 0.0f);
            m_audio_inputs.push_back(&state);
            break;
        case Port::kAudioOut:
        case Port::kCvOut:
            m_audio_outputs.push_back(&state);
            break;
        case Port::kControl:
            if (state.port.in_unit) {
                state.mapping = UnitMapping(state.port.info, state.port.unit, m_sample_rate);
            }
            m_controls.push_back(&state);
            break;
        case Port::kEnum:
            m_controls.push_back(&state);
            break;
        case Port::kEnabled:
            m_enabled = &state;
            break;
        }
    }
    PairDryInputs();
}

// Output k's dry input: signal input k, else the first (bypass.h).
void Bridge::PairDryInputs() {
    for (size_t k = 0; k < m_audio_outputs.size(); ++k) {
        m_audio_outputs[k]->dry = k < m_audio_inputs.size() ? m_audio_inputs[k]
                                  : m_audio_inputs.empty()  ? nullptr
                                                            : m_audio_inputs.front();
    }
}

void Bridge::ConnectPort(uint32_t port, void* data) {
    if (port < m_ports.size()) {
        m_ports[port].data = data;
    }
}

bool Bridge::Activate(std::string* error) {
    bool made = true;
    if (m_used || m_instance == nullptr) {
        made = MakeInstance(error);
    }
    m_used = true;
    m_active = true;
    m_started = false;
    return made;
}

void Bridge::SilenceOutputs(uint32_t n) {
    for (PortState* state : m_audio_outputs) {
        if (state->data != nullptr) {
            std::fill_n(static_cast<float*>(state->data), n, 0.0f);
        }
    }
}

void Bridge::Run(uint32_t n) {
    if (!m_active || m_instance == nullptr) {
        SilenceOutputs(n);
        return;
    }
    // With m_piece 4096, a run of 10000 becomes pieces of 4096, 4096 and 1808. A run of 0 makes
    // none, so RunPiece may rely on n being at least 1.
    for (uint32_t done = 0; done < n;) {
        const int32_t piece = static_cast<int32_t>(std::min<uint32_t>(n - done, static_cast<uint32_t>(m_piece)));
        RunPiece(done, piece);
        done += static_cast<uint32_t>(piece);
    }
}

void Bridge::Bind(PortState* state, float* samples) {
    if (state->bound != samples) {
        m_instance->SetPinBuffer(state->port.pin, samples);
        state->bound = samples;
    }
}

// What changed since the last piece reaches the module at this piece's first
// sample; the first piece after activation tells every input its start.
void Bridge::TellInputs() {
    Instance& instance = *m_instance;
    const uint32_t now = instance.clock();
    if (!m_started) {
        TellFixed(now);
    }
    for (PortState* state : m_audio_inputs) {
        const bool connected = state->data != nullptr;
        state->restarted = !m_started || connected != state->connected;
        if (!state->restarted) {
            continue;
        }
        const int32_t pin = state->port.pin;
        instance.config().connected[static_cast<size_t>(pin)] = connected;
        if (!connected) {
            Bind(state, nullptr);
            std::fill_n(state->block, m_piece, state->fill);
        }
        StartInput(instance, now, pin, connected, 0);
        state->connected = connected;
    }
    for (PortState* state : m_controls) {
        TellControl(state, now);
    }
    if (m_enabled != nullptr) {
        m_bypass.Enable(EnabledOf(static_cast<const float*>(m_enabled->data), m_bypass.enabled()));
    }
    m_started = true;
}

// The pins without a port start as they stay: a signal input the variant
// leaves out unconnected at its default, a hidden setting at its value.
void Bridge::TellFixed(uint32_t now) {
    Instance& instance = *m_instance;
    for (const FixedPin& fixed : m_fixed) {
        const PinInfo& info = *instance.Pin(fixed.pin);
        if (fixed.unconnected) {
            instance.config().connected[static_cast<size_t>(fixed.pin)] = false;
        }
        if (info.datatype == zq::kAudio) {
            std::fill_n(instance.Block(fixed.pin), m_piece, fixed.value.sample);
        }
        StartInput(instance, now, fixed.pin, false, fixed.value.integer);
    }
}

void Bridge::TellControl(PortState* state, uint32_t now) {
    Instance& instance = *m_instance;
    const int32_t pin = state->port.pin;
    const float host = state->data != nullptr ? *static_cast<const float*>(state->data) : state->port.default_value;
    if (state->port.kind == Port::kControl) {
        // The same value as before comes to the same pin value: converted once.
        if (m_started && std::memcmp(&host, &state->host_value, sizeof host) == 0) {
            return;
        }
        state->host_value = host;
        const float fallback = ControlValueOf(state->port, state->mapping, state->port.default_value, 0.0f);
        const float value = ControlValueOf(state->port, state->mapping, host, m_started ? state->told : fallback);
        if (m_started && std::memcmp(&value, &state->told, sizeof value) == 0) {
            return;
        }
        state->told = value;
        std::fill_n(state->block, m_piece, value);
        if (m_started) {
            ChangeInput(instance, now, pin, 0);
        } else {
            StartInput(instance, now, pin, false, 0);
        }
        return;
    }
    const int32_t fallback = static_cast<int32_t>(state->port.default_value);
    const int32_t list_value = EnumValueOf(state->port, host, m_started ? state->told_value : fallback);
    if (!m_started) {
        StartInput(instance, now, pin, false, list_value);
    } else if (list_value != state->told_value) {
        ChangeInput(instance, now, pin, list_value);
    }
    state->told_value = list_value;
}

// The module reads the host's buffer where it can (it only reads its
// inputs: the validator's inputs-unmodified check), else a copy, and a
// cleaned copy where a sample is not finite. What it reads is kept while a
// bypass needs it: an output may share the input's buffer.
void Bridge::FeedInput(PortState* state, uint32_t offset, int32_t n) {
    float* in = static_cast<float*>(state->data) + offset;
    const float* samples = in;
    if (!AllFinite(in, n)) {
        CopyFinite(in, n, state->block);
        samples = state->block;
    } else if (!state->direct) {
        std::copy_n(in, n, state->block);
        samples = state->block;
    }
    if (state->direct) {
        Bind(state, samples == in ? in : nullptr);
    }
    if (!m_bypass.Idle()) {
        std::copy_n(samples, n, state->dry_copy.data());
    }
    // An input told its start in this piece is told Streaming, which wakes
    // the module already: one event per input and piece at most.
    if (!state->restarted) {
        WakeOnSignal(*m_instance, state->port.pin, samples, n);
    }
}

// Each output as the module left it, then through the bypass.
void Bridge::PutOutputs(bool ran, uint32_t offset, int32_t n) {
    for (PortState* state : m_audio_outputs) {
        float* out = state->data != nullptr ? static_cast<float*>(state->data) + offset : nullptr;
        if (ran) {
            // The block as it stands: what the module wrote, and what it
            // left as it was where it wrote nothing.
            if (out != nullptr) {
                std::copy_n(state->block, n, out);
            }
            state->held = state->block[n - 1];
        } else if (out != nullptr) {
            // Asleep: the output stays as the module left it.
            std::fill_n(out, n, state->held);
        }
        if (out != nullptr && !m_bypass.Idle()) {
            PortState* dry = state->dry;
            if (dry != nullptr && dry->data == nullptr) {
                dry = m_audio_inputs.front();  // mono: the first input on every side
            }
            m_bypass.Mix(out, dry != nullptr && dry->data != nullptr ? dry->dry_copy.data() : nullptr, n);
        }
    }
    m_bypass.Advance(n);
}

void Bridge::RunPiece(uint32_t offset, int32_t n) {
    TellInputs();
    for (PortState* state : m_audio_inputs) {
        if (state->data != nullptr) {
            FeedInput(state, offset, n);
        }
    }
    PutOutputs(m_instance->RunBlock(n), offset, n);
}

}  // namespace zq::host::lv2
