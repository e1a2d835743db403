// The options of `zqhost plot`: render's (render_options.h), which shape the
// run exactly as they shape a render, and the plot's own.
#ifndef ZQ_HOST_ZQHOST_PLOT_PLOT_OPTIONS_H
#define ZQ_HOST_ZQHOST_PLOT_PLOT_OPTIONS_H

#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "render_session.h"

namespace zqhost {
namespace plot {

const int kDefaultWidth = 1200;
const int kDefaultHeight = 700;
const int kDefaultCurvePoints = 201;
const double kDefaultHoldSeconds = 0.02;
const double kDefaultDecaySeconds = 10.0;
const int kDefaultSpectrumWindow = 8192;
const int kDefaultSpectrogramWindow = 2048;

struct PlotOptions {
    RenderOptions render;
    std::string output_path;
    std::vector<std::string> kind{"wave"};  // the kind, and for a curve its pin
    std::string family;                     // PIN=V1,V2,...
    int width = kDefaultWidth, height = kDefaultHeight;
    double from = 0.0, to = -1.0;  // seconds; to < 0: the end
    int points = kDefaultCurvePoints;
    double hold = kDefaultHoldSeconds;
    std::vector<double> range;     // LOW,HIGH of a curve's pin; empty: the pin's own
    double at = -1.0;              // centre of the spectrum's window; < 0: the middle
    int window = 0;                // samples; 0: the kind's default
    double fmin = -1.0, fmax = -1.0;  // Hz; < 0: the kind's default
    bool panels = false;
    bool db = false;  // wave: the level in dBFS, for a tail
    // The long names of the options given on the command line ("--tail").
    std::set<std::string> given;
    bool Given(const std::string& name) const { return given.count(name) != 0; }
};

// Registers `zqhost plot` on `app`, writing into `options`.
CLI::App* AddPlotCommand(CLI::App& app, PlotOptions* options);

// After parsing: the plot, with options->given filled from `command`.
// Answers the exit status; throws a ToolError.
int RunPlotCommand(const CLI::App& command, PlotOptions options);

}  // namespace plot
}  // namespace zqhost

#endif
