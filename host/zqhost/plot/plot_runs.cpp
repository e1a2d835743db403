#include "plot_runs.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "input_routing.h"
#include "musician_values.h"
#include "module_probe.h"
#include "pin_values.h"
#include "render_stages.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

struct Family {
    std::string pin;                  // as given
    std::vector<std::string> values;  // as given, trimmed
};

// An empty option gives a family without values, which RunMembers takes as one plain run. A value
// part of "0, 0.5" gives "0" and "0.5", while "0,,1" or a trailing comma leaves an empty piece and
// is refused.
Family ParseFamily(const std::string& option) {
    Family family;
    if (option.empty()) {
        return family;
    }
    std::string rest;
    SplitAssignment(option, "--family", &family.pin, &rest);
    size_t start = 0;
    for (;;) {
        const size_t comma = rest.find(',', start);
        const std::string value = Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (value.empty()) {
            throw ToolError("--family " + option + ": a value is missing (PIN=V1,V2,...)");
        }
        family.values.push_back(value);
        // Tested after the push, so that the last value, which no comma follows, is kept too.
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return family;
}

// The pin that a --set option names, for the checks against the family.
int32_t SetPin(const zq::host::Instance& instance, const std::string& option) {
    std::string name, rest;
    SplitAssignment(option, "--set", &name, &rest);
    return FindPin(instance, name);
}

// Lists the pins fed in the first voice, joined by ", ". It takes front() without a test, so the
// session must already have a voice; RunMembers gets here only after Route.
std::string FedPins(const RenderSession& session) {
    std::string names;
    for (const Feed& feed : session.voices.front().feeds) {
        names += (names.empty() ? "" : ", ") + session.instance().Pin(feed.pin)->name;
    }
    return names;
}

// What each run shares: the settings given, the input and the host.
std::string SharedSettings(const RenderSession& session, const std::vector<std::string>& shared_sets,
                           const RunPlan& plan) {
    std::vector<std::string> parts;
    std::string sets;
    for (const std::string& option : shared_sets) {
        sets += (sets.empty() ? "" : ", ") + option;
    }
    if (!sets.empty()) {
        parts.push_back(sets);
    }
    const std::string fed = FedPins(session);
    // A file is named even when it feeds no pin, but the built-in signal only when it feeds one.
    if (session.file != nullptr) {
        parts.push_back(session.file->name() + (fed.empty() ? "" : " into " + fed));
    } else if (!fed.empty()) {
        parts.push_back((plan.signal_name.empty() ? std::string("the built-in signal") : plan.signal_name) +
                        " into " + fed);
    }
    char host[64];
    std::snprintf(host, sizeof host, "%d Hz, blocks of %d", session.rate, session.options.block);
    parts.push_back(host);
    // The parts are joined by "; ", for example "Gain=2; tone.wav into In; 48000 Hz, blocks of
    // 512".
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

// Only timed settings give marks; a constant one has no moment to show. The time is the step's
// frame over the rate, so frame 24000 at 48000 Hz is marked at 0.5 s.
std::vector<StepMark> Steps(const RenderSession& session) {
    std::vector<StepMark> marks;
    for (const PinSetting& setting : session.settings) {
        if (!setting.timed) {
            continue;
        }
        const zq::host::PinInfo& pin = *session.instance().Pin(setting.pin);
        for (const Step& step : setting.steps) {
            // Frames count from 0, so a step at total_frames is already past the end of the run
            // and gets no mark.
            if (step.sample < session.total_frames) {
                marks.push_back(StepMark{static_cast<double>(step.sample) / session.rate,
                                         pin.name + "=" + ValueText(pin, step.value)});
            }
        }
    }
    return marks;
}

// The pin --family varies: an input pin that neither --set nor --in gives
// anything. Throws a ToolError.
const zq::host::PinInfo& FamilyPin(const zq::host::Instance& instance, const PlotOptions& options,
                                   const Family& family) {
    const int32_t pin = FindPin(instance, family.pin);
    const zq::host::PinInfo* info = instance.Pin(pin);
    if (info == nullptr || (info->direction != zq::kIn && info->direction != zq::kSetting)) {
        throw ToolError("--family " + options.family + ": " + (info != nullptr ? info->name : family.pin) +
                        " is not an input pin");
    }
    for (const std::string& option : options.render.sets) {
        if (SetPin(instance, option) == pin) {
            throw ToolError("--family " + options.family + ": " + info->name + " also has a value from --set " +
                            option);
        }
    }
    for (const std::string& option : options.render.ins) {
        std::string name, rest;
        SplitAssignment(option, "--in", &name, &rest);
        if (FindPin(instance, name) == pin) {
            throw ToolError("--family " + options.family + ": " + info->name + " is fed by --in " + option);
        }
    }
    return *info;
}

// One value of the family, as the pin takes it (in a unit it declares too);
// `label` gets it as the legend shows it.
PinValue FamilyValue(const RenderSession& session, const zq::host::PinInfo& info, const PlotOptions& options,
                     const std::string& text, std::string* label) {
    zq::host::ParsedValue parsed;
    std::string error;
    if (!zq::host::ParsePinValue(info, session.declarations.Pin(info.name), text, session.rate, &parsed, &error)) {
        throw ToolError("--family " + options.family + ": " + error);
    }
    *label = info.name + "=" +
             (parsed.unit != nullptr ? zq::host::NumberInUnit(parsed.number, *parsed.unit)
                                     : ValueText(info, parsed.value));
    return parsed.value;
}

// A member about to run for the drawing: what the drawing needs of its
// session, and the sink that keeps what the plan asks for (the file-fed
// inputs too, where the plan draws them).
MemberRun PrepareMember(const RenderSession& session, const RunPlan& plan, const std::string& label) {
    MemberRun member;
    member.label = label;
    member.rate = session.rate;
    member.body_frames = session.body_frames;
    member.total_frames = session.total_frames;
    member.from_file = session.file != nullptr;
    member.fed = !session.voices.front().feeds.empty();
    member.steps = Steps(session);
    member.capture.reset(new CaptureSink(plan.keep ? plan.keep(session) : Keep()));
    if (plan.capture_inputs) {
        const std::vector<int32_t> signal = SignalInputs(session.instance());
        for (const PinSource& source : session.voices.front().sources) {
            if (source.kind == PinSource::kFile) {
                // "Speed (input)", but "L In" as it is.
                const bool named_input = std::find(signal.begin(), signal.end(), source.pin) != signal.end();
                member.capture->AddInput(source.info->name + (named_input ? "" : " (input)"),
                                         session.instance().Block(source.pin));
            }
        }
    }
    return member;
}

// Takes a run's frames and keeps none.
class DiscardSink : public OutputSink {
public:
    // The measuring pass uses only the RunResult that Run returns, so the samples can be dropped
    // here.
    void Begin(const SinkLayout&) override {}
    void Write(const float*, int64_t) override {}
    void End() override {}
    bool Converts() const override { return false; }
    std::vector<ChannelWritten> Written() const override { return {}; }
};

// Each member's render: the options given, with the member's value of the
// family as one --set more.
std::vector<RenderOptions> MemberRenders(const PlotOptions& options, const Family& family, size_t count,
                                         std::set<std::string>* said_notes) {
    std::vector<RenderOptions> renders(count, options.render);
    for (size_t m = 0; m < count; ++m) {
        // Each member runs once more after its tail is measured: one note each.
        renders[m].said_notes = said_notes;
        if (!family.values.empty()) {
            renders[m].sets.push_back(family.pin + "=" + family.values[m]);
        }
    }
    return renders;
}

// Loads member `m`'s module and readies its inputs, with the plan's own
// steps between; returns the member's label ("Shape=0.5"; empty without a
// family) and notes in `runs` what every member shares.
std::string LoadMember(RenderSession* session, const PlotOptions& options, const RunPlan& plan,
                       const Family& family, size_t m, PlotRuns* runs) {
    std::string label;
    Load(session);
    runs->module_name = session->description.info.name + " (" + FileName(options.render.module_path) + ")";
    if (!family.values.empty()) {
        const zq::host::PinInfo& info = FamilyPin(session->instance(), options, family);
        FamilyValue(*session, info, options, family.values[m], &label);
        runs->family_pin = info.name;
    }
    if (plan.before_route) {
        plan.before_route(session);
    }
    Route(session);
    if (plan.before_sources) {
        plan.before_sources(session);
    }
    if (m == 0) {
        // The family's own --set is no shared setting.
        runs->settings = SharedSettings(*session, options.render.sets, plan);
    }
    PrepareSources(session);
    return label;
}

// An auto tail's length is known only once it has run, and a plot places
// its window and its resolution on the render's length. So this run, into
// no sink, finds where render would end, and `render` gets that tail as a
// fixed one for the drawn run, from a fresh load.
RunResult MeasureTail(RenderSession* session, RenderOptions* render) {
    DiscardSink none;
    const RunResult measured = Run(session, &none);
    render->tail_auto = false;
    render->tail = static_cast<double>(std::max<int64_t>(0, measured.frames - session->body_frames)) / session->rate;
    return measured;
}

// The run that is drawn, with its summary and its warnings said.
MemberRun DrawMember(RenderSession* session, const PlotOptions& options, const RunPlan& plan,
                     const std::string& label, const RunResult& measured) {
    MemberRun member = PrepareMember(*session, plan, label);
    RunResult result = Run(session, member.capture.get());
    if (measured.tail_end != TailEnd::kFixed) {
        // The summary says why the tail ended where it did, and counts
        // the blocks the render's own run took to find that out.
        result.tail_end = measured.tail_end;
        result.blocks = measured.blocks;
        result.skipped_blocks = measured.skipped_blocks;
    }
    const std::string output = options.output_path + (label.empty() ? "" : " (" + label + ")");
    member.summary = Summarise(*session, result, *member.capture, output);
    for (const std::string& warning : SummaryWarnings(*session, member.summary)) {
        Warn((label.empty() ? "" : label + ": ") + warning);
    }
    return member;
}

}  // namespace

// Audio values are shown with at most six significant digits: 0.5 stays "0.5" and a third becomes
// "0.333333".
std::string ValueText(const zq::host::PinInfo& pin, const PinValue& value) {
    if (pin.datatype == zq::kAudio) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value.sample));
        return text;
    }
    if (pin.datatype == zq::kEnum) {
        for (const zq::host::EnumChoice& choice : zq::host::ParseEnumChoices(pin.datatype_extra)) {
            if (choice.value == value.integer) {
                return choice.label;
            }
        }
    }
    // Also reached by an Enum value that matches none of the pin's choices, which is then shown as
    // its number.
    return std::to_string(value.integer);
}

PlotRuns RunMembers(const PlotOptions& options, const RunPlan& plan) {
    const Family family = ParseFamily(options.family);
    PlotRuns runs;
    const size_t count = family.values.empty() ? 1 : family.values.size();
    std::set<std::string> said_notes;
    std::vector<RenderOptions> renders = MemberRenders(options, family, count, &said_notes);
    // How each member's auto tail ended when it was measured (kFixed: not measured).
    std::vector<RunResult> measured_runs(count);
    for (size_t m = 0; m < count;) {
        // Each run loads the module afresh, as a render of its own would:
        // what a library keeps between its instances (the LFO's random
        // generator, one per thread) starts anew.
        RenderSession session(renders[m]);
        const std::string label = LoadMember(&session, options, plan, family, m, &runs);
        if (session.tail_auto) {
            measured_runs[m] = MeasureTail(&session, &renders[m]);
            continue;
        }
        runs.members.push_back(DrawMember(&session, options, plan, label, measured_runs[m]));
        ++m;
    }
    return runs;
}

}  // namespace plot
}  // namespace zqhost
