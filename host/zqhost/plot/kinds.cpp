/*
 * Small helpers that turn runs and options into the names, tick spacing and frame bounds a drawing
 * needs. They keep no state, so they can be called in any order. TimeRange builds on Frames and
 * SecondsText and refuses a stretch that would be empty.
 */
#include "kinds.h"

#include <cmath>
#include <cstdio>

#include "tool_error.h"

namespace zqhost {
namespace plot {

std::string OutputNames(const MemberRun& member) {
    std::string names;
    for (const Trace& output : member.capture->outputs()) {
        names += (names.empty() ? "" : ", ") + output.name;
    }
    return names;
}

std::string SeriesTitle(const std::string& output, const MemberRun& member, bool several_outputs) {
    if (member.label.empty()) {
        return output;
    }
    return several_outputs ? output + ", " + member.label : member.label;
}

double TickStep(double range, int ticks) {
    // Written as a negated comparison so that NaN, like zero and negative ranges, answers 0 before
    // log10 sees it.
    if (!(range > 0.0) || !std::isfinite(range)) {
        return 0.0;
    }
    // A range of 10 with 4 ticks gives raw 2.5 and power 1; 1 and 2 fall short, so the step is 5.
    // A raw of 7 passes all three factors and gets 10.
    const double raw = range / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

int64_t Frames(double seconds, int rate) { return std::llround(seconds * rate); }

Keep TimeRange(const PlotOptions& options, int rate, int64_t total_frames) {
    Keep keep;
    const double end = static_cast<double>(total_frames);
    const std::string length = SecondsText(end / rate);
    if (options.from * rate >= end) {
        throw ToolError("--from " + SecondsText(options.from) + ": the render is only " + length + " long");
    }
    keep.from = Frames(options.from, rate);
    keep.to = options.to < 0.0 || options.to * rate >= end ? total_frames : Frames(options.to, rate);
    // Compares rounded frames, not seconds: at 48000 Hz, 0 and 0.00001 s both round to frame 0 and
    // are refused.
    if (keep.to <= keep.from) {
        throw ToolError("--to must lie after --from");
    }
    return keep;
}

Series FullScale(double x_low, double x_high, double level, bool title) {
    Series series;
    series.style = Series::kLimit;
    series.title = title ? "full scale" : "";
    series.x = {x_low, x_high};
    series.y = {level, level};
    return series;
}

}  // namespace plot
}  // namespace zqhost
