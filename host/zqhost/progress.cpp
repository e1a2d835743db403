/*
 * Reports a render to the user in two ways: a bar redrawn in place on stderr, and a text line for
 * the end. ProgressBar takes its start time when constructed, Update draws against that clock, and
 * Finish, which the destructor also runs, wipes what was drawn. ChannelStats gathers a peak and a
 * sum of squares sample by sample, and SummaryLine formats totals and levels into a string without
 * printing it.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace zqhost {

namespace {

// The bar appears only once a render has run this long.
const double kShowAfterSeconds = 0.5;
const double kRedrawSeconds = 0.1;
const int kBarWidth = 40;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Level(double value) {
    char text[64];
    // Zero has no finite logarithm, so it gets a fixed text. A value of 0.5 gives "0.5 (-6.0
    // dBFS)".
    if (value > 0.0) {
        std::snprintf(text, sizeof text, "%.4g (%.1f dBFS)", value, 20.0 * std::log10(value));
    } else {
        std::snprintf(text, sizeof text, "0 (-inf dBFS)");
    }
    return text;
}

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
    // The redraw gap counts only after a first draw, because m_last starts out equal to m_start.
    if (Seconds(now - m_start) < kShowAfterSeconds || (m_shown && Seconds(now - m_last) < kRedrawSeconds)) {
        return;
    }
    m_last = now;
    m_shown = true;
    // frames_done must lie within 0 and m_total, or one of the two string lengths below turns
    // negative before its cast to size_t. With 88200 of 176400 frames, part is 0.5: 20 marks, 20
    // dots and 50%.
    const double part = static_cast<double>(frames_done) / static_cast<double>(m_total);
    const int filled = static_cast<int>(part * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar += std::string(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar.c_str(), static_cast<int>(part * 100.0),
                 static_cast<double>(frames_done) / m_rate, static_cast<double>(m_total) / m_rate);
    std::fflush(stderr);
}

void ProgressBar::Finish() {
    if (m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        // Makes a second call, such as the destructor's after an explicit Finish, print nothing.
        m_shown = false;
    }
}

void ChannelStats::Add(float sample) {
    const double v = static_cast<double>(sample);
    m_peak = std::fmax(m_peak, std::fabs(v));
    m_sum_squares += v * v;
    ++m_count;
}

double ChannelStats::rms() const { return m_count > 0 ? std::sqrt(m_sum_squares / static_cast<double>(m_count)) : 0.0; }

std::string SummaryLine(const RenderSummary& summary) {
    char head[256];
    const double seconds = static_cast<double>(summary.frames) / summary.sample_rate;
    // Audio time over wall time: 4 s rendered in 0.016 s is 250.0x. A wall time of zero gives 0
    // instead of a division by zero.
    const double factor = summary.wall_seconds > 0.0 ? seconds / summary.wall_seconds : 0.0;
    std::snprintf(head, sizeof head, "%s: %lld frames, %.3f s at %g Hz, %.1fx real time", summary.output.c_str(),
                  static_cast<long long>(summary.frames), seconds, summary.sample_rate, factor);
    std::string line = head;
    for (const ChannelStats& channel : summary.channels) {
        line += "; " + channel.name() + " peak " + Level(channel.peak()) + " RMS " + Level(channel.rms());
    }
    line += "; " + std::to_string(summary.skipped_blocks) + " of " + std::to_string(summary.blocks) +
            " blocks skipped asleep";
    return line;
}

}  // namespace zqhost
