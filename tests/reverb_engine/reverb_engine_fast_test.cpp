// The fast forms of the reverb network against the per-sample reference form:
// the same output bits, the same levelSum and the same state afterwards, over
// stretches of every awkward length, parameter changes, freezing, clearing
// and values in the subnormal range. Each fast path (SSE2, AVX2, AVX-512) is
// tested on its own where the processor has it, and so is the one run
// chooses; a path the processor lacks is reported as skipped.
#include "reverb_engine.h"

#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zq {
namespace {

using engine_test::bitsOf;
using engine_test::Noise;

using Path = ReverbEngine::Path;
using RunForm = void (ReverbEngine::*)(const float*, const float*, float*, float*, int32_t);

// A fast form under test: one path, or whichever run chooses.
struct Form {
    const char* name;
    RunForm run;
    Path path;  // what the processor must have
};

const Form kForms[] = {
    {"sse2", &ReverbEngine::runSse2, Path::kSse2},
    {"avx2", &ReverbEngine::runAvx2, Path::kAvx2},
    {"avx512", &ReverbEngine::runAvx512, Path::kAvx512},
    {"chosen_by_run", &ReverbEngine::run, Path::kSse2},
};

const char* nameOf(Path path) {
    for (const Form& form : kForms) {
        if (form.path == path) {
            return form.name;
        }
    }
    return "?";
}

std::vector<uint32_t> bitsOf(const float* p, size_t n) {
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), p, n * sizeof(float));
    return out;
}

// Every bit that run writes besides the outputs.
std::vector<uint32_t> stateBits(const ReverbEngine& engine) {
    std::vector<uint32_t> bits;
    auto add = [&bits](const std::vector<uint32_t>& more) {
        bits.insert(bits.end(), more.begin(), more.end());
    };
    for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
        for (const CombFilter* comb : {&engine.combsLeft[i], &engine.combsRight[i]}) {
            add(bitsOf(comb->buffer, static_cast<size_t>(comb->length)));
            bits.push_back(static_cast<uint32_t>(comb->position));
            bits.push_back(bitsOf(comb->lowpassState));
        }
    }
    for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
        for (const AllpassFilter* allpass : {&engine.allpassesLeft[i], &engine.allpassesRight[i]}) {
            add(bitsOf(allpass->buffer, static_cast<size_t>(allpass->length)));
            bits.push_back(static_cast<uint32_t>(allpass->position));
        }
    }
    return bits;
}

// Two engines driven alike, one through runReference and one through the path
// under test; every stretch is compared in full.
class FastRun : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!ReverbEngine::supports(GetParam().path)) {
            GTEST_SKIP() << "not run: no " << GetParam().name << " on this processor";
        }
    }

    template <class Change>
    void change(Change&& apply) {
        apply(*reference);
        apply(*fast);
    }

    // Runs one stretch of n samples (n may be 0 or negative) on both engines
    // and expects identical outputs, levelSum and state.
    void stretch(const std::vector<float>& inL, const std::vector<float>& inR, int32_t n,
                 const std::string& what) {
        const size_t size = n > 0 ? static_cast<size_t>(n) : 1;
        std::vector<float> refL(size, 7.0f), refR(size, 9.0f);
        std::vector<float> fastL(size, 7.0f), fastR(size, 9.0f);
        reference->levelSum = 5.0f;
        fast->levelSum = 5.0f;
        reference->runReference(inL.data(), inR.data(), refL.data(), refR.data(), n);
        (fast.get()->*GetParam().run)(inL.data(), inR.data(), fastL.data(), fastR.data(), n);
        ASSERT_EQ(bitsOf(refL.data(), size), bitsOf(fastL.data(), size)) << what << ": left output";
        ASSERT_EQ(bitsOf(refR.data(), size), bitsOf(fastR.data(), size)) << what << ": right output";
        ASSERT_EQ(bitsOf(reference->levelSum), bitsOf(fast->levelSum)) << what << ": levelSum";
        ASSERT_EQ(stateBits(*reference), stateBits(*fast)) << what << ": state";
    }

    void noiseStretch(int32_t n, const std::string& what) {
        const size_t size = n > 0 ? static_cast<size_t>(n) : 1;
        stretch(noise.block(size), noise.block(size), n, what);
    }

    std::unique_ptr<ReverbEngine> reference = std::make_unique<ReverbEngine>();
    std::unique_ptr<ReverbEngine> fast = std::make_unique<ReverbEngine>();
    Noise noise{0x9E3779B9u};
};

const int32_t kStretches[] = {-1, 0, 1, 2, 7, 224, 225, 226, 1023, 4096};

