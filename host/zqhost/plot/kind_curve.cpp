/*
 * Draws a module's outputs against the value of one Audio input, by stepping that input through a
 * range during a run and keeping one output sample per step. DrawCurve hands RunMembers two hooks:
 * PlanSweep chooses the pin, its range and the points and adjusts the session's options, then
 * SetSweep turns the pin's setting into timed steps. Both work on one shared Sweep, which
 * DrawCurve reads again afterwards to pair the kept samples with the points. The hold length ties
 * it together, being both the spacing of the steps and the stride of the capture.
 */
#include "kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "input_routing.h"
#include "musician_values.h"
#include "pin_values.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

// The shortest text that reads back as the same float.
std::string Number(float value) {
    char text[32];
    // Nine significant digits are enough for any float, so the loop ends with a text that reads
    // back. 0.5 passes at six digits; 16777216 fails at six (1.67772e+07) and at seven, and passes
    // at eight. NaN equals nothing, itself included, so values that are not finite leave on the
    // first round.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value || !std::isfinite(value)) {
            break;
        }
    }
    return text;
}

// What the first run finds out about the sweep; every run shares it. A
// pin shown in a unit is swept over its range in that unit, each point
// turned into the pin value as --set turns it (PinValueOf).
struct Sweep {
    int32_t pin = -1;
    std::string name;
    std::string axis;               // "Pitch (semitones)"
    bool in_unit = false;     // shown in a unit of the pin's (else in its own values)...
    zq::host::PinUnit unit;   // ...this one
    float low = 0.0f, high = 1.0f;  // in the unit it is shown in
    // Frames each point is held, at least 1.
    int64_t hold_frames = 1;
    // `shown` and `values` grow together: index k is the same point in both, the number of its
    // step in SetSweep and the index of its kept sample in DrawCurve.
    std::vector<float> shown;   // each point as the axis shows it
    std::vector<float> values;  // each point as the pin gets it
    // The signal inputs besides the swept pin with no --set: silent in a
    // curve, which feeds nothing from an input.
    std::vector<std::string> silent_inputs;

    std::string Shown(float x) const { return in_unit ? zq::host::NumberInUnit(x, unit) : Number(x); }
};

// The swept pin: the one named, else the first signal input; an Audio input.
const zq::host::PinInfo& SweptPin(const PlotOptions& options, const zq::host::Instance& instance,
                                  const std::string& what, int32_t* pin) {
    if (options.kind.size() > 1) {
        *pin = FindPin(instance, options.kind[1]);
    } else {
        const std::vector<int32_t> signal = SignalInputs(instance);
        if (signal.empty()) {
            throw ToolError(what + ": the module has no signal input to sweep; name the Audio input: --kind curve "
                                   "PIN (pins: " + PinNames(instance) + ")");
        }
        *pin = signal.front();
    }
    const zq::host::PinInfo* info = instance.Pin(*pin);
    // A pin named by the user can be an output or carry another data type, so the choice is tested
    // here whichever way it was made.
    if (info == nullptr || info->direction != zq::kIn || info->datatype != zq::kAudio) {
        throw ToolError(what + ": " + (info != nullptr ? info->name : options.kind[1]) +
                        " is not an Audio input; a curve sweeps an Audio input (pins: " + PinNames(instance) + ")");
    }
    return *info;
}

