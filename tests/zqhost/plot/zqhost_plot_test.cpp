// zqhost plot end to end: every kind for every deliverable read back as a
// picture, and the numbers it prints against what render writes.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "zqhost_run.h"

namespace {

using ::testing::HasSubstr;
using zqtest::Audio;
using zqtest::Picture;
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::TempDir;

// Runs zqhost's plot command on the built modules and checks its pictures, printed numbers, exit
// status and leftover files. A test looks up its module by short name, runs the command in a
// temporary folder, then reads the picture back or picks figures out of the printed text. Those
// figures are held against a render with the same settings, or against a value worked out here, so
// plot and render must agree on what the module puts out. The failure tests take a snapshot of the
// folder before the run and expect the same one afterwards, so the setup has to come before the
// snapshot.
const char* ModulePath(const std::string& name) {
    // Built on the first call and kept. An entry exists only when the build defines that module's
    // path macro, so a build with fewer modules still compiles and simply has a shorter table.
    static const std::map<std::string, const char*> paths = {
#ifdef ZQ_MODULE_PATH_SOFTDIST
        {"softdist", ZQ_MODULE_PATH_SOFTDIST},
#endif
#ifdef ZQ_MODULE_PATH_PITCHSHIFTER
        {"pitchshifter", ZQ_MODULE_PATH_PITCHSHIFTER},
#endif
#ifdef ZQ_MODULE_PATH_LFO
        {"lfo", ZQ_MODULE_PATH_LFO},
#endif
#ifdef ZQ_MODULE_PATH_REVERB
        {"reverb", ZQ_MODULE_PATH_REVERB},
#endif
    };
    // Null means the build has no such module. The table test skips the row, and the other tests
    // pass the pointer to REQUIRE_MODULE before they use it.
    const auto found = paths.find(name);
    return found == paths.end() ? nullptr : found->second;
}

std::vector<std::string> Args(std::initializer_list<std::string> head, const std::vector<std::string>& tail) {
    // The tail goes last, so a row's bare pin name, such as the Mix in "--kind curve Mix", lands
    // after the module and the -o option rather than in the module's place.
    std::vector<std::string> args(head);
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The numbers of the first printed line that matches `pattern`, as floats.
std::vector<std::string> Match(const std::string& text, const std::string& pattern) {
    // The match holds iterators into `text`, not copies, which is why the groups are copied into
    // strings before returning. They stay text here: callers choose strtof or strtod according to
    // the precision they compare at.
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        // This failure does not stop the test, and the answer is then empty. Callers that index
        // the result must therefore assert its size first.
        ADD_FAILURE() << "no line like /" << pattern << "/ in:\n" << text;
        return {};
    }
    std::vector<std::string> groups;
    // Group 0 is the whole match, so the bracketed groups start at 1.
    for (size_t i = 1; i < match.size(); ++i) {
        groups.push_back(match[i]);
    }
    return groups;
}

Audio StereoImpulse(int rate, double seconds) {
    Audio audio;
    audio.rate = rate;
    audio.channels = 2;
    // The count is in frames, times two for the interleaved channels. At 22050 Hz, 0.25 s is
    // 5512.5 frames, which llround takes to 5513, so the vector holds 11026 samples.
    audio.samples.assign(static_cast<size_t>(std::llround(seconds * rate)) * 2, 0.0f);
    // Indices 0 and 1 are the left and right samples of the first frame. The length must come to
    // at least one frame for them to exist.
    audio.samples[0] = audio.samples[1] = 1.0f;
    return audio;
}

// The time to -60 dB of the energy still to come after `from`, over every
// channel, interpolated in dB between frames; < 0 when it is never reached.
double T60(const Audio& audio, long from) {
    // `from` must not lie past the last frame, since the difference below becomes an unsigned
    // size.
    const long frames = audio.frames();
    std::vector<double> remaining(static_cast<size_t>(frames - from));
    double sum = 0.0;
    // Walking backwards gives the energy still to come at each frame in one pass. The test reads i
    // before the decrement, so with 5 frames and `from` 2 the body sees frames 4, 3 and 2.
    for (long i = frames; i-- > from;) {
        for (int c = 0; c < audio.channels; ++c) {
            const double v = audio.at(i, c);
            sum += v * v;
        }
        remaining[static_cast<size_t>(i - from)] = sum;
    }
    // `sum` now equals remaining[0], so index 0 stands at 0 dB and the search can start at 1. For
    // a silent recording the ratio is 0/0, a NaN that is never <= -60, and the function falls
    // through to -1.
    for (size_t i = 1; i < remaining.size(); ++i) {
        const double db = 10.0 * std::log10(remaining[i] / sum);
        if (db <= -60.0) {
            const double above = 10.0 * std::log10(remaining[i - 1] / sum);
            // A straight line in dB between the two frames around the crossing. With -59.5 dB at
            // frame 100 and -60.5 dB at frame 101, the fraction is 0.5 / 1.0, so the crossing is
            // at frame 100.5, then divided by the rate to give seconds.
            return (static_cast<double>(i - 1) + (above + 60.0) / (above - db)) / audio.rate;
        }
    }
    return -1.0;
}

// --- every kind, every deliverable, PNG and SVG -----------------------------

struct KindCase {
    const char* module;
    // Added after the module and -o, and used unchanged for both the PNG and the SVG run of the
    // row.
    std::vector<std::string> args;
    std::vector<std::string> texts;  // what the SVG must say: title, axes, legend, markers
};

// The texts are looked for in the SVG's source, not in the rendered pixels, so each must stand
// there as one unbroken piece of text.
const KindCase kKindCases[] = {
    {"softdist", {"--set", "Shape=0.8", "--seconds", "1"}, {"Soft Dist (softdist.so)", "time (s)", "sample value", "Signal Out", "Signal In"}},
    {"softdist", {"--kind", "curve", "--family", "Shape=0.2,1", "--range=-1,1", "--set", "Limit=0.4"},
     {"Signal Out against Signal In", "Signal In (sample value)", "Shape=0.2", "Shape=1", "Limit=0.4"}},
    {"softdist", {"--kind", "decay", "--seconds", "1"}, {"energy decay (dB)", "time after the impulse (s)", "-60 dB"}},
    {"softdist", {"--kind", "spectrum"}, {"frequency (Hz)", "level (dBFS)", "Signal Out"}},
    {"softdist", {"--kind", "spectrogram", "--seconds", "1"}, {"spectrogram of Signal Out", "frequency (Hz)", "dBFS"}},
    {"pitchshifter", {"--set", "Pitch=0.6", "--seconds", "1"}, {"Tarvo PitchShifter (pitchshifter.zqm)", "Pitch=0.6"}},
    {"pitchshifter", {"--kind", "curve", "--points", "20"}, {"Output against Input", "Input (sample value)"}},
    {"pitchshifter", {"--kind", "decay", "--seconds", "1"}, {"energy decay of Output"}},
    {"pitchshifter", {"--kind", "spectrum", "--set", "Pitch=0.6"}, {"average spectrum from", "half-overlapping Hann windows of 8192 samples"}},
    {"pitchshifter", {"--kind", "spectrum", "--at", "1"}, {"spectrum at", "Hann window of 8192 samples"}},
    {"reverb", {"--db", "--seconds", "2"}, {"L Out, R Out level over time", "full scale", "level (dBFS)"}},
    {"pitchshifter", {"--kind", "spectrogram", "--set", "Pitch=0.6", "--fmax", "5000"}, {"spectrogram of Output"}},
    {"lfo", {"--set", "Speed=1", "--seconds", "0.2", "--family", "Wave=Sine,50% Pulse", "--panels"},
     {"Tarvo LFO (lfo.zqm)", "Wave=Sine", "Wave=50% Pulse", "Speed=1"}},
    {"lfo", {"--kind", "curve", "Speed", "--points", "20"}, {"Output against Speed", "Speed (cycles per second of the Saw)"}},
    {"lfo", {"--kind", "decay", "--in", "Speed=1", "--seconds", "1"}, {"a unit impulse into Speed"}},
    {"lfo", {"--kind", "spectrum", "--set", "Speed=1"}, {"level (dBFS)"}},
    {"lfo", {"--kind", "spectrogram", "--set", "Speed=1", "--seconds", "1"}, {"spectrogram of Output"}},
    {"reverb", {"--set", "Gate=0@0,1@0.5", "--set", "Mode=Freeze", "--tail", "1"},
     {"KX-Reverb (reverb.zqm)", "L Out", "R Out", "L In (mono)", "Gate=1", "Mode=Freeze"}},
    {"reverb", {"--kind", "curve", "Mix", "--points", "11"}, {"Mix (per cent wet)", "L Out", "R Out"}},
    {"reverb", {"--kind", "decay", "--family", "Size=0.2,0.8", "--set", "Mix=0.5", "--seconds", "4"},
     {"Size=0.2: T60", "Size=0.8: T60", "Mix=0.5"}},
    {"reverb", {"--kind", "spectrum"}, {"L Out", "R Out", "L In (mono)"}},
    {"reverb", {"--kind", "spectrogram", "--seconds", "2"}, {"spectrogram of L Out, R Out"}},
};

TEST(ZqhostPlot, every_kind_draws_every_module_as_a_png_and_an_svg_that_read_back) {
    for (const KindCase& c : kKindCases) {
        const char* module = ModulePath(c.module);
        if (module == nullptr) {
            continue;
        }
        // A fresh folder for each row, which lets the file count at the end of the loop be exact.
        TempDir dir;
        // The module and its arguments joined into one label, so a failure message tells which row
        // of the table it came from.
        std::string what = std::string(c.module);
        for (const std::string& arg : c.args) {
            what += " " + arg;
        }
        const RunResult png = RunZqhost(Args({"plot", module, "-o", dir / "plot.png", "--size", "800x500"}, c.args));
        ASSERT_EQ(png.exit_code, 0) << what << "\n" << png.err;
        EXPECT_THAT(png.out, HasSubstr("plot.png: PNG of 800x500 pixels")) << what;
        const Picture drawn = zqtest::ReadPng(dir / "plot.png");
        EXPECT_EQ(drawn.width, 800) << what;
        EXPECT_EQ(drawn.height, 500) << what;
        // More than a thousandth of 800 x 500 pixels, that is over 400 coloured ones. Axes and
        // labels alone are grey and would not reach it.
        EXPECT_GT(drawn.ColouredShare(), 0.001) << what << ": nothing in colour was drawn";

        const RunResult svg = RunZqhost(Args({"plot", module, "-o", dir / "plot.svg"}, c.args));
        ASSERT_EQ(svg.exit_code, 0) << what << "\n" << svg.err;
        const Picture rendered = zqtest::ReadSvg(dir / "plot.svg", dir / "svg.png");
        // No --size is given in this run, so these are the default measures of the plot, unlike
        // the PNG above, which asks for its own.
        EXPECT_EQ(rendered.width, 1200) << what;
        EXPECT_EQ(rendered.height, 700) << what;
        EXPECT_GT(rendered.ColouredShare(), 0.001) << what << ": nothing in colour was drawn";
        const std::string text = zqtest::ReadText(dir / "plot.svg");
        for (const std::string& expected : c.texts) {
            EXPECT_THAT(text, HasSubstr(expected)) << what;
        }
        // The three are plot.png, plot.svg and svg.png, the last one made by this test when it
        // rendered the SVG. A script or data file left behind by the plot would make a fourth.
        EXPECT_EQ(dir.Files().size(), 3u) << what << ": something beside the pictures was left";
    }
}

// --- the numbers printed, against render's output ---------------------------

TEST(ZqhostPlot, curve_end_points_are_what_render_writes_for_the_same_settings) {
    const char* softdist = ModulePath("softdist");
    REQUIRE_MODULE(softdist);
    TempDir dir;
    const RunResult plot = RunZqhost({"plot", softdist, "-o", dir / "curve.png", "--kind", "curve", "--range=-1,1",
                                      "--family", "Shape=0.3,1", "--set", "Limit=0.4", "--rate", "8000"});
    ASSERT_EQ(plot.exit_code, 0) << plot.err;
    // The family prints one line for each of its values, and each line is checked at both ends of
    // the sweep.
    for (const char* shape : {"0.3", "1"}) {
        const std::vector<std::string> ends = Match(
            plot.out, std::string("Shape=") + shape + ": Signal In=-1 gives (\\S+), Signal In=1 gives (\\S+)\n");
        ASSERT_EQ(ends.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            // One end of the curve as a constant input: 0.02 s at 8000 Hz is 160 frames, and the
            // last of them is compared, when the module has had the whole run to settle.
            const RunResult render = RunZqhost({"render", softdist, "-o", dir / "end.wav", "--rate", "8000",
                                                "--seconds", "0.02", "--set", k == 0 ? "Signal In=-1" : "Signal In=1",
                                                "--set", std::string("Shape=") + shape, "--set", "Limit=0.4"});
            ASSERT_EQ(render.exit_code, 0) << render.err;
            const Audio out = zqtest::ReadAudio(dir / "end.wav");
            // Exact equality on purpose: the printed decimal must carry enough digits to read back
            // as the very same float. strtof gives that float directly, where a double would keep
            // digits the sample does not have.
            EXPECT_EQ(std::strtof(ends[static_cast<size_t>(k)].c_str(), nullptr), out.at(out.frames() - 1))
                << "Shape " << shape << ", end " << k;
        }
    }
}

// A pin shown in a unit is swept over its range in that unit: Mix's range
// text "5,-5,5,-5" (-0.5 to 0.5) is 0% to 100% wet; Size, without one, 0 to 1.
TEST(ZqhostPlot, a_curve_sweeps_the_range_its_pin_gives_in_the_unit_it_is_shown_in) {
    const char* reverb = ModulePath("reverb");
    REQUIRE_MODULE(reverb);
    TempDir dir;
    // No --range here, so the sweep has to take its ends from the pin itself.
    const RunResult mix = RunZqhost({"plot", reverb, "-o", dir / "mix.png", "--kind", "curve", "Mix", "--points", "5"});
    ASSERT_EQ(mix.exit_code, 0) << mix.err;
    EXPECT_THAT(mix.out, HasSubstr("L Out: Mix=0% gives "));
    EXPECT_THAT(mix.out, HasSubstr(", Mix=100% gives "));
    const RunResult size = RunZqhost({"plot", reverb, "-o", dir / "size.png", "--kind", "curve", "Size", "--points", "5"});
    ASSERT_EQ(size.exit_code, 0) << size.err;
    EXPECT_THAT(size.out, HasSubstr("L Out: Size=0 gives "));
    EXPECT_THAT(size.out, HasSubstr(", Size=1 gives "));
}

// Each end of a sweep in a unit is the pin value --set gives the same number
// in the same unit: what render writes at the end of a constant input.
TEST(ZqhostPlot, a_curve_in_a_unit_ends_where_render_with_the_same_units_ends) {
    const char* softdist = ModulePath("softdist");
    REQUIRE_MODULE(softdist);
    TempDir dir;
    const RunResult plot = RunZqhost({"plot", softdist, "-o", dir / "drive.png", "--kind", "curve", "Shape", "--set",
                                      "Signal In=0.05", "--range=-7,13", "--points", "11"});
    ASSERT_EQ(plot.exit_code, 0) << plot.err;
    // The plot prints the unit after a space ("-7 dB"), while --set below takes it joined to the
    // number ("-7dB"). Both spellings must lead to the same pin value.
    const std::vector<std::string> ends =
        Match(plot.out, "Signal Out: Shape=-7 dB gives (\\S+), Shape=13 dB gives (\\S+)\n");
    ASSERT_EQ(ends.size(), 2u) << plot.out;
    for (int k = 0; k < 2; ++k) {
        const RunResult render = RunZqhost({"render", softdist, "-o", dir / "end.wav", "--seconds", "0.02", "--set",
                                            "Signal In=0.05", "--set", k == 0 ? "Shape=-7dB" : "Shape=13dB"});
        ASSERT_EQ(render.exit_code, 0) << render.err;
        const Audio out = zqtest::ReadAudio(dir / "end.wav");
        EXPECT_EQ(std::strtof(ends[static_cast<size_t>(k)].c_str(), nullptr), out.at(out.frames() - 1)) << k;
    }
}

TEST(ZqhostPlot, decay_times_are_those_of_what_render_writes_for_the_same_settings) {
    const char* reverb = ModulePath("reverb");
    REQUIRE_MODULE(reverb);
    const int rate = 22050;
    TempDir dir;
    // After an impulse (no input), and after a file's burst ends.
    zqtest::WriteWav(dir / "impulse.wav", StereoImpulse(rate, 5.0));
    Audio burst = StereoImpulse(rate, 0.25);
    // Overwrites the whole buffer, the impulse included; StereoImpulse only supplied the shape.
    for (size_t i = 0; i < burst.samples.size(); ++i) {
        // A repeatable noise-like burst within 0.3 of zero. For i = 100, 10000 % 7919 is 2081 and
        // 0.3 * sin(20.81) is about 0.28; for i = 101 the remainder is 2282 and the sample about
        // -0.22. As i counts interleaved samples, the two channels differ.
        burst.samples[i] = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i * i % 7919)));
    }
    zqtest::WriteWav(dir / "burst.wav", burst);
    for (const char* size : {"0.3", "0.8"}) {
        const std::string set_size = std::string("Size=") + size;
        // A family of a single value makes the printed line begin with "Size=0.3", which the
        // pattern below relies on. The later run uses --set for the size, and its line begins with
        // the output names instead.
        const RunResult plot = RunZqhost({"plot", reverb, "-o", dir / "decay.png", "--kind", "decay", "--rate",
                                          std::to_string(rate), "--seconds", "5", "--set", "Mix=0.5", "--family",
                                          set_size});
        ASSERT_EQ(plot.exit_code, 0) << plot.err;
        // The decay's length is fixed (no auto tail): the render's the same.
        const RunResult render = RunZqhost({"render", reverb, dir / "impulse.wav", "-o", dir / "ir.wav", "--tail", "0",
                                            "--set", "Mix=0.5", "--set", set_size});
        ASSERT_EQ(render.exit_code, 0) << render.err;
        const std::vector<std::string> t60 = Match(plot.out, set_size + ": T60 ([0-9.]+) s");
        ASSERT_EQ(t60.size(), 1u);
        // The impulse sits at frame 0, so the decay is measured from there. The tolerance of 0.6
        // ms is about 13 frames at 22050 Hz. A T60 of -1 from the helper cannot pass, because the
        // pattern admits no minus sign.
        EXPECT_NEAR(std::strtod(t60[0].c_str(), nullptr), T60(zqtest::ReadAudio(dir / "ir.wav"), 0), 0.0006)
            << set_size;

        // Here the decay starts where the input file ends. Plot and render get the same fixed
        // tail, because the energy still to come depends on where the recording stops.
        const RunResult after = RunZqhost({"plot", reverb, dir / "burst.wav", "-o", dir / "after.png", "--kind",
                                           "decay", "--tail", "4", "--set", "Mix=0.5", "--set", set_size});
        ASSERT_EQ(after.exit_code, 0) << after.err;
        const RunResult tail = RunZqhost({"render", reverb, dir / "burst.wav", "-o", dir / "tail.wav", "--tail", "4",
                                          "--set", "Mix=0.5", "--set", set_size});
        ASSERT_EQ(tail.exit_code, 0) << tail.err;
        const std::vector<std::string> t60_after = Match(after.out, "L Out, R Out: T60 ([0-9.]+) s");
        ASSERT_EQ(t60_after.size(), 1u);
        // burst.frames() is the first frame after the input, 5513 here, so the burst's own energy
        // stays out of the sum.
        EXPECT_NEAR(std::strtod(t60_after[0].c_str(), nullptr), T60(zqtest::ReadAudio(dir / "tail.wav"), burst.frames()),
                    0.0006)
            << set_size << " after the input";
    }
}

