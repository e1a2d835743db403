#include "kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "analysis.h"
#include "default_signal.h"
#include "number_option.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

const int kMinWindow = 64;
// The spectrum's lowest frequency unless --fmin says otherwise.
const double kSpectrumLowHz = 10.0;
// The dB range drawn below the loudest level: the floor of what a musician
// reads off a spectrum, well below any noise floor that matters.
const double kSpectrumRangeDb = 100.0;
// An averaged spectrum takes the windows within this of the loudest one:
// the sound, without its pauses and the silence after a tail.
const double kLoudPartDb = 40.0;
const double kSpectrogramRangeDb = 100.0;
// The most columns and rows of a spectrogram's image: beyond them the
// picture shows nothing more, and gnuplot reads the values as text.
const int kMaxImageColumns = 1000;
const int kMaxImageRows = 480;

std::string Hertz(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f Hz", hz);
    return text;
}

std::string Dbfs(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", db);
    return text;
}

// The frequencies shown: --fmin and --fmax within 0 to half the rate.
void FrequencyRange(const PlotOptions& options, int rate, double default_low, double* low, double* high) {
    // A negative fmin or an fmax of zero or less counts as not given. fmax is capped at half the
    // rate but fmin is not, so at 48000 Hz an fmin of 30000 meets a high of 24000 and is refused.
    // The negated comparison also refuses a NaN.
    const double nyquist = 0.5 * rate;
    *low = options.fmin >= 0.0 ? options.fmin : default_low;
    *high = options.fmax > 0.0 ? std::min(options.fmax, nyquist) : nyquist;
    if (!(*low < *high)) {
        throw ToolError("--fmin and --fmax leave no frequencies to show between 0 and " + Hertz(nyquist));
    }
}

struct Window {
    int size = 0;
    int64_t start = 0;
    bool averaged = false;  // no --at: every window of the loud part, half overlapping
};

// Where the spectrum's window lies in a render: --at, or the middle of the
// input (of the built-in signal's sound), `--window` samples or the whole
// render when it is shorter. Throws for a render too short for any window.
Keep PlaceWindow(const PlotOptions& options, const RenderSession& session, Window* window) {
    const int64_t total = session.total_frames;
    int64_t size = options.window > 0 ? options.window : kDefaultSpectrumWindow;
    if (total < size) {
        if (total < kMinWindow) {
            throw ToolError("--kind spectrum needs a render of at least " + std::to_string(kMinWindow) +
                            " frames, and this one has " + std::to_string(total));
        }
        size = total;
    }
    window->size = static_cast<int>(size);
    Keep keep;
    if (!options.Given("--at")) {
        // The whole render is kept; DrawSpectrum picks the loud part.
        window->averaged = true;
        window->start = 0;
        keep.from = 0;
        keep.to = total;
        return keep;
    }
    int64_t centre = total / 2;
    if (options.Given("--at")) {
        if (options.at * session.rate >= static_cast<double>(total)) {
            throw ToolError("--at " + SecondsText(options.at) + ": the render is only " +
                            SecondsText(static_cast<double>(total) / session.rate) + " long");
        }
        centre = Frames(options.at, session.rate);
    } else if (session.file != nullptr) {
        centre = session.body_frames / 2;
    } else if (session.signal.channels > 0) {
        // The middle of the built-in signal's sound, not of its silent end.
        centre = std::min(session.body_frames, Frames(kDefaultSignalSoundSeconds, session.rate)) / 2;
    }
    window->start = std::max<int64_t>(0, std::min(total - size, centre - size / 2));
    keep.from = window->start;
    keep.to = window->start + size;
    return keep;
}

// The windows of the loud part: of every half-overlapping window of the
// captured render, those whose outputs (all together) come within
// kLoudPartDb of the loudest window's energy; every window of a silent
// render. Answers the windows' first samples within the capture.
std::vector<int64_t> LoudWindows(const std::vector<Trace>& outputs, int size, int64_t* windows) {
    const int64_t length = outputs.empty() ? 0 : static_cast<int64_t>(outputs.front().samples.size());
    const int64_t hop = std::max(1, size / 2);
    std::vector<int64_t> starts;
    std::vector<double> energies;
    for (int64_t start = 0; start + size <= length; start += hop) {
        double energy = 0.0;
        for (const Trace& trace : outputs) {
            for (int64_t i = start; i < start + size; ++i) {
                const double v = trace.samples[static_cast<size_t>(i)];
                energy += std::isfinite(v) ? v * v : 0.0;
            }
        }
        starts.push_back(start);
        energies.push_back(energy);
    }
    *windows = static_cast<int64_t>(starts.size());
    const double loudest = energies.empty() ? 0.0 : *std::max_element(energies.begin(), energies.end());
    if (!(loudest > 0.0)) {
        return starts;
    }
    const double threshold = loudest * std::pow(10.0, -kLoudPartDb / 10.0);
    std::vector<int64_t> loud;
    for (size_t w = 0; w < starts.size(); ++w) {
        if (energies[w] >= threshold) {
            loud.push_back(starts[w]);
        }
    }
    return loud;
}

