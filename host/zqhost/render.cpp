#include "render.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include <unistd.h>

#include "audio_file.h"
#include "default_signal.h"
#include "input_routing.h"
#include "pin_values.h"
#include "tool_error.h"

namespace zqhost {

namespace {

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Where an input pin's samples or value come from during the render.
struct PinSource {
    enum Kind { kUnconnected, kFile, kSet };
    int32_t pin = -1;
    const zq::host::PinInfo* info = nullptr;
    Kind kind = kUnconnected;
    int channel = 0;               // kFile
    const PinSetting* setting = nullptr;  // kSet
    size_t next_step = 0;          // first step not yet in force
    PinValue current;              // value in force (kSet, kUnconnected)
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

bool CarriesSignal(const float* block, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (block[i] != 0.0f) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::shared_ptr<zq::host::Library> LoadModule(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
        throw ToolError("cannot open module " + path + ": " + std::strerror(errno));
    }
    // A bare file name is a file here, not a name for the loader to search.
    const std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(load_path, &error);
    if (library == nullptr) {
        throw ToolError("cannot load module: " + OneLine(error.empty() ? path : error));
    }
    return library;
}

RenderSummary Render(const RenderOptions& options) {
    const auto started = std::chrono::steady_clock::now();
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
    if (!std::isfinite(options.seconds) || (options.seconds < 0.0 && options.seconds != -1.0)) {
        throw ToolError("--seconds: the length must be 0 seconds or more");
    }
    const int sample_format = OutputFormat(options.output_path, options.format);

    std::shared_ptr<zq::host::Library> library = LoadModule(options.module_path);

    std::unique_ptr<InputFile> file;
    int rate = options.sample_rate > 0 ? options.sample_rate : kDefaultSampleRate;
    if (!options.input_path.empty()) {
        file.reset(new InputFile(options.input_path));
        if (options.sample_rate == 0) {
            rate = file->sample_rate();
        } else if (options.sample_rate != file->sample_rate()) {
            Warn(options.input_path + " is at " + std::to_string(file->sample_rate()) + " Hz; the host runs at " +
                 std::to_string(rate) + " Hz and plays its samples unchanged");
        }
    }

    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(rate);
    config.block_size = options.block;
    config.max_block = options.block;
    config.honour_sleep = options.honour_sleep;
    config.record_requests = false;
    std::string error;
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, &error);
    if (instance == nullptr) {
        throw ToolError(OneLine(error));
    }
    instance->Open();
    const int version = instance->version();

    // --set, then the routing of the input's channels.
    std::vector<PinSetting> settings;
    std::set<int32_t> set_pins;
    for (const std::string& option : options.sets) {
        settings.push_back(ParseSetting(*instance, option, rate));
        if (!set_pins.insert(settings.back().pin).second) {
            throw ToolError("--set " + option + ": " + instance->Pin(settings.back().pin)->name + " is set twice");
        }
    }
    const std::string source_name = file ? options.input_path : std::string("the built-in signal");
    const std::vector<Feed> feeds =
        RouteInput(*instance, options.ins, set_pins, file ? file->channels() : 2, file != nullptr, source_name);
    Signal signal;
    if (!file && !feeds.empty()) {
        int channels = 0;
        for (const Feed& feed : feeds) {
            channels = std::max(channels, feed.channel + 1);
        }
        signal = DefaultSignal(rate, channels);
    }
    const int input_channels = file ? file->channels() : std::max(signal.channels, 1);
    const int64_t input_frames = file ? file->frames() : std::llround(kDefaultSignalSeconds * rate);

    const std::vector<int32_t> outputs = AudioOutputs(*instance);
    if (outputs.empty()) {
        throw ToolError("the module has no Audio output to write");
    }
    const int64_t body = options.seconds >= 0.0 ? std::llround(options.seconds * rate) : input_frames;
    const int64_t total = body + std::llround(options.tail * rate);
    if (total <= 0) {
        throw ToolError("nothing to render: the input has no frames and no --seconds or --tail is given");
    }

    // Every input pin's source; unfed inputs answer "not connected".
    std::vector<PinSource> sources;
    std::vector<bool> connected(static_cast<size_t>(instance->pin_blocks()), true);
    for (int32_t p = 0; p < instance->pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance->Pin(p);
        if (info == nullptr || (info->direction != zq::kIn && info->direction != zq::kSetting)) {
            continue;
        }
        PinSource source;
        source.pin = p;
        source.info = info;
        source.current = DefaultValue(*info);
        for (const Feed& feed : feeds) {
            if (feed.pin == p) {
                source.kind = PinSource::kFile;
                source.channel = feed.channel;
            }
        }
        for (const PinSetting& setting : settings) {
            if (setting.pin == p) {
                source.kind = PinSource::kSet;
                source.setting = &setting;
            }
        }
        if (info->direction == zq::kIn) {
            connected[static_cast<size_t>(p)] = source.kind != PinSource::kUnconnected;
        }
        sources.push_back(source);
    }
    instance->config().connected = connected;

