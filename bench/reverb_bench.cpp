// Cost of the reverb deliverable through its binary interface: the record's
// process word called per stretch, as the host calls it.
// - Processing: a changing stereo input keeps ProcessReverb running; the
//   per_frame counter is the time per stereo frame, controls mapped per call.
// - Engine alone: the same stretches through a ReverbEngine set as the
//   module sets it at its default controls, on each path the processor
//   has; the module's own overhead is Processing over Engine alone on the
//   path Processing is labelled with (the one the deliverable's engine
//   takes), at the same stretch length.
// - Asleep: after the sleep sequence with sleep mode No, WaitForInput looks
//   through a silent left input; the time per iteration is the cost per block.
// - Bypassed: Mix at -0.5, the inputs copied to the outputs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module_host.h"
#include "noise.h"
#include "reverb_engine.h"
#include "zq_host.h"
#include "zq_interface.h"

namespace {

// The pins by name, as the module describes them.
const char* const kLeftIn = "L In (mono)";
const char* const kRightIn = "R In";
const char* const kLeftOut = "L Out";
const char* const kMix = "Mix";
const char* const kMode = "Mode";
const char* const kSleepMode = "Use Sleep Mode?";
const int32_t kGated = 2;
const int32_t kMaxBlock = 1024;

// The tests' seeded noise at half scale; first and last samples differ, so
// every stretch from offset 0 counts as changing.
void FillNoise(float* block, int32_t n, uint32_t seed) {
    zqtest::Noise(seed).Fill(block, static_cast<size_t>(n), 0.5f);
    block[0] = 0.25f;
}

std::unique_ptr<zqtest::ModuleHost> MakeInstance(benchmark::State& state, const zq::host::HostConfig& config) {
    auto reverb = std::make_unique<zqtest::ModuleHost>(ZQ_MODULE_PATH_REVERB, config);
    if (!reverb->ok()) {
        state.SkipWithError(("reverb deliverable not loaded: " + reverb->error()).c_str());
        return nullptr;
    }
    return reverb;
}

using Path = zq::ReverbEngine::Path;

const char* NameOf(Path path) {
    switch (path) {
    case Path::kAvx512:
        return "avx512";
    case Path::kAvx2:
        return "avx2";
    case Path::kSse2:
        break;
    }
    return "sse2";
}

void PerFrame(benchmark::State& state, int32_t stretch) {
    state.SetItemsProcessed(state.iterations() * stretch);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(stretch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An instance with blocks of the stretch's length and noise on both inputs.
std::unique_ptr<zqtest::ModuleHost> MakeNoiseFedInstance(benchmark::State& state, int32_t stretch) {
    zq::host::HostConfig config;
    config.record_requests = false;
    config.max_block = kMaxBlock;
    config.block_size = stretch;
    auto instance = MakeInstance(state, config);
    if (instance != nullptr) {
        FillNoise(instance->Block(kLeftIn), stretch, 1);
        FillNoise(instance->Block(kRightIn), stretch, 2);
    }
    return instance;
}

void BM_ReverbProcessing(benchmark::State& state) {
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    auto instance = MakeNoiseFedInstance(state, stretch);
    if (instance == nullptr) {
        return;
    }
    instance->Block(kRightIn)[stretch - 1] = -0.25f;
    zq::ModuleRecordV2* record = instance->host().record_v2();
    void* module = record->instance;
    for (auto _ : state) {
        record->process(module, 0, stretch);  // word 6 read afresh, as a host does
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(instance->Block(kLeftOut)[stretch - 1]);
    PerFrame(state, stretch);
    state.SetLabel(NameOf(zq::ReverbEngine::fastestPath()));
}

// The engine as the module drives it at its default controls (Size, Width
// and Damp 0.5, Mix 0), over the same input.
void BM_ReverbEngineAlone(benchmark::State& state, Path path) {
    if (!zq::ReverbEngine::supports(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    std::vector<float> inL(kMaxBlock), inR(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
    FillNoise(inL.data(), stretch, 1);
    FillNoise(inR.data(), stretch, 2);
    inR[stretch - 1] = -0.25f;
    auto engine = std::make_unique<zq::ReverbEngine>();
    engine->setRoomSize(0.5f);
    engine->setWidth(0.5f);
    engine->setDamp(0.5f);
    engine->setWet(0.5f);
    engine->setDry(0.5f);
    engine->path = path;
    for (auto _ : state) {
        engine->run(inL.data(), inR.data(), outL.data(), outR.data(), stretch);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(outL[stretch - 1]);
    PerFrame(state, stretch);
}

void BM_ReverbBypassed(benchmark::State& state) {
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    auto instance = MakeNoiseFedInstance(state, stretch);
    if (instance == nullptr) {
        return;
    }
    instance->Fill(kMix, -0.5f);
    instance->host().RunBlock(stretch);  // the one clearing of the network
    zq::ModuleRecordV2* record = instance->host().record_v2();
    void* module = record->instance;
    for (auto _ : state) {
        record->process(module, 0, stretch);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(instance->Block(kLeftOut)[stretch - 1]);
    PerFrame(state, stretch);
}

// Gated with the gate closed is silent at once; a rate of 1024 makes the
// tail wait 512 samples. Runs the sequence until WaitForInput is selected.
bool SendToSleep(zqtest::ModuleHost* reverb, int32_t stretch) {
    zq::host::Instance& instance = reverb->host();
    instance.SetVariable(reverb->Pin(kMode), kGated);
    instance.SetVariable(reverb->Pin(kSleepMode), 0);
    FillNoise(reverb->Block(kLeftIn), stretch, 3);
    instance.RunBlock(stretch);
    reverb->Fill(kLeftIn, 0.0f);
    for (int block = 0; block < 10000; ++block) {
        instance.RunBlock(stretch);
        // Open, the fade and the switch to waiting each changed the routine.
        if (instance.RequestsWith(zq::kProcessRoutineChanged).size() == 3) {
            return true;
        }
    }
    return false;
}

void BM_ReverbAsleepInWaitForInput(benchmark::State& state) {
    const int32_t stretch = static_cast<int32_t>(state.range(0));
    zq::host::HostConfig config;
    config.max_block = kMaxBlock;
    config.block_size = stretch;
    config.sample_rate = 1024.0f;
    auto instance = MakeInstance(state, config);
    if (instance == nullptr) {
        return;
    }
    if (!SendToSleep(instance.get(), stretch)) {
        state.SkipWithError("the module did not reach WaitForInput");
        return;
    }
    zq::ModuleRecordV2* record = instance->host().record_v2();
    void* module = record->instance;
    for (auto _ : state) {
        record->process(module, 0, stretch);
        benchmark::ClobberMemory();
    }
    if (instance->host().RequestsWith(zq::kProcessRoutineChanged).size() != 3) {
        state.SkipWithError("the module woke up");
    }
    PerFrame(state, stretch);
}

}  // namespace

BENCHMARK(BM_ReverbProcessing)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(BM_ReverbEngineAlone, sse2, Path::kSse2)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(BM_ReverbEngineAlone, avx2, Path::kAvx2)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(BM_ReverbEngineAlone, avx512, Path::kAvx512)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ReverbAsleepInWaitForInput)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ReverbBypassed)->Arg(32)->Arg(256)->Arg(1024);
