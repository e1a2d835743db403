// Running a module for a plot: render's stages (render_stages.h), once for
// each value of a --family or once without one, each run into a
// CaptureSink, each loading the module as a render does. A kind changes the session
// only between the stages (the options before Route, what Route made before
// PrepareSources); the host's block loop is render's own, so what is drawn
// is what `zqhost render` writes for the same settings.
#ifndef ZQ_HOST_ZQHOST_PLOT_PLOT_RUNS_H
#define ZQ_HOST_ZQHOST_PLOT_PLOT_RUNS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "plot_options.h"
#include "render_session.h"
#include "render_summary.h"

namespace zqhost {
namespace plot {

struct RunPlan {
    // Before Route: options that follow from the loaded module.
    std::function<void(RenderSession*)> before_route;
    // Before PrepareSources: changes to what Route made.
    std::function<void(RenderSession*)> before_sources;
    // The frames to keep, once the session is routed; null: every frame.
    std::function<Keep(const RenderSession&)> keep;
    // Keep the inputs fed from the input beside the outputs.
    bool capture_inputs = false;
    // What the built-in signal was replaced with, for the subtitle.
    std::string signal_name;
};

// A timed --set step, for a marker.
struct StepMark {
    double seconds = 0.0;
    std::string label;  // "Gate=1"
};

struct MemberRun {
    std::string label;  // "Shape=0.5"; empty without a family
    int rate = 0;
    int64_t body_frames = 0;   // the input part
    int64_t total_frames = 0;  // with the tail
    bool from_file = false;    // an input file played (not the built-in signal)
    bool fed = false;          // some input pin was fed from the input
    std::unique_ptr<CaptureSink> capture;
    RenderSummary summary;
    std::vector<StepMark> steps;
};

struct PlotRuns {
    std::string module_name;  // "Soft Dist (softdist.so)"
    std::string family_pin;   // as the module names it; empty without a family
    std::string settings;     // what every run shares, for the subtitle
    std::vector<MemberRun> members;
};

// Throws a ToolError for a family that does not parse or fit the module,
// and for whatever render's stages refuse.
PlotRuns RunMembers(const PlotOptions& options, const RunPlan& plan);

// A pin value as the legend shows it: a sample value, or an Enum's label.
std::string ValueText(const zq::host::PinInfo& pin, const PinValue& value);

}  // namespace plot
}  // namespace zqhost

#endif