TEST(ZqhostPlot, the_spectrum_finds_the_pitch_the_shifter_moved_the_input_to) {
    const char* shifter = ModulePath("pitchshifter");
    REQUIRE_MODULE(shifter);
    const int rate = 16000;
    TempDir dir;
    Audio sine;
    sine.rate = rate;
    sine.channels = 1;
    for (int i = 0; i < rate; ++i) {
        // A 500 Hz sine at half of full scale, whose peak is 20 * log10(0.5), about -6.02 dB. The
        // level check on the input below rests on this.
        sine.samples.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * 500.0 * i / rate)));
    }
    zqtest::WriteWav(dir / "sine.wav", sine);
    for (double pitch : {0.4, 0.5, 0.6}) {
        const RunResult plot = RunZqhost({"plot", shifter, dir / "sine.wav", "-o", dir / "spectrum.png", "--kind",
                                          "spectrum", "--set", "Pitch=" + std::to_string(pitch)});
        ASSERT_EQ(plot.exit_code, 0) << plot.err;
        const std::vector<std::string> input = Match(plot.out, "Input: peak ([0-9.]+) Hz at (\\S+) dBFS");
        const std::vector<std::string> output = Match(plot.out, "Output: peak ([0-9.]+) Hz at (\\S+) dBFS");
        ASSERT_EQ(input.size(), 2u);
        ASSERT_EQ(output.size(), 2u);
        EXPECT_NEAR(std::strtod(input[0].c_str(), nullptr), 500.0, 1.0);
        EXPECT_NEAR(std::strtod(input[1].c_str(), nullptr), -6.0, 0.5);
        // The pin moves the pitch by ten octaves over its range, with no shift at 0.5: 0.4 gives
        // 2^-1 and 250 Hz, 0.5 gives 500 Hz, 0.6 gives 2^1 and 1000 Hz. The output may be off by
        // one per cent, 2.5 Hz at the lowest.
        const double shifted = 500.0 * std::pow(2.0, 10.0 * pitch - 5.0);
        EXPECT_NEAR(std::strtod(output[0].c_str(), nullptr), shifted, 0.01 * shifted) << "Pitch " << pitch;
    }
}

