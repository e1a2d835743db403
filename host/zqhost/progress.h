// What a render tells the user while it runs and when it ends: a progress
// bar on stderr (only when stderr is a terminal and the render takes a
// while) and one summary line.
#ifndef ZQ_HOST_ZQHOST_PROGRESS_H
#define ZQ_HOST_ZQHOST_PROGRESS_H

#include <chrono>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

namespace zqhost {

class ProgressBar {
public:
    ProgressBar(int64_t total_frames, double sample_rate);
    ~ProgressBar();
    void Update(int64_t frames_done);
    // Clears the bar's line.
    void Finish();

private:
    int64_t m_total;
    double m_rate;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

// Peak and RMS of one output channel.
class ChannelStats {
public:
    explicit ChannelStats(std::string name) : m_name(std::move(name)) {}
    void Add(float sample);
    const std::string& name() const { return m_name; }
    double peak() const { return m_peak; }
    double rms() const;

private:
    std::string m_name;
    double m_peak = 0.0;
    double m_sum_squares = 0.0;
    int64_t m_count = 0;
};

struct RenderSummary {
    std::string output;
    int64_t frames = 0;
    double sample_rate = 0.0;
    double wall_seconds = 0.0;
    std::vector<ChannelStats> channels;
    int64_t blocks = 0;
    int64_t skipped_blocks = 0;
};

// "out.wav: 176400 frames, 4.000 s at 44100 Hz, 250.1x real time; Output
// peak 0.5 (-6.0 dBFS) RMS 0.1 (-20.0 dBFS); 12 of 173 blocks skipped asleep"
std::string SummaryLine(const RenderSummary& summary);

}  // namespace zqhost

#endif
