/*
 * Copies a chosen stretch of a render into memory, with one sample list per output channel and
 * input pin. AddInput comes first, then Begin, which settles the range and reserves room, then
 * Write, where m_frame carries the position from call to call.
 */
#include "capture_sink.h"

#include <algorithm>

#include "tool_error.h"

namespace zqhost {
namespace plot {

void CaptureSink::AddInput(const std::string& name, const float* block) {
    m_inputs.push_back(Trace{name, {}});
    m_input_blocks.push_back(block);
}

void CaptureSink::Begin(const SinkLayout& layout) {
    // The stride is raised to 1 first because it divides below, and `to` is settled before `from`
    // is clamped to it.
    m_keep.stride = std::max<int64_t>(1, m_keep.stride);
    m_keep.to = m_keep.to < 0 ? layout.max_frames : std::min(m_keep.to, layout.max_frames);
    m_keep.from = std::min(std::max<int64_t>(0, m_keep.from), m_keep.to);
    // Rounding down agrees with Kept: 10 frames at stride 3 keep frames 2, 5 and 8.
    const int64_t frames = (m_keep.to - m_keep.from) / m_keep.stride;
    const int64_t traces = static_cast<int64_t>(layout.channels.size() + m_inputs.size());
    if (frames * traces > kMaxKeptSamples) {
        throw ToolError("a plot keeps what it draws in memory, at most " + std::to_string(kMaxKeptSamples) +
                        " samples, and this one needs " + std::to_string(frames * traces) +
                        "; draw a shorter stretch (--from, --to, --seconds)");
    }
    for (const std::string& name : layout.channels) {
        m_outputs.push_back(Trace{name, {}});
        m_outputs.back().samples.reserve(static_cast<size_t>(frames));
    }
    for (Trace& input : m_inputs) {
        input.samples.reserve(static_cast<size_t>(frames));
    }
}

void CaptureSink::Write(const float* interleaved, int64_t frames) {
    const size_t channels = m_outputs.size();
    for (int64_t i = 0; i < frames; ++i, ++m_frame) {
        if (!Kept(m_frame)) {
            continue;
        }
        for (size_t c = 0; c < channels; ++c) {
            m_outputs[c].samples.push_back(interleaved[static_cast<size_t>(i) * channels + c]);
        }
        for (size_t k = 0; k < m_inputs.size(); ++k) {
            // Indexed from the block's start, not by m_frame, so a call must cover one host block
            // from its beginning.
            m_inputs[k].samples.push_back(m_input_blocks[k][i]);
        }
    }
}

}  // namespace plot
}  // namespace zqhost
