/*
 * Gathers a channel's peak and RMS one sample at a time, then words the finished figures of a
 * render as one line of text. ChannelStats::Add keeps running totals, and rms() takes the root
 * only when asked, so it can be read at any point. SummaryLine works from a filled RenderSummary
 * alone and calls TailText and Level for its parts. Both lengths in seconds are divided by
 * sample_rate, so that must be set first.
 */
#include "render_summary.h"

#include <cmath>
#include <cstdio>

namespace zqhost {

void ChannelStats::Add(float sample) {
    const double v = static_cast<double>(sample);
    // A single NaN added to the sum would turn the RMS into NaN for the rest of the run, so it is
    // only counted.
    if (std::isnan(v)) {
        ++m_nans;
        return;
    }
    if (std::isinf(v)) {
        ++m_infinities;
        return;
    }
    m_peak = std::fmax(m_peak, std::fabs(v));
    // Summed as double: even the largest float squared, about 1.2e77, stays in range.
    m_sum_squares += v * v;
    ++m_finite;
}

double ChannelStats::rms() const {
    // With no finite sample this answers 0 instead of dividing 0 by 0.
    return m_finite > 0 ? std::sqrt(m_sum_squares / static_cast<double>(m_finite)) : 0.0;
}

std::string Level(double value) {
    char text[64];
    // The logarithm needs a value above 0. For example, 0.5 gives 20 * log10(0.5) = -6.02, printed
    // as "0.5 (-6.0 dBFS)".
    if (value > 0.0) {
        std::snprintf(text, sizeof text, "%.4g (%+.1f dBFS)", value, 20.0 * std::log10(value));
    } else {
        std::snprintf(text, sizeof text, "0 (-inf dBFS)");
    }
    return text;
}

std::string TailText(const RenderSummary& summary) {
    char text[160];
    const double seconds = static_cast<double>(summary.tail_frames) / summary.sample_rate;
    switch (summary.tail_end) {
    case TailEnd::kNoInput:
        return "no tail (auto: nothing is fed from an input)";
    case TailEnd::kFixed:
        std::snprintf(text, sizeof text, "tail %.3f s (fixed)", seconds);
        break;
    case TailEnd::kAsleep:
        std::snprintf(text, sizeof text, "tail %.3f s (auto: the module asked for sleep)", seconds);
        break;
    case TailEnd::kSilent:
        std::snprintf(text, sizeof text, "tail %.3f s (auto: then below -120 dBFS for 1 s)", seconds);
        break;
    case TailEnd::kMaxTail:
        std::snprintf(text, sizeof text, "tail %.3f s (auto: cut at --max-tail %g s)", seconds,
                      summary.max_tail_seconds);
        break;
    }
    return text;
}

std::string SummaryLine(const RenderSummary& summary) {
    char head[256];
    const double seconds = static_cast<double>(summary.frames) / summary.sample_rate;
    // A wall time of 0 prints as 0.0x, which avoids a division by zero.
    const double factor = summary.wall_seconds > 0.0 ? seconds / summary.wall_seconds : 0.0;
    std::snprintf(head, sizeof head, "%s: %lld frames, %.3f s at %.0f Hz, %.1fx real time", summary.output.c_str(),
                  static_cast<long long>(summary.frames), seconds, summary.sample_rate, factor);
    std::string line = head;
    line += "; " + TailText(summary);
    if (summary.level_applied) {
        char level[96];
        const double gain_db = 20.0 * std::log10(summary.gain);
        if (!summary.normalized) {
            std::snprintf(level, sizeof level, "; gain %+.1f dB", gain_db);
        } else if (summary.normalize_no_finite) {
            // Tested before silence, so this reason wins if both flags are set.
            std::snprintf(level, sizeof level, "; not normalised: the output has no finite sample");
        } else if (summary.normalize_silent) {
            std::snprintf(level, sizeof level, "; not normalised: the output is silent");
        } else {
            std::snprintf(level, sizeof level, "; normalised to %.1f dBFS (gain %+.1f dB)", summary.target_dbfs,
                          gain_db);
        }
        line += level;
    }
    for (const ChannelSummary& channel : summary.channels) {
        line += "; " + channel.name + " peak " + Level(channel.peak) + " RMS " + Level(channel.rms);
        // Level's figures leave these samples out, so the line says so.
        if (channel.nans + channel.infinities > 0) {
            line += " over its finite samples (" + std::to_string(channel.nans) + " NaN, " +
                    std::to_string(channel.infinities) + " infinite)";
        }
        if (channel.clipped > 0) {
            line += ", " + std::to_string(channel.clipped) + " clipped";
        }
    }
    line += "; " + std::to_string(summary.skipped_blocks) + " of " + std::to_string(summary.blocks) +
            " blocks skipped asleep";
    return line;
}

}  // namespace zqhost
