// zqhost render of a file keeps its input Streaming to the end: the example
// sleeps all the same, once In and Out have been silent for 100 ms, and what
// is written does not change by it.
#include <gtest/gtest.h>

#include "sleep_material.h"

namespace zqtest {
namespace {

TEST(SleepInRender, the_example_sleeps_in_a_streaming_silence_and_the_output_is_the_same) {
    const Audio input = NoiseThenSignedSilence();
    std::string honoured_summary, ignored_summary;
    const Audio honoured = RenderExample(input, "honour", &honoured_summary);
    const Audio ignored = RenderExample(input, "ignore", &ignored_summary);

    // Kept calling, the gain of 1 copies every sample, signs of zero included.
    EXPECT_TRUE(SameBits(ignored.samples, input.samples));
    EXPECT_EQ(Blocks(ignored_summary).skipped, 0) << ignored_summary;

    // Asleep from the block that completes 100 ms of silence, the rest of
    // the render skipped: the held output is the same silence.
    const BlockCounts blocks = Blocks(honoured_summary);
    const int64_t silence = static_cast<int64_t>(input.samples.size()) - kSleepRate;
    const int64_t asked_in = (silence + kSleepRate / 10 + kSleepBlock - 1) / kSleepBlock;  // blocks run
    EXPECT_GE(blocks.run - blocks.skipped, silence / kSleepBlock) << honoured_summary;
    EXPECT_LE(blocks.run - blocks.skipped, asked_in) << honoured_summary;
    const int64_t held = HeldFrom(honoured.samples);
    EXPECT_EQ(held, (blocks.run - blocks.skipped) * kSleepBlock) << honoured_summary;
    ASSERT_EQ(honoured.samples.size(), input.samples.size());
    for (int64_t f = 0; f < static_cast<int64_t>(input.samples.size()); ++f) {
        ASSERT_EQ(honoured.samples[static_cast<size_t>(f)], input.samples[static_cast<size_t>(f)]) << "frame " << f;
    }
}

}  // namespace
}  // namespace zqtest
