// Cost per output sample of each lfo shape, stretch by stretch the way the
// host calls record word 6, beside a routine that only stores a constant
// through the same kind of entry: the difference is the oscillator's own work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "module_host.h"
#include "zq_host.h"
#include "zq_interface.h"

namespace {

const float kSpeed = 1.0f;  // 4000-sample cycles, a Fast Rand draw every 200 samples
const char* const kShapeNames[] = {"Sine",      "Saw",      "Ramp",      "100% Pulse",
                                   "50% Pulse", "25% Pulse", "Fast Rand", "Slow Rand"};

// The baseline routine: same entry signature, one constant store per sample.
float* g_baseline_block = nullptr;
void ZQ_CALL StoreConstant(void*, int32_t buffer_offset, int32_t sampleFrames) {
    float* out = g_baseline_block + buffer_offset;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        out[i] = 0.25f;
    }
}

void PerSample(benchmark::State& state, int32_t stretch) {
    state.SetItemsProcessed(state.iterations() * stretch);
    // Seconds per output sample, printed with its prefix (e.g. "1.2ns").
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(stretch),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Shape(benchmark::State& state) {
    const int32_t wave = static_cast<int32_t>(state.range(0));
    const int32_t stretch = static_cast<int32_t>(state.range(1));
    state.SetLabel(kShapeNames[wave]);
    zq::host::HostConfig config;
    config.record_requests = false;
    zqtest::ModuleHost lfo(ZQ_MODULE_PATH_LFO, config);
    if (!lfo.ok()) {
        state.SkipWithError(("lfo deliverable not loaded: " + lfo.error()).c_str());
        return;
    }
    lfo.Fill("Speed", kSpeed);
    lfo.host().SetVariable(lfo.Pin("Wave"), wave);
    zq::ModuleRecordV2* record = lfo.host().record_v2();
    zq::ProcessEntry process = record->process;
    void* module = record->instance;
    for (auto _ : state) {
        process(module, 0, stretch);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(lfo.Block("Output")[stretch - 1]);
    PerSample(state, stretch);
}

void BM_StoreConstant(benchmark::State& state) {
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    std::unique_ptr<float[]> block(new float[static_cast<size_t>(stretch)]());
    g_baseline_block = block.get();
    zq::ProcessEntry process = &StoreConstant;
    benchmark::DoNotOptimize(process);  // called through a pointer, as the host does
    for (auto _ : state) {
        process(nullptr, 0, stretch);
        benchmark::ClobberMemory();
    }
    PerSample(state, stretch);
}

void ShapeArgs(benchmark::internal::Benchmark* b) {
    for (int64_t stretch : {32, 1024}) {
        for (int64_t wave = 0; wave < 8; ++wave) {
            b->Args({wave, stretch});
        }
    }
}

}  // namespace

BENCHMARK(BM_StoreConstant)->Arg(32)->Arg(1024);
BENCHMARK(BM_Shape)->ArgNames({"wave", "stretch"})->Apply(ShapeArgs);
