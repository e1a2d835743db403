// Cost of the reverb network per stereo frame, for the stretch lengths a host
// typically hands over: the per-sample reference form and each fast form, in
// one run (a form the processor lacks reports an error instead). The
// time_per_frame counter is the figure to read.
#include "reverb_engine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "noise.h"

namespace {

constexpr int32_t kNoiseFrames = 1 << 16;

// The tests' seeded noise, full scale.
std::vector<float> makeNoise(uint32_t seed) { return zqtest::Noise(seed).Block(kNoiseFrames); }

using RunForm = void (zq::ReverbEngine::*)(const float*, const float*, float*, float*, int32_t);

void runForm(benchmark::State& state, RunForm form) {
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    const std::vector<float> inL = makeNoise(1);
    const std::vector<float> inR = makeNoise(2);
    std::vector<float> outL(stretch);
    std::vector<float> outR(stretch);
    auto engine = std::make_unique<zq::ReverbEngine>();
    engine->setDry(0.5f);
    engine->setWidth(0.7f);

    int32_t offset = 0;
    for (auto _ : state) {
        (engine.get()->*form)(inL.data() + offset, inR.data() + offset, outL.data(), outR.data(), stretch);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
        offset += stretch;
        if (offset + stretch > kNoiseFrames) {
            offset = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * stretch);
    // Seconds per frame, printed with its SI prefix (e.g. "33.5ns").
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(stretch),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReverbEngineReference(benchmark::State& state) {
    runForm(state, &zq::ReverbEngine::runReference);
}

void BM_ReverbEngineSse2(benchmark::State& state) {
    runForm(state, &zq::ReverbEngine::runSse2);
}

void BM_ReverbEngineAvx2(benchmark::State& state) {
    if (!zq::ReverbEngine::supports(zq::ReverbEngine::Path::kAvx2)) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    runForm(state, &zq::ReverbEngine::runAvx2);
}

void BM_ReverbEngineAvx512(benchmark::State& state) {
    if (!zq::ReverbEngine::supports(zq::ReverbEngine::Path::kAvx512)) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    runForm(state, &zq::ReverbEngine::runAvx512);
}

// What the module gets: the form run chooses.
void BM_ReverbEngineRun(benchmark::State& state) {
    runForm(state, &zq::ReverbEngine::run);
}

BENCHMARK(BM_ReverbEngineReference)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ReverbEngineSse2)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ReverbEngineAvx2)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ReverbEngineAvx512)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ReverbEngineRun)->Arg(32)->Arg(256)->Arg(1024);

}  // namespace
