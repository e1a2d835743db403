// A render's output kept in memory for a plot: the frames of a range (every
// frame, or one frame in `stride`), and beside them the samples the host put
// on chosen input pins, read from their blocks after each block ran.
#ifndef ZQ_HOST_ZQHOST_PLOT_CAPTURE_SINK_H
#define ZQ_HOST_ZQHOST_PLOT_CAPTURE_SINK_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_sink.h"

namespace zqhost {
namespace plot {

// The most samples a plot keeps (outputs and inputs together): 256 MiB.
const int64_t kMaxKeptSamples = int64_t{1} << 26;

// Frames kept: from + stride - 1, from + 2 * stride - 1, ... below `to`
// (to < 0: the end of the render). A stride of 1 keeps [from, to).
struct Keep {
    int64_t from = 0;
    int64_t to = -1;
    int64_t stride = 1;
};

struct Trace {
    std::string name;
    std::vector<float> samples;
};

class CaptureSink : public OutputSink {
public:
    explicit CaptureSink(const Keep& keep) : m_keep(keep) {}

    // Before the run: input pins to keep beside the outputs, by name and by
    // the host's block for the pin (valid while the instance lives).
    void AddInput(const std::string& name, const float* block);

    // Refuses (ToolError) a range beyond kMaxKeptSamples.
    void Begin(const SinkLayout& layout) override;
    void Write(const float* interleaved, int64_t frames) override;
    void End() override {}
    bool Converts() const override { return false; }
    std::vector<ChannelWritten> Written() const override { return {}; }

    // The render frame of the first kept sample.
    int64_t first_frame() const { return m_keep.from + m_keep.stride - 1; }
    int64_t stride() const { return m_keep.stride; }
    const std::vector<Trace>& outputs() const { return m_outputs; }
    const std::vector<Trace>& inputs() const { return m_inputs; }

private:
    bool Kept(int64_t frame) const {
        return frame >= m_keep.from && frame < m_keep.to && (frame - m_keep.from) % m_keep.stride == m_keep.stride - 1;
    }

    Keep m_keep;
    int64_t m_frame = 0;  // of the next frame written
    std::vector<Trace> m_outputs;
    std::vector<Trace> m_inputs;
    std::vector<const float*> m_input_blocks;
};

}  // namespace plot
}  // namespace zqhost

#endif
