// Direct tests of the reverb network: its parameters, its impulse response,
// the two regimes, clearing, denormal flushing, the silence test, and a golden
// checksum that must come out the same on every target.
#include "reverb_engine.h"

#include "engine_test_support.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace zq {
namespace {

using engine_test::bitsOf;
using engine_test::Noise;

// The delay arrays lie inside the engine object, 25450 floats or about 100 KB, so allocating it
// here keeps that much off the test's stack.
std::unique_ptr<ReverbEngine> makeEngine() {
    return std::make_unique<ReverbEngine>();
}

// One output channel per vector; runOn gives both the length of the left input.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// The sample count comes from inL alone, so inR must hold at least as many samples. The engine
// keeps its state and levelSum afterwards, which lets a test call this repeatedly and then inspect
// what the last call left.
Stereo runOn(ReverbEngine& engine, const std::vector<float>& inL, const std::vector<float>& inR) {
    Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    engine.run(inL.data(), inR.data(), out.left.data(), out.right.data(),
               static_cast<int32_t>(inL.size()));
    return out;
}

// Silence still advances the network: positions move and stored tails come out. The one zero array
// serves as both inputs.
Stereo runSilence(ReverbEngine& engine, size_t n) {
    const std::vector<float> zeros(n, 0.0f);
    return runOn(engine, zeros, zeros);
}

// The left block is drawn before the right, so the same seed and length reproduce the same input.
// Two engines with equal parameters and history therefore end in equal states, which the twin
// engine test depends on. The output is dropped.
void feedNoise(ReverbEngine& engine, uint32_t seed, size_t n) {
    Noise noise(seed);
    const std::vector<float> inL = noise.block(n);
    const std::vector<float> inR = noise.block(n);
    runOn(engine, inL, inR);
}

// Everything run reads and writes besides the parameters.
struct State {
    // Combs come first, left and right alternating, then the all-passes in the same way. With
    // eight combs a side, entries 0 to 15 are comb arrays. Positions follow the same order;
    // lowpassStates has entries for the combs only.
    std::vector<std::vector<float>> delays;
    std::vector<int32_t> positions;
    std::vector<float> lowpassStates;
    // Floats compare by value here: +0 equals -0, and a NaN would make a state differ even from
    // its own copy. Tests that care about the sign of zero use bitsOf instead.
    bool operator==(const State& other) const {
        return delays == other.delays && positions == other.positions &&
               lowpassStates == other.lowpassStates;
    }
};

// Takes copies, so a snapshot stays as it was while the engine runs on. Each array is copied from
// index 0, not from its current position, so equal delays mean equal memory, not merely equal
// upcoming samples.
State stateOf(const ReverbEngine& engine) {
    State state;
    for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
        for (const CombFilter* comb : {&engine.combsLeft[i], &engine.combsRight[i]}) {
            state.delays.emplace_back(comb->buffer, comb->buffer + comb->length);
            state.positions.push_back(comb->position);
            state.lowpassStates.push_back(comb->lowpassState);
        }
    }
    for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
        for (const AllpassFilter* allpass : {&engine.allpassesLeft[i], &engine.allpassesRight[i]}) {
            state.delays.emplace_back(allpass->buffer, allpass->buffer + allpass->length);
            state.positions.push_back(allpass->position);
        }
    }
    return state;
}

// -0 passes as zero, NaN does not, and an empty vector counts as all zero.
bool allZero(const std::vector<float>& v) {
    for (float s : v) {
        if (s != 0.0f) {
            return false;
        }
    }
    return true;
}

// Sums squares over the half-open range [from, to), which must lie within v. Working in double
// keeps small late samples from being lost beside a large running sum.
double energy(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += static_cast<double>(v[i]) * v[i];
    }
    return sum;
}

