// Where a render's output goes, one block at a time: a file (file_sink.h),
// or anything else that takes the module's output frames (kept in memory
// for a plot, for example). The render loop knows only this interface.
#ifndef ZQ_HOST_ZQHOST_OUTPUT_SINK_H
#define ZQ_HOST_ZQHOST_OUTPUT_SINK_H

#include <cstdint>
#include <string>
#include <vector>

namespace zqhost {

struct SinkLayout {
    int sample_rate = 0;
    std::vector<std::string> channels;  // one per output pin, in order
    int64_t max_frames = 0;             // the most frames the render writes
};

// What a conversion made of one channel on its way into storage.
struct ChannelWritten {
    double peak = 0.0;    // of the finite samples, as stored
    double sum_squares = 0.0;  // of the finite samples, as stored
    int64_t finite = 0;
    int64_t clipped = 0;  // finite samples beyond full scale that the stored format cannot hold
};

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Once, before the first frame. Refuses (ToolError) what it cannot take,
    // so that a render fails before it runs rather than at its end.
    virtual void Begin(const SinkLayout& layout) = 0;
    // Interleaved frames, in order.
    virtual void Write(const float* interleaved, int64_t frames) = 0;
    // Every frame has been written.
    virtual void End() = 0;
    // Whether the samples are stored as integers (a PCM or FLAC file);
    // without a conversion they are stored as the module put them out.
    virtual bool Converts() const = 0;
    // Per channel, once End has run, when the sink converts.
    virtual std::vector<ChannelWritten> Written() const = 0;
};

}  // namespace zqhost

#endif
