/*
 * Declares command-line options that write straight into the caller's RenderOptions, so that
 * struct must outlive the parsing. The limits here are checked by the parser; the defaults shown
 * in the help are the values the struct holds when the options are registered.
 */
#include "render_options.h"

namespace zqhost {

void AddRenderOptions(CLI::App* command, RenderOptions* options) {
    command->add_option("MODULE", options->module_path, "The module library (.zqm, .so)")->required();
    command->add_option("INPUT", options->input_path,
                        "Input audio file (any format libsndfile reads), - for standard input; without it a "
                        "built-in signal plays");
    // Each --set takes exactly one value but may be repeated, and every occurrence is kept.
    // Without the limit a list option would also swallow what follows: in `--set gain=1 a.zqm` the
    // module path would become a second setting.
    command
        ->add_option("--set", options->sets,
                     "PIN=VALUE or PIN=VALUE@SECONDS,...: a constant or timed steps (Audio pins in sample "
                     "units, Enum pins by choice label or value)")
        ->take_all()
        ->allow_extra_args(false);
    command->add_option("--in", options->ins, "PIN=CHANNEL: the input channel (from 1) that feeds an Audio input")
        ->allow_extra_args(false);
    // The range refuses 0, so a rate of 0 in the options can only mean that none was given.
    command->add_option("--rate", options->sample_rate, "Host sample rate in Hz (default: the input's, or 44100)")
        ->check(CLI::Range(1, 1536000));
    command->add_option("--block", options->block, "Host block size in samples")
        ->check(CLI::Range(1, kMaxBlock))
        ->capture_default_str();
    // Negative lengths are refused because the field's own -1 stands for "use the input's length".
    command->add_option("--seconds", options->seconds, "Length of the input part in seconds (cut or padded)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--tail", options->tail, "Seconds of silence after the input")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // The callback runs only when the option is given, so honour_sleep otherwise keeps its
    // default; the check has by then narrowed the word to one of the two.
    command
        ->add_option_function<std::string>(
            "--sleep", [options](const std::string& sleep) { options->honour_sleep = sleep == "honour"; },
            "honour: stop calling a module that asks for sleep; ignore: keep calling (default: honour)")
        ->check(CLI::IsMember({"honour", "ignore"}));
    command
        ->add_option("--load-timeout", options->load_timeout,
                     "Seconds the module may take to describe itself and run a trial block (in a child process)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
}

void AddRenderOutputOptions(CLI::App* command, RenderOptions* options) {
    command
        ->add_option("-o,--output", options->output_path,
                     "Output audio file, - for standard output (WAV); one channel per output pin")
        ->required();
    command->add_option("--format", options->format, "Output sample format")
        ->check(CLI::IsMember({"pcm16", "pcm24", "float"}))
        ->capture_default_str();
    command->add_flag("--fail-on-nonfinite", options->fail_on_nonfinite,
                      "A NaN or infinite output sample is an error (exit status 2, no output written)");
}

}  // namespace zqhost
