// Nanoseconds per sample of Soft Dist driven through its binary interface,
// with every input changing at every sample and with constant inputs (the
// cache path), beside a bare loop of the same formula over the same samples;
// and each form of the shaping called directly (the module runs the AVX2 form
// where the processor has it, so the SSE2 form is timed here alone), with the
// share of samples that took the exact formula.
//
// The changing inputs come from one seeded stream of a million samples per
// input, walked block by block and wrapping at its end: far longer than any
// pattern the branch predictor can learn of the library's tanh. Signal In is
// Gaussian noise at -12 dBFS RMS; Shape and Limit wander over 0 to 1 as
// bounded random walks; no input repeats its neighbour. The module reads the
// stream in place (host blocks at a buffer offset), so no copy is timed.
//
// Targets, as ratios within one run: changing inputs at most 1/8 of the bare
// loop's time on x86-64; in the 32-bit build at most 1/10 with AVX2 and 1/5
// with the SSE2 form; constant inputs at least 10 times cheaper than changing
// ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module_host.h"
#include "softdist_formula.h"
#include "softdist_shaper.h"
#include "zq_host.h"

namespace {

const int32_t kBlock = 1024;                 // samples per host block
const int32_t kStreamSamples = 1 << 20;      // per input; a whole number of blocks
const double kSignalRms = 0.251188643150958;  // -12 dBFS
const double kControlStep = 0.02;            // RMS step of the wandering controls
const uint64_t kSeed = 0x50F7D157u;

struct Inputs {
    std::vector<float> signal, shape, limit;
};

// A bounded random walk over [0, 1], reflected at the ends.
float Wander(std::mt19937_64& random, std::normal_distribution<double>& step, double& value) {
    value += kControlStep * step(random);
    while (value < 0.0 || value > 1.0) {
        value = value < 0.0 ? -value : 2.0 - value;
    }
    return static_cast<float>(value);
}

const Inputs& Changing() {
    static const Inputs stream = [] {
        Inputs in;
        std::mt19937_64 random(kSeed);
        std::normal_distribution<double> normal(0.0, 1.0);
        double shape = 0.5;
        double limit = 0.5;
        // A draw that rounds to its neighbour's float is drawn again: every
        // input changes at every sample.
        auto push = [](std::vector<float>& line, auto draw) {
            float value = draw();
            while (!line.empty() && value == line.back()) {
                value = draw();
            }
            line.push_back(value);
        };
        for (int32_t i = 0; i < kStreamSamples; ++i) {
            push(in.signal, [&] { return static_cast<float>(kSignalRms * normal(random)); });
            push(in.shape, [&] { return Wander(random, normal, shape); });
            push(in.limit, [&] { return Wander(random, normal, limit); });
        }
        return in;
    }();
    return stream;
}

Inputs Constant() {
    Inputs in;
    in.signal.assign(kBlock, 0.3f);
    in.shape.assign(kBlock, 0.5f);
    in.limit.assign(kBlock, 0.5f);
    return in;
}

// An open instance whose pin blocks hold `in` from sample 0.
std::unique_ptr<zqtest::ModuleHost> OpenSoftDist(const Inputs& in) {
    zq::host::HostConfig config;
    config.record_requests = false;
    config.block_size = kBlock;
    config.max_block = static_cast<int32_t>(in.signal.size());
    auto softdist = std::make_unique<zqtest::ModuleHost>(ZQ_MODULE_PATH_SOFTDIST, config);
    if (!softdist->ok()) {
        std::fprintf(stderr, "%s\n", softdist->error().c_str());
        std::abort();
    }
    std::copy(in.signal.begin(), in.signal.end(), softdist->Block("Signal In"));
    std::copy(in.shape.begin(), in.shape.end(), softdist->Block("Shape"));
    std::copy(in.limit.begin(), in.limit.end(), softdist->Block("Limit"));
    return softdist;
}

void PerSample(benchmark::State& state) {
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The next block of the stream, wrapping at its end.
int32_t NextBlock(int32_t& position) {
    const int32_t at = position;
    position = position + kBlock < kStreamSamples ? position + kBlock : 0;
    return at;
}

void BM_BareFormulaLoop(benchmark::State& state) {
    const Inputs& in = Changing();
    std::vector<float> out(kStreamSamples);
    int32_t position = 0;
    for (auto _ : state) {
        const int32_t at = NextBlock(position);
        const float* x = in.signal.data() + at;
        const float* s = in.shape.data() + at;
        const float* l = in.limit.data() + at;
        float* y = out.data() + at;
        for (int32_t i = 0; i < kBlock; ++i) {
            y[i] = zq::ShapeSample(x[i], s[i], l[i]);
        }
        // The outputs are stored and the inputs count as changed: nothing
        // can be hoisted out of the timed loop.
        benchmark::ClobberMemory();
    }
    PerSample(state);
}

void BM_SoftDistChangingInputs(benchmark::State& state) {
    std::unique_ptr<zqtest::ModuleHost> softdist = OpenSoftDist(Changing());
    int32_t position = 0;
    for (auto _ : state) {
        softdist->host().RunBlockAt(NextBlock(position), kBlock);
    }
    PerSample(state);
}

void BM_SoftDistConstantInputs(benchmark::State& state) {
    std::unique_ptr<zqtest::ModuleHost> softdist = OpenSoftDist(Constant());
    for (auto _ : state) {
        softdist->host().RunBlock(kBlock);
    }
    PerSample(state);
}

// One form of the shaping over the stream, called directly, the module's
// cache carried from block to block; reports the share of samples that took
// the exact formula.
void RunShaper(benchmark::State& state, zq::ShapeBlockFunction shape_block) {
    const Inputs& in = Changing();
    std::vector<float> out(kStreamSamples);
    zq::ShaperCache cache = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t position = 0;
    int64_t fallbacks = 0;
    for (auto _ : state) {
        const int32_t at = NextBlock(position);
        fallbacks += shape_block(in.signal.data() + at, in.shape.data() + at, in.limit.data() + at,
                                 out.data() + at, kBlock, cache);
        benchmark::ClobberMemory();
    }
    PerSample(state);
    state.counters["exact_per_1e7"] =
        static_cast<double>(fallbacks) * 1e7 / (static_cast<double>(state.iterations()) * kBlock);
}

void BM_ShapeBlockConstantInputs(benchmark::State& state) {
    const Inputs in = Constant();
    std::vector<float> out(kBlock);
    zq::ShaperCache cache = {0.0f, 0.0f, 0.0f, 0.0f};
    const zq::ShapeBlockFunction shape_block = zq::ChooseShapeBlock();
    for (auto _ : state) {
        shape_block(in.signal.data(), in.shape.data(), in.limit.data(), out.data(), kBlock, cache);
        benchmark::ClobberMemory();
    }
    PerSample(state);
}

void BM_ShapeBlockReference(benchmark::State& state) { RunShaper(state, zq::ShapeBlockReference); }
void BM_ShapeBlockSse2(benchmark::State& state) { RunShaper(state, zq::ShapeBlockSse2); }
void BM_ShapeBlockAvx2(benchmark::State& state) {
    if (!zq::ShaperHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    RunShaper(state, zq::ShapeBlockAvx2);
}

}  // namespace

BENCHMARK(BM_BareFormulaLoop);
BENCHMARK(BM_SoftDistChangingInputs);
BENCHMARK(BM_SoftDistConstantInputs);
BENCHMARK(BM_ShapeBlockConstantInputs);
BENCHMARK(BM_ShapeBlockReference);
BENCHMARK(BM_ShapeBlockSse2);
BENCHMARK(BM_ShapeBlockAvx2);