// The spectrum of each trace as a series of the panel, with a line on its
// strongest peak; the loudest and quietest levels drawn, for the axis. The
// level of each bin is the mean power of its windows.
struct SpectrumSeries {
    SpectrumSeries(SpectrumAnalyser* analyser_, Panel* panel_, Drawing* drawing_, double low_, double high_,
                   double bin_hz_, int width_, const std::vector<int64_t>& starts_)
        : analyser(analyser_), panel(panel_), drawing(drawing_), low(low_), high(high_), bin_hz(bin_hz_),
          width(width_), starts(starts_) {}

    SpectrumAnalyser* analyser;
    Panel* panel;
    Drawing* drawing;
    double low, high, bin_hz;
    int width;  // of the picture, in columns
    const std::vector<int64_t>& starts;  // of the windows, in the trace's samples
    double loudest = kFloorDb, quietest = 0.0;
    std::vector<double> levels, window_levels, power;

    void Average(const Trace& trace) {
        power.assign(static_cast<size_t>(analyser->bins()), 0.0);
        size_t used = 0;
        for (const int64_t start : starts) {
            if (start + analyser->size() > static_cast<int64_t>(trace.samples.size())) {
                continue;
            }
            analyser->Analyse(trace.samples.data() + start, &window_levels);
            for (size_t k = 0; k < power.size(); ++k) {
                power[k] += std::pow(10.0, window_levels[k] / 10.0);
            }
            ++used;
        }
        levels.resize(power.size());
        for (size_t k = 0; k < power.size(); ++k) {
            levels[k] = used == 0 || !(power[k] > 0.0)
                            ? kFloorDb
                            : std::max(kFloorDb, 10.0 * std::log10(power[k] / static_cast<double>(used)));
        }
    }

    void Add(const Trace& trace, const std::string& title, Series::Style style, int colour) {
        Average(trace);
        Series series;
        series.style = style;
        series.colour = colour;
        series.title = title;
        // Where bins crowd (the top decades of a log axis), the loudest bin
        // of each column of the picture.
        const double column = std::log(high / low) / width;
        double column_end = 0.0;
        for (size_t k = 1; k < levels.size(); ++k) {
            const double f = static_cast<double>(k) * bin_hz;
            if (f < low || f > high) {
                continue;
            }
            loudest = std::max(loudest, levels[k]);
            quietest = std::min(quietest, levels[k]);
            if (!series.x.empty() && f < column_end) {
                if (levels[k] > series.y.back()) {
                    series.x.back() = f;
                    series.y.back() = levels[k];
                }
                continue;
            }
            series.x.push_back(f);
            series.y.push_back(levels[k]);
            column_end = f * std::exp(column);
        }
        const Peak peak = StrongestPeak(levels, bin_hz, low, high);
        drawing->lines.push_back(title + ": " +
                                 (peak.level_db <= kFloorDb ? std::string("silent")
                                                            : "peak " + Hertz(peak.frequency) + " at " + Dbfs(peak.level_db)));
        panel->series.push_back(std::move(series));
    }
};

}  // namespace