TEST(ZqhostPlot, each_value_of_a_family_is_what_a_render_of_its_own_writes) {
    const char* lfo = ModulePath("lfo");
    REQUIRE_MODULE(lfo);
    TempDir dir;
    // The LFO's random levels come from one generator per thread and library:
    // a run after another starts it anew only if the module is loaded anew.
    const RunResult plot = RunZqhost({"plot", lfo, "-o", dir / "rand.png", "--set", "Speed=1", "--seconds", "0.5",
                                      "--family", "Wave=Fast Rand,Slow Rand"});
    ASSERT_EQ(plot.exit_code, 0) << plot.err;
    const RunResult render = RunZqhost(
        {"render", lfo, "-o", dir / "slow.wav", "--set", "Speed=1", "--seconds", "0.5", "--set", "Wave=Slow Rand"});
    ASSERT_EQ(render.exit_code, 0) << render.err;
    // Captures the printed text from the peak to the RMS level. A dot does not match a line end,
    // so the label put in front and the levels must stand on the same line.
    const std::string levels = "; (Output peak .* RMS \\S+ \\(\\S+ dBFS\\));";
    // Slow Rand is the second value of the family, so anything the Fast Rand run left behind in
    // the generator would show up as different levels here.
    const std::vector<std::string> plotted = Match(plot.out, "\\(Wave=Slow Rand\\): .*" + levels);
    const std::vector<std::string> rendered = Match(render.out, "slow.wav: .*" + levels);
    ASSERT_EQ(plotted.size(), 1u);
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_EQ(plotted[0], rendered[0]);
}

