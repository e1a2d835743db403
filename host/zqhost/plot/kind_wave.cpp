/*
 * Draws the captured samples of one or more runs against time, as traces or, with the dB option,
 * as peak levels. DrawWave renders the runs, picks a layout and sizes the figure's panels; a
 * WaveDrawer then takes the runs in order and appends their series to those panels. The drawer
 * works on the caller's figure, options and runs without owning them. Scaling comes last, since it
 * reads the values of every series to settle the vertical range.
 */
#include "kinds.h"

#include <algorithm>
#include <cmath>

#include "analysis.h"
#include "render_summary.h"

namespace zqhost {
namespace plot {

namespace {

// The dB view's floor: a tail is drawn down to here, silence sits on it.
const double kWaveFloorDb = -120.0;
// A linear view marks full scale once the outputs come this close to it
// (below, the lines would squash the trace).
const double kFullScaleShown = 0.5;

Series TimeSeries(const Trace& trace, int64_t first_frame, int rate, size_t columns) {
    Series series;
    Thin(trace.samples, columns, &series.x, &series.y);
    // The x values arrive as positions within the trace, so the capture's first frame is added
    // before dividing: position 24000 of a capture from frame 48000 at 48000 Hz is 1.5 s.
    for (double& x : series.x) {
        x = (static_cast<double>(first_frame) + x) / rate;
    }
    return series;
}

// The trace's envelope in dBFS, one point per column of the picture: the
// largest magnitude there, never below the floor.
Series LevelSeries(const Trace& trace, int64_t first_frame, int rate, size_t columns) {
    Series series;
    const size_t n = trace.samples.size();
    // At least one point keeps the divisions below valid for an empty trace, which then yields a
    // single point at the floor.
    const size_t points = std::max<size_t>(1, std::min(n, columns));
    for (size_t c = 0; c < points; ++c) {
        // Integer arithmetic makes the columns meet without gaps or overlaps: 10 samples in 4
        // points give 0-2, 2-5, 5-7 and 7-10, ends excluded.
        const size_t begin = n * c / points, end = std::max(begin + 1, n * (c + 1) / points);
        double peak = 0.0;
        for (size_t i = begin; i < end && i < n; ++i) {
            const double v = std::fabs(static_cast<double>(trace.samples[i]));
            // An infinite sample would otherwise become the column's peak; a column with no finite
            // sample sits on the floor.
            if (std::isfinite(v)) {
                peak = std::max(peak, v);
            }
        }
        series.x.push_back((static_cast<double>(first_frame) + static_cast<double>(begin)) / rate);
        // Zero has no logarithm, so it goes straight to the floor; a peak of 0.5 gives about -6
        // dB.
        series.y.push_back(peak > 0.0 ? std::max(kWaveFloorDb, 20.0 * std::log10(peak)) : kWaveFloorDb);
    }
    return series;
}

// How the runs are laid out: a panel per run (--panels), a panel per
// output (one run of several outputs: each channel seen, none hidden
// behind another), or one panel for all.
enum class Layout { kOne, kPerRun, kPerOutput };

Layout ChooseLayout(const PlotOptions& options, const PlotRuns& runs) {
    // --panels has no effect on a single run, which falls through to the choice by its number of
    // outputs.
    if (options.panels && runs.members.size() > 1) {
        return Layout::kPerRun;
    }
    if (runs.members.size() == 1 && runs.members.front().capture->outputs().size() > 1) {
        return Layout::kPerOutput;
    }
    return Layout::kOne;
}

struct WaveDrawer {
    const PlotOptions& options;
    const PlotRuns& runs;
    Figure* figure;
    Layout layout;
    size_t columns;  // of the picture, per panel
    // The first captured frame, in frames, while shown_to is the end of the time axis in seconds.
    int64_t from;
    double shown_to;

    // This method's name hides the type Trace inside the struct, hence the qualified type names
    // here.
    Series Trace(const zqhost::plot::Trace& trace, int rate) const {
        return options.db ? LevelSeries(trace, from, rate, columns) : TimeSeries(trace, from, rate, columns);
    }

    // A panel's axes, the inputs faint behind the outputs, the timed steps.
    void StartPanel(Panel* panel, const MemberRun& member, const std::string& title) const {
        panel->title = title;
        panel->x = Axis{"time (s)", false, true, static_cast<double>(from) / member.rate, shown_to};
        panel->y.label = options.db ? "level (dBFS)" : "sample value";
        for (const zqhost::plot::Trace& input : member.capture->inputs()) {
            Series series = Trace(input, member.rate);
            series.style = Series::kFaint;
            series.title = input.name;
            panel->series.push_back(std::move(series));
        }
        for (const StepMark& step : member.steps) {
            if (step.seconds >= panel->x.low && step.seconds <= panel->x.high) {
                panel->markers.push_back(Marker{step.seconds, step.label});
            }
        }
    }

