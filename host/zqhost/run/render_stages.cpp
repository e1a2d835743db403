/*
 * Implements the stages of a render around its block loop, working on one RenderSession. Load
 * checks the options, settles the rate, has a child process probe the module and opens the first
 * instance; Route turns settings and channels into feeds and a length; PrepareSources turns those
 * into a source per input pin and scheduled changes. After the loop, Summarise and SummaryWarnings
 * turn its counts into a report. The order matters, because later stages read fields the earlier
 * ones set. Bad options and module failures are thrown as ToolError; lesser problems become
 * warnings.
 */
#include "render_stages.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "number_option.h"
#include "declaration_checks.h"
#include "host_part.h"
#include "module_data.h"
#include "termination.h"
#include "tool_error.h"

namespace zqhost {

namespace {

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Repeats the command line's ranges so that options filled in by code obey them too, and adds the
// rules that join two options.
void CheckOptions(const RenderOptions& options) {
    if (options.block < 1 || options.block > kMaxBlock) {
        throw ToolError("--block " + std::to_string(options.block) + ": a block has 1 to " +
                        std::to_string(kMaxBlock) + " samples");
    }
    if (options.sample_rate < 0) {
        throw ToolError("--rate " + std::to_string(options.sample_rate) + ": the rate must be positive");
    }
    if (!std::isfinite(options.tail) || options.tail < 0.0) {
        throw ToolError("--tail: the tail must be 0 seconds or more");
    }
    if (!std::isfinite(options.max_tail) || options.max_tail < 0.0) {
        throw ToolError("--max-tail: the tail must be 0 seconds or more");
    }
    // Exactly -1.0 means not given and passes; -0.5, NaN and infinity are refused.
    if (!std::isfinite(options.seconds) || (options.seconds < 0.0 && options.seconds != -1.0)) {
        throw ToolError("--seconds: the length must be 0 seconds or more");
    }
    // Negated so that NaN, for which the comparison is false, is refused too.
    if (!(options.load_timeout > 0.0)) {
        throw ToolError("--load-timeout: the time limit must be more than 0 seconds");
    }
    if (options.gain_given && options.normalize_given) {
        throw ToolError("--gain and --normalize both set the output's level; give one of them");
    }
    if (options.max_tail_given && !options.tail_auto) {
        Warn("--max-tail bounds --tail auto only; with --tail " + NumberText(options.tail) +
             " the tail is fixed");
    }
}

// Seconds as frames at `rate`, refused when a render could not hold them.
int64_t Frames(double seconds, int rate, const std::string& option) {
    // 2.5 seconds at 44100 Hz come to 110250 frames, and 0.00001 seconds (0.441 frames) round to
    // 0. The negated comparison also refuses NaN and infinity, and keeps llround away from large
    // values that int64_t cannot hold. Negative seconds must be ruled out by the caller.
    const double frames = seconds * rate;
    if (!(frames <= static_cast<double>(kMaxRenderFrames))) {
        throw ToolError(option + " " + NumberText(seconds) + " is too large: a render holds at most " +
                        MaxRenderText(rate));
    }
    return std::llround(frames);
}

}  // namespace

// The input is opened first because the probe and the instance both need the rate it may decide. A
// session that already holds the library skips the probe, but still gets a new instance, which is
// appended to voices.
void Load(RenderSession* session) {
    CheckOptions(session->options);
    OpenInput(session);
    if (session->library == nullptr) {
        LoadModule(session);
    }
    CreateInstance(session);
}

void OpenInput(RenderSession* session) {
    const RenderOptions& options = session->options;
    // A 48000 Hz file without --rate makes the host run at 48000. With --rate 44100 nothing is
    // resampled: the same 48000 frames then last about 1.09 seconds instead of 1, hence the
    // warning.
    session->rate = options.sample_rate > 0 ? options.sample_rate : kDefaultSampleRate;
    if (!options.input_path.empty()) {
        session->file.reset(new InputFile(options.input_path));
        if (options.sample_rate == 0) {
            session->rate = session->file->sample_rate();
        } else if (options.sample_rate != session->file->sample_rate()) {
            Warn(session->file->name() + " is at " + std::to_string(session->file->sample_rate()) +
                 " Hz; the host runs at " + std::to_string(session->rate) + " Hz and plays its samples unchanged");
        }
    }
}

void LoadModule(RenderSession* session) {
    const RenderOptions& options = session->options;
    // The child finds out whether the module may be trusted in here.
    ProbeOptions probe;
    probe.time_limit_seconds = options.load_timeout;
    probe.sample_rate = session->rate;
    probe.block = options.block;
    session->description = ProbeModule(options.module_path, probe);
    for (const std::string& warning : session->description.info.warnings) {
        Warn(FileName(options.module_path) + ": " + warning);
    }
    // Problems in the data file, or between it and the pins the child described, are told as
    // warnings and do not stop the load.
    session->declarations = zq::host::LoadDeclarations(options.module_path);
    for (const std::string& problem : session->declarations.problems) {
        Warn(problem);
    }
    for (const std::string& problem :
         zq::host::CheckDeclarations(session->declarations, session->description.info.pins)) {
        Warn(zq::host::ModuleDataPath(options.module_path) + ": " + problem);
    }

    // From here module code runs in this process. The Enter and Leave calls bracket it with the
    // name of the step, and Leave comes before the result is tested so that the throw below cannot
    // skip it.
    SetCrashModule(FileName(options.module_path));
    std::string error;
    EnterModuleCall("the description");
    // The image the child checked, not the file, which may have changed since.
    const HeldModule& image = *session->description.image;
    session->library = zq::host::Library::Load(image.loader_path(), &error);
    LeaveModuleCall();
    if (session->library == nullptr) {
        throw ToolError("cannot load module: " + OneLine(error.empty() ? options.module_path : image.Shown(error)),
                        kExitModule);
    }
}

// Appends one opened instance to voices; Load calls it for the first and RouteChannels for further
// channels. The voice is added after Create and Open have returned, so no entry made here has a
// null instance.
void CreateInstance(RenderSession* session) {
    const RenderOptions& options = session->options;
    std::string error;
    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(session->rate);
    config.block_size = options.block;
    config.max_block = options.block;
    config.honour_sleep = options.honour_sleep;
    config.record_requests = false;
    Voice voice;
    EnterModuleCall(session->library->version() == 1 ? "main" : "makeModule");
    voice.instance = zq::host::Instance::Create(session->library, config, &error);
    LeaveModuleCall();
    if (voice.instance == nullptr) {
        throw ToolError(OneLine(error), kExitModule);
    }
    EnterModuleCall("Open");
    voice.instance->Open();
    LeaveModuleCall();
    session->voices.push_back(std::move(voice));
}

namespace {

// Route's steps, in order.

// One setting parsed, its pin not set before, the pin value it came to
// told when it was given in a unit.
void AddSetting(RenderSession* session, const std::string& option, const std::string& told_as,
                std::set<int32_t>* set_pins) {
    const RenderOptions& options = session->options;
    zq::host::Instance& instance = session->instance();
    SettingRules rules;
    rules.declarations = &session->declarations;
    rules.allow_out_of_range = options.allow_out_of_range;
    session->settings.push_back(ParseSetting(instance, option, session->rate, rules));
    const PinSetting& setting = session->settings.back();
    // insert reports false for a pin already present. Pins are compared by number, and a second
    // value for one is an error rather than an override.
    if (!set_pins->insert(setting.pin).second) {
        throw ToolError(told_as + ": " + instance.Pin(setting.pin)->name + " is set twice");
    }
    // With said_notes given, insert is both the test and the record, so that a repeated run prints
    // the note once. An empty `converted` skips the insert.
    const std::string note = told_as + ": " + setting.converted;
    if (!setting.converted.empty() && (options.said_notes == nullptr || options.said_notes->insert(note).second)) {
        Note(note);
    }
}

// The values of --preset, for the pins that no --set names.
void AddPreset(RenderSession* session, std::set<int32_t>* set_pins) {
    const RenderOptions& options = session->options;
    const zq::host::Preset* preset = session->declarations.FindPreset(options.preset);
    if (preset == nullptr) {
        std::string names;
        for (const zq::host::Preset& known : session->declarations.presets) {
            names += (names.empty() ? "" : ", ") + known.name;
        }
        throw ToolError("--preset '" + options.preset + "': " +
                        (names.empty() ? "the module has no presets" : "no such preset; the presets are: " + names));
    }
    // Pins named by --set are gathered apart from set_pins, so that a pin occurring twice within
    // the preset still reaches AddSetting and is refused there as set twice.
    std::set<int32_t> by_set;
    for (const std::string& option : options.sets) {
        std::string name, rest;
        SplitAssignment(option, "--set", &name, &rest);
        by_set.insert(FindPin(session->instance(), name));
    }
    // The value is put back into PIN=VALUE form and goes through the same parsing and range rules
    // as a --set. If the preset holds Pitch and Level and --set names Pitch, only Level is taken
    // from here.
    for (const auto& [pin, value] : preset->values) {
        if (by_set.count(FindPin(session->instance(), pin)) == 0) {
            AddSetting(session, pin + "=" + value, "--preset " + preset->name, set_pins);
        }
    }
}

// --preset and --set: each value parsed into a setting; answers the pins
// they set.
std::set<int32_t> ParseSettings(RenderSession* session) {
    std::set<int32_t> set_pins;
    for (const std::string& option : session->options.sets) {
        AddSetting(session, option, "--set " + option, &set_pins);
    }
    if (!session->options.preset.empty()) {
        AddPreset(session, &set_pins);
    }
    return set_pins;
}

// The input's channels to the pins (the built-in signal made for as many
// as the routing takes), and with --per-channel a further instance for each
// further channel, fed that channel.
void RouteChannels(RenderSession* session, const std::set<int32_t>& set_pins) {
    const RenderOptions& options = session->options;
    InputFile* file = session->file.get();
    const std::string source_name = file != nullptr ? file->name() : std::string("the built-in signal");
    const std::vector<Feed> feeds = RouteInput(session->instance(), options.ins, set_pins,
                                               file != nullptr ? file->channels() : 2, file != nullptr, source_name,
                                               options.per_channel);
    session->voices.front().feeds = feeds;
    // Channels count from 0 in a feed, so the highest one plus 1 is the count needed: feeds on
    // channels 0 and 1 ask for 2. Without feeds no signal is made.
    if (file == nullptr && !feeds.empty()) {
        int channels = 0;
        for (const Feed& feed : feeds) {
            channels = std::max(channels, feed.channel + 1);
        }
        session->signal = DefaultSignal(session->rate, channels);
    }
    session->input_channels = file != nullptr ? file->channels() : std::max(session->signal.channels, 1);
    // The first voice keeps the feeds from RouteInput; a file of 2 channels adds one voice with
    // its feeds moved to channel 1, and a mono file adds none. The built-in signal plays through a
    // single voice even with --per-channel.
    if (options.per_channel && file != nullptr && !feeds.empty()) {
        for (int channel = 1; channel < file->channels(); ++channel) {
            CreateInstance(session);
            // Taken after CreateInstance, since its push_back may move the voices; the instances
            // themselves stay where they are.
            Voice& voice = session->voices.back();
            voice.feeds = feeds;
            for (Feed& feed : voice.feeds) {
                feed.channel = channel;
            }
        }
    }
}

// The outputs, and the render's length: the body, then the tail.
void MeasureRender(RenderSession* session) {
    const RenderOptions& options = session->options;
    InputFile* file = session->file.get();
    session->outputs = AudioOutputs(session->instance());
    if (session->outputs.empty()) {
        throw ToolError("the module has no Audio output to write", kExitModule);
    }
    const int64_t input_frames =
        file != nullptr ? file->frames() : std::llround(kDefaultSignalSeconds * session->rate);
    // --seconds 0 counts as given and makes an empty body; a negative value falls back to the
    // input's own length.
    session->body_frames = options.seconds >= 0.0 ? Frames(options.seconds, session->rate, "--seconds") : input_frames;
    // An auto tail follows an input; a module fed by nothing (a generator,
    // or constants only) runs for the length asked, no longer.
    session->tail_auto = options.tail_auto && !session->voices.front().feeds.empty();
    // An auto tail with feeds gets its upper bound (30 seconds at 44100 Hz are 1323000 frames), an
    // auto tail without feeds gets 0, and a fixed tail gets its own length.
    session->tail_frames = session->tail_auto  ? Frames(options.max_tail, session->rate, "--max-tail")
                           : options.tail_auto ? 0
                                               : Frames(options.tail, session->rate, "--tail");
    session->total_frames = session->body_frames + session->tail_frames;
    if (session->total_frames > kMaxRenderFrames) {
        throw ToolError("the render is too long: " + std::to_string(session->body_frames) + " frames and a tail of " +
                        std::to_string(session->tail_frames) + " are more than a render holds (" +
                        MaxRenderText(session->rate) + ")");
    }
    // An empty input with a fed auto tail above 0 does not end here, since the tail alone has
    // frames. `--seconds 0 --tail 0` does, and the message repeats whichever of the two was given.
    if (session->total_frames <= 0) {
        const bool seconds_given = options.seconds >= 0.0;
        const bool tail_given = !options.tail_auto;
        throw ToolError(seconds_given || tail_given
                            ? std::string("nothing to render: ") +
                                  (seconds_given ? "--seconds " + NumberText(options.seconds)
                                                 : std::string(file != nullptr ? "an input of no frames" : "no input")) +
                                  (tail_given ? " and --tail " + NumberText(options.tail) : " and no tail") +
                                  " make a render of no frames"
                            : std::string("nothing to render: the input has no frames and no --seconds or --tail is given"));
    }
}

// PrepareSources' steps, for one voice.

// Every input pin's source; unfed inputs answer "not connected".
void FindSources(const RenderSession& session, Voice* voice) {
    zq::host::Instance& instance = *voice->instance;
    // Starts as true for every pin; the loop clears it for In pins that have neither a feed nor a
    // setting, and Setting pins keep true.
    std::vector<bool> connected(static_cast<size_t>(instance.pin_blocks()), true);
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        if (info == nullptr || (info->direction != zq::kIn && info->direction != zq::kSetting)) {
            continue;
        }
        PinSource source;
        source.pin = p;
        source.info = info;
        source.current = DefaultValue(*info);
        for (const Feed& feed : voice->feeds) {
            if (feed.pin == p) {
                source.kind = PinSource::kFile;
                source.channel = feed.channel;
            }
        }
        // Runs after the feeds, so a setting wins over a feed on the same pin.
        for (const PinSetting& setting : session.settings) {
            if (setting.pin == p) {
                source.kind = PinSource::kSet;
                // Points into session.settings, which must not grow or move once the sources
                // exist.
                source.setting = &setting;
            }
        }
        if (info->direction == zq::kIn) {
            connected[static_cast<size_t>(p)] = source.kind != PinSource::kUnconnected;
        }
        voice->sources.push_back(source);
    }
    instance.config().connected = connected;
}

// Start statuses (zq::host::StartInput), then each timed step as a
// ChangedOnce at its sample; a step past the end is named once, for the
// first voice.
void ScheduleInputs(const RenderSession& session, Voice* voice, bool first_voice) {
    zq::host::Instance& instance = *voice->instance;
    for (PinSource& source : voice->sources) {
        PinValue start = source.current;
        bool first_step_at_start = false;
        if (source.kind == PinSource::kSet) {
            // A setting must have at least one step here. Untimed, its value is the start value;
            // timed with a first step later than sample 0, the pin starts at its default.
            const Step& first = source.setting->steps.front();
            first_step_at_start = source.setting->timed && first.sample == 0;
            if (!source.setting->timed || first_step_at_start) {
                start = first.value;
            }
        }
        // A first step at sample 0 is the start value, told as a change.
        if (!first_step_at_start) {
            zq::host::StartInput(instance, 0, source.pin, source.kind == PinSource::kFile, start.integer);
        }
        if (source.kind == PinSource::kSet && source.setting->timed) {
            for (const Step& step : source.setting->steps) {
                // Samples run from 0 to total_frames - 1, so a step at exactly total_frames is
                // already too late. With an auto tail that total is the upper bound, so a
                // scheduled step may still lie past the point where the render stops.
                if (step.sample < session.total_frames) {
                    zq::host::ChangeInput(instance, static_cast<uint32_t>(step.sample), source.pin,
                                          step.value.integer);
                } else if (first_voice) {
                    Warn("--set " + source.setting->text + ": a step at sample " + std::to_string(step.sample) +
                         " lies beyond the end of the render (" + std::to_string(session.total_frames) +
                         " frames)");
                }
            }
        }
    }
}

}  // namespace

