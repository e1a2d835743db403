/*
 * Draws a render's progress as one line on stderr, rewritten in place, and only when stderr is a
 * terminal. Update may be called for every block, as it limits its own redraws; Finish erases the
 * line, and the destructor calls it too, so an exception leaves no bar behind.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace zqhost {

namespace {

// The bar appears only once a render has run this long.
const double kShowAfterSeconds = 0.5;
const double kRedrawSeconds = 0.1;
const int kBarWidth = 40;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

ProgressBar::ProgressBar(int64_t total_frames, double sample_rate)
    : m_total(total_frames),
      m_rate(sample_rate),
      m_enabled(isatty(STDERR_FILENO) == 1),
      m_start(std::chrono::steady_clock::now()),
      m_last(m_start) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(int64_t frames_done) {
    if (!m_enabled || m_total <= 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The redraw interval counts only once a bar is shown, so the first one appears without a
    // further wait.
    if (Seconds(now - m_start) < kShowAfterSeconds || (m_shown && Seconds(now - m_last) < kRedrawSeconds)) {
        return;
    }
    m_last = now;
    m_shown = true;
    // The cap keeps `filled` within kBarWidth; beyond it the count of dots would turn negative and
    // become a huge size. 30 of 80 frames give 0.375: 15 '#', 25 '.', 37%.
    const double part = std::min(1.0, static_cast<double>(frames_done) / static_cast<double>(m_total));
    const int filled = static_cast<int>(part * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar += std::string(static_cast<size_t>(kBarWidth - filled), '.');
    if (frames_done <= m_total) {
        std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar.c_str(), static_cast<int>(part * 100.0),
                     static_cast<double>(frames_done) / m_rate, static_cast<double>(m_total) / m_rate);
    } else {
        // An open-ended tail after the known part.
        std::fprintf(stderr, "\r[%s] %.1f s + tail %.1f s\033[K", bar.c_str(), static_cast<double>(m_total) / m_rate,
                     static_cast<double>(frames_done - m_total) / m_rate);
    }
    std::fflush(stderr);
}

// Clearing m_shown makes a second call, such as the destructor's, do nothing.
void ProgressBar::Finish() {
    if (m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
    }
}

}  // namespace zqhost
