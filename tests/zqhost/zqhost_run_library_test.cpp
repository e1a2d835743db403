// The run behind zqhost render and plot is a library of its own (run/): a
// test, or another tool, drives its stages into a sink of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "default_signal.h"
#include "render_stages.h"

namespace {

// Keeps every frame in memory.
class MemorySink : public zqhost::OutputSink {
public:
    void Begin(const zqhost::SinkLayout& layout) override { channels = layout.channels.size(); }
    void Write(const float* interleaved, int64_t frames) override {
        samples.insert(samples.end(), interleaved, interleaved + static_cast<size_t>(frames) * channels);
    }
    void End() override { ended = true; }
    bool Converts() const override { return false; }
    std::vector<zqhost::ChannelWritten> Written() const override { return {}; }

    size_t channels = 0;
    std::vector<float> samples;
    bool ended = false;
};

TEST(RunLibrary, runs_the_example_over_the_built_in_signal_into_a_sink_of_the_tests_own) {
    zqhost::RenderOptions options;
    options.module_path = ZQ_MODULE_PATH_GAIN;
    options.seconds = 0.5;
    options.sets = {"Gain=0.5"};
    zqhost::RenderSession session(options);
    zqhost::Load(&session);
    zqhost::Route(&session);
    zqhost::PrepareSources(&session);
    MemorySink sink;
    const zqhost::RunResult run = zqhost::Run(&session, &sink);

    ASSERT_TRUE(sink.ended);
    ASSERT_EQ(sink.channels, 1u);
    EXPECT_EQ(run.frames, static_cast<int64_t>(sink.samples.size()));
    ASSERT_GE(run.frames, 22050);
    // Past the 10 ms glide from 1 to 0.5, half of the built-in signal.
    const zqhost::Signal signal = zqhost::DefaultSignal(44100, 1);
    for (int64_t f = 441; f < 22050; ++f) {
        ASSERT_EQ(sink.samples[static_cast<size_t>(f)], signal.samples[static_cast<size_t>(f)] * 0.5f) << "frame " << f;
    }
    // The signal goes on past the half second, so the auto tail runs into
    // silence, where the example asks for sleep.
    EXPECT_EQ(run.tail_end, zqhost::TailEnd::kAsleep);
}

}  // namespace