TEST(ZqhostPlot, an_auto_tail_ends_where_render_ends_it) {
    const char* reverb = ModulePath("reverb");
    REQUIRE_MODULE(reverb);
    TempDir dir;
    Audio burst = StereoImpulse(22050, 0.25);
    for (size_t i = 0; i < burst.samples.size(); ++i) {
        burst.samples[i] = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i * i % 7919)));
    }
    zqtest::WriteWav(dir / "burst.wav", burst);
    const RunResult plot =
        RunZqhost({"plot", reverb, dir / "burst.wav", "-o", dir / "wave.png", "--set", "Size=0.9"});
    ASSERT_EQ(plot.exit_code, 0) << plot.err;
    const RunResult render =
        RunZqhost({"render", reverb, dir / "burst.wav", "-o", dir / "tail.wav", "--set", "Size=0.9"});
    ASSERT_EQ(render.exit_code, 0) << render.err;
    // The first group holds the frames, seconds and rate, the second the tail with the reason it
    // ended. Comparing both groups as text checks the length and the decision behind it together.
    const std::string length = ": (\\d+ frames, [0-9.]+ s at \\d+ Hz), .*(tail [0-9.]+ s \\(auto: [^)]*\\))";
    const std::vector<std::string> plotted = Match(plot.out, "wave.png" + length);
    const std::vector<std::string> rendered = Match(render.out, "tail.wav" + length);
    ASSERT_EQ(plotted.size(), 2u) << plot.out;
    EXPECT_EQ(plotted, rendered);
    // Without this, two runs that both added no tail would agree and pass.
    EXPECT_GT(zqtest::ReadAudio(dir / "tail.wav").frames(), burst.frames());
    // The blocks the run took, counted alike.
    const zqtest::BlockCounts plot_blocks = zqtest::Blocks(plot.out);
    const zqtest::BlockCounts render_blocks = zqtest::Blocks(render.out);
    EXPECT_EQ(plot_blocks.run, render_blocks.run) << plot.out << render.out;
    EXPECT_EQ(plot_blocks.skipped, render_blocks.skipped);

    // Standard input, kept for the measured run, the drawn one and a family.
    for (const std::string& family : {std::string(), std::string("--family=Size=0.5,0.9")}) {
        const RunResult piped = zqtest::RunShell("ZQHOST plot " + zqtest::Quote(reverb) + " - -o " +
                                                 zqtest::Quote(dir / "piped.png") + " --set Mix=0.3 " + family +
                                                 " < " + zqtest::Quote(dir / "burst.wav"));
        ASSERT_EQ(piped.exit_code, 0) << family << ": " << piped.err;
        // The extra [^:]* lets a family's label stand between the file name and the colon, so one
        // pattern serves the run with a family and the one without.
        const std::vector<std::string> lines = Match(piped.out, "piped.png[^:]*" + length);
        EXPECT_EQ(lines.size(), 2u) << piped.out;
        // A PNG file starts with the byte 0x89 and then the letters "PNG", hence the offset of 1.
        EXPECT_EQ(zqtest::ReadText(dir / "piped.png").substr(1, 3), "PNG");
    }
}

