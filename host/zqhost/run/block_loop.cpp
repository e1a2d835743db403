// Run (render_stages.h): the host's block loop of a render, in the steps
// of one block: the input's frames, each voice fed and run, the frames
// written, the progress shown, and the auto tail's decision to go on.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "host_part.h"
#include "progress.h"
#include "render_stages.h"
#include "termination.h"

namespace zqhost {

namespace {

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

// The layout of the output: each Audio output pin once per voice.
SinkLayout OutputLayout(const RenderSession& session) {
    SinkLayout layout;
    layout.sample_rate = session.rate;
    layout.max_frames = session.total_frames;
    for (size_t v = 0; v < session.voices.size(); ++v) {
        for (int32_t pin : session.outputs) {
            std::string name = session.instance().Pin(pin)->name;
            if (session.voices.size() > 1) {
                name += " (channel " + std::to_string(v + 1) + ")";
            }
            layout.channels.push_back(name);
        }
    }
    return layout;
}

// The frame of the last timed step within the render: the auto tail may end
// only once it is due.
int64_t LastStep(const RenderSession& session) {
    int64_t last_step = 0;
    for (const PinSetting& setting : session.settings) {
        for (const Step& step : setting.steps) {
            if (step.sample < session.total_frames) {
                last_step = std::max(last_step, step.sample);
            }
        }
    }
    return last_step;
}

// One render's block loop: what lasts from block to block, and a step for
// each part of a block.
class BlockLoop {
public:
    BlockLoop(RenderSession* session, OutputSink* sink, RunResult* run)
        : m_session(session),
          m_sink(sink),
          m_run(run),
          m_channels(session->outputs.size() * session->voices.size()),
          m_writer(sink, &run->channels),
          m_tail(&m_writer, m_channels, std::llround(kSilenceSeconds * session->rate)),
          m_last_step(LastStep(*session)),
          m_input(static_cast<size_t>(session->options.block) * static_cast<size_t>(session->input_channels), 0.0f),
          m_out(static_cast<size_t>(session->options.block) * m_channels, 0.0f),
          m_held(m_channels, 0.0f),
          m_progress(session->tail_auto ? session->body_frames : session->total_frames, session->rate) {
        for (Voice& voice : session->voices) {
            voice.instance->set_call_observer(&m_marks);
        }
        run->tail_end = session->tail_auto           ? TailEnd::kMaxTail
                        : session->options.tail_auto ? TailEnd::kNoInput
                                                     : TailEnd::kFixed;
    }

    // Inputs: the input's frames of the block at `frame` (the file's, or
    // the built-in signal's; silence past the body).
    void ReadInputs(int64_t frame, int32_t n) {
        std::fill(m_input.begin(), m_input.end(), 0.0f);
        const int64_t from_input = std::max<int64_t>(0, std::min<int64_t>(n, m_session->body_frames - frame));
        InputFile* file = m_session->file.get();
        const Signal& signal = m_session->signal;
        if (file != nullptr && !m_file_ended && from_input > 0) {
            m_file_ended = file->Read(m_input.data(), from_input) < from_input;
        } else if (file == nullptr && signal.channels > 0) {
            const int64_t available = std::max<int64_t>(0, std::min<int64_t>(from_input, signal.frames - frame));
            std::copy(signal.samples.begin() + frame * signal.channels,
                      signal.samples.begin() + (frame + available) * signal.channels, m_input.begin());
        }
    }

    // Voices: each instance's input blocks filled, the block run, its
    // outputs gathered (a module asleep leaves its output as it last was).
    // True when every instance has asked for sleep or sleeps.
    bool RunVoices(int64_t frame, int32_t n) {
        const std::vector<int32_t>& outputs = m_session->outputs;
        m_marks.set_block_frame(frame);
        bool all_asked_for_sleep = true;
        for (size_t v = 0; v < m_session->voices.size(); ++v) {
            Voice& voice = m_session->voices[v];
            zq::host::Instance& instance = *voice.instance;
            FeedInputs(&voice, frame, n);
            const int64_t requests = instance.sleep_requests();
            const bool ran = instance.RunBlock(n);
            all_asked_for_sleep = all_asked_for_sleep && (instance.asleep() || instance.sleep_requests() > requests);
            for (size_t k = 0; k < outputs.size(); ++k) {
                const size_t c = v * outputs.size() + k;
                const float* pin_block = instance.Block(outputs[k]);
                if (ran) {
                    m_held[c] = pin_block[n - 1];
                }
                for (int32_t i = 0; i < n; ++i) {
                    m_out[static_cast<size_t>(i) * m_channels + c] = ran ? pin_block[i] : m_held[c];
                }
            }
        }
        return all_asked_for_sleep;
    }