// The sweep's ends: --range, else the range the pin is shown with; answers
// the unit they are in (null: the pin's own values).
const zq::host::PinUnit* SweepRange(const PlotOptions& options, const RenderSession& session,
                                    const zq::host::PinInfo& info, const zq::host::PinUnit* unit, Sweep* sweep) {
    // Ends given with --range are read in the pin's unit when it has one, else as pin values. They
    // may come in either order: 5 and -5 sweep from -5 to 5.
    if (options.range.size() == 2) {
        // Equal ends would leave nothing to sweep. NaN differs from itself and so passes the first
        // test; the isfinite tests catch it.
        if (!(options.range[0] != options.range[1]) || !std::isfinite(options.range[0]) ||
            !std::isfinite(options.range[1])) {
            throw ToolError("--range: LOW and HIGH must be two different numbers");
        }
        sweep->low = static_cast<float>(std::min(options.range[0], options.range[1]));
        sweep->high = static_cast<float>(std::max(options.range[0], options.range[1]));
    } else if (unit == nullptr || !zq::host::DisplayRange(info, *unit, session.rate, &sweep->low, &sweep->high)) {
        const zq::host::AudioRange range = zq::host::AudioRangeOf(info);
        sweep->low = range.low;
        sweep->high = range.high;
        // Dropping the unit here keeps the rest consistent: the axis label, Shown and the
        // conversion of the points in PlanSweep all go by it, and the ends are now pin values.
        unit = nullptr;
    }
    sweep->axis = info.name + " (" + (unit != nullptr ? unit->name : std::string("sample value")) + ")";
    sweep->in_unit = unit != nullptr;
    if (unit != nullptr) {
        // Kept by value, so Shown can use it while drawing without going back to the session's
        // declarations.
        sweep->unit = *unit;
    }
    return unit;
}

// Fills `sweep` and rewrites the session's options for it. The order matters: the search for a
// --set on the swept pin must come before the last line, which adds just such an assignment. The
// lists are cleared first, so a further call with the same Sweep does not pile up entries.
void PlanSweep(const PlotOptions& options, RenderSession* session, Sweep* sweep) {
    const zq::host::Instance& instance = session->instance();
    const std::string what = "--kind curve" + (options.kind.size() > 1 ? " " + options.kind[1] : std::string());
    const zq::host::PinInfo& info = SweptPin(options, instance, what, &sweep->pin);
    sweep->name = info.name;
    sweep->silent_inputs.clear();
    for (const int32_t signal : SignalInputs(instance)) {
        // Starts out true for the swept pin itself, which keeps it off the list of silent inputs.
        bool set = signal == sweep->pin;
        for (const std::string& option : session->options.sets) {
            std::string name, rest;
            SplitAssignment(option, "--set", &name, &rest);
            set = set || FindPin(instance, name) == signal;
        }
        if (!set) {
            sweep->silent_inputs.push_back(instance.Pin(signal)->name);
        }
    }
    for (const std::string& option : session->options.sets) {
        std::string name, rest;
        SplitAssignment(option, "--set", &name, &rest);
        if (FindPin(instance, name) == sweep->pin) {
            // The session's list can hold more than the user's own --set options. An assignment
            // not found word for word among those is put down to --family, so the message names
            // the option to change.
            const bool given = std::find(options.render.sets.begin(), options.render.sets.end(), option) !=
                               options.render.sets.end();
            throw ToolError(what + ": " + info.name + " is swept, so it takes no value from " +
                            (given ? "--set " : "--family ") + (given ? option : options.family));
        }
    }
    const zq::host::PinDeclaration* declaration = session->declarations.Pin(info.name);
    const zq::host::PinUnit* unit =
        SweepRange(options, *session, info, declaration != nullptr ? declaration->DisplayUnit() : nullptr, sweep);
    sweep->shown.clear();
    sweep->values.clear();
    for (int k = 0; k < options.points; ++k) {
        // Needs at least two points, since points - 1 is the divisor. Five points from -1 to 1
        // give t = 0, 0.25, 0.5, 0.75, 1 and x = -1, -0.5, 0, 0.5, 1. Weighting both ends, rather
        // than adding up a step, makes the first and last point exactly `low` and `high`.
        const double t = static_cast<double>(k) / (options.points - 1);
        const float x = static_cast<float>(sweep->low * (1.0 - t) + sweep->high * t);
        sweep->shown.push_back(x);
        sweep->values.push_back(unit != nullptr ? zq::host::PinValueOf(info, *unit, x, session->rate) : x);
    }
    // The ends are tested after conversion, as the values the pin gets, so the number in the
    // message is a pin value even when the axis shows a unit.
    for (float value : {sweep->values.front(), sweep->values.back()}) {
        PinValue pin_value;
        pin_value.sample = value;
        const std::string range = zq::host::RangeProblem(info, declaration, pin_value, session->rate);
        if (!range.empty() && !session->options.allow_out_of_range) {
            throw ToolError(what + ": " + info.name + " " + Number(value) + " is " + range + "; " +
                            kAllowOutOfRange + " lets it through");
        }
    }
    // A hold shorter than one frame still gets one, as a stride or step spacing of zero would put
    // all points at the same frame.
    sweep->hold_frames = std::max<int64_t>(1, Frames(options.hold, session->rate));
    // 201 points held 480 frames each make 96480 frames, or 2.01 seconds at a rate of 48000.
    const int64_t frames = sweep->hold_frames * options.points;
    // Route needs a length; the exact one is set once it has run.
    session->options.seconds = static_cast<double>(frames) / session->rate;
    // No tail: the run ends with the last point's hold, and SetSweep sets the body and total
    // lengths equal to match.
    session->options.tail_auto = false;
    session->options.tail = 0.0;
    // Gives the swept pin a setting, at its first value. SetSweep rewrites the setting it finds
    // for this pin and creates none, so without this line the pin would not be swept.
    session->options.sets.push_back(info.name + "=" + Number(sweep->values.front()));
}