// The share of the picture's pixels within a few steps of one colour.
double ShareOf(const Picture& picture, int r, int g, int b) {
    size_t near = 0;
    for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        // The comparison adds 0 or 1. The bytes are promoted to int, so the differences cannot
        // wrap. Against the blue 31, 119, 180, a pixel of 40, 125, 190 is 25 away and counts,
        // while white is 435 away and does not.
        near += std::abs(picture.rgb[i] - r) + std::abs(picture.rgb[i + 1] - g) + std::abs(picture.rgb[i + 2] - b) < 40;
    }
    return picture.rgb.empty() ? 0.0 : static_cast<double>(near) / static_cast<double>(picture.rgb.size() / 3);
}

TEST(ZqhostPlot, every_output_of_a_wave_is_seen_and_a_curve_that_shows_nothing_says_why) {
    const char* reverb = ModulePath("reverb");
    REQUIRE_MODULE(reverb);
    TempDir dir;
    // Mono in, the same level on both outputs: one must not hide the other.
    const RunResult wave = RunZqhost({"plot", reverb, "-o", dir / "wave.png", "--seconds", "2", "--tail", "0"});
    ASSERT_EQ(wave.exit_code, 0) << wave.err;
    const Picture picture = zqtest::ReadPng(dir / "wave.png");
    EXPECT_GT(ShareOf(picture, 0x1f, 0x77, 0xb4), 0.003) << "L Out (blue) cannot be seen";
    EXPECT_GT(ShareOf(picture, 0xd6, 0x27, 0x28), 0.003) << "R Out (red) cannot be seen";

    // With no input the output stays at zero at any Mix. The plot still succeeds and writes its
    // picture; the explanation is a warning on standard error.
    const RunResult flat = RunZqhost({"plot", reverb, "-o", dir / "mix.png", "--kind", "curve", "Mix"});
    ASSERT_EQ(flat.exit_code, 0) << flat.err;
    EXPECT_THAT(flat.err, HasSubstr("zqhost: warning: --kind curve Mix: every output stays at 0 over Mix's range, so "
                                    "the curve shows nothing: a curve plays no input, so L In (mono), R In are silent"));
    // A constant value on one of the two inputs is enough to give the curve something to show, and
    // the warning must then be gone.
    const RunResult fed =
        RunZqhost({"plot", reverb, "-o", dir / "mix.png", "--kind", "curve", "Mix", "--set", "L In (mono)=0.5"});
    ASSERT_EQ(fed.exit_code, 0) << fed.err;
    EXPECT_THAT(fed.err, ::testing::Not(HasSubstr("shows nothing")));
}

