#include "render_stages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "number_option.h"
#include "host_part.h"
#include "progress.h"
#include "termination.h"
#include "tool_error.h"

namespace zqhost {

namespace {

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Marks every call into the module for the crash report, with the frame of
// the render it works on.
class CrashMarks : public zq::host::CallObserver {
public:
    void set_block_frame(int64_t frame) { m_block_frame = frame; }
    void BeforeCall(zq::host::ModuleCall call, int32_t offset, int32_t) override {
        EnterModuleCall(Name(call), m_block_frame + offset);
    }
    void AfterCall(zq::host::ModuleCall, int32_t, int32_t) override { LeaveModuleCall(); }

private:
    static const char* Name(zq::host::ModuleCall call) {
        switch (call) {
        case zq::host::ModuleCall::kProcess:
            return "process";
        case zq::host::ModuleCall::kEvent:
            return "event_entry";
        case zq::host::ModuleCall::kAddEvent:
            return "the dispatcher (AddEvent)";
        case zq::host::ModuleCall::kResume:
            return "the dispatcher (Resume)";
        }
        return "a call";
    }
    int64_t m_block_frame = 0;
};

// Writes the samples of an Audio input for frames [frame, frame + n).
void FillBlock(PinSource* source, float* block, int64_t frame, int32_t n, const float* input, int channels) {
    switch (source->kind) {
    case PinSource::kFile:
        for (int32_t i = 0; i < n; ++i) {
            block[i] = input[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(source->channel)];
        }
        return;
    case PinSource::kUnconnected:
        std::fill(block, block + n, source->current.sample);
        return;
    case PinSource::kSet: {
        const std::vector<Step>& steps = source->setting->steps;
        int32_t i = 0;
        while (i < n) {
            // Steps due by this sample take effect here, the last one wins.
            while (source->next_step < steps.size() && steps[source->next_step].sample <= frame + i) {
                source->current = steps[source->next_step].value;
                ++source->next_step;
            }
            int32_t until = n;
            if (source->next_step < steps.size()) {
                until = static_cast<int32_t>(std::min<int64_t>(n, steps[source->next_step].sample - frame));
            }
            std::fill(block + i, block + until, source->current.sample);
            i = until;
        }
        return;
    }
    }
}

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
    if (!std::isfinite(options.seconds) || (options.seconds < 0.0 && options.seconds != -1.0)) {
        throw ToolError("--seconds: the length must be 0 seconds or more");
    }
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
    const double frames = seconds * rate;
    if (!(frames <= static_cast<double>(kMaxRenderFrames))) {
        throw ToolError(option + " " + NumberText(seconds) + " is too large: a render holds at most " +
                        MaxRenderText(rate));
    }
    return std::llround(frames);
}

// The last of `frames` interleaved frames with a sample a listener could
// hear (-120 dBFS or louder, or not finite), or -1.
int64_t LastAudibleFrame(const float* interleaved, int64_t frames, size_t channels) {
    for (int64_t f = frames - 1; f >= 0; --f) {
        for (size_t c = 0; c < channels; ++c) {
            if (!(std::fabs(interleaved[static_cast<size_t>(f) * channels + c]) < kSilenceLevel)) {
                return f;
            }
        }
    }
    return -1;
}

// Writes frames to the sink, counting them into each channel's statistics.
class Writer {
public:
    Writer(OutputSink* sink, std::vector<ChannelStats>* stats) : m_sink(sink), m_stats(stats) {}
    void Write(const float* interleaved, int64_t frames) {
        if (frames <= 0) {
            return;
        }
        const size_t channels = m_stats->size();
        const size_t samples = static_cast<size_t>(frames) * channels;
        for (size_t i = 0; i < samples; ++i) {
            (*m_stats)[i % channels].Add(interleaved[i]);
        }
        m_sink->Write(interleaved, frames);
        m_written += frames;
    }
    int64_t written() const { return m_written; }

private:
    OutputSink* m_sink;
    std::vector<ChannelStats>* m_stats;
    int64_t m_written = 0;
};

// --tail auto: the frames of the tail are held back while every output is
// below -120 dBFS, and written once an audible frame follows them, so that
// the output ends with its last audible frame. The tail ends when every
// instance has asked for sleep, when the outputs have stayed quiet for a
// second, or at --max-tail; never before the last timed step is due.
class AutoTail {
public:
    AutoTail(Writer* writer, size_t channels, int64_t silence_frames)
        : m_writer(writer), m_channels(channels), m_silence_frames(silence_frames) {}

