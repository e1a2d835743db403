/*
 * Draws the samples of inputs and outputs over time, for one run or a family of runs. The keep
 * hook limits the capture to the stretch chosen with --from and --to; each captured trace is then
 * thinned to the width of its panel and its frame positions turned into seconds. Runs share one
 * panel, or get one each with --panels, and then a common y scale is worked out after all series
 * are in place. One summary line per run goes to the printed output.
 */
#include "kinds.h"

#include <algorithm>
#include <cmath>

#include "analysis.h"
#include "render_summary.h"

namespace zqhost {
namespace plot {

namespace {

// Thin fills x with positions counted from the start of the trace; the loop turns them into
// seconds of the render. With a first frame of 24000 at 48000 Hz, position 12000 becomes 0.75 s.
Series TimeSeries(const Trace& trace, int64_t first_frame, int rate, size_t columns) {
    Series series;
    Thin(trace.samples, columns, &series.x, &series.y);
    for (double& x : series.x) {
        x = (static_cast<double>(first_frame) + x) / rate;
    }
    return series;
}

}  // namespace

Drawing DrawWave(const PlotOptions& options) {
    RunPlan plan;
    plan.capture_inputs = true;
    plan.keep = [&options](const RenderSession& session) {
        return TimeRange(options, session.rate, session.total_frames);
    };
    PlotRuns runs = RunMembers(options, plan);

    Drawing drawing;
    Figure& figure = drawing.figure;
    const MemberRun& first = runs.members.front();
    figure.title = runs.module_name + ": " + OutputNames(first) + " over time";
    figure.subtitle = runs.settings;
    // With a single run --panels changes nothing: there is one panel and the usual legend.
    const bool panels = options.panels && runs.members.size() > 1;
    figure.panels.resize(panels ? runs.members.size() : 1);
    figure.columns = figure.panels.size() > 4 ? 2 : 1;
    // Traces are thinned to the width of one panel, not of the picture: 1200 pixels in two columns
    // leave 600 for each.
    const size_t columns = static_cast<size_t>(options.width / figure.columns);
    const int64_t from = first.capture->first_frame();
    const double shown_to = static_cast<double>(from + static_cast<int64_t>(first.capture->outputs().front().samples.size())) / first.rate;

    for (size_t m = 0; m < runs.members.size(); ++m) {
        const MemberRun& member = runs.members[m];
        Panel& panel = figure.panels[panels ? m : 0];
        // Axes, inputs and step marks are added once per panel. When the runs share a panel, those
        // of the first run stand for all of them.
        const bool first_in_panel = panels || m == 0;
        if (first_in_panel) {
            panel.title = panels ? member.label : std::string();
            panel.x = Axis{"time (s)", false, true, static_cast<double>(from) / member.rate, shown_to};
            panel.y.label = "sample value";
            for (const Trace& input : member.capture->inputs()) {
                Series series = TimeSeries(input, from, member.rate, columns);
                series.style = Series::kFaint;
                series.title = input.name;
                panel.series.push_back(std::move(series));
            }
            for (const StepMark& step : member.steps) {
                // Steps outside the stretch shown are left out.
                if (step.seconds >= panel.x.low && step.seconds <= panel.x.high) {
                    panel.markers.push_back(Marker{step.seconds, step.label});
                }
            }
        }
        const std::vector<Trace>& outputs = member.capture->outputs();
        // A panel of one trace needs no legend: its title names the run.
        const bool alone = panels && outputs.size() == 1 && member.capture->inputs().empty();
        for (size_t k = 0; k < outputs.size(); ++k) {
            Series series = TimeSeries(outputs[k], from, member.rate, columns);
            // In panels of their own the colours start again for each run, so the same output
            // looks the same everywhere. In a shared panel the count goes on through the runs to
            // keep the traces apart.
            series.colour = static_cast<int>(panels ? k : m * outputs.size() + k);
            series.title = alone ? std::string()
                                 : panels ? outputs[k].name : SeriesTitle(outputs[k].name, member, outputs.size() > 1);
            panel.series.push_back(std::move(series));
        }
        drawing.lines.push_back(SummaryLine(member.summary));
    }
    if (panels) {
        // One scale for every panel, so that they compare, with few ticks.
        double low = INFINITY, high = -INFINITY;
        for (const Panel& panel : figure.panels) {
            for (const Series& series : panel.series) {
                for (double y : series.y) {
                    // One infinite or NaN sample would otherwise spoil the scale of every panel.
                    if (std::isfinite(y)) {
                        low = std::min(low, y);
                        high = std::max(high, y);
                    }
                }
            }
        }
        // False when no finite value was found, as low and high are then still infinite; the axes
        // are left as they were.
        if (low <= high) {
            // A margin of 8 % on each side: -1 to 1 is drawn as -1.16 to 1.16 with ticks every
            // 0.5. A flat trace has no range to take a share of, so it gets 0.5 each way, and
            // TickStep answers 0.
            const double margin = high > low ? 0.08 * (high - low) : 0.5;
            for (Panel& panel : figure.panels) {
                panel.y.fixed = true;
                panel.y.low = low - margin;
                panel.y.high = high + margin;
                panel.y.tick_step = TickStep(high - low, 4);
            }
        }
    }
    return drawing;
}

}  // namespace plot
}  // namespace zqhost