// The pins set come first, as RouteInput is told of them; the feeds come next, as they decide
// whether an auto tail runs.
void Route(RenderSession* session) {
    const std::set<int32_t> set_pins = ParseSettings(session);
    RouteChannels(session, set_pins);
    MeasureRender(session);
}

// To be run once per session, after Route: FindSources appends to each voice's sources, and
// ScheduleInputs then walks them. The address comparison picks out the first voice, so warnings
// about late steps are not repeated for the others.
void PrepareSources(RenderSession* session) {
    for (Voice& voice : session->voices) {
        FindSources(*session, &voice);
        ScheduleInputs(*session, &voice, &voice == &session->voices.front());
    }
}

RenderSummary Summarise(const RenderSession& session, const RunResult& run, const OutputSink& sink,
                        const std::string& output, const AppliedLevel* level) {
    RenderSummary summary;
    summary.output = output;
    summary.sample_format = session.sample_format.empty() ? "float" : session.sample_format;
    summary.converted = sink.Converts();
    summary.frames = run.frames;
    summary.sample_rate = session.rate;
    summary.wall_seconds = run.wall_seconds;
    summary.blocks = run.blocks;
    summary.skipped_blocks = run.skipped_blocks;
    summary.tail_end = run.tail_end;
    summary.tail_frames = run.tail_frames;
    summary.max_tail_seconds = session.options.max_tail;
    if (level != nullptr && level->applied) {
        summary.level_applied = true;
        summary.gain = level->gain;
        summary.normalized = level->normalized;
        summary.target_dbfs = level->target_dbfs;
        summary.normalize_silent = level->silent;
        summary.normalize_no_finite = level->no_finite;
    }
    // What was written: after the level stage, when there is one.
    const std::vector<ChannelStats>& stats =
        summary.level_applied && level->written.size() == run.channels.size() ? level->written : run.channels;
    // Filled when the sink converts the samples; otherwise it is empty, and the index tests below
    // fall back to the measured stats.
    const std::vector<ChannelWritten> written = sink.Converts() ? sink.Written() : std::vector<ChannelWritten>();
    for (size_t k = 0; k < stats.size(); ++k) {
        const ChannelStats& channel_stats = stats[k];
        ChannelSummary channel;
        channel.name = channel_stats.name();
        // Taken before conversion, so that the clipping warning can say how far the signal went.
        channel.peak_before = channel_stats.peak();
        channel.peak = k < written.size() ? written[k].peak : channel_stats.peak();
        // Without conversion the count stays 0. For the RMS below, 4 finite samples with a sum of
        // squares of 1.0 give the root of 0.25, which is 0.5; with no finite sample the measured
        // value is used, which avoids dividing by 0.
        channel.clipped = k < written.size() ? written[k].clipped : 0;
        // Both as stored: the RMS of what was clipped is the clipped one's.
        channel.rms = k < written.size() && written[k].finite > 0
                          ? std::sqrt(written[k].sum_squares / static_cast<double>(written[k].finite))
                          : channel_stats.rms();
        channel.samples = channel_stats.samples();
        channel.nans = channel_stats.nans();
        channel.infinities = channel_stats.infinities();
        summary.channels.push_back(channel);
    }
    return summary;
}