// The stored values are the scaled ones: 0.84 is halfway between the 0.7 and 0.98 that setRoomSize
// gives for 0 and 1. Literals that may differ by rounding use FLOAT_EQ, whereas copies of one
// field elsewhere in the engine must match it exactly.
TEST(ReverbEngine, construction_leaves_the_initial_parameters_in_force) {
    auto engine = makeEngine();
    EXPECT_EQ(engine->wet, 1.0f);
    EXPECT_FLOAT_EQ(engine->roomSize, 0.84f);
    EXPECT_EQ(engine->dry, 0.0f);
    EXPECT_FLOAT_EQ(engine->damp, 0.2f);
    EXPECT_EQ(engine->width, 1.0f);
    EXPECT_EQ(engine->mode, 0.0f);
    EXPECT_EQ(engine->wetDirect, 1.0f);
    EXPECT_EQ(engine->wetCross, 0.0f);
    EXPECT_EQ(engine->gain, 0.015f);
    EXPECT_EQ(engine->feedbackInForce, engine->roomSize);
    EXPECT_EQ(engine->dampInForce, engine->damp);
    for (const CombFilter* combs : {engine->combsLeft, engine->combsRight}) {
        for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
            // Each comb carries its own copy of the coefficients, so a parameter change has to
            // reach all of them. inputCoeff and stateCoeff add up to 1, which gives the lowpass
            // unity gain for a constant.
            EXPECT_EQ(combs[i].feedback, engine->roomSize);
            EXPECT_EQ(combs[i].stateCoeff, engine->damp);
            EXPECT_EQ(combs[i].inputCoeff, 1.0f - engine->damp);
        }
    }
    for (const AllpassFilter* allpasses : {engine->allpassesLeft, engine->allpassesRight}) {
        for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
            EXPECT_EQ(allpasses[i].feedback, 0.5f);
        }
    }
    const State state = stateOf(*engine);
    for (const auto& delay : state.delays) {
        EXPECT_TRUE(allZero(delay));
    }
    for (int32_t position : state.positions) {
        EXPECT_EQ(position, 0);
    }
    for (float lowpass : state.lowpassStates) {
        EXPECT_EQ(lowpass, 0.0f);
    }
}

// Pins the memory layout: left and right arrays alternate, combs before all-passes, and each right
// array is 23 samples longer than its left partner.
TEST(ReverbEngine, delay_arrays_lie_inside_the_engine_in_their_order_with_their_lengths) {
    auto engine = makeEngine();
    const int32_t left[12] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617, 556, 441, 341, 225};
    const int32_t right[12] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640, 579, 464, 364, 248};
    std::vector<std::pair<const float*, int32_t>> ordered;
    for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
        ordered.emplace_back(engine->combsLeft[i].buffer, engine->combsLeft[i].length);
        ordered.emplace_back(engine->combsRight[i].buffer, engine->combsRight[i].length);
    }
    for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
        ordered.emplace_back(engine->allpassesLeft[i].buffer, engine->allpassesLeft[i].length);
        ordered.emplace_back(engine->allpassesRight[i].buffer, engine->allpassesRight[i].length);
    }
    const char* begin = reinterpret_cast<const char*>(engine.get());
    const char* end = begin + sizeof(ReverbEngine);
    int64_t total = 0;
    for (size_t k = 0; k < ordered.size(); ++k) {
        // Even k is a left array and odd k a right one. For example, k = 17 gives right[8] = 579,
        // the first right all-pass.
        EXPECT_EQ(ordered[k].second, k % 2 == 0 ? left[k / 2] : right[k / 2]) << "array " << k;
        const char* first = reinterpret_cast<const char*>(ordered[k].first);
        const char* last = reinterpret_cast<const char*>(ordered[k].first + ordered[k].second);
        EXPECT_GE(first, begin);
        // last points one past the array, so it may equal end.
        EXPECT_LE(last, end);
        if (k > 0) {
            // Greater-or-equal allows padding between neighbours but no shared sample.
            EXPECT_GE(first, reinterpret_cast<const char*>(ordered[k - 1].first +
                                                           ordered[k - 1].second))
                << "array " << k << " overlaps or precedes the one before";
        }
        total += ordered[k].second;
    }
    // The left lengths add up to 12587 and the right ones to 12863, which is 12 times 23 more.
    EXPECT_EQ(total, 25450);
}