    void AddMember(size_t m) {
        const MemberRun& member = runs.members[m];
        const std::vector<zqhost::plot::Trace>& outputs = member.capture->outputs();
        for (size_t k = 0; k < outputs.size(); ++k) {
            // The pointer stays good because the panels were sized beforehand and none is added
            // here. kPerOutput implies a single run, so k alone picks the panel.
            Panel* panel = &figure->panels[layout == Layout::kPerRun ? m : layout == Layout::kPerOutput ? k : 0];
            const bool first_in_panel = layout != Layout::kOne || (m == 0 && k == 0);
            if (first_in_panel) {
                StartPanel(panel, member,
                           layout == Layout::kPerRun      ? member.label
                           : layout == Layout::kPerOutput ? outputs[k].name
                                                          : std::string());
            }
            // A panel of one trace needs no legend: its title names it.
            const bool alone = layout != Layout::kOne && (layout == Layout::kPerOutput || outputs.size() == 1) &&
                               member.capture->inputs().empty();
            Series series = Trace(outputs[k], member.rate);
            // In a shared panel the colours run on across runs: with two outputs each, the second
            // run's first output gets 1 * 2 + 0 = 2. In separate panels they restart with the
            // output's index.
            series.colour = static_cast<int>(layout == Layout::kOne ? m * outputs.size() + k : k);
            series.title = alone                          ? std::string()
                           : layout == Layout::kPerRun    ? outputs[k].name
                           : layout == Layout::kPerOutput ? outputs[k].name
                                                          : SeriesTitle(outputs[k].name, member, outputs.size() > 1);
            panel->series.push_back(std::move(series));
        }
    }

    // One scale for every panel, so that they compare, with few ticks; the
    // limits of full scale drawn where the outputs come near them.
    void Scale() {
        // Low and high start inverted, so that finding no finite value leaves low above high,
        // which the test before the shared linear range catches.
        double low = INFINITY, high = -INFINITY, peak = 0.0;
        for (const Panel& panel : figure->panels) {
            for (const Series& series : panel.series) {
                for (double y : series.y) {
                    if (std::isfinite(y)) {
                        low = std::min(low, y);
                        high = std::max(high, y);
                        // A loud input, drawn faint, widens the range but does not bring in the
                        // full-scale lines.
                        if (series.style == Series::kLine) {
                            peak = std::max(peak, options.db ? y : std::fabs(y));
                        }
                    }
                }
            }
        }
        for (size_t p = 0; p < figure->panels.size(); ++p) {
            Panel& panel = figure->panels[p];
            if (options.db) {
                panel.y.fixed = true;
                panel.y.low = kWaveFloorDb;
                // Rounds up to a multiple of 6 with at least 3 dB of headroom, and not below 6: a
                // loudest level of 5 dB gives 12.
                panel.y.high = std::max(6.0, 6.0 * std::ceil((high + 3.0) / 6.0));
                panel.y.tick_step = figure->panels.size() > 2 ? 40.0 : 20.0;
                panel.series.push_back(FullScale(panel.x.low, panel.x.high, 0.0, p == 0));
            } else if (peak >= kFullScaleShown) {
                panel.series.push_back(FullScale(panel.x.low, panel.x.high, 1.0, p == 0));
                panel.series.push_back(FullScale(panel.x.low, panel.x.high, -1.0, false));
                // Widened so that the shared range set below also takes in the lines at 1 and -1.
                low = std::min(low, -1.0);
                high = std::max(high, 1.0);
            }
        }
        if (options.db || figure->panels.size() < 2 || !(low <= high)) {
            return;
        }
        // A flat trace has no span to take a margin from, so it gets 0.5 each way: a constant 0.2
        // is shown from -0.3 to 0.7.
        const double margin = high > low ? 0.08 * (high - low) : 0.5;
        for (Panel& panel : figure->panels) {
            panel.y.fixed = true;
            panel.y.low = low - margin;
            panel.y.high = high + margin;
            panel.y.tick_step = TickStep(high - low, 4);
        }
    }
};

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
    figure.title = runs.module_name + ": " + OutputNames(first) + (options.db ? " level over time" : " over time");
    figure.subtitle = runs.settings;
    const Layout layout = ChooseLayout(options, runs);
    figure.panels.resize(layout == Layout::kPerRun      ? runs.members.size()
                         : layout == Layout::kPerOutput ? first.capture->outputs().size()
                                                        : 1);
    // Set before the drawer is built, which divides the picture's width by it: 1200 wide in two
    // columns leaves 600 points per panel.
    figure.columns = figure.panels.size() > 4 ? 2 : 1;
    const int64_t from = first.capture->first_frame();
    WaveDrawer drawer{options,
                      runs,
                      &figure,
                      layout,
                      static_cast<size_t>(options.width / figure.columns),
                      from,
                      static_cast<double>(from + static_cast<int64_t>(first.capture->outputs().front().samples.size())) /
                          first.rate};
    for (size_t m = 0; m < runs.members.size(); ++m) {
        drawer.AddMember(m);
        drawing.lines.push_back(SummaryLine(runs.members[m].summary));
    }
    drawer.Scale();
    return drawing;
}

}  // namespace plot
}  // namespace zqhost
