// SilenceWatch (framework/zq_silence_watch.h): how long the blocks it hears
// have stayed silent, whatever the stretches' lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "zq_silence_watch.h"

namespace {

// One row of the table below. Both blocks need the same length, because the test passes the size
// of `in` as the sample count for the two of them.
struct Case {
    const char* what;
    std::vector<float> in;
    std::vector<float> out;
    bool silent;  // after a hold of 4 samples
};

class SilenceWatchHears : public ::testing::TestWithParam<Case> {};

TEST_P(SilenceWatchHears, the_last_samples_of_every_block) {
    const Case& c = GetParam();
    zq::SilenceWatch watch;
    watch.Reset(4);
    // A sound in either block restarts the count for both. With the hold of 4, a loud input at
    // index 0 of 5 leaves 4 quiet samples and passes, while a loud output at index 1 leaves 3 and
    // does not.
    EXPECT_EQ(watch.Hear(static_cast<int32_t>(c.in.size()), {c.in.data(), c.out.data()}), c.silent);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kBound = zq::SilenceWatch::kDefaultBound;

// The `what` texts become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilenceWatchHears,
    ::testing::Values(Case{"silence_as_long_as_the_hold", {0, 0, 0, 0}, {0, 0, 0, 0}, true},
                      Case{"silence_shorter_than_the_hold", {0, 0, 0}, {0, 0, 0}, false},
                      Case{"a_loud_input_then_the_hold", {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, true},
                      Case{"a_loud_output_inside_the_hold", {0, 0, 0, 0, 0}, {0, 0.5f, 0, 0, 0}, false},
                      Case{"samples_at_the_bound_are_silent", {kBound, -kBound, 0, -0.0f}, {0, 0, 0, 0}, true},
                      Case{"a_sample_past_the_bound_is_not", {0, 0, 0, 2 * kBound}, {0, 0, 0, 0}, false},
                      Case{"a_nan_is_not_silence", {0, 0, 0, 0}, {0, 0, kNaN, 0}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

TEST(SilenceWatch, counts_across_stretches_and_starts_again_after_a_sound_or_a_restart) {
    zq::SilenceWatch watch;
    watch.Reset(100);
    const std::vector<float> quiet(64, 0.0f);
    std::vector<float> loud(64, 0.0f);
    // Index 10 of 64 leaves 53 quiet samples behind it, short of the hold of 100; the next quiet
    // stretch brings them to 117.
    loud[10] = 0.25f;
    EXPECT_FALSE(watch.Hear(64, {quiet.data()}));
    EXPECT_TRUE(watch.Hear(64, {quiet.data()})) << "128 silent samples";
    EXPECT_FALSE(watch.Hear(64, {loud.data()})) << "53 since the sound";
    EXPECT_TRUE(watch.Hear(64, {quiet.data()})) << "117 since the sound";
    // Restart drops the count but keeps the hold of 100, so 64 more samples are not enough.
    watch.Restart();
    EXPECT_FALSE(watch.Hear(64, {quiet.data()}));
    EXPECT_FALSE(watch.Hear(0, {quiet.data()})) << "an empty stretch counts nothing";
    // 64 + 0 + 64 = 128: the empty stretch did not clear the count either.
    EXPECT_TRUE(watch.Hear(64, {quiet.data()}));
}

TEST(SilenceWatch, a_long_silence_stays_silent_and_a_hold_below_one_sample_is_one) {
    zq::SilenceWatch watch;
    watch.Reset(1000);
    const std::vector<float> quiet(4096, 0.0f);
    for (int i = 0; i < 1000; ++i) {  // the count stops at the hold
        watch.Hear(4096, {quiet.data()});
    }
    EXPECT_TRUE(watch.Silent());
    watch.Reset(0);
    // A hold taken literally as 0 would already be met here, before any sample is heard.
    EXPECT_FALSE(watch.Silent());
    const float loud = 1.0f;
    EXPECT_FALSE(watch.Hear(1, {&loud}));
    EXPECT_TRUE(watch.Hear(1, {quiet.data()}));
}

}  // namespace