// --- failures ----------------------------------------------------------------

struct FailureCase {
    std::vector<std::string> args;  // after MODULE -o DIR/pic.png
    const char* message;
    int exit_code;
};

// The messages name softdist's own pins, so the table holds for that module only. A row needs at
// least one argument, as the test reads the first for its label. In the last row, 0.01 s would
// fill a window of 2048 samples only at 204800 Hz or more.
const FailureCase kFailureCases[] = {
    {{"--kind", "sketch"}, "--kind sketch: no such kind (wave, curve, decay, spectrum, spectrogram)", 1},
    {{"--kind", "wave", "Shape"}, "--kind wave takes no pin ('Shape'); only a curve does", 1},
    {{"--kind", "curve", "Nope"}, "unknown pin 'Nope'; the pins are: Signal In, Shape, Limit, Signal Out", 1},
    {{"--kind", "curve", "Signal Out"}, "Signal Out is not an Audio input", 1},
    {{"--kind", "curve", "--set", "Signal In=0.2"}, "Signal In is swept, so it takes no value from --set", 1},
    {{"--kind", "curve", "--range", "1,1"}, "--range: LOW and HIGH must be two different numbers", 1},
    {{"--family", "Shape=0.5,loud"}, "--family Shape=0.5,loud: Shape: 'loud' is not a number", 1},
    {{"--family", "Signal Out=1,2"}, "Signal Out is not an input pin", 1},
    {{"--family", "Shape=0.5", "--set", "Shape=0.2"}, "Shape also has a value from --set Shape=0.2", 1},
    {{"--points", "9"}, "--points shapes --kind curve, not wave", 1},
    {{"--size", "90x9000"}, "--size", 1},
    {{"--from", "9"}, "--from 9.000 s: the render is only 4.000 s long", 1},
    {{"--kind", "spectrogram", "--seconds", "0.01"}, "needs at least one window of 2048 samples", 1},
};