TEST(ReverbEngine, impulse_reaches_the_left_output_after_the_first_comb_delay_and_the_right_23_later) {
    auto engine = makeEngine();
    std::vector<float> impulse(1200, 0.0f);
    impulse[0] = 1.0f;
    // Both inputs carry the impulse, so each comb stores (1 + 1) * 0.015 = 0.03. The first left
    // comb returns it at sample 1116, before the next one at 1188. Each of the four all-passes
    // passes its input on with the sign flipped, so the sign is restored and 0.03 comes out
    // unchanged.
    const Stereo out = runOn(*engine, impulse, impulse);
    for (size_t i = 0; i < 1116; ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << "left sample " << i;
    }
    EXPECT_EQ(out.left[1116], 0.03f);
    // The right side is the same path with a delay of 1139, so it must still be silent when the
    // left has already sounded.
    for (size_t i = 0; i < 1139; ++i) {
        ASSERT_EQ(out.right[i], 0.0f) << "right sample " << i;
    }
    EXPECT_NE(out.right[1139], 0.0f);
    EXPECT_EQ(out.right[1139], 0.03f);
    EXPECT_NE(out.left, out.right);
}

struct WidthCase {
    float width;
    float wetDirect;
    float wetCross;
};

// setWet(1) stores a wet level of 3. The direct share is width / 2 + 0.5 and the cross share is
// the rest: width 0.5 gives 3 * 0.75 = 2.25 and 3 * 0.25 = 0.75. These values are exact in binary,
// so plain equality holds.
TEST(ReverbEngine, width_splits_the_wet_level_into_direct_and_cross_gains) {
    const WidthCase cases[] = {{1.0f, 3.0f, 0.0f}, {0.0f, 1.5f, 1.5f}, {0.5f, 2.25f, 0.75f}};
    for (const WidthCase& c : cases) {
        auto engine = makeEngine();
        engine->setWet(1.0f);
        engine->setWidth(c.width);
        EXPECT_EQ(engine->wetDirect, c.wetDirect) << "width " << c.width;
        EXPECT_EQ(engine->wetCross, c.wetCross) << "width " << c.width;
    }
}

TEST(ReverbEngine, width_zero_gives_both_outputs_the_same_wet_mix) {
    auto engine = makeEngine();
    engine->setWidth(0.0f);
    Noise noise(7);
    // The order in which the two block arguments are drawn is unspecified in C++. That is harmless
    // here because the outputs are compared only with each other, never with stored values. 4000
    // samples outlast the longest comb delay, 1640.
    const Stereo out = runOn(*engine, noise.block(4000), noise.block(4000));
    EXPECT_EQ(out.left, out.right);
    // Two silent outputs would also be equal, so this makes sure there was something to compare.
    EXPECT_GT(energy(out.left, 0, out.left.size()), 0.0);
}

TEST(ReverbEngine, width_one_keeps_each_wet_channel_on_its_own_side) {
    // With width 1 and no dry, a left-only comb tail never reaches the right.
    auto engine = makeEngine();
    // A fresh engine has every position at 0, so a value placed at index 0 is read by the very
    // next sample. The tests below seed arrays the same way.
    engine->comb1Left[0] = 0.25f;
    const Stereo out = runSilence(*engine, 1000);
    EXPECT_NE(out.left[0], 0.0f);
    EXPECT_TRUE(allZero(out.right));
}

// The expected values show the scales: room size 0.7 + 0.28 * value, damping 0.4 * value, wet 3 *
// value and dry 2 * value. Later tests rely on this, for example setDry(0.5f) for a dry gain of
// exactly 1.
TEST(ReverbEngine, setters_scale_their_values) {
    auto engine = makeEngine();
    engine->setRoomSize(0.0f);
    EXPECT_FLOAT_EQ(engine->roomSize, 0.7f);
    engine->setRoomSize(1.0f);
    EXPECT_FLOAT_EQ(engine->roomSize, 0.98f);
    EXPECT_EQ(engine->combsRight[7].feedback, engine->roomSize);
    engine->setDamp(1.0f);
    EXPECT_FLOAT_EQ(engine->damp, 0.4f);
    EXPECT_EQ(engine->combsLeft[3].stateCoeff, engine->damp);
    EXPECT_EQ(engine->combsLeft[3].inputCoeff, 1.0f - engine->damp);
    engine->setWet(0.5f);
    EXPECT_EQ(engine->wet, 1.5f);
    engine->setDry(0.5f);
    EXPECT_EQ(engine->dry, 1.0f);
}