Drawing DrawSpectrum(const PlotOptions& options) {
    auto window = std::make_shared<Window>();
    RunPlan plan;
    plan.capture_inputs = true;
    plan.keep = [&options, window](const RenderSession& session) { return PlaceWindow(options, session, window.get()); };
    PlotRuns runs = RunMembers(options, plan);

    const MemberRun& first = runs.members.front();
    const int rate = first.rate;
    const double bin_hz = static_cast<double>(rate) / window->size;
    double low = 0.0, high = 0.0;
    FrequencyRange(options, rate, std::max(kSpectrumLowHz, bin_hz), &low, &high);
    SpectrumAnalyser analyser(window->size);

    Drawing drawing;
    Figure& figure = drawing.figure;
    std::vector<int64_t> starts{0};
    const std::string window_text = std::to_string(window->size) + " samples (" +
                                    SecondsText(static_cast<double>(window->size) / rate) + ")";
    if (window->averaged) {
        int64_t windows = 0;
        starts = LoudWindows(first.capture->outputs(), window->size, &windows);
        const int64_t from = starts.empty() ? 0 : starts.front();
        const int64_t to = starts.empty() ? 0 : starts.back() + window->size;
        figure.title = runs.module_name + ": average spectrum from " + SecondsText(static_cast<double>(from) / rate) +
                       " to " + SecondsText(static_cast<double>(to) / rate);
        figure.subtitle = runs.settings + "; the mean of " + std::to_string(starts.size()) + " of " +
                          std::to_string(windows) + " half-overlapping Hann windows of " + window_text +
                          ", those within " + NumberText(kLoudPartDb) + " dB of the loudest";
    } else {
        const double at = (static_cast<double>(window->start) + 0.5 * window->size) / rate;
        figure.title = runs.module_name + ": spectrum at " + SecondsText(at);
        figure.subtitle = runs.settings + "; Hann window of " + window_text + " from " +
                          SecondsText(static_cast<double>(window->start) / rate);
    }
    Panel panel;
    panel.x = Axis{"frequency (Hz)", true, true, low, high};
    SpectrumSeries spectra(&analyser, &panel, &drawing, low, high, bin_hz, options.width, starts);
    for (const Trace& input : first.capture->inputs()) {
        spectra.Add(input, input.name, Series::kFaint, 0);
    }
    for (size_t m = 0; m < runs.members.size(); ++m) {
        const MemberRun& member = runs.members[m];
        const std::vector<Trace>& outputs = member.capture->outputs();
        for (size_t k = 0; k < outputs.size(); ++k) {
            spectra.Add(outputs[k], SeriesTitle(outputs[k].name, member, outputs.size() > 1), Series::kLine,
                        static_cast<int>(m * outputs.size() + k));
        }
    }
    // Silence is drawn on the usual scale, at its foot.
    const double top = spectra.loudest <= kFloorDb ? 0.0 : 10.0 * std::ceil((spectra.loudest + 6.0) / 10.0);
    panel.y = Axis{"level (dBFS)", false, true,
                   std::max(top - kSpectrumRangeDb, 10.0 * std::floor(spectra.quietest / 10.0)), top};
    if (top > 0.0) {
        panel.series.push_back(FullScale(low, high, 0.0));
    }
    figure.panels.push_back(std::move(panel));
    return drawing;
}

namespace {

// Where a spectrogram's windows lie and which bins it draws: the same for
// every panel.
struct Grid {
    int rate;
    int size;            // samples per window
    int64_t from;        // the first frame shown
    int64_t frames;      // frames shown
    int64_t hop;         // frames from one window to the next
    int columns, rows;   // of the image
    int rows_per_bin_group;
    int first_bin, bins;
    double bin_hz;
};

// One output's spectrogram as a panel of its own, with a line saying where
// it is loudest; `loudest` takes the loudest level of every panel so far.
Panel SpectrogramPanel(const Trace& output, const std::string& title, const Grid& grid, SpectrumAnalyser* analyser,
                       double* loudest, Drawing* drawing) {
    std::vector<double> levels;
    Panel panel;
    panel.title = title;
    panel.x = Axis{"time (s)", false, true, static_cast<double>(grid.from) / grid.rate,
                   static_cast<double>(grid.from + grid.frames) / grid.rate};
    panel.y = Axis{"frequency (Hz)", false, true, grid.first_bin * grid.bin_hz,
                   (grid.first_bin + grid.bins - 1) * grid.bin_hz};
    Image image;
    image.columns = grid.columns;
    image.rows = grid.rows;
    image.x0 = (static_cast<double>(grid.from) + 0.5 * grid.size) / grid.rate;
    image.dx = static_cast<double>(grid.hop) / grid.rate;
    image.y0 = (grid.first_bin + 0.5 * (grid.rows_per_bin_group - 1)) * grid.bin_hz;
    image.dy = grid.rows_per_bin_group * grid.bin_hz;
    image.label = "dBFS";
    image.values.assign(static_cast<size_t>(grid.rows) * static_cast<size_t>(grid.columns),
                        static_cast<float>(kFloorDb));
    double panel_loudest = kFloorDb, loudest_at = 0.0, loudest_hz = 0.0;
    for (int c = 0; c < grid.columns; ++c) {
        analyser->Analyse(output.samples.data() + static_cast<int64_t>(c) * grid.hop, &levels);
        for (int b = 0; b < grid.bins; ++b) {
            const double level = levels[static_cast<size_t>(grid.first_bin + b)];
            float& cell = image.values[static_cast<size_t>(b / grid.rows_per_bin_group) *
                                           static_cast<size_t>(grid.columns) +
                                       static_cast<size_t>(c)];
            cell = std::max(cell, static_cast<float>(level));
            if (level > panel_loudest) {
                panel_loudest = level;
                loudest_at = image.x0 + c * image.dx;
                loudest_hz = (grid.first_bin + b) * grid.bin_hz;
            }
        }
    }
    *loudest = std::max(*loudest, panel_loudest);
    drawing->lines.push_back(panel.title + ": " + std::to_string(grid.columns) + " windows from " +
                             SecondsText(panel.x.low) + " to " + SecondsText(panel.x.high) + ", " +
                             Hertz(panel.y.low) + " to " + Hertz(panel.y.high) + "; loudest " +
                             (panel_loudest <= kFloorDb ? std::string("nothing: silent")
                                                        : Dbfs(panel_loudest) + " at " + SecondsText(loudest_at) +
                                                              ", " + Hertz(loudest_hz)));
    panel.images.push_back(std::move(image));
    return panel;
}

}  // namespace

