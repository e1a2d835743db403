#include "kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

const double kDecayDb = -60.0;
// The decay is drawn down to here.
const double kLowestDb = -100.0;
// Points of each decay curve in the picture.
const size_t kCurvePoints = 2000;
// A decay read off a render that stops sooner than this many times the
// time read is cut short by the render's end (the energy still to come is
// missing from the sum).
const double kRingOutFactor = 1.5;

std::string Decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", db);
    return text;
}

// The runs of a decay: an impulse for the built-in signal, a fixed length
// read down to the floor, and the outputs after the input ends.
RunPlan DecayPlan(const PlotOptions& options) {
    RunPlan plan;
    plan.signal_name = "a unit impulse";
    plan.before_route = [&options](RenderSession* session) {
        // A fixed length unless asked otherwise: the decay is read down to
        // its floor, past where a module may ask for sleep.
        if (session->file == nullptr) {
            if (!options.Given("--seconds")) {
                session->options.seconds = kDefaultDecaySeconds;
            }
            if (!options.Given("--tail")) {
                session->options.tail_auto = false;
                session->options.tail = 0.0;
            }
        } else if (!options.Given("--tail")) {
            session->options.tail_auto = false;
            session->options.tail = kDefaultDecaySeconds;
        }
    };
    plan.before_sources = [](RenderSession* session) {
        // The built-in signal becomes one full-scale sample on each channel.
        if (session->file == nullptr && session->signal.channels > 0) {
            Signal& signal = session->signal;
            signal.frames = 1;
            signal.samples.assign(static_cast<size_t>(signal.channels), 1.0f);
        }
    };
    plan.keep = [](const RenderSession& session) {
        Keep keep;
        keep.from = session.file != nullptr ? session.body_frames : 0;
        if (keep.from >= session.total_frames) {
            throw ToolError("--kind decay reads the outputs after the input ends, and the render ends with it; "
                            "give it a --tail");
        }
        return keep;
    };
    return plan;
}

// One member's decay curve on the panel, with its T60 where the decay
// reaches -60 dB within the render (`length` seconds from the decay's start),
// and its lines for the user.
void AddDecay(const MemberRun& member, size_t m, double length, const std::string& longer, Panel* panel,
              Drawing* drawing) {
    std::vector<const std::vector<float>*> channels;
    for (const Trace& output : member.capture->outputs()) {
        channels.push_back(&output.samples);
    }
    const std::string name = member.label.empty() ? OutputNames(member) : member.label;
    const std::vector<double> decay = EnergyDecay(channels);
    if (decay.empty()) {
        drawing->lines.push_back(name + ": the outputs are silent");
        return;
    }
    Series series;
    series.colour = static_cast<int>(m);
    series.title = name;
    const size_t step = std::max<size_t>(1, decay.size() / kCurvePoints);
    for (size_t i = 0; i < decay.size(); i += step) {
        series.x.push_back(static_cast<double>(i) / member.rate);
        series.y.push_back(decay[i]);
    }
    panel->series.push_back(std::move(series));

    const double crossing = CrossingFrame(decay, kDecayDb);
    Series& drawn = panel->series.back();
    if (crossing < 0.0) {
        drawn.title += ": T60 not reached";
        drawing->lines.push_back(name + ": T60 not reached: the decay ends at " + Decibels(decay.back()) + " after " +
                                 SecondsText(length) + "; lengthen it with " + longer);
        return;
    }
    const double t60 = crossing / member.rate;
    drawing->lines.push_back(name + ": T60 " + SecondsText(t60) + " (the energy 60 dB down)");
    drawn.title += ": T60 " + SecondsText(t60);
    panel->notes.push_back(Note{t60, kDecayDb, std::string(), static_cast<int>(m)});
    if (length < kRingOutFactor * t60) {
        Warn(name + ": the render ends " + SecondsText(length) + " after the start of the decay, too soon to read " +
             "a T60 of " + SecondsText(t60) + " without cutting it short (it needs " +
             SecondsText(kRingOutFactor * t60) + "); lengthen it with " + longer);
    }
}

}  // namespace

Drawing DrawDecay(const PlotOptions& options) {
    PlotRuns runs = RunMembers(options, DecayPlan(options));

    Drawing drawing;
    Figure& figure = drawing.figure;
    const MemberRun& first = runs.members.front();
    const bool after_input = first.from_file;
    if (!after_input && !first.fed) {
        Warn("no input pin takes the impulse (name one with --in PIN=1); the decay is that of the outputs from "
             "the start");
    }
    figure.title = runs.module_name + ": energy decay of " + OutputNames(first) +
                   (after_input ? " after the input ends" : first.fed ? " after a unit impulse" : "");
    figure.subtitle = runs.settings;
    Panel panel;
    panel.key = Panel::kKeyTopRight;
    const double length = static_cast<double>(first.total_frames - first.capture->first_frame()) / first.rate;
    panel.x = Axis{after_input ? "time after the input ends (s)" : first.fed ? "time after the impulse (s)" : "time (s)",
                   false, true, 0.0, length};
    panel.y = Axis{"energy decay (dB)", false, true, kLowestDb, 3.0};
    const std::string longer = after_input ? "--tail" : "--seconds";

    for (size_t m = 0; m < runs.members.size(); ++m) {
        AddDecay(runs.members[m], m, length, longer, &panel, &drawing);
    }
    Series guide;
    guide.style = Series::kGuide;
    guide.title = "-60 dB";
    guide.x = {0.0, length};
    guide.y = {kDecayDb, kDecayDb};
    panel.series.push_back(std::move(guide));
    figure.panels.push_back(std::move(panel));
    return drawing;
}

}  // namespace plot
}  // namespace zqhost