TEST_P(FastRun, matches_the_reference_for_every_stretch_length_from_a_fresh_engine) {
    for (int32_t n : kStretches) {
        reference = std::make_unique<ReverbEngine>();
        fast = std::make_unique<ReverbEngine>();
        noiseStretch(n, "fresh, n = " + std::to_string(n));
    }
}

TEST_P(FastRun, matches_the_reference_over_a_long_run_of_mixed_stretches) {
    // Enough stretches that every line wraps many times, at every offset
    // within a chunk.
    change([](ReverbEngine& e) {
        e.setDry(0.3f);
        e.setWidth(0.6f);
    });
    int32_t round = 0;
    for (int repeat = 0; repeat < 6; ++repeat) {
        for (int32_t n : kStretches) {
            noiseStretch(n + repeat, "round " + std::to_string(round++));
        }
    }
}

TEST_P(FastRun, matches_the_reference_across_parameter_changes_freezing_and_clearing) {
    const int32_t lengths[] = {300, 37, 1024, 225, 5, 480};
    int32_t k = 0;
    auto next = [&](const std::string& what) {
        noiseStretch(lengths[k++ % 6], what);
        noiseStretch(lengths[k++ % 6], what);
    };
    next("initial");
    change([](ReverbEngine& e) {
        e.setRoomSize(1.0f);
        e.setDamp(0.0f);
    });
    next("largest room, no damping");
    change([](ReverbEngine& e) {
        e.setRoomSize(0.1f);
        e.setDamp(1.0f);
        e.setWet(0.8f);
        e.setWidth(0.0f);
        e.setDry(1.0f);
    });
    next("small room, full damping, width 0");
    change([](ReverbEngine& e) { e.setMode(0.5f); });
    next("frozen");
    change([](ReverbEngine& e) { e.clearDelays(); });
    next("frozen, clear ignored");
    change([](ReverbEngine& e) { e.setMode(0.0f); });
    next("unfrozen");
    change([](ReverbEngine& e) { e.clearDelays(); });
    next("cleared while running");
    change([](ReverbEngine& e) { e.setWidth(0.25f); });
    next("width 0.25");
}

TEST_P(FastRun, matches_the_reference_on_values_in_the_subnormal_range) {
    // Delay arrays and lowpass states seeded near the smallest normal, of
    // both signs, so that reads, lowpass states, sums and products fall on
    // both sides of it; then inputs of the same range.
    Noise bits(77);
    auto tiny = [&bits]() {
        const uint32_t r = bits.nextBits();
        float x = static_cast<float>(r >> 8) * (FLT_MIN / static_cast<float>(1 << 22));
        if ((r & 1u) != 0) {
            x = -x;
        }
        return x;
    };
    for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
        for (CombFilter* comb : {&reference->combsLeft[i], &reference->combsRight[i]}) {
            for (int32_t s = 0; s < comb->length; ++s) {
                comb->buffer[s] = tiny();
            }
            comb->lowpassState = tiny();
        }
    }
    for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
        for (AllpassFilter* allpass : {&reference->allpassesLeft[i], &reference->allpassesRight[i]}) {
            for (int32_t s = 0; s < allpass->length; ++s) {
                allpass->buffer[s] = tiny();
            }
        }
    }
    // The same seeds in the fast engine, through the same fields.
    for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
        for (int side = 0; side < 2; ++side) {
            const CombFilter& from = side == 0 ? reference->combsLeft[i] : reference->combsRight[i];
            CombFilter& to = side == 0 ? fast->combsLeft[i] : fast->combsRight[i];
            std::memcpy(to.buffer, from.buffer, sizeof(float) * static_cast<size_t>(from.length));
            to.lowpassState = from.lowpassState;
        }
    }
    for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
        for (int side = 0; side < 2; ++side) {
            const AllpassFilter& from =
                side == 0 ? reference->allpassesLeft[i] : reference->allpassesRight[i];
            AllpassFilter& to = side == 0 ? fast->allpassesLeft[i] : fast->allpassesRight[i];
            std::memcpy(to.buffer, from.buffer, sizeof(float) * static_cast<size_t>(from.length));
        }
    }
    change([](ReverbEngine& e) {
        e.setDry(0.5f);
        e.setWidth(0.5f);
    });
    for (int32_t n : {226, 1023, 7, 2048}) {
        std::vector<float> inL(static_cast<size_t>(n));
        std::vector<float> inR(static_cast<size_t>(n));
        for (int32_t s = 0; s < n; ++s) {
            inL[s] = tiny() * 64.0f;
            inR[s] = tiny();
        }
        stretch(inL, inR, n, "subnormal range, n = " + std::to_string(n));
    }
}