// Starts each test with a full network that is then frozen. 3000 samples exceed the longest delay
// of 1640, so every array has been written all the way round before the freeze.
class FrozenEngine : public ::testing::Test {
protected:
    void SetUp() override {
        feedNoise(*engine, 11, 3000);
        engine->setMode(0.5f);
    }
    std::unique_ptr<ReverbEngine> engine = makeEngine();
};

// Freezing changes the values in force, not the stored roomSize and damp, so that unfreezing can
// bring those back.
TEST_F(FrozenEngine, freezing_stops_the_input_and_feeds_back_undamped) {
    EXPECT_EQ(engine->gain, 0.0f);
    EXPECT_EQ(engine->feedbackInForce, 1.0f);
    EXPECT_EQ(engine->dampInForce, 0.0f);
    for (const CombFilter* combs : {engine->combsLeft, engine->combsRight}) {
        for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
            EXPECT_EQ(combs[i].feedback, 1.0f);
            EXPECT_EQ(combs[i].stateCoeff, 0.0f);
            EXPECT_EQ(combs[i].inputCoeff, 1.0f);
        }
    }
}

// With inputCoeff 1, stateCoeff 0, feedback 1 and gain 0, a comb writes back exactly the value it
// read. The arrays therefore stay equal although the positions have moved on.
TEST_F(FrozenEngine, comb_tail_is_held_without_decay_whatever_the_input) {
    State before = stateOf(*engine);
    feedNoise(*engine, 12, 5000);
    State after = stateOf(*engine);
    // The loop stops after the comb entries because the all-passes keep mixing the circulating
    // tail, so their arrays do change.
    for (int k = 0; k < 2 * ReverbEngine::kNumCombs; ++k) {
        EXPECT_EQ(before.delays[k], after.delays[k]) << "comb array " << k;
    }
    const Stereo out = runSilence(*engine, 4000);
    // The combs repeat with different periods, so two windows of 1000 samples do not hold equal
    // energy. Half is a loose bound that a decaying tail would still miss.
    EXPECT_GT(energy(out.left, 3000, 4000), 0.5 * energy(out.left, 0, 1000));
}

TEST_F(FrozenEngine, new_input_has_no_wet_effect_but_still_passes_dry) {
    // The twin gets the same seed, length and mode as the fixture's engine, so both start from one
    // state. Fed silence, it yields the wet part alone.
    auto twin = makeEngine();
    feedNoise(*twin, 11, 3000);
    twin->setMode(0.5f);
    engine->setDry(0.25f);
    twin->setDry(0.25f);

    Noise noise(13);
    const std::vector<float> inL = noise.block(3000);
    const std::vector<float> inR = noise.block(3000);
    const Stereo fed = runOn(*engine, inL, inR);
    const Stereo silent = runSilence(*twin, 3000);
    for (size_t i = 0; i < inL.size(); ++i) {
        // setDry(0.25f) stores a gain of 0.5, hence the factor. Exact equality holds because the
        // dry product is added to the same wet value in both places.
        ASSERT_EQ(fed.left[i], silent.left[i] + inL[i] * 0.5f) << "sample " << i;
        ASSERT_EQ(fed.right[i], silent.right[i] + inR[i] * 0.5f) << "sample " << i;
    }
    EXPECT_TRUE(stateOf(*engine) == stateOf(*twin));
}

// clearDelays does nothing while frozen, so even the positions and lowpass states must match.
TEST_F(FrozenEngine, clear_delays_leaves_the_frozen_tail_in_place) {
    const State before = stateOf(*engine);
    engine->clearDelays();
    EXPECT_TRUE(stateOf(*engine) == before);
}

TEST_F(FrozenEngine, tail_decays_again_once_unfrozen) {
    engine->setMode(0.0f);
    EXPECT_EQ(engine->gain, 0.015f);
    EXPECT_EQ(engine->feedbackInForce, engine->roomSize);
    const Stereo out = runSilence(*engine, 44100);
    // By sample 40000 the longest left comb, 1617, has gone round about 24 times. 0.84 to the
    // power 24 is about 0.015, or roughly 0.0002 in energy, already below the bound before damping
    // takes its share.
    EXPECT_LT(energy(out.left, 40000, 44100), 1e-3 * energy(out.left, 0, 4100));
}