    // Write: the part of the block that the input still plays, always
    // written; answers how many frames that is.
    int32_t WriteBody(int64_t frame, int32_t n) {
        const int32_t body_part =
            m_session->tail_auto
                ? static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(n, m_session->body_frames - frame)))
                : n;
        m_writer.Write(m_out.data(), body_part);
        return body_part;
    }

    // Progress: the bar, up to `frame`.
    void ShowProgress(int64_t frame) { m_progress.Update(frame); }

    // Auto tail: the block's frames after the body, held or written; true
    // when the render ends with this block (every instance asked for sleep,
    // or the outputs have stayed quiet), with the reason in the result.
    bool TailEnds(int64_t frame_after, int32_t body_part, int32_t n, bool all_asked_for_sleep) {
        m_tail.set_may_end(frame_after > m_last_step);
        m_tail.Add(m_out.data() + static_cast<size_t>(body_part) * m_channels, n - body_part);
        if (frame_after <= m_last_step) {
            return false;
        }
        if (all_asked_for_sleep) {
            m_run->tail_end = TailEnd::kAsleep;
            return true;
        }
        if (m_tail.silent()) {
            m_run->tail_end = TailEnd::kSilent;
            return true;
        }
        return false;
    }

    // The end: the bar cleared, the counts taken, every instance closed and
    // the sink ended.
    void Finish() {
        m_progress.Finish();
        for (Voice& voice : m_session->voices) {
            voice.instance->set_call_observer(nullptr);
            m_run->skipped_blocks += voice.instance->skipped_blocks();
        }
        m_run->frames = m_writer.written();
        m_run->tail_frames = std::max<int64_t>(0, m_run->frames - m_session->body_frames);
        EnterModuleCall("Close");
        m_session->voices.clear();
        LeaveModuleCall();
        m_sink->End();
    }

private:
    // The voice's Audio input blocks for frames [frame, frame + n); a
    // file-fed input with a sound in it wakes a sleeping module.
    void FeedInputs(Voice* voice, int64_t frame, int32_t n) {
        zq::host::Instance& instance = *voice->instance;
        for (PinSource& source : voice->sources) {
            if (source.info->datatype == zq::kAudio && source.info->direction == zq::kIn) {
                float* pin_block = instance.Block(source.pin);
                FillBlock(&source, pin_block, frame, n, m_input.data(), m_session->input_channels);
                if (source.kind == PinSource::kFile) {
                    zq::host::WakeOnSignal(instance, source.pin, pin_block, n);
                }
            }
        }
    }

    RenderSession* m_session;
    OutputSink* m_sink;
    RunResult* m_run;
    size_t m_channels;  // output channels of all voices
    Writer m_writer;
    AutoTail m_tail;
    int64_t m_last_step;
    CrashMarks m_marks;
    std::vector<float> m_input;  // the block's input frames, interleaved
    std::vector<float> m_out;    // the block's output frames, interleaved
    std::vector<float> m_held;   // last sample of each output
    ProgressBar m_progress;
    bool m_file_ended = false;
};

}  // namespace

RunResult Run(RenderSession* session, OutputSink* sink) {
    const auto started = std::chrono::steady_clock::now();
    RunResult run;
    const SinkLayout layout = OutputLayout(*session);
    for (const std::string& name : layout.channels) {
        run.channels.emplace_back(name);
    }
    sink->Begin(layout);
    BlockLoop loop(session, sink, &run);
    for (int64_t frame = 0; frame < session->total_frames;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(session->options.block, session->total_frames - frame));
        loop.ReadInputs(frame, n);
        const bool all_asked_for_sleep = loop.RunVoices(frame, n);
        const int32_t body_part = loop.WriteBody(frame, n);
        frame += n;
        ++run.blocks;
        loop.ShowProgress(frame);
        if (body_part < n && loop.TailEnds(frame, body_part, n, all_asked_for_sleep)) {
            break;
        }
    }
    loop.Finish();
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

}  // namespace zqhost