// The fast forms leave the flush out of the lowpass chain and redo a block
// whose states came out -0 or subnormal; each case makes such states inside
// whole blocks (the first stretch has no per-sample remainder), over silent
// delay lines.
struct LowpassCase {
    const char* what;
    float damp;   // setDamp: above 1 makes inputCoeff negative
    float state;  // every comb's lowpassState to start from
    float input;  // both inputs, all along
};

class FastRunLowpass : public FastRun {};

TEST_P(FastRunLowpass, matches_the_reference_where_the_lowpass_states_become_minus_zero_or_subnormal) {
    const LowpassCase cases[] = {
        // y = +0 times a negative inputCoeff is -0, and so is -0 times a
        // positive stateCoeff: the sum is -0, which the flush makes +0. With
        // x = -0 the comb writes x + lowpassState * feedback show the sign.
        {"minus_zero", 3.0f, -0.0f, -0.0f},
        // A tiny state decays by stateCoeff 0.2 a sample, through the
        // subnormals (flushed) to +0.
        {"decay_through_subnormals", 0.5f, 1e-34f, 0.0f},
        {"decay_from_the_smallest_normal", 0.5f, -FLT_MIN, 0.0f},
    };
    for (const LowpassCase& c : cases) {
        reference = std::make_unique<ReverbEngine>();
        fast = std::make_unique<ReverbEngine>();
        change([&c](ReverbEngine& e) {
            e.setDamp(c.damp);
            for (CombFilter* combs : {e.combsLeft, e.combsRight}) {
                for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
                    combs[i].lowpassState = c.state;
                }
            }
        });
        const std::vector<float> input(300, c.input);
        for (int32_t n : {64, 40, 300, 7, 1, 64}) {
            stretch(input, input, n, std::string(c.what) + ", n = " + std::to_string(n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastRunLowpass, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

TEST_P(FastRun, matches_the_reference_when_an_infinite_input_fills_the_network_with_nan) {
    // The flushes keep infinities and NaN (their exponent bits are all ones);
    // every NaN here is the one that inf - inf makes, so the bits compare.
    noiseStretch(900, "before");
    std::vector<float> inL = noise.block(600);
    std::vector<float> inR = noise.block(600);
    inL[3] = std::numeric_limits<float>::infinity();
    stretch(inL, inR, 600, "infinite input");
    noiseStretch(2000, "after");
}

TEST_P(FastRun, matches_the_reference_with_mono_input_and_in_place_outputs) {
    noiseStretch(1500, "warm-up");
    // Mono: one array for both inputs.
    const std::vector<float> mono = noise.block(700);
    stretch(mono, mono, 700, "mono input");
    // In place: each output is its own input array.
    const std::vector<float> inL = noise.block(999);
    const std::vector<float> inR = noise.block(999);
    std::vector<float> refL = inL, refR = inR, fastL = inL, fastR = inR;
    reference->runReference(refL.data(), refR.data(), refL.data(), refR.data(), 999);
    (fast.get()->*GetParam().run)(fastL.data(), fastR.data(), fastL.data(), fastR.data(), 999);
    EXPECT_EQ(bitsOf(refL.data(), refL.size()), bitsOf(fastL.data(), fastL.size()));
    EXPECT_EQ(bitsOf(refR.data(), refR.size()), bitsOf(fastR.data(), fastR.size()));
    EXPECT_EQ(bitsOf(reference->levelSum), bitsOf(fast->levelSum));
    EXPECT_EQ(stateBits(*reference), stateBits(*fast));
}

INSTANTIATE_TEST_SUITE_P(Paths, FastRun, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

TEST(ReverbEngineDispatch, run_takes_the_fastest_path_the_processor_has) {
    std::string had;
    for (Path path : {Path::kSse2, Path::kAvx2, Path::kAvx512}) {
        if (ReverbEngine::supports(path)) {
            had += std::string(had.empty() ? "" : ", ") + nameOf(path);
        }
    }
    const Path expected = ReverbEngine::supports(Path::kAvx512) ? Path::kAvx512
                          : ReverbEngine::supports(Path::kAvx2) ? Path::kAvx2
                                                                : Path::kSse2;
    auto engine = std::make_unique<ReverbEngine>();
    EXPECT_EQ(engine->path, expected);
    EXPECT_EQ(ReverbEngine::fastestPath(), expected);
    EXPECT_TRUE(ReverbEngine::supports(Path::kSse2));
    std::printf("reverb engine paths tested on this processor: %s; run takes %s\n", had.c_str(),
                nameOf(engine->path));
}

}  // namespace
}  // namespace zq
