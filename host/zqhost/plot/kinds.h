// The kinds of plot. Each runs the module (plot_runs.h) as its kind needs,
// reads what the module put out and answers the figure, with the lines
// printed when the picture is written (the numbers read off it).
#ifndef ZQ_HOST_ZQHOST_PLOT_KINDS_H
#define ZQ_HOST_ZQHOST_PLOT_KINDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "figure.h"
#include "plot_options.h"
#include "plot_runs.h"

namespace zqhost {
namespace plot {

struct Drawing {
    Figure figure;
    std::vector<std::string> lines;
};

// The Audio outputs over time, the inputs fed from the input faint behind
// them, the timed --set steps marked; --from and --to choose the stretch.
Drawing DrawWave(const PlotOptions& options);
// Each output against an Audio input swept over its range (--range,
// otherwise the pin's range text or 0 to 1) in --points steps, each held for
// --hold seconds with every other input constant; the output is read at the
// end of each hold.
Drawing DrawCurve(const PlotOptions& options);
// The energy decay of the outputs together after a unit impulse on the
// inputs the built-in signal would feed, or after the input file ends, with
// the time to -60 dB.
Drawing DrawDecay(const PlotOptions& options);
// Magnitude spectra of the inputs and outputs over one Hann window.
Drawing DrawSpectrum(const PlotOptions& options);
// Short-time spectra of each output over time.
Drawing DrawSpectrogram(const PlotOptions& options);

// --- shared by the kinds ----------------------------------------------------

// "L Out, R Out"
std::string OutputNames(const MemberRun& member);
// The legend entry of one output of one run: the output's name where there
// are several outputs (or no family), and the run's family value.
std::string SeriesTitle(const std::string& output, const MemberRun& member, bool several_outputs);
// A step between ticks of 1, 2 or 5 times a power of ten that puts about
// `ticks` ticks on `range` (small panels need fewer than gnuplot gives).
double TickStep(double range, int ticks);
// "1.234 s"
std::string SecondsText(double seconds);
// A range option in seconds as frames at `rate`.
int64_t Frames(double seconds, int rate);
// The frames a wave or spectrogram shows: [--from, --to), checked against
// the render's length.
Keep TimeRange(const PlotOptions& options, int rate, int64_t total_frames);

// A horizontal line at `level` from `x_low` to `x_high`, in the legend as
// "full scale" when `title` says so.
Series FullScale(double x_low, double x_high, double level, bool title = true);

}  // namespace plot
}  // namespace zqhost

#endif