    // Frames of the tail, in order.
    void Add(const float* interleaved, int64_t frames) {
        const int64_t last = LastAudibleFrame(interleaved, frames, m_channels);
        if (last < 0) {
            m_held.insert(m_held.end(), interleaved, interleaved + static_cast<size_t>(frames) * m_channels);
            m_quiet += frames;
            // A quiet stretch that cannot end the render yet (a timed step
            // is still to come) is kept rather than held without bound.
            if (!m_may_end && static_cast<int64_t>(m_held.size() / m_channels) >= m_silence_frames) {
                Flush();
            }
            return;
        }
        Flush();
        m_writer->Write(interleaved, last + 1);
        m_held.assign(interleaved + static_cast<size_t>(last + 1) * m_channels,
                      interleaved + static_cast<size_t>(frames) * m_channels);
        m_quiet = frames - (last + 1);
    }
    // From here on the tail may end (no timed step is still to come).
    void set_may_end(bool may_end) { m_may_end = may_end; }
    bool silent() const { return m_may_end && m_quiet >= m_silence_frames; }

private:
    void Flush() {
        m_writer->Write(m_held.data(), static_cast<int64_t>(m_held.size() / m_channels));
        m_held.clear();
    }

    Writer* m_writer;
    size_t m_channels;
    int64_t m_silence_frames;
    bool m_may_end = false;
    int64_t m_quiet = 0;        // frames since the last audible one
    std::vector<float> m_held;  // quiet frames not written yet
};

}  // namespace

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
    session->notes = LoadModuleNotes(options.module_path);
    for (const std::string& problem : session->notes.problems) {
        Warn(problem);
    }

    SetCrashModule(FileName(options.module_path));
    std::string error;
    EnterModuleCall("the description");
    session->library = zq::host::Library::Load(LoaderPath(options.module_path), &error);
    LeaveModuleCall();
    if (session->library == nullptr) {
        throw ToolError("cannot load module: " + OneLine(error.empty() ? options.module_path : error), kExitModule);
    }
}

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

void Route(RenderSession* session) {
    const RenderOptions& options = session->options;
    zq::host::Instance& instance = session->instance();
    // --set, then the routing of the input's channels.
    std::set<int32_t> set_pins;
    for (const std::string& option : options.sets) {
        session->settings.push_back(ParseSetting(instance, option, session->rate, &session->notes));
        const PinSetting& setting = session->settings.back();
        if (!set_pins.insert(setting.pin).second) {
            throw ToolError("--set " + option + ": " + instance.Pin(setting.pin)->name + " is set twice");
        }
        const std::string note = "--set " + option + ": " + setting.converted;
        if (!setting.converted.empty() && (options.said_notes == nullptr || options.said_notes->insert(note).second)) {
            Note(note);
        }
    }
    InputFile* file = session->file.get();
    const std::string source_name = file != nullptr ? file->name() : std::string("the built-in signal");
    const std::vector<Feed> feeds = RouteInput(instance, options.ins, set_pins, file != nullptr ? file->channels() : 2,
                                               file != nullptr, source_name, options.per_channel);
    session->voices.front().feeds = feeds;
    if (file == nullptr && !feeds.empty()) {
        int channels = 0;
        for (const Feed& feed : feeds) {
            channels = std::max(channels, feed.channel + 1);
        }
        session->signal = DefaultSignal(session->rate, channels);
    }
    session->input_channels = file != nullptr ? file->channels() : std::max(session->signal.channels, 1);
    // --per-channel: the one channel the routing takes comes from a channel
    // of its own in each further instance.
    if (options.per_channel && file != nullptr && !feeds.empty()) {
        for (int channel = 1; channel < file->channels(); ++channel) {
            CreateInstance(session);
            Voice& voice = session->voices.back();
            voice.feeds = feeds;
            for (Feed& feed : voice.feeds) {
                feed.channel = channel;
            }
        }
    }

    session->outputs = AudioOutputs(instance);
    if (session->outputs.empty()) {
        throw ToolError("the module has no Audio output to write", kExitModule);
    }
    const int64_t input_frames =
        file != nullptr ? file->frames() : std::llround(kDefaultSignalSeconds * session->rate);
    session->body_frames = options.seconds >= 0.0 ? Frames(options.seconds, session->rate, "--seconds") : input_frames;
    // An auto tail follows an input; a module fed by nothing (a generator,
    // or constants only) runs for the length asked, no longer.
    session->tail_auto = options.tail_auto && !feeds.empty();
    session->tail_frames = session->tail_auto  ? Frames(options.max_tail, session->rate, "--max-tail")
                           : options.tail_auto ? 0
                                               : Frames(options.tail, session->rate, "--tail");
    session->total_frames = session->body_frames + session->tail_frames;
    if (session->total_frames > kMaxRenderFrames) {
        throw ToolError("the render is too long: " + std::to_string(session->body_frames) + " frames and a tail of " +
                        std::to_string(session->tail_frames) + " are more than a render holds (" +
                        MaxRenderText(session->rate) + ")");
    }
    if (session->total_frames <= 0) {
        throw ToolError("nothing to render: the input has no frames and no --seconds or --tail is given");
    }
}

