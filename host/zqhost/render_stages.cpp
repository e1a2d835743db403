/*
 * Drives a module as a host would: settles the rate, loads and opens the module, routes the input,
 * then runs block after block and hands interleaved output to a sink. All state between stages
 * lives in one RenderSession, and each stage relies on fields filled by the one before. Run
 * destroys the instance at its end, so a session renders once. Loading, opening, running and
 * closing are marked with EnterModuleCall and LeaveModuleCall, so a crash can be put down to the
 * call in progress.
 */
#include "render_stages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "host_part.h"
#include "progress.h"
#include "termination.h"
#include "tool_error.h"

namespace zqhost {

namespace {

// Loader messages may span several lines; joining them keeps an error on one line.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Marks every call into the module for the crash report, with the frame of
// the render it works on.
class CrashMarks : public zq::host::CallObserver {
public:
    // Must be set before each RunBlock: the observer is told offsets within the block, so block
    // frame 2048 and offset 100 mark frame 2148.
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
    // Blocks must be asked for in order and once each, because a timed source moves its next_step
    // forward and never back.
    switch (source->kind) {
    case PinSource::kFile:
        // The input is interleaved, so a pin picks out its own channel: with 2 channels, frame 3
        // of channel 1 is at index 3 * 2 + 1 = 7.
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
        // Fills the block in runs of constant value, relying on steps sorted by sample. With frame
        // 1024, n 512 and steps at 1000 and 1300, the step at 1000 is due at once and fills
        // indexes 0 to 275; index 276 is sample 1300, where the second takes over up to 511. Each
        // pass moves on, since the next step left lies after frame + i.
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

// Repeats limits the command line already checks, since a RenderOptions can also be filled without
// the parser.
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
    // Exactly -1 passes as "not given"; every other negative length, NaN and infinity are refused.
    if (!std::isfinite(options.seconds) || (options.seconds < 0.0 && options.seconds != -1.0)) {
        throw ToolError("--seconds: the length must be 0 seconds or more");
    }
    // Written as a negated comparison so that NaN is refused too; `load_timeout <= 0.0` would let
    // it through.
    if (!(options.load_timeout > 0.0)) {
        throw ToolError("--load-timeout: the time limit must be more than 0 seconds");
    }
}

}  // namespace

// The order matters: OpenInput settles the rate that LoadModule gives the child's trial and
// CreateInstance gives the host configuration. Bad options throw before the input is opened.
void Load(RenderSession* session) {
    CheckOptions(session->options);
    OpenInput(session);
    LoadModule(session);
    CreateInstance(session);
}

// An explicit rate wins, then the file's, then the default. Nothing is resampled: a 48000 Hz file
// run at 44100 Hz takes 48000 / 44100, about 1.09, times as long and sounds lower.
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
    // The trial uses the render's own rate and block size, so the module is tried under the
    // conditions it will meet here.
    probe.time_limit_seconds = options.load_timeout;
    probe.sample_rate = session->rate;
    probe.block = options.block;
    session->description = ProbeModule(options.module_path, probe);
    for (const std::string& warning : session->description.info.warnings) {
        Warn(FileName(options.module_path) + ": " + warning);
    }