// Clearing zeroes the arrays but leaves positions and lowpass states alone, so a small echo can
// still arise from what the lowpass remembers.
TEST(ReverbEngine, clear_delays_while_running_silences_the_wet_output_but_keeps_lowpass_states) {
    auto engine = makeEngine();
    feedNoise(*engine, 21, 3000);
    const State before = stateOf(*engine);
    engine->clearDelays();
    const State after = stateOf(*engine);
    for (const auto& delay : after.delays) {
        EXPECT_TRUE(allZero(delay));
    }
    EXPECT_EQ(after.positions, before.positions);
    EXPECT_EQ(after.lowpassStates, before.lowpassStates);

    const CombFilter& comb1 = engine->combsLeft[0];
    // With a zero state the expected echo would be zero too, and the last check would prove
    // nothing.
    ASSERT_NE(comb1.lowpassState, 0.0f);
    // Repeats the comb's own arithmetic for its first step after the clear: it reads 0, so the new
    // state is only the decayed old one. Keeping the same operations gives the same rounding,
    // which the exact comparison needs.
    const float decayed = (0.0f * comb1.inputCoeff + comb1.lowpassState * comb1.stateCoeff);
    const float echo = decayed * comb1.feedback;

    const Stereo out = runSilence(*engine, 1117);
    for (size_t i = 0; i < 1116; ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << "left sample " << i;
        ASSERT_EQ(out.right[i], 0.0f) << "right sample " << i;
    }
    // The first comb's surviving lowpass state returns one delay later,
    // through four sign-flipping all-pass direct paths.
    EXPECT_EQ(out.left[1116], echo);
}

// Subnormals are flushed where a comb or an all-pass reads its delay array and
// where a comb's lowpass state is computed; nowhere else.
class Subnormals : public ::testing::Test {
protected:
    // A quarter of the smallest normal is still exactly representable, as a subnormal. The outputs
    // below start at 1 so that a zero found after a step must have been written by run.
    static constexpr float kSubnormal = FLT_MIN / 4.0f;
    std::unique_ptr<ReverbEngine> engine = makeEngine();
    float outL = 1.0f;
    float outR = 1.0f;
    // Runs one sample, so the stored values can be examined before anything is read a second time.
    void step(float inL = 0.0f, float inR = 0.0f) {
        engine->run(&inL, &inR, &outL, &outR, 1);
    }
};

TEST_F(Subnormals, value_read_from_a_comb_array_is_flushed) {
    ASSERT_EQ(std::fpclassify(kSubnormal), FP_SUBNORMAL);
    engine->comb1Left[0] = kSubnormal;
    engine->comb1Right[0] = -kSubnormal;
    step();
    // Comparing bits with 0 accepts +0 only; it would catch both a surviving subnormal and a -0
    // from the negative seed.
    EXPECT_EQ(bitsOf(outL), 0u);
    EXPECT_EQ(bitsOf(outR), 0u);
    EXPECT_EQ(engine->combsLeft[0].lowpassState, 0.0f);
    EXPECT_EQ(engine->allpass1Left[0], 0.0f);
}

TEST_F(Subnormals, new_lowpass_state_is_flushed) {
    engine->combsLeft[2].lowpassState = FLT_MIN;  // normal; times 0.2 it is not
    step();
    EXPECT_EQ(bitsOf(engine->combsLeft[2].lowpassState), 0u);
}

TEST_F(Subnormals, value_read_from_an_allpass_array_is_flushed) {
    engine->allpass1Left[0] = kSubnormal;
    // The third all-pass is seeded as well as the first, so the flush is checked inside the chain
    // and not just at its entry.
    engine->allpass3Right[0] = kSubnormal;
    step();
    EXPECT_EQ(bitsOf(outL), 0u);
    EXPECT_EQ(bitsOf(outR), 0u);
    // The array is rewritten with input plus 0.5 times the value read. Unflushed, the seed would
    // stay behind as a smaller subnormal.
    EXPECT_EQ(bitsOf(engine->allpass1Left[0]), 0u);
    EXPECT_EQ(bitsOf(engine->allpass3Right[0]), 0u);
}