// Every other input constant: nothing is fed from the built-in signal, and
// the swept pin steps through its values.
void SetSweep(const Sweep& sweep, RenderSession* session) {
    // Undoes what routing chose for the input side. Needs PlanSweep to have filled the Sweep, and
    // the session to have at least one voice.
    session->voices.front().feeds.clear();
    session->signal = Signal();
    session->input_channels = 1;
    // Counted in whole frames from the points themselves, so the length does not depend on how the
    // seconds set in PlanSweep were rounded.
    session->body_frames = session->total_frames = sweep.hold_frames * static_cast<int64_t>(sweep.values.size());
    for (PinSetting& setting : session->settings) {
        if (setting.pin == sweep.pin) {
            setting.text = sweep.name + " swept";
            setting.timed = true;
            setting.steps.clear();
            for (size_t k = 0; k < sweep.values.size(); ++k) {
                Step step;
                // Step k starts where the hold of the one before ends: with 480 frames per hold,
                // at 0, 480, 960 and so on.
                step.sample = static_cast<int64_t>(k) * sweep.hold_frames;
                step.value.sample = sweep.values[k];
                setting.steps.push_back(step);
            }
        }
    }
}

// A curve of every output flat shows nothing; the usual reason is a
// control of a signal that is silent, since a curve plays no input.
void WarnIfFlat(const Panel& panel, const Sweep& sweep) {
    // Starting with the bounds crossed tells the cases apart: they stay crossed when no value is
    // finite (reported as NaN), meet when all finite values are the same, and end with low < high
    // when there is something to see.
    double low = INFINITY, high = -INFINITY;
    for (const Series& series : panel.series) {
        for (const double y : series.y) {
            if (std::isfinite(y)) {
                low = std::min(low, y);
                high = std::max(high, y);
            }
        }
    }
    if (low < high) {
        return;
    }
    std::string warning = "--kind curve " + sweep.name + ": every output stays at " +
                          (low <= high ? Number(static_cast<float>(low)) : std::string("NaN")) + " over " +
                          sweep.name + "'s range, so the curve shows nothing";
    if (!sweep.silent_inputs.empty()) {
        std::string names;
        for (const std::string& name : sweep.silent_inputs) {
            names += (names.empty() ? "" : ", ") + name;
        }
        warning += ": a curve plays no input, so " + names + (sweep.silent_inputs.size() == 1 ? " is" : " are") +
                   " silent and " + sweep.name + " has no signal to shape; give " +
                   (sweep.silent_inputs.size() == 1 ? "it" : "them") + " a constant (--set \"" +
                   sweep.silent_inputs.front() + "=0.5\") or draw --kind wave";
    }
    Warn(warning);
}

}  // namespace