    // Named before the first call into the module in this process, so a crash while loading can
    // already be reported against it.
    SetCrashModule(FileName(options.module_path));
    std::string error;
    EnterModuleCall("the description");
    session->library = zq::host::Library::Load(LoaderPath(options.module_path), &error);
    LeaveModuleCall();
    // Tested only after the call mark is cleared, so a failed load does not leave the mark set
    // while the error travels up.
    if (session->library == nullptr) {
        throw ToolError("cannot load module: " + OneLine(error.empty() ? options.module_path : error), kExitModule);
    }
}

void CreateInstance(RenderSession* session) {
    const RenderOptions& options = session->options;
    std::string error;
    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(session->rate);
    // The nominal and the largest block are the same: Run never asks for more than this, and only
    // its last block can be shorter.
    config.block_size = options.block;
    config.max_block = options.block;
    config.honour_sleep = options.honour_sleep;
    config.record_requests = false;
    // The library's version decides which entry point the mark names; the creation call itself is
    // the same for both.
    EnterModuleCall(session->library->version() == 1 ? "main" : "makeModule");
    session->instance = zq::host::Instance::Create(session->library, config, &error);
    LeaveModuleCall();
    if (session->instance == nullptr) {
        throw ToolError(OneLine(error), kExitModule);
    }
    // Marked apart from creation, so a crash report tells the two steps apart.
    EnterModuleCall("Open");
    session->instance->Open();
    LeaveModuleCall();
}

// Needs an open instance and the final rate, because the settings are parsed against the
// instance's pins and the lengths are counted in frames at that rate.
void Route(RenderSession* session) {
    const RenderOptions& options = session->options;
    zq::host::Instance& instance = *session->instance;
    // --set, then the routing of the input's channels.
    std::set<int32_t> set_pins;
    for (const std::string& option : options.sets) {
        session->settings.push_back(ParseSetting(instance, option, session->rate));
        // The insert fails when the pin is already in the set, which catches two settings of one
        // pin. The finished set goes to RouteInput as well.
        if (!set_pins.insert(session->settings.back().pin).second) {
            throw ToolError("--set " + option + ": " + instance.Pin(session->settings.back().pin)->name +
                            " is set twice");
        }
    }
    InputFile* file = session->file.get();
    const std::string source_name = file != nullptr ? file->name() : std::string("the built-in signal");
    session->feeds = RouteInput(instance, options.ins, set_pins, file != nullptr ? file->channels() : 2,
                                file != nullptr, source_name);
    // The built-in signal is made only if some pin is fed, with just enough channels: feeds from
    // channels 0 and 1 give a highest channel of 1, so 2 channels.
    if (file == nullptr && !session->feeds.empty()) {
        int channels = 0;
        for (const Feed& feed : session->feeds) {
            channels = std::max(channels, feed.channel + 1);
        }
        session->signal = DefaultSignal(session->rate, channels);
    }
    // At least 1, so the interleaved input buffer has a valid width even when no signal plays.
    session->input_channels = file != nullptr ? file->channels() : std::max(session->signal.channels, 1);
    const int64_t input_frames =
        file != nullptr ? file->frames() : std::llround(kDefaultSignalSeconds * session->rate);

    session->outputs = AudioOutputs(instance);
    if (session->outputs.empty()) {
        throw ToolError("the module has no Audio output to write", kExitModule);
    }
    // Seconds become frames by rounding: at 44100 Hz, 2.5 seconds and a tail of 0.5 give 110250 +
    // 22050 = 132300 frames. A length of 0 is allowed and leaves only the tail.
    session->body_frames = options.seconds >= 0.0 ? std::llround(options.seconds * session->rate) : input_frames;
    session->total_frames = session->body_frames + std::llround(options.tail * session->rate);
    if (session->total_frames <= 0) {
        throw ToolError("nothing to render: the input has no frames and no --seconds or --tail is given");
    }
}

// Run reads the sources built here, and they keep pointers into session->settings, so that vector
// must not change afterwards.
void PrepareSources(RenderSession* session) {
    zq::host::Instance& instance = *session->instance;
    // Every input pin's source; unfed inputs answer "not connected".
    std::vector<bool> connected(static_cast<size_t>(instance.pin_blocks()), true);
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        // Outputs and empty pin slots get no source; settings do, but only kIn pins can be fed or
        // unconnected below.
        if (info == nullptr || (info->direction != zq::kIn && info->direction != zq::kSetting)) {
            continue;
        }
        PinSource source;
        source.pin = p;
        source.info = info;
        source.current = DefaultValue(*info);
        for (const Feed& feed : session->feeds) {
            if (feed.pin == p) {
                source.kind = PinSource::kFile;
                source.channel = feed.channel;
            }
        }
        // Runs after the feeds, so a pin that is both fed and set counts as set.
        for (const PinSetting& setting : session->settings) {
            if (setting.pin == p) {
                source.kind = PinSource::kSet;
                source.setting = &setting;
            }
        }
        // The list starts out true, so only kIn pins without a source turn false; setting and
        // output pins stay true.
        if (info->direction == zq::kIn) {
            connected[static_cast<size_t>(p)] = source.kind != PinSource::kUnconnected;
        }
        session->sources.push_back(source);
    }
    instance.config().connected = connected;

