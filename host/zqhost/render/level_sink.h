// The level of a render's output, set on request between the module and
// where its output goes: --gain DB multiplies every sample on its way;
// --normalize DBFS keeps the whole output in a temporary float file (raw,
// unlinked at once, so nothing is left behind), finds its peak, and in a
// second pass writes it scaled so that the peak lands on DBFS exactly.
// Memory stays flat for any length: one block at a time in both passes.
#ifndef ZQ_HOST_ZQHOST_LEVEL_SINK_H
#define ZQ_HOST_ZQHOST_LEVEL_SINK_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_sink.h"
#include "render_summary.h"

namespace zqhost {

class LevelSink : public OutputSink {
public:
    // Gain: `normalize` false, `value` the gain in dB. Normalise: `value`
    // the peak in dBFS, the temporary file made in `temp_folder`.
    LevelSink(OutputSink* inner, bool normalize, double value, const std::string& temp_folder);
    ~LevelSink() override;
    LevelSink(const LevelSink&) = delete;
    LevelSink& operator=(const LevelSink&) = delete;

    void Begin(const SinkLayout& layout) override;
    void Write(const float* interleaved, int64_t frames) override;
    void End() override;
    bool Converts() const override { return m_inner->Converts(); }
    std::vector<ChannelWritten> Written() const override { return m_inner->Written(); }

    // Once End has run.
    const AppliedLevel& applied() const { return m_applied; }

private:
    void Pass(const float* interleaved, int64_t frames);

    OutputSink* m_inner;
    std::string m_temp_folder;
    int m_fd = -1;
    size_t m_channels = 0;
    double m_peak = 0.0;          // of every finite sample, all channels
    bool m_any_finite = false;    // a finite sample came at all
    float m_target = 0.0f;        // --normalize: the peak as a sample value
    std::vector<float> m_scaled;  // one block
    AppliedLevel m_applied;
};

// The folder a --normalize render keeps its temporary file in: the output's
// own (its disk is the one the output needs anyway), or for standard output
// $TMPDIR or /tmp.
std::string LevelTempFolder(const std::string& output_path);

}  // namespace zqhost

#endif
