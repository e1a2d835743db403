// What the LV2 bridge costs: for every deliverable and block size, the time
// of one host block through the bundle's descriptor (BM_Bridge) and through
// the host library directly (BM_HostLibrary), both with noise on the signal
// inputs and the controls at their defaults, so that no module sleeps. The
// bridge's overhead is the difference. Both drivers give the module the
// same: the announced block size, start statuses, and the host library's
// real-time configuration (no request list, room for events).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "direct_host.h"
#include "host_part.h"
#include "lv2_ports.h"
#include "manifest.h"
#include "noise.h"
#include "zq_host.h"

namespace {

const int32_t kBlocks[] = {64, 256, 1024};

std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

void PerSample(benchmark::State& state, int32_t n) {
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_Bridge(benchmark::State& state, std::string name, int32_t n) {
    std::string error;
    std::unique_ptr<zqtest::BridgeBinary> binary = zqtest::BridgeBinary::Load(Bundle(name), &error);
    if (binary == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::string> log;
    std::unique_ptr<zqtest::DirectPlugin> plugin =
        zqtest::DirectPlugin::Create(*binary, 48000.0, {n, n, true}, &log);
    if (plugin == nullptr) {
        state.SkipWithError("the bridge refused to instantiate");
        return;
    }
    // Buffers of the block's length, one after another, as the host library
    // keeps its blocks: the same memory layout for both drivers (a layout in
    // which an output lies a multiple of 4 KiB after an input slows a copy).
    zqtest::Noise noise(9);
    std::vector<std::vector<float>> buffers;
    for (int port : plugin->AudioInputs()) {
        buffers.emplace_back(noise.Block(static_cast<size_t>(n), 0.5f));
        plugin->Connect(port, buffers.back().data());
    }
    for (int port : plugin->AudioOutputs()) {
        buffers.emplace_back(static_cast<size_t>(n), 0.0f);
        plugin->Connect(port, buffers.back().data());
    }
    plugin->Activate();
    for (auto _ : state) {
        plugin->Run(static_cast<uint32_t>(n));
        benchmark::ClobberMemory();
    }
    PerSample(state, n);
}

void BM_HostLibrary(benchmark::State& state, std::string path, int32_t n) {
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(path, &error);
    if (library == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    zq::host::HostConfig config;
    config.sample_rate = 48000.0f;
    config.block_size = n;
    config.max_block = n;
    config.record_requests = false;
    config.reserved_events = 64;
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, &error);
    instance->Open();
    zqtest::Noise noise(9);
    for (const zq::host::lv2::Port& port : zq::host::lv2::PortsOf(*instance, zq::host::LoadDeclarations(path))) {
        if (port.kind == zq::host::lv2::Port::kAudioIn) {
            noise.Fill(instance->Block(port.pin), static_cast<size_t>(n), 0.5f);
            zq::host::StartInput(*instance, 0, port.pin, true, 0);
        } else if (port.kind == zq::host::lv2::Port::kControl) {
            std::fill_n(instance->Block(port.pin), n, zq::host::AudioDefault(port.info));
            zq::host::StartInput(*instance, 0, port.pin, false, 0);
        } else if (port.kind == zq::host::lv2::Port::kEnum) {
            zq::host::StartInput(*instance, 0, port.pin, false, static_cast<int32_t>(port.default_value));
        }
    }
    for (auto _ : state) {
        instance->RunBlock(n);
        benchmark::ClobberMemory();
    }
    PerSample(state, n);
}

const bool g_registered = [] {
    for (const zqtest::BuiltModule& module : zqtest::ReadManifest(ZQ_DELIVERABLES_MANIFEST, false)) {
        for (int32_t n : kBlocks) {
            const std::string suffix = "/" + module.name + "/block:" + std::to_string(n);
            benchmark::RegisterBenchmark(("BM_HostLibrary" + suffix).c_str(), BM_HostLibrary,
                                         module.path, n);
            benchmark::RegisterBenchmark(("BM_Bridge" + suffix).c_str(), BM_Bridge, module.name, n);
        }
    }
    return true;
}();

}  // namespace