Drawing DrawCurve(const PlotOptions& options) {
    if (!options.render.input_path.empty()) {
        throw ToolError("--kind curve holds every input but the swept one constant, so it plays no INPUT (" +
                        options.render.input_path + ")");
    }
    if (!options.render.ins.empty()) {
        throw ToolError("--kind curve feeds no input pin from a file (--in " + options.render.ins.front() + ")");
    }
    // Shared by the hooks, which hold copies of the pointer, and by the drawing code below, which
    // reads what they filled in once the runs are over.
    auto sweep = std::make_shared<Sweep>();
    RunPlan plan;
    plan.before_route = [&options, sweep](RenderSession* session) { PlanSweep(options, session, sweep.get()); };
    plan.before_sources = [sweep](RenderSession* session) { SetSweep(*sweep, session); };
    plan.keep = [sweep](const RenderSession&) {
        Keep keep;
        // One kept sample per hold is what lets sample i of an output stand for sweep point i
        // below.
        keep.stride = sweep->hold_frames;
        return keep;
    };
    PlotRuns runs = RunMembers(options, plan);

    Drawing drawing;
    Figure& figure = drawing.figure;
    const MemberRun& first = runs.members.front();
    // The first member's count serves as the index limit for all members, so they must have the
    // same outputs.
    const size_t outputs = first.capture->outputs().size();
    figure.title = runs.module_name + ": " + OutputNames(first) + " against " + sweep->name;
    figure.subtitle = runs.settings + "; " + std::to_string(options.points) + " values, each held " +
                      SecondsText(static_cast<double>(sweep->hold_frames) / first.rate);
    Panel panel;
    panel.key = Panel::kKeyTopLeft;
    panel.x = Axis{sweep->axis, false, true, sweep->low, sweep->high};
    panel.y.label = (outputs == 1 ? OutputNames(first) : std::string("output")) + " (sample value)";
    for (size_t m = 0; m < runs.members.size(); ++m) {
        const MemberRun& member = runs.members[m];
        for (size_t k = 0; k < outputs; ++k) {
            const Trace& output = member.capture->outputs()[k];
            Series series;
            // Numbers run on from member to member: with two outputs, the second member's get 2
            // and 3. An output skipped below leaves its number unused, and the others keep theirs.
            series.colour = static_cast<int>(m * outputs + k);
            series.title = SeriesTitle(output.name, member, outputs > 1);
            // Stops at the shorter of the two lists, so surplus samples without a point are
            // ignored.
            for (size_t i = 0; i < output.samples.size() && i < sweep->values.size(); ++i) {
                series.x.push_back(sweep->shown[i]);
                // Infinities become NAN as well, leaving one mark for a point without a usable
                // value; WarnIfFlat passes over it.
                series.y.push_back(std::isfinite(output.samples[i]) ? output.samples[i] : NAN);
            }
            // front() and back() below need at least one sample; an output without any gets
            // neither a line of text nor a curve.
            if (output.samples.empty()) {
                continue;
            }
            // The first sample belongs to `low` and the last to `high`, because the points run
            // upwards from one to the other.
            drawing.lines.push_back(series.title + ": " + sweep->name + "=" + sweep->Shown(sweep->low) + " gives " +
                                    Number(output.samples.front()) + ", " + sweep->name + "=" +
                                    sweep->Shown(sweep->high) + " gives " + Number(output.samples.back()));
            panel.series.push_back(std::move(series));
        }
    }
    // Must come before the move below, which takes the series out of `panel`.
    WarnIfFlat(panel, *sweep);
    figure.panels.push_back(std::move(panel));
    return drawing;
}

}  // namespace plot
}  // namespace zqhost