void PrepareSources(RenderSession* session) {
    for (Voice& voice : session->voices) {
        zq::host::Instance& instance = *voice.instance;
        // Every input pin's source; unfed inputs answer "not connected".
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
            for (const Feed& feed : voice.feeds) {
                if (feed.pin == p) {
                    source.kind = PinSource::kFile;
                    source.channel = feed.channel;
                }
            }
            for (const PinSetting& setting : session->settings) {
                if (setting.pin == p) {
                    source.kind = PinSource::kSet;
                    source.setting = &setting;
                }
            }
            if (info->direction == zq::kIn) {
                connected[static_cast<size_t>(p)] = source.kind != PinSource::kUnconnected;
            }
            voice.sources.push_back(source);
        }
        instance.config().connected = connected;

        // Start statuses (zq::host::StartInput), then each timed step as a
        // ChangedOnce at its sample.
        const bool first_voice = &voice == &session->voices.front();
        for (PinSource& source : voice.sources) {
            PinValue start = source.current;
            bool first_step_at_start = false;
            if (source.kind == PinSource::kSet) {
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
                    if (step.sample < session->total_frames) {
                        zq::host::ChangeInput(instance, static_cast<uint32_t>(step.sample), source.pin,
                                              step.value.integer);
                    } else if (first_voice) {
                        Warn("--set " + source.setting->text + ": a step at sample " + std::to_string(step.sample) +
                             " lies beyond the end of the render (" + std::to_string(session->total_frames) +
                             " frames)");
                    }
                }
            }
        }
    }
}