TEST_F(Subnormals, comb_write_value_is_kept) {
    // (s + s) * 0.015 of a normal s just above the smallest normal is subnormal.
    const float in = FLT_MIN * 4.0f;
    const float x = (in + in) * 0.015f;
    ASSERT_EQ(std::fpclassify(x), FP_SUBNORMAL);
    step(in, in);
    // The lowpass states are zero, so x is all that a comb writes. The first left and the last
    // right comb must both hold it unflushed.
    EXPECT_EQ(engine->comb1Left[0], x);
    EXPECT_EQ(engine->comb8Right[0], x);
}

TEST_F(Subnormals, allpass_write_value_and_outputs_are_kept) {
    // Two normal comb outputs that cancel to a subnormal comb sum.
    engine->comb1Left[0] = 1.5f * FLT_MIN;
    // Each seed is normal and passes the comb's read flush; only their sum, half of FLT_MIN, is
    // subnormal.
    engine->comb2Left[0] = -FLT_MIN;
    const float sum = 1.5f * FLT_MIN - FLT_MIN;
    ASSERT_EQ(std::fpclassify(sum), FP_SUBNORMAL);
    step();
    EXPECT_EQ(engine->allpass1Left[0], sum);
    // The first all-pass has an empty delay, so it stores the sum and hands on its negative. The
    // second stores that, and after four sign changes the output is the sum again.
    EXPECT_EQ(engine->allpass2Left[0], -sum);
    EXPECT_EQ(outL, sum);
}

TEST_F(Subnormals, dry_output_is_kept) {
    // This stores a dry gain of 1, so the input should pass through bit for bit while the empty
    // network adds nothing.
    engine->setDry(0.5f);
    step(kSubnormal, -kSubnormal);
    EXPECT_EQ(outL, kSubnormal);
    EXPECT_EQ(outR, -kSubnormal);
}

// Opposite constants cancel in the sum and count as silence even when the dry signal is audible.
// 512 samples end before the shortest comb delay, 1116, so with no dry the outputs are still zero;
// the left-only case must nevertheless be non-silent, which a sum of the outputs alone would not
// give.
TEST(ReverbEngine, silence_test_follows_the_signed_level_sum) {
    struct Case {
        const char* name;
        float left;
        float right;
        float dry;
        bool silent;
    };
    const Case cases[] = {
        {"digital silence", 0.0f, 0.0f, 0.0f, true},
        {"cancelling constants, no dry", 0.7f, -0.7f, 0.0f, true},
        {"cancelling constants with dry", 0.7f, -0.7f, 0.5f, true},
        {"cancelling constants, full dry", 0.25f, -0.25f, 1.0f, true},
        {"constant on the left only", 0.7f, 0.0f, 0.0f, false},
        {"equal constants", 0.1f, 0.1f, 0.3f, false},
    };
    for (const Case& c : cases) {
        auto engine = makeEngine();
        engine->setDry(c.dry);
        runOn(*engine, std::vector<float>(512, c.left), std::vector<float>(512, c.right));
        EXPECT_EQ(engine->isSilent(), c.silent) << c.name << ", levelSum " << engine->levelSum;
    }
}

TEST(ReverbEngine, silence_bounds_are_strict) {
    auto engine = makeEngine();
    // The second number is a flag: 1 means silent is expected. Exactly 1e-8 of either sign is not
    // silent, while the next float towards zero is.
    const float cases[][2] = {{0.0f, 1.0f}, {1e-8f, 0.0f}, {-1e-8f, 0.0f},
                              {std::nextafter(1e-8f, 0.0f), 1.0f},
                              {std::nextafter(-1e-8f, 0.0f), 1.0f}};
    for (const auto& c : cases) {
        engine->levelSum = c[0];
        EXPECT_EQ(engine->isSilent(), c[1] != 0.0f) << "levelSum " << c[0];
    }
}