Drawing DrawSpectrogram(const PlotOptions& options) {
    const int size = options.window > 0 ? options.window : kDefaultSpectrogramWindow;
    RunPlan plan;
    plan.keep = [&options, size](const RenderSession& session) {
        const Keep keep = TimeRange(options, session.rate, session.total_frames);
        if (keep.to - keep.from < size) {
            throw ToolError("--kind spectrogram needs at least one window of " + std::to_string(size) +
                            " samples, and the stretch shown has " + std::to_string(keep.to - keep.from) +
                            " (--window)");
        }
        return keep;
    };
    PlotRuns runs = RunMembers(options, plan);

    const MemberRun& first = runs.members.front();
    const int rate = first.rate;
    const double bin_hz = static_cast<double>(rate) / size;
    double low = 0.0, high = 0.0;
    FrequencyRange(options, rate, 0.0, &low, &high);
    const int first_bin = static_cast<int>(std::ceil(low / bin_hz));
    const int last_bin = std::min(size / 2, static_cast<int>(std::floor(high / bin_hz)));
    const int bins = std::max(1, last_bin - first_bin + 1);
    const int rows_per_bin_group = (bins + kMaxImageRows - 1) / kMaxImageRows;
    const int rows = (bins + rows_per_bin_group - 1) / rows_per_bin_group;
    const int64_t frames = static_cast<int64_t>(first.capture->outputs().front().samples.size());
    const int columns_wanted = std::min(kMaxImageColumns, options.width);
    const int64_t hop = std::max<int64_t>(std::max(1, size / 16), (frames - size + columns_wanted - 1) / columns_wanted);
    const int columns = static_cast<int>(1 + (frames - size) / hop);
    const int64_t from = first.capture->first_frame();
    const Grid grid{rate, size, from, frames, hop, columns, rows, rows_per_bin_group, first_bin, bins, bin_hz};

    Drawing drawing;
    Figure& figure = drawing.figure;
    figure.title = runs.module_name + ": spectrogram of " + OutputNames(first);
    figure.subtitle = runs.settings + "; Hann windows of " + std::to_string(size) + " samples every " +
                      std::to_string(hop) + " (" + SecondsText(static_cast<double>(hop) / rate) + ")";
    SpectrumAnalyser analyser(size);
    double loudest = kFloorDb;
    for (const MemberRun& member : runs.members) {
        const std::vector<Trace>& outputs = member.capture->outputs();
        for (const Trace& output : outputs) {
            Panel panel = SpectrogramPanel(output, SeriesTitle(output.name, member, outputs.size() > 1), grid,
                                           &analyser, &loudest, &drawing);
            figure.panels.push_back(std::move(panel));
        }
    }
    // One colour scale for every panel, so that they compare.
    const double top = loudest <= kFloorDb ? 0.0 : 10.0 * std::ceil(loudest / 10.0);
    for (Panel& panel : figure.panels) {
        panel.images.front().low = top - kSpectrogramRangeDb;
        panel.images.front().high = top;
    }
    figure.columns = figure.panels.size() > 4 ? 2 : 1;
    if (figure.panels.size() == 1) {
        figure.panels.front().title.clear();  // the figure's title names it
    }
    return drawing;
}

}  // namespace plot
}  // namespace zqhost