RunResult Run(RenderSession* session, OutputSink* sink) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<int32_t>& outputs = session->outputs;
    std::vector<Voice>& voices = session->voices;
    const zq::host::Instance& first = session->instance();
    const int block_size = session->options.block;
    const int input_channels = session->input_channels;
    const Signal& signal = session->signal;
    InputFile* file = session->file.get();
    const int64_t body = session->body_frames;
    const size_t channels = outputs.size() * voices.size();

    RunResult run;
    SinkLayout layout;
    layout.sample_rate = session->rate;
    layout.max_frames = session->total_frames;
    for (size_t v = 0; v < voices.size(); ++v) {
        for (int32_t pin : outputs) {
            std::string name = first.Pin(pin)->name;
            if (voices.size() > 1) {
                name += " (channel " + std::to_string(v + 1) + ")";
            }
            layout.channels.push_back(name);
            run.channels.emplace_back(name);
        }
    }
    sink->Begin(layout);
    Writer writer(sink, &run.channels);
    AutoTail tail(&writer, channels, std::llround(kSilenceSeconds * session->rate));
    // The auto tail may end only once every timed step is due.
    int64_t last_step = 0;
    for (const PinSetting& setting : session->settings) {
        for (const Step& step : setting.steps) {
            if (step.sample < session->total_frames) {
                last_step = std::max(last_step, step.sample);
            }
        }
    }

    CrashMarks marks;
    for (Voice& voice : voices) {
        voice.instance->set_call_observer(&marks);
    }
    const size_t block = static_cast<size_t>(block_size);
    std::vector<float> input(block * static_cast<size_t>(input_channels), 0.0f);
    std::vector<float> out(block * channels, 0.0f);
    std::vector<float> held(channels, 0.0f);  // last sample of each output
    ProgressBar progress(session->tail_auto ? body : session->total_frames, session->rate);
    bool file_ended = false;
    run.tail_end = session->tail_auto           ? TailEnd::kMaxTail
                   : session->options.tail_auto ? TailEnd::kNoInput
                                                : TailEnd::kFixed;
    for (int64_t frame = 0; frame < session->total_frames;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block_size, session->total_frames - frame));
        std::fill(input.begin(), input.end(), 0.0f);
        const int64_t from_input = std::max<int64_t>(0, std::min<int64_t>(n, body - frame));
        if (file != nullptr && !file_ended && from_input > 0) {
            file_ended = file->Read(input.data(), from_input) < from_input;
        } else if (file == nullptr && signal.channels > 0) {
            const int64_t available = std::max<int64_t>(0, std::min<int64_t>(from_input, signal.frames - frame));
            std::copy(signal.samples.begin() + frame * signal.channels,
                      signal.samples.begin() + (frame + available) * signal.channels, input.begin());
        }
        marks.set_block_frame(frame);
        bool all_asked_for_sleep = true;
        for (size_t v = 0; v < voices.size(); ++v) {
            zq::host::Instance& instance = *voices[v].instance;
            for (PinSource& source : voices[v].sources) {
                if (source.info->datatype == zq::kAudio && source.info->direction == zq::kIn) {
                    float* pin_block = instance.Block(source.pin);
                    FillBlock(&source, pin_block, frame, n, input.data(), input_channels);
                    if (source.kind == PinSource::kFile) {
                        zq::host::WakeOnSignal(instance, source.pin, pin_block, n);
                    }
                }
            }
            const int64_t requests = instance.sleep_requests();
            const bool ran = instance.RunBlock(n);
            all_asked_for_sleep = all_asked_for_sleep && (instance.asleep() || instance.sleep_requests() > requests);
            for (size_t k = 0; k < outputs.size(); ++k) {
                const size_t c = v * outputs.size() + k;
                const float* pin_block = instance.Block(outputs[k]);
                if (ran) {
                    held[c] = pin_block[n - 1];
                }
                for (int32_t i = 0; i < n; ++i) {
                    // A module asleep leaves its output as it last was.
                    out[static_cast<size_t>(i) * channels + c] = ran ? pin_block[i] : held[c];
                }
            }
        }
        // The part of the block that the input still plays is always written.
        const int64_t body_part = session->tail_auto ? std::max<int64_t>(0, std::min<int64_t>(n, body - frame)) : n;
        writer.Write(out.data(), body_part);
        frame += n;
        ++run.blocks;
        progress.Update(frame);
        if (body_part == n) {
            continue;
        }
        tail.set_may_end(frame > last_step);
        tail.Add(out.data() + static_cast<size_t>(body_part) * channels, n - body_part);
        if (frame <= last_step) {
            continue;
        }
        if (all_asked_for_sleep) {
            run.tail_end = TailEnd::kAsleep;
            break;
        }
        if (tail.silent()) {
            run.tail_end = TailEnd::kSilent;
            break;
        }
    }
    progress.Finish();
    for (Voice& voice : voices) {
        voice.instance->set_call_observer(nullptr);
        run.skipped_blocks += voice.instance->skipped_blocks();
    }
    run.frames = writer.written();
    run.tail_frames = std::max<int64_t>(0, run.frames - body);
    EnterModuleCall("Close");
    voices.clear();
    LeaveModuleCall();
    sink->End();
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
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
    }
    // What was written: after the level stage, when there is one.
    const std::vector<ChannelStats>& stats =
        summary.level_applied && level->written.size() == run.channels.size() ? level->written : run.channels;
    const std::vector<ChannelWritten> written = sink.Converts() ? sink.Written() : std::vector<ChannelWritten>();
    for (size_t k = 0; k < stats.size(); ++k) {
        const ChannelStats& channel_stats = stats[k];
        ChannelSummary channel;
        channel.name = channel_stats.name();
        channel.peak_before = channel_stats.peak();
        channel.peak = k < written.size() ? written[k].peak : channel_stats.peak();
        channel.clipped = k < written.size() ? written[k].clipped : 0;
        channel.rms = channel_stats.rms();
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
        const int64_t nonfinite = channel.nans + channel.infinities;
        if (nonfinite > 0) {
            warnings.push_back(channel.name + ": " + std::to_string(nonfinite) + " of " +
                               std::to_string(channel.samples) + " samples are not finite (" +
                               std::to_string(channel.nans) + " NaN, " + std::to_string(channel.infinities) +
                               " infinite); the peak and RMS are over the finite ones" +
                               (summary.converted ? "; they are stored as 0" : ""));
        }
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
