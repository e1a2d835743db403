// What a render shows while it runs: a progress bar on stderr, only when
// stderr is a terminal and the render takes a while.
#ifndef ZQ_HOST_ZQHOST_PROGRESS_H
#define ZQ_HOST_ZQHOST_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace zqhost {

class ProgressBar {
public:
    // `total_frames`: the length known in advance; an auto tail runs on
    // beyond it and is shown as such.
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

}  // namespace zqhost

#endif
