// Cost of the pitch shifter per sample through the record's process entry,
// one call per stretch, beside a plain copy loop over the same stretches.
// The ns_per_sample counter is the figure to read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module_host.h"
#include "noise.h"
#include "zq_host.h"

namespace {

const int32_t kBlock = 4096;  // the host's block per pin

// The tests' seeded noise, full scale.
void FillNoise(float* out, int32_t n, uint32_t seed) { zqtest::Noise(seed).Fill(out, static_cast<size_t>(n)); }

void SetNsPerSample(benchmark::State& state, int32_t stretch) {
    state.SetItemsProcessed(state.iterations() * stretch);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(stretch) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Pitch per mille: 500 is rate 1, 400 rate 0.5, 600 rate 2.
void BM_ShiftPitch(benchmark::State& state) {
    const float pitch = static_cast<float>(state.range(0)) / 1000.0f;
    const int32_t stretch = static_cast<int32_t>(state.range(1));
    zq::host::HostConfig config;
    config.max_block = kBlock;
    config.record_requests = false;
    zqtest::ModuleHost shifter(ZQ_MODULE_PATH_PITCHSHIFTER, config);
    if (!shifter.ok()) {
        state.SkipWithError(shifter.error().c_str());
        return;
    }
    FillNoise(shifter.Block("Input"), kBlock, 1);
    shifter.Fill("Pitch", pitch);
    zq::ModuleRecordV2* record = shifter.host().record_v2();
    const zq::ProcessEntry process = record->process;
    void* module = record->instance;
    float* output = shifter.Block("Output");

    int32_t offset = 0;
    for (auto _ : state) {
        process(module, offset, stretch);
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
        offset += stretch;
        if (offset + stretch > kBlock) {
            offset = 0;
        }
    }
    SetNsPerSample(state, stretch);
}

// The baseline: what moving the samples through a stretch call costs at least.
__attribute__((noinline)) void CopyStretch(const float* input, float* output, int32_t buffer_offset,
                                           int32_t sampleFrames) {
    for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) {
        output[i] = input[i];
    }
}

void BM_CopyLoop(benchmark::State& state) {
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    std::vector<float> input(kBlock);
    std::vector<float> output(kBlock);
    FillNoise(input.data(), kBlock, 1);
    int32_t offset = 0;
    for (auto _ : state) {
        CopyStretch(input.data(), output.data(), offset, stretch);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
        offset += stretch;
        if (offset + stretch > kBlock) {
            offset = 0;
        }
    }
    SetNsPerSample(state, stretch);
}

BENCHMARK(BM_CopyLoop)->Arg(32)->Arg(1024);
BENCHMARK(BM_ShiftPitch)->ArgsProduct({{500, 400, 600}, {32, 1024}});

}  // namespace