TEST(ReverbEngine, run_without_samples_touches_nothing_and_resets_the_level_sum) {
    for (int32_t n : {0, -1}) {
        auto engine = makeEngine();
        feedNoise(*engine, 31, 2000);
        // Ensures levelSum starts outside the silent range, so the reset to +0 below is a visible
        // change.
        ASSERT_FALSE(engine->isSilent());
        const State before = stateOf(*engine);
        const float in[1] = {0.5f};
        // 7 and 9 are marker values that show whether an output was written.
        float outL[1] = {7.0f};
        float outR[1] = {9.0f};
        engine->run(in, in, outL, outR, n);
        EXPECT_EQ(outL[0], 7.0f);
        EXPECT_EQ(outR[0], 9.0f);
        EXPECT_EQ(bitsOf(engine->levelSum), 0u);
        EXPECT_TRUE(engine->isSilent());
        EXPECT_TRUE(stateOf(*engine) == before);
    }
}

TEST(ReverbEngine, mono_use_with_one_array_for_both_inputs_matches_two_copies) {
    auto mono = makeEngine();
    auto stereo = makeEngine();
    mono->setDry(0.3f);
    stereo->setDry(0.3f);
    // Width 0.4 makes both the direct and the cross gain non-zero, so together with the dry level
    // every output term takes part in the comparison.
    mono->setWidth(0.4f);
    stereo->setWidth(0.4f);
    Noise noise(41);
    const std::vector<float> in = noise.block(3000);
    const std::vector<float> copy = in;
    Stereo monoOut{std::vector<float>(in.size()), std::vector<float>(in.size())};
    mono->run(in.data(), in.data(), monoOut.left.data(), monoOut.right.data(),
              static_cast<int32_t>(in.size()));
    const Stereo stereoOut = runOn(*stereo, in, copy);
    EXPECT_EQ(monoOut.left, stereoOut.left);
    EXPECT_EQ(monoOut.right, stereoOut.right);
    EXPECT_EQ(bitsOf(mono->levelSum), bitsOf(stereo->levelSum));
}

// Golden output: running, retuned, frozen, then a decaying tail, in stretches
// of uneven lengths. The checksum covers every output sample and each
// stretch's levelSum (ZQ_UPDATE_GOLDEN=1 prints a new value, golden.h).
constexpr uint64_t kGoldenChecksum = 0x68D5640883AB2B59ull;

TEST(ReverbEngine, golden_checksum_of_seeded_noise_is_the_same_on_every_target) {
    auto engine = makeEngine();
    Noise noise(0x2545F491u);
    zqtest::GoldenHash hash;
    const int32_t stretches[] = {1, 31, 256, 1024, 7, 500, 229};
    // Splits a phase into the stretch lengths above, starting again at the first for each phase.
    // They add up to 2048, so a phase of 2048 uses each once; one of 1024 takes 1, 31 and 256,
    // then the 736 that remain.
    auto runPhase = [&](int32_t frames, bool silent) {
        int32_t done = 0;
        for (int k = 0; done < frames; k = (k + 1) % 7) {
            const int32_t n = std::min(stretches[k], frames - done);
            std::vector<float> inL(n, 0.0f);
            std::vector<float> inR(n, 0.0f);
            if (!silent) {
                // Separate statements fix the draw order, left before right, on which the checksum
                // depends. A silent phase draws nothing.
                inL = noise.block(n);
                inR = noise.block(n);
            }
            const Stereo out = runOn(*engine, inL, inR);
            for (int32_t i = 0; i < n; ++i) {
                hash.Add(out.left[i]);
                hash.Add(out.right[i]);
            }
            // levelSum covers one stretch, so the checksum depends on how the phases are divided
            // as well as on the samples.
            hash.Add(engine->levelSum);
            done += n;
        }
    };
    runPhase(2048, false);
    engine->setRoomSize(0.9f);
    engine->setDamp(0.7f);
    engine->setWidth(0.3f);
    engine->setWet(0.6f);
    engine->setDry(0.4f);
    runPhase(2048, false);
    // The frozen phase still gets noise, which now reaches the outputs only through the dry gain.
    // Unfreezing afterwards restores the retuned room size and damping for the silent tail.
    engine->setMode(0.5f);
    runPhase(1024, false);
    engine->setMode(0.0f);
    runPhase(2048, true);

    ZQ_EXPECT_GOLDEN(hash.value(), kGoldenChecksum);
}

}  // namespace
}  // namespace zq
