/*
 * Defines the command line of the plot command and hands the parsed result to Plot. AddPlotCommand
 * binds each option to a field of one PlotOptions, so that object must outlive the parsing. Checks
 * on single values happen while parsing; those that depend on the kind or on two options together
 * wait for Plot. RunPlotCommand comes after parsing, since it reads from the command which options
 * were given.
 */
#include "plot_options.h"

#include <cstdlib>

#include "plot.h"
#include "render_options.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

const int kMinSide = 200;
const int kMaxSide = 8000;

// Each strtol must stop exactly where its number should end: for "1200x700" the first at the x,
// the second at the terminator. Text such as "12a0x700" stops early and is refused.
void ParseSize(const std::string& text, PlotOptions* options) {
    const size_t x = text.find_first_of("xX");
    char* end = nullptr;
    const long width = x == std::string::npos ? 0 : std::strtol(text.c_str(), &end, 10);
    const bool width_ok = x != std::string::npos && end == text.c_str() + x;
    const long height = width_ok ? std::strtol(text.c_str() + x + 1, &end, 10) : 0;
    // The order matters: without an x, end is still null, and !width_ok keeps it from being
    // dereferenced. A missing width, as in "x700", parses as 0 and fails the minimum; a number too
    // large for long is clamped by strtol and fails the maximum.
    if (!width_ok || *end != '\0' || x + 1 == text.size() || width < kMinSide || width > kMaxSide ||
        height < kMinSide || height > kMaxSide) {
        throw CLI::ValidationError("--size", "'" + text + "' is not WIDTHxHEIGHT in pixels, each " +
                                                 std::to_string(kMinSide) + " to " + std::to_string(kMaxSide));
    }
    // The limits checked above make the narrowing to int lossless.
    options->width = static_cast<int>(width);
    options->height = static_cast<int>(height);
}

}  // namespace

CLI::App* AddPlotCommand(CLI::App& app, PlotOptions* options) {
    CLI::App* command = app.add_subcommand(
        "plot", "Run a module as render does and draw what it puts out (PNG or SVG, drawn by gnuplot)");
    AddRenderOptions(command, &options->render);
    command->add_option("-o,--output", options->output_path, "The picture: FILE.png or FILE.svg")->required();
    // One or two values: "--kind curve Drive" stores both in options->kind, where FindKind refuses
    // the second for anything but a curve.
    command
        ->add_option("--kind", options->kind,
                     "wave (default): the outputs over time; curve [PIN]: output against an input swept over its "
                     "range (default: the first signal input); decay: the energy decay after an impulse or the "
                     "input's end; spectrum: input and output spectra averaged over the loud part (--at: one window); "
                     "spectrogram: of the outputs")
        ->expected(1, 2);
    command->add_option("--family", options->family,
                        "PIN=V1,V2,...: one run per value of PIN, drawn together (a curve, a decay, a wave each)");
    command->add_option_function<std::string>(
        "--size", [options](const std::string& text) { ParseSize(text, options); },
        "WIDTHxHEIGHT of the picture in pixels (default 1200x700)");
    command->add_option("--from", options->from, "wave, spectrogram: start of the time shown, in seconds")
        ->check(CLI::NonNegativeNumber);
    // Only positive values pass, so the default of -1 can keep meaning the render's end.
    command->add_option("--to", options->to, "wave, spectrogram: end of the time shown, in seconds (default: the end)")
        ->check(CLI::PositiveNumber);
    command->add_flag("--panels", options->panels, "wave with --family: each run in a panel of its own");
    command->add_flag("--db", options->db,
                      "wave: each output's level in dBFS (its envelope), where a tail's end can be seen");
    command->add_option("--points", options->points, "curve: values of the swept pin")
        ->check(CLI::Range(2, 100000))
        ->capture_default_str();
    command
        ->add_option("--hold", options->hold,
                     "curve: seconds each value is held; the output is read at its end (default 0.02)")
        ->check(CLI::PositiveNumber);
    // The comma delimiter splits one argument into the two values required, so "--range=0,5"
    // stores 0 and 5. The vector stays empty when the option is absent, which selects the pin's
    // own range.
    command
        ->add_option("--range", options->range,
                     "curve: LOW,HIGH of the swept pin in sample values (default: its range text, else 0 to 1); "
                     "write --range=-1,1 for a negative LOW")
        ->delimiter(',')
        ->expected(2);
    command->add_option("--at", options->at, "spectrum: centre of the window in seconds (default: the middle of the input)")
        ->check(CLI::NonNegativeNumber);
    // The lower bound of 64 keeps 0 free to mean the kind's default size.
    command
        ->add_option("--window", options->window,
                     "spectrum, spectrogram: samples of each Hann window (default 8192, spectrogram 2048)")
        ->check(CLI::Range(64, 1 << 20));
    command->add_option("--fmin", options->fmin, "spectrum, spectrogram: lowest frequency shown in Hz")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--fmax", options->fmax, "spectrum, spectrogram: highest frequency shown in Hz")
        ->check(CLI::PositiveNumber);
    command->footer(kExitStatusHelp);
    return command;
}

// Takes the options by value, so filling in the given names leaves the caller's copy untouched.
int RunPlotCommand(const CLI::App& command, PlotOptions options) {
    for (const CLI::Option* option : command.get_options()) {
        // Records the first long name even if the short form was typed: -o is noted as "--output".
        // Options without a long name are passed over.
        if (option->count() > 0 && !option->get_lnames().empty()) {
            options.given.insert("--" + option->get_lnames().front());
        }
    }
    Plot(options);
    return kExitSuccess;
}

}  // namespace plot
}  // namespace zqhost
