/*
 * Binds the render options to a RenderOptions through CLI11. AddRenderOptions hands the command to
 * five helpers in turn, while the output and level options are registered apart so that a command
 * can leave them out. Parsing writes through the captured `options` pointer, so that object must
 * live until parsing is over. A validator sees an option's text before it is stored, which lets
 * the callbacks convert without checking again. Rules that join -o, -O and the inputs wait for
 * CheckRenderOutputs, called once parsing is done.
 */
#include "render_options.h"

#include <cstdlib>
#include <limits>

#include "number_option.h"
#include "tool_error.h"

namespace zqhost {

namespace {

// Upper bound for ranges limited only from below; it is the largest finite double, so infinity
// still lies above it.
const double kNoLimit = std::numeric_limits<double>::max();

// One of a few words, with a message that lists them.
CLI::Validator OneOf(std::vector<std::string> words) {
    // `list` goes into the error and `choices` into the help: pcm16, pcm24 and float become
    // "pcm16, pcm24 or float" and "pcm16|pcm24|float".
    std::string list;
    std::string choices;
    for (size_t k = 0; k < words.size(); ++k) {
        // The last word is joined by " or " and the ones between by a comma; with two words, k = 1
        // is already the last, which gives "honour or ignore".
        list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
        choices += (k == 0 ? "" : "|") + words[k];
    }
    // The words are captured by copy because the validator outlives this call. CLI11 takes an
    // empty string as accepted and other text as the error to show.
    return CLI::Validator(
        [words, list](std::string& text) {
            for (const std::string& word : words) {
                if (text == word) {
                    return std::string();
                }
            }
            return "'" + text + "' is not " + list;
        },
        choices);
}

// The module and what it plays.
void AddInputOptions(CLI::App* command, RenderOptions* options, Inputs inputs) {
    // CLI11 fills positionals in the order they are registered, so MODULE has to come before
    // INPUT.
    command->add_option("MODULE", options->module_path, "The module library (.zqm, .so)")->required();
    // With kMany, input_path stays empty during parsing; CheckRenderOutputs fills it when there is
    // a single output.
    if (inputs == Inputs::kOne) {
        command->add_option("INPUT", options->input_path,
                            "Input audio file (any format libsndfile reads), - for standard input; without it a "
                            "built-in signal plays");
    } else {
        command->add_option("INPUT", options->inputs,
                            "Input audio files (any format libsndfile reads), - for standard input; without one "
                            "a built-in signal plays; several go with -O FOLDER");
    }
}

// The values the module's input pins take, and the channels that feed them.
void AddPinOptions(CLI::App* command, RenderOptions* options) {
    // A vector option would otherwise swallow the words after it: with extra arguments off, `--set
    // Pitch=1 module.zqm` takes one value and leaves the module as a positional. Repeated --set
    // flags add up.
    command
        ->add_option("--set", options->sets,
                     "PIN=VALUE or PIN=VALUE@SECONDS,...: a constant or timed steps (Audio pins in sample "
                     "units, or in a unit the module's data gives, e.g. Pitch=+12st, a toggle on or off; Enum "
                     "pins by choice label or value), within the pin's range")
        ->take_all()
        ->allow_extra_args(false);
    command->add_option("--preset", options->preset,
                        "A factory preset of the module by name (zqhost info lists them): its values, for the "
                        "pins no --set names");
    command->add_flag(kAllowOutOfRange, options->allow_out_of_range,
                      "Let a --set value outside its pin's range through (refused otherwise, with the range named)");
    command->add_option("--in", options->ins, "PIN=CHANNEL: the input channel (from 1) that feeds an Audio input")
        ->allow_extra_args(false);
}

// How the host calls the module: its rate, its blocks and the input's length.
void AddHostOptions(CLI::App* command, RenderOptions* options) {
    // 0 cannot be typed, so it stays free in the field to mean that no rate was given.
    command->add_option("--rate", options->sample_rate, "Host sample rate in Hz (default: the input's, or 44100)")
        ->check(NumberIn(1, 1536000, NumberKind::kWhole));
    command->add_option("--block", options->block, "Host block size in samples")
        ->check(NumberIn(1, kMaxBlock, NumberKind::kWhole))
        ->capture_default_str();
    command->add_option("--seconds", options->seconds, "Length of the input part in seconds (cut or padded)")
        ->check(NumberIn(0, kNoLimit, NumberKind::kReal));
}

// Where the render ends after the input.
void AddTailOptions(CLI::App* command, RenderOptions* options) {
    command
        ->add_option_function<std::string>(
            "--tail",
            [options](const std::string& tail) {
                // "auto" gives tail_auto true and a tail of 0; "2.5" gives tail_auto false and a
                // tail of 2.5. The result of strtod needs no check, since the validator below has
                // already refused text that is not a number.
                options->tail_auto = tail == "auto";
                options->tail = options->tail_auto ? 0.0 : std::strtod(tail.c_str(), nullptr);
            },
            "auto (the default): after the input, render on until the module asks for sleep or every output "
            "stays below -120 dBFS for 1 s, at most --max-tail; or seconds of silence after the input")
        ->check(CLI::Validator(
            [](std::string& tail) {
                return tail == "auto" ? std::string() : NumberProblem(tail, 0, kNoLimit, NumberKind::kReal);
            },
            "auto|SECONDS"));
    command
        ->add_option_function<double>(
            "--max-tail",
            [options](double seconds) {
                // A callback rather than a plain binding, because CheckOptions must tell a typed
                // 30 from the default 30 to warn when the tail is fixed.
                options->max_tail = seconds;
                options->max_tail_given = true;
            },
            "The longest --tail auto runs, in seconds (default 30)")
        ->check(NumberIn(0, kNoLimit, NumberKind::kReal));
    command
        ->add_option_function<std::string>(
            "--sleep", [options](const std::string& sleep) { options->honour_sleep = sleep == "honour"; },
            "honour: stop calling a module that asks for sleep; ignore: keep calling (default: honour)")
        ->check(OneOf({"honour", "ignore"}));
}

// How the module is held: its instances and the time its load may take.
void AddInstanceOptions(CLI::App* command, RenderOptions* options) {
    command->add_flag("--per-channel", options->per_channel,
                      "One instance of the module per input channel, each fed its own, for a module that takes "
                      "one channel (a stereo file through a mono module)");
    command
        ->add_option("--load-timeout", options->load_timeout,
                     "Seconds the module may take to describe itself and run a trial block (in a child process)")
        ->check(NumberIn(0, kNoLimit, NumberKind::kReal, true))
        ->capture_default_str();
}

}  // namespace

void AddRenderOptions(CLI::App* command, RenderOptions* options, Inputs inputs) {
    AddInputOptions(command, options, inputs);
    AddPinOptions(command, options);
    AddHostOptions(command, options);
    AddTailOptions(command, options);
    AddInstanceOptions(command, options);
}

// Neither -o nor -O is marked required here, since the rule is that exactly one of them is given;
// CheckRenderOutputs enforces it.
void AddRenderOutputOptions(CLI::App* command, RenderOptions* options) {
    command->add_option("-o,--output", options->output_path,
                        "Output audio file (its extension names the type: .wav, .rf64, .aif, .aiff, .flac, .caf, "
                        ".w64, .au), - for standard output (WAV); one channel per output pin");
    command->add_option("-O,--output-folder", options->output_folder,
                        "Render every INPUT into this folder (made if missing), each output named as its input");
    command
        ->add_option("--format", options->format,
                     "Output sample format (default: the input's, float for the built-in signal; FLAC: pcm24 "
                     "for float)")
        ->check(OneOf({"pcm16", "pcm24", "float"}));
    command->add_flag("--fail-on-nonfinite", options->fail_on_nonfinite,
                      "A NaN or infinite output sample is an error (exit status 2, no output written)");
}

void AddRenderLevelOptions(CLI::App* command, RenderOptions* options) {
    command
        ->add_option_function<double>(
            "--gain",
            [options](double db) {
                // gain_given keeps a typed 0 dB apart from no --gain at all, and lets CheckOptions
                // refuse it together with --normalize. -6 dB is a factor of about 0.5.
                options->gain_db = db;
                options->gain_given = true;
            },
            "Multiply the output by DB decibels (e.g. -6)")
        ->check(NumberIn(-200, 200, NumberKind::kReal));
    command
        ->add_option_function<double>(
            "--normalize",
            [options](double dbfs) {
                // The target stops at 0 dBFS, full scale; -1 dBFS is a peak of about 0.89.
                options->normalize_dbfs = dbfs;
                options->normalize_given = true;
            },
            "Scale the whole output so that its peak is DBFS (e.g. -1), in a second pass over a temporary "
            "file beside the output")
        ->check(NumberIn(-200, 0, NumberKind::kReal));
}

void CheckRenderOutputs(RenderOptions* options) {
    if (!options->output_path.empty() && !options->output_folder.empty()) {
        throw ToolError("-o names one output and -O a folder for several; give one of them");
    }
    if (options->output_path.empty() && options->output_folder.empty()) {
        throw ToolError("render: give -o OUTPUT (or -O FOLDER for several inputs)");
    }
    // With a folder, input_path stays as it is, since every INPUT gets a render of its own.
    if (options->output_folder.empty()) {
        if (options->inputs.size() > 1) {
            throw ToolError("render: " + std::to_string(options->inputs.size()) +
                            " inputs and one output; name a folder for them with -O FOLDER");
        }
        // No INPUT leaves input_path empty, which selects the built-in signal.
        if (options->inputs.size() == 1) {
            options->input_path = options->inputs.front();
        }
    }
}

}  // namespace zqhost