    // Start statuses (zq::host::StartInput), then each timed step as a
    // ChangedOnce at its sample.
    for (PinSource& source : session->sources) {
        // An untimed setting starts at its value. A timed one whose first step comes later, say at
        // sample 44100, starts at the pin's default and changes there.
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
                // All changes are handed over before the first block. Frames count from 0, so in a
                // render of 132300 frames a step at sample 132300 is already too late: it is
                // warned about and dropped.
                if (step.sample < session->total_frames) {
                    zq::host::ChangeInput(instance, static_cast<uint32_t>(step.sample), source.pin,
                                          step.value.integer);
                } else {
                    Warn("--set " + source.setting->text + ": a step at sample " + std::to_string(step.sample) +
                         " lies beyond the end of the render (" + std::to_string(session->total_frames) +
                         " frames)");
                }
            }
        }
    }
}

// Expects the sources to be prepared and leaves the session without an instance, so whatever needs
// the instance must be read before the end of this function.
RunResult Run(RenderSession* session, OutputSink* sink) {
    const auto started = std::chrono::steady_clock::now();
    zq::host::Instance& instance = *session->instance;
    const std::vector<int32_t>& outputs = session->outputs;
    const int block_size = session->options.block;
    const int input_channels = session->input_channels;
    const Signal& signal = session->signal;
    InputFile* file = session->file.get();

    RunResult run;
    SinkLayout layout;
    layout.sample_rate = session->rate;
    layout.max_frames = session->total_frames;
    // The order of the outputs fixes the channel order for the layout, the statistics and the
    // interleaved samples alike.
    for (int32_t pin : outputs) {
        layout.channels.push_back(instance.Pin(pin)->name);
        run.channels.emplace_back(instance.Pin(pin)->name);
    }
    sink->Begin(layout);

    CrashMarks marks;
    instance.set_call_observer(&marks);
    const size_t block = static_cast<size_t>(block_size);
    // Both buffers are sized once for a full block; a shorter last block uses only their
    // beginning.
    std::vector<float> input(block * static_cast<size_t>(input_channels), 0.0f);
    std::vector<float> out(block * outputs.size(), 0.0f);
    std::vector<float> held(outputs.size(), 0.0f);  // last sample of each output
    ProgressBar progress(session->total_frames, session->rate);
    bool file_ended = false;
    for (int64_t frame = 0; frame < session->total_frames;) {
        // The last block takes what is left: 2500 frames in blocks of 1024 run as 1024, 1024 and
        // 452.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block_size, session->total_frames - frame));
        // Clearing first makes silence of whatever is not filled below: the tail, a file that ends
        // early, and the rest of a block in which the body ends.
        std::fill(input.begin(), input.end(), 0.0f);
        // The part of this block that still belongs to the body. With 1500 body frames and blocks
        // of 1024, the second block takes 476 and later ones are clamped to 0.
        const int64_t from_input = std::max<int64_t>(0, std::min<int64_t>(n, session->body_frames - frame));
        if (file != nullptr && !file_ended && from_input > 0) {
            // A short read marks the end of the file, and it is not read again.
            file_ended = file->Read(input.data(), from_input) < from_input;
        } else if (file == nullptr && signal.channels > 0) {
            const int64_t available = std::max<int64_t>(0, std::min<int64_t>(from_input, signal.frames - frame));
            std::copy(signal.samples.begin() + frame * signal.channels,
                      signal.samples.begin() + (frame + available) * signal.channels, input.begin());
        }
        // Only Audio inputs are written block by block; other pins get their changes solely from
        // the events queued in PrepareSources. The loop takes references because FillBlock updates
        // the source.
        for (PinSource& source : session->sources) {
            if (source.info->datatype == zq::kAudio && source.info->direction == zq::kIn) {
                float* pin_block = instance.Block(source.pin);
                FillBlock(&source, pin_block, frame, n, input.data(), input_channels);
                // Done after the block is filled and before RunBlock, so a signal arriving now can
                // still count for this block.
                if (source.kind == PinSource::kFile) {
                    zq::host::WakeOnSignal(instance, source.pin, pin_block, n);
                }
            }
        }
        marks.set_block_frame(frame);
        const bool ran = instance.RunBlock(n);
        for (size_t k = 0; k < outputs.size(); ++k) {
            const float* pin_block = instance.Block(outputs[k]);
            // Remembers the last sample of a block that ran, at n - 1 because the block may be
            // short. If the module then sleeps after ending on 0.25, the skipped blocks are
            // written as 0.25; before any block has run the value is 0.
            if (ran) {
                held[k] = pin_block[n - 1];
            }
            ChannelStats& stats = run.channels[k];
            for (int32_t i = 0; i < n; ++i) {
                // A module asleep leaves its output as it last was.
                const float v = ran ? pin_block[i] : held[k];
                out[static_cast<size_t>(i) * outputs.size() + k] = v;
                // Counted before the sink sees the samples, so these statistics describe the
                // module's output and not what a conversion made of it.
                stats.Add(v);
            }
        }
        sink->Write(out.data(), n);
        frame += n;
        ++run.blocks;
        progress.Update(frame);
    }
    progress.Finish();
    // The observer is a local of this function, so it is detached before the instance goes on to
    // be closed.
    instance.set_call_observer(nullptr);
    run.frames = session->total_frames;
    run.skipped_blocks = instance.skipped_blocks();
    EnterModuleCall("Close");
    // Destroying the instance closes the module, which is why the skipped blocks are read first
    // and the call has its own mark.
    session->instance.reset();
    LeaveModuleCall();
    // Reached only once the module has closed, so a crash while closing leaves the sink without
    // its End.
    sink->End();
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

RenderSummary Summarise(const RenderSession& session, const RunResult& run, const OutputSink& sink,
                        const std::string& output) {
    RenderSummary summary;
    summary.output = output;
    summary.sample_format = session.options.format;
    summary.converted = sink.Converts();
    summary.frames = run.frames;
    summary.sample_rate = session.rate;
    summary.wall_seconds = run.wall_seconds;
    summary.blocks = run.blocks;
    summary.skipped_blocks = run.skipped_blocks;
    // Without a conversion the list stays empty, and each channel below falls back to the module's
    // own peak and a clip count of 0.
    const std::vector<ChannelWritten> written = sink.Converts() ? sink.Written() : std::vector<ChannelWritten>();
    for (size_t k = 0; k < run.channels.size(); ++k) {
        const ChannelStats& stats = run.channels[k];
        ChannelSummary channel;
        channel.name = stats.name();
        channel.peak_before = stats.peak();
        channel.peak = k < written.size() ? written[k].peak : stats.peak();
        channel.clipped = k < written.size() ? written[k].clipped : 0;
        channel.rms = stats.rms();
        channel.samples = stats.samples();
        channel.nans = stats.nans();
        channel.infinities = stats.infinities();
        summary.channels.push_back(channel);
    }
    return summary;
}

// The shortfall is measured against the body, not the total, because the tail is never expected
// from the input.
std::vector<std::string> SummaryWarnings(const RenderSession& session, const RenderSummary& summary) {
    std::vector<std::string> warnings;
    if (session.file != nullptr) {
        const std::string shortfall = session.file->ShortfallWarning(session.body_frames);
        if (!shortfall.empty()) {
            warnings.push_back(shortfall);
        }
    }
    for (const ChannelSummary& channel : summary.channels) {
        // NaNs and infinities are added for the headline figure and then listed apart: 3 and 2
        // read as 5 samples, 3 NaN and 2 infinite.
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
                               " (the peak before clipping is " + Level(channel.peak_before) + ")");
        }
    }
    return warnings;
}

}  // namespace zqhost
