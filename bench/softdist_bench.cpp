// Nanoseconds per sample of Soft Dist driven through its binary interface,
// with every input changing at every sample and with constant inputs (the
// cache path), beside a bare loop of the same formula over the same samples.
// Targets: changing inputs within 1.2 times the bare loop; constant inputs at
// least 10 times faster than changing ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "softdist_formula.h"
#include "zq_host.h"

namespace {

const int32_t kBlock = 1024;  // samples per host block

struct Inputs {
    std::vector<float> signal, shape, limit;
};

// A signal with no two neighbouring samples alike, under moving controls:
// the drive 10 × Shape × Signal In sweeps the whole curve, -10 to 10.
Inputs Changing() {
    Inputs in;
    for (int32_t i = 0; i < kBlock; ++i) {
        const double phase = static_cast<double>(i) / kBlock;
        in.signal.push_back(static_cast<float>(std::sin(2.0 * M_PI * 3.0 * phase + 0.1)));
        in.shape.push_back(static_cast<float>(0.05 + 0.95 * phase));
        in.limit.push_back(static_cast<float>(0.9 - 0.6 * phase));
    }
    return in;
}

Inputs Constant() {
    Inputs in;
    in.signal.assign(kBlock, 0.3f);
    in.shape.assign(kBlock, 0.5f);
    in.limit.assign(kBlock, 0.5f);
    return in;
}

std::unique_ptr<zq::host::Instance> OpenSoftDist(const Inputs& in) {
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(ZQ_MODULE_PATH_SOFTDIST, &error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    zq::host::HostConfig config;
    config.record_requests = false;
    config.block_size = kBlock;
    config.max_block = kBlock;
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, &error);
    if (instance == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    instance->Open();
    std::copy(in.signal.begin(), in.signal.end(), instance->Block(0));
    std::copy(in.shape.begin(), in.shape.end(), instance->Block(1));
    std::copy(in.limit.begin(), in.limit.end(), instance->Block(2));
    return instance;
}

void PerSample(benchmark::State& state) {
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunModule(benchmark::State& state, const Inputs& in) {
    std::unique_ptr<zq::host::Instance> instance = OpenSoftDist(in);
    for (auto _ : state) {
        instance->RunBlock(kBlock);
    }
    PerSample(state);
}

void BM_SoftDistChangingInputs(benchmark::State& state) { RunModule(state, Changing()); }
void BM_SoftDistConstantInputs(benchmark::State& state) { RunModule(state, Constant()); }

void BM_BareFormulaLoop(benchmark::State& state) {
    const Inputs in = Changing();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        const float* x = in.signal.data();
        const float* s = in.shape.data();
        const float* l = in.limit.data();
        float* y = out.data();
        for (int32_t i = 0; i < kBlock; ++i) {
            y[i] = zq::ShapeSample(x[i], s[i], l[i]);
        }
        // The outputs are stored and the inputs count as changed: nothing
        // can be hoisted out of the timed loop.
        benchmark::ClobberMemory();
    }
    PerSample(state);
}

}  // namespace

BENCHMARK(BM_BareFormulaLoop);
BENCHMARK(BM_SoftDistChangingInputs);
BENCHMARK(BM_SoftDistConstantInputs);
