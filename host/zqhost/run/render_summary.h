// What a render tells the user when it ends: one summary line (frames,
// length, speed, and for each output its peak as written and its RMS, taken
// over the finite samples, with what was not finite or was clipped), and the
// statistics it is made from.
#ifndef ZQ_HOST_ZQHOST_RENDER_SUMMARY_H
#define ZQ_HOST_ZQHOST_RENDER_SUMMARY_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zqhost {

// Peak and RMS of one output channel's finite samples, and a count of the
// others.
class ChannelStats {
public:
    explicit ChannelStats(std::string name) : m_name(std::move(name)) {}
    void Add(float sample);
    const std::string& name() const { return m_name; }
    double peak() const { return m_peak; }
    double rms() const;
    int64_t nans() const { return m_nans; }
    int64_t infinities() const { return m_infinities; }
    int64_t samples() const { return m_finite + m_nans + m_infinities; }

private:
    std::string m_name;
    double m_peak = 0.0;
    double m_sum_squares = 0.0;
    int64_t m_finite = 0;
    int64_t m_nans = 0;
    int64_t m_infinities = 0;
};

// How a render's tail ended.
enum class TailEnd {
    kFixed,    // --tail S ran its length
    kNoInput,  // --tail auto, but nothing is fed from an input: no tail
    kAsleep,   // the module (every instance of it) asked for sleep
    kSilent,   // every output stayed below -120 dBFS for a second
    kMaxTail,  // --max-tail was reached
};

struct ChannelSummary {
    std::string name;
    double peak = 0.0;         // as written (after a conversion to integers)
    double peak_before = 0.0;  // as the module put it out
    double rms = 0.0;
    int64_t samples = 0;
    int64_t nans = 0;
    int64_t infinities = 0;
    int64_t clipped = 0;       // by the conversion to integers
};

struct RenderSummary {
    std::string output;         // where it went, for the line
    std::string sample_format;  // "float", "pcm16", "pcm24"
    bool converted = false;     // stored as integers
    int64_t frames = 0;
    double sample_rate = 0.0;
    double wall_seconds = 0.0;
    std::vector<ChannelSummary> channels;
    int64_t blocks = 0;
    int64_t skipped_blocks = 0;
    // The tail: how it ended and how long it is in the output.
    TailEnd tail_end = TailEnd::kFixed;
    int64_t tail_frames = 0;
    double max_tail_seconds = 0.0;
    // --gain or --normalize: the factor applied, and for --normalize its
    // target (`normalize_silent`: nothing to normalise).
    bool level_applied = false;
    double gain = 1.0;
    bool normalized = false;
    double target_dbfs = 0.0;
    bool normalize_silent = false;
    bool normalize_no_finite = false;  // not silent: not one finite sample
};

// "out.wav: 176400 frames, 4.000 s at 44100 Hz, 250.1x real time; tail
// 1.850 s (auto: the module asked for sleep); Output peak 0.5 (-6.0 dBFS)
// RMS 0.1 (-20.0 dBFS); 12 of 173 blocks skipped asleep", with
// " over its finite samples (3 NaN, 1 infinite)" and ", 17 clipped" after a
// channel's figures where they apply, and "; gain -6.0 dB" or
// "; normalised to -1.0 dBFS (gain +3.2 dB)" before the channels.
std::string SummaryLine(const RenderSummary& summary);

// "tail 1.850 s (auto: the module asked for sleep)", or "no tail (auto:
// nothing is fed from an input)".
std::string TailText(const RenderSummary& summary);

// "0.5 (-6.0 dBFS)"
std::string Level(double value);

// What the level stage did, for the summary.
struct AppliedLevel {
    bool applied = false;      // --gain or --normalize was given
    bool normalized = false;   // --normalize
    double target_dbfs = 0.0;  // --normalize's target
    bool silent = false;       // --normalize found no finite sample but 0: left as it was
    bool no_finite = false;    // ... and no finite sample at all (every one NaN or infinite)
    double gain = 1.0;         // the factor every sample was multiplied by
    std::vector<ChannelStats> written;  // of the samples as passed on
};

}  // namespace zqhost

#endif