TEST(ZqhostPlot, bad_kinds_pins_and_options_give_one_clear_error_and_leave_every_file_as_it_was) {
    const char* softdist = ModulePath("softdist");
    REQUIRE_MODULE(softdist);
    for (const FailureCase& c : kFailureCases) {
        TempDir dir;
        // An older picture already sits under the output's name, so a refused run that emptied or
        // replaced it before finding the error would change the snapshot.
        zqtest::WriteText(dir / "pic.png", "an older picture");
        const std::vector<std::string> before = dir.Snapshot();
        const RunResult run = RunZqhost(Args({"plot", softdist, "-o", dir / "pic.png"}, c.args));
        const std::string what = c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(run.exit_code, c.exit_code) << what;
        zqtest::ExpectOneErrorLine(run, c.message, what);
        EXPECT_EQ(dir.Snapshot(), before) << what;
    }
}

TEST(ZqhostPlot, outputs_it_may_not_write_and_a_missing_gnuplot_leave_no_file) {
    const char* softdist = ModulePath("softdist");
    REQUIRE_MODULE(softdist);
    TempDir dir;
    zqtest::WriteText(dir / "pic.png", "an older picture");
    ASSERT_EQ(std::system(("mkdir " + zqtest::Quote(dir / "folder.png")).c_str()), 0);
    const std::vector<std::string> before = dir.Snapshot();
    struct Case {
        std::string command;
        const char* message;
        int exit_code;
    };
    // Status 1 stands for a request that is wrong in itself, 3 for one that the surroundings
    // prevent. In the last case /dev/full makes each write to standard output fail, and "rm
    // new.png && exit $status" passes the plot's status on only if the picture was there to
    // remove; otherwise rm's own failure is what the test sees.
    const Case cases[] = {
        {"ZQHOST plot " + zqtest::Quote(softdist) + " -o pic.gif", "a plot is written as a picture file named .png or .svg", 1},
        {"ZQHOST plot " + zqtest::Quote(softdist) + " -o -", "a plot is written as a picture file named .png or .svg", 1},
        {"ZQHOST plot " + zqtest::Quote(softdist) + " -o folder.png", "will not write folder.png: it is a folder", 3},
        {"ln -s pic.png link.png && ZQHOST plot " + zqtest::Quote(softdist) + " -o link.png",
         "will not write link.png: it is a symbolic link", 3},
        {"PATH=/nonexistent ZQHOST plot " + zqtest::Quote(softdist) + " -o pic.png",
         "draws with gnuplot, which is not installed (Debian's package gnuplot-nox)", 3},
        // What it read cannot reach the user: the picture is written, the status says the rest was lost.
        {"ZQHOST plot " + zqtest::Quote(softdist) + " -o new.png --seconds 0.1 >/dev/full; status=$?; rm new.png && exit $status",
         "cannot write what the plot read to standard output: No space left on device", 3},
    };
    for (const Case& c : cases) {
        const RunResult run = zqtest::RunShell("cd " + zqtest::Quote(dir.path()) + " && " + c.command);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.command;
        zqtest::ExpectOneErrorLine(run, c.message, c.command);
        // One case makes link.png itself. It has to go before the snapshot is compared, and -f
        // keeps rm quiet in the cases that have no link.
        std::system(("rm -f " + zqtest::Quote(dir / "link.png")).c_str());
        EXPECT_EQ(dir.Snapshot(), before) << c.command;
    }
}