    // Start statuses: a fed input Streaming, every other input Static with
    // its value; then each timed step as a ChangedOnce at its sample.
    for (PinSource& source : sources) {
        const bool audio = source.info->datatype == zq::kAudio;
        const bool input = source.info->direction == zq::kIn;
        PinValue start = source.current;
        bool first_step_at_start = false;
        if (source.kind == PinSource::kSet) {
            const Step& first = source.setting->steps.front();
            first_step_at_start = source.setting->timed && first.sample == 0;
            if (!source.setting->timed || first_step_at_start) {
                start = first.value;
            }
        }
        if (!audio && version == 2) {
            instance->SetVariable(source.pin, start.integer);
        }
        if (source.kind == PinSource::kFile) {
            instance->PinUpdate(0, source.pin, zq::kStreaming);
        } else if (!first_step_at_start && (input || version == 1)) {
            instance->PinUpdate(0, source.pin, zq::kStatic, audio ? 0 : start.integer);
        }
        if (source.kind == PinSource::kSet && source.setting->timed) {
            for (const Step& step : source.setting->steps) {
                if (step.sample < total) {
                    instance->PinUpdate(static_cast<uint32_t>(step.sample), source.pin, zq::kChangedOnce,
                                        audio ? 0 : step.value.integer);
                } else {
                    Warn("--set " + source.setting->text + ": a step at sample " + std::to_string(step.sample) +
                         " lies beyond the end of the render (" + std::to_string(total) + " frames)");
                }
            }
        }
    }

    OutputFile output(options.output_path, rate, static_cast<int>(outputs.size()), sample_format);
    RenderSummary summary;
    summary.output = options.output_path;
    summary.sample_rate = rate;
    for (int32_t pin : outputs) {
        summary.channels.emplace_back(instance->Pin(pin)->name);
    }

    const size_t block = static_cast<size_t>(options.block);
    std::vector<float> input(block * static_cast<size_t>(input_channels), 0.0f);
    std::vector<float> out(block * outputs.size(), 0.0f);
    std::vector<float> held(outputs.size(), 0.0f);  // last sample of each output
    ProgressBar progress(total, rate);
    bool file_ended = false;
    for (int64_t frame = 0; frame < total;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(options.block, total - frame));
        std::fill(input.begin(), input.end(), 0.0f);
        const int64_t from_input = std::max<int64_t>(0, std::min<int64_t>(n, body - frame));
        if (file && !file_ended && from_input > 0) {
            file_ended = file->Read(input.data(), from_input) < from_input;
        } else if (!file && signal.channels > 0) {
            const int64_t available = std::max<int64_t>(0, std::min<int64_t>(from_input, signal.frames - frame));
            std::copy(signal.samples.begin() + frame * signal.channels,
                      signal.samples.begin() + (frame + available) * signal.channels, input.begin());
        }
        for (PinSource& source : sources) {
            if (source.info->datatype == zq::kAudio && source.info->direction == zq::kIn) {
                float* pin_block = instance->Block(source.pin);
                FillBlock(&source, pin_block, frame, n, input.data(), input_channels);
                // The host wakes a sleeping module whose upstream plays again.
                if (source.kind == PinSource::kFile && instance->asleep() && CarriesSignal(pin_block, n)) {
                    instance->PinUpdate(instance->clock(), source.pin, zq::kStreaming);
                }
            }
        }
        const bool ran = instance->RunBlock(n);
        for (size_t k = 0; k < outputs.size(); ++k) {
            const float* pin_block = instance->Block(outputs[k]);
            if (ran) {
                held[k] = pin_block[n - 1];
            }
            for (int32_t i = 0; i < n; ++i) {
                // A module asleep leaves its output as it last was.
                const float v = ran ? pin_block[i] : held[k];
                out[static_cast<size_t>(i) * outputs.size() + k] = v;
                summary.channels[k].Add(v);
            }
        }
        output.Write(out.data(), n);
        frame += n;
        ++summary.blocks;
        progress.Update(frame);
    }
    progress.Finish();
    summary.frames = total;
    summary.skipped_blocks = instance->skipped_blocks();
    instance.reset();
    output.Commit();
    summary.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

}  // namespace zqhost