std::vector<std::string> SummaryWarnings(const RenderSession& session, const RenderSummary& summary) {
    std::vector<std::string> warnings;
    if (session.file != nullptr) {
        const std::string shortfall = session.file->ShortfallWarning(session.body_frames);
        if (!shortfall.empty()) {
            warnings.push_back(shortfall);
        }
    }
    for (const ChannelSummary& channel : summary.channels) {
        // 3 NaN and 2 infinite samples are told together as 5, then apart.
        const int64_t nonfinite = channel.nans + channel.infinities;
        if (nonfinite > 0) {
            warnings.push_back(channel.name + ": " + std::to_string(nonfinite) + " of " +
                               std::to_string(channel.samples) + " samples are not finite (" +
                               std::to_string(channel.nans) + " NaN, " + std::to_string(channel.infinities) +
                               " infinite); the peak and RMS are over the finite ones" +
                               (summary.converted ? "; they are stored as 0" : ""));
        }
        // Above 0 only when the sink converted, so the format named is the one the samples were
        // clipped to fit.
        if (channel.clipped > 0) {
            warnings.push_back(channel.name + ": " + std::to_string(channel.clipped) +
                               " samples beyond full scale were clipped to fit " + summary.sample_format +
                               " (the peak before clipping is " + Level(channel.peak_before) +
                               "; --normalize -1 or --format float would keep them)");
        }
    }
    return warnings;
}

}  // namespace zqhost