// A gnuplot of the test's own, first on PATH: `body` is its shell script.
void FakeGnuplot(const TempDir& dir, const std::string& body) {
    // A failed ASSERT in here leaves only this helper; the calling test carries on.
    ASSERT_EQ(std::system(("mkdir -p " + zqtest::Quote(dir / "bin")).c_str()), 0);
    // The script first reads its whole input, so the plot can finish writing its commands before
    // the fake answers and is not stopped by a closed pipe.
    zqtest::WriteText(dir / "bin/gnuplot", "#!/bin/sh\ncat >/dev/null\n" + body + "\n");
    ASSERT_EQ(std::system(("chmod +x " + zqtest::Quote(dir / "bin/gnuplot")).c_str()), 0);
}

TEST(ZqhostPlot, what_gnuplot_hands_back_must_be_a_whole_picture_of_bounded_size_and_gnuplot_is_ended_whole) {
    const char* softdist = ModulePath("softdist");
    REQUIRE_MODULE(softdist);
    struct Case {
        const char* what;
        std::string gnuplot;  // its script, after it has read ours
        const char* output;
        const char* message;
    };
    // The first output is 21 characters and a line end, hence 22 bytes. The cut PNG is just the
    // eight signature bytes, so a right beginning is not enough. The gigabyte is some fifteen
    // times the 64 MiB limit. In the last case the sleeping child inherits standard output, so the
    // pipe stays open after the script itself has ended.
    const std::vector<Case> cases = {
        {"garbage", "echo 'set terminal: garbage'", "keep.png", "gnuplot's output (22 bytes, beginning \"set terminal"},
        {"a PNG cut short", "printf '\\211PNG\\r\\n\\032\\n'", "keep.png", "is no whole PNG picture"},
        {"text for an SVG", "echo '<html></html>'", "keep.svg", "is no whole SVG picture"},
        {"a gigabyte", "head -c 1000000000 /dev/zero", "keep.png", "gnuplot wrote more than 64 MiB"},
        {"a child that keeps the pipe open", "sleep 300 & echo $! > child.pid; echo garbage", "keep.png",
         "is no whole PNG picture"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        FakeGnuplot(dir, c.gnuplot);
        zqtest::WriteText(dir / c.output, "an older picture");
        // Taken after the fake gnuplot is installed, so its bin folder belongs to the expected
        // state.
        const std::vector<std::string> before = dir.Snapshot();
        const auto started = std::chrono::steady_clock::now();
        const RunResult run = zqtest::RunShell("cd " + zqtest::Quote(dir.path()) + " && PATH=" +
                                               zqtest::Quote(dir / "bin") + ":$PATH ZQHOST plot " +
                                               zqtest::Quote(softdist) + " -o " + c.output + " --seconds 0.1");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(run.exit_code, 3) << c.what;
        zqtest::ExpectOneErrorLine(run, c.message, c.what);
        // A plot that waited for the pipe to close would sit out the child's 300 seconds; this
        // bound catches that.
        EXPECT_LT(seconds, 30.0) << c.what;
        if (zqtest::Exists(dir / "child.pid")) {
            const int pid = std::atoi(zqtest::ReadText(dir / "child.pid").c_str());
            // A pid of 0 would make kill address the test's own process group, which exists, and
            // the loop below would wait in vain.
            ASSERT_GT(pid, 0);
            // Ended with gnuplot's group; reaped by init, so give it a moment.
            bool gone = false;
            // At most 200 tries of 10 ms, about two seconds.
            for (int tries = 0; tries < 200 && !gone; ++tries) {
                // Signal 0 sends nothing and only asks whether the process exists. A zombie still
                // exists until it is reaped, so the state Z after the bracketed name in /proc
                // counts as gone too.
                gone = kill(pid, 0) != 0 ||
                       zqtest::ReadText("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << c.what << ": gnuplot's child " << pid << " still runs";
            // The test's own pid file must be removed, or the snapshot below would differ from the
            // one taken before the run.
            std::remove((dir / "child.pid").c_str());
        }
        EXPECT_EQ(dir.Snapshot(), before) << c.what;
    }
}

TEST(ZqhostPlot, a_picture_replaces_an_older_one_and_keeps_its_mode) {
    const char* softdist = ModulePath("softdist");
    REQUIRE_MODULE(softdist);
    TempDir dir;
    zqtest::WriteText(dir / "pic.svg", "an older picture");
    ASSERT_EQ(std::system(("chmod 640 " + zqtest::Quote(dir / "pic.svg")).c_str()), 0);
    const RunResult run = RunZqhost({"plot", softdist, "-o", dir / "pic.svg", "--seconds", "0.1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(zqtest::ReadText(dir / "pic.svg"), HasSubstr("<svg"));
    // The snapshot gives the mode in decimal: 6 * 64 + 4 * 8 = 416. The space after it keeps a
    // longer number from matching.
    EXPECT_THAT(dir.Snapshot().front(), ::testing::StartsWith("pic.svg file 416 "));  // 0640
    // The older picture was replaced under its own name, with no temporary or backup file left
    // beside it.
    EXPECT_EQ(dir.Files().size(), 1u);
}

}  // namespace
