// zqhost end to end: the built binary on small generated files.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "manifest.h"
#include "zq_version.h"
#include "zqhost_run.h"

namespace zqtest {
// Works out what zqhost should print and write, then holds the built binary's real results against
// it. A render test writes an input file or relies on the built-in signal, runs the binary through
// RunZqhost, and reads the output back to compare samples, formats or bytes. SoftdistFormula and
// ShiftPitch model the arithmetic of two modules, while the kSleeper fixture reports the events it
// received as sample values on its second output, so the host's bookkeeping can be read from a
// file. This function supplies the module paths, with null for a module whose path is empty. Tests
// that write files do so in a TempDir of their own, so they do not depend on each other's order.
const KnownModules& Built() {
    // The KnownModules built below keeps bare pointers into these strings, so they must be static
    // and must be initialised before it. Had they been temporaries, the pointers would dangle as
    // soon as the initialiser returned.
    static const std::string paths[] = {ModulePath("softdist"), ModulePath("pitchshifter"), ModulePath("lfo"),
                                        ModulePath("reverb")};
    static const KnownModules built = [] {
        // Takes the string by reference because c_str() of a copy would die with the call. An
        // empty path becomes null, so that a test can tell a module that was not built from one
        // that was.
        auto known = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
        KnownModules modules;
        modules.softdist = known(paths[0]);
        modules.pitchshifter = known(paths[1]);
        modules.lfo = known(paths[2]);
        modules.reverb = known(paths[3]);
        return modules;
    }();
    return built;
}
}  // namespace zqtest

namespace {

using ::testing::HasSubstr;
using zqtest::Audio;
using zqtest::ReadAudio;
using zqtest::RunZqhost;
using zqtest::TempDir;
using zqtest::WriteWav;

// The modules whose renders these tests know, from the build's manifests.
const char* const kSoftdist = zqtest::Built().softdist;
// These constants are filled during static initialisation. That works in whatever order the source
// files are initialised, because Built() creates its statics on the first call.
const char* const kPitchshifter = zqtest::Built().pitchshifter;
const char* const kLfo = zqtest::Built().lfo;
const char* const kReverb = zqtest::Built().reverb;
const char* const kSleeper = ZQ_MODULE_PATH_ZQHOST_SLEEPER;

// Times given in seconds in the tests turn into frames through this rate: 0.0125 s is frame 100
// and 0.05 s is frame 400.
const int kRate = 8000;

// A test signal that changes at every sample and is never exactly 0.
float TestSample(long i) {
    // The amplitudes add up to at most 0.6 + 0.05 + 0.013 = 0.663, so the signal stays within full
    // scale and integer formats do not clip it. The cosine has no simple relation to the 440 Hz
    // period, so a shifted or repeated block shows up as wrong samples.
    return static_cast<float>(0.6 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / kRate) +
                              0.05 * std::cos(0.37 * static_cast<double>(i)) + 0.013);
}

Audio Mono(long frames) {
    Audio audio;
    audio.rate = kRate;
    audio.channels = 1;
    for (long i = 0; i < frames; ++i) {
        audio.samples.push_back(TestSample(i));
    }
    return audio;
}

// The shaping formula in its stated order of operations.
float SoftdistFormula(float x, float s, float l) {
    // The constant is long double so that the products are formed in the widest type and narrowed
    // to double only for tanh. Regrouping the factors can change the last bits. With x, s and l
    // all 0.5, a is 2.5, tanh gives about 0.9866 and the result is about 0.4933. The result never
    // exceeds l in size by more than rounding, and s = 0 gives exactly 0.
    const long double tenth = 0.1L;
    const double a = static_cast<double>(((tenth * s) * x) * 100.0L);
    const double t = std::tanh(a);
    return static_cast<float>((t * (l * 10.0L)) * tenth);
}

// Within two units in the last place (the formula may run in double
// rather than extended precision).
void ExpectCloseFloat(float actual, float expected, long frame) {
    // The tolerance shrinks with the expected value, so an expected 0 accepts nothing but 0. For
    // 0.4933 it is about 1.2e-7. A NaN in the output fails too, since no comparison with NaN
    // holds.
    const float tolerance = 2.0f * std::numeric_limits<float>::epsilon() * std::fabs(expected);
    EXPECT_LE(std::fabs(actual - expected), tolerance) << "frame " << frame;
}

// The pitch shifter's ring: write, then read interpolated at a fixed rate.
std::vector<float> ShiftPitch(const std::vector<float>& input, float pitch, int32_t length) {
    // Much larger than the longest length in use, 3600, so that index + 1 stays inside the vector.
    // The zeros matter: until the writer has been round once, a reader that runs ahead of it finds
    // silence.
    std::vector<float> ring(100000, 0.0f);
    // Pitch 0.5 gives 2^0 = 1, which reads at the speed of writing. Pitch 0.6 gives about 2, an
    // octave up, and 0.37 gives 2^-1.3, about 0.41.
    const float rate = static_cast<float>(std::pow(2.0, static_cast<double>(pitch) * 10.0 - 5.0));
    float read = 0.0f;
    int32_t write = 0;
    std::vector<float> output;
    for (float x : input) {
        // Writing comes before reading, so at rate 1 the reader gets the sample just stored and
        // the output equals the input without delay.
        ring[static_cast<size_t>(write)] = x;
        // The comparison is > and not >=, so the slot at length is used as well and the ring has
        // length + 1 slots: 226 for length 225. Changing this to >= would shift every sample after
        // the first lap.
        if (++write > length) {
            write = 0;
        }
        // The reader never stands beyond length when it gets here. At exactly length the fraction
        // is 0, so the slot after the ring, which is never written, is loaded but adds nothing.
        const int32_t index = static_cast<int32_t>(read);
        const float fraction = read - static_cast<float>(index);
        const float a = ring[static_cast<size_t>(index)];
        const float b = ring[static_cast<size_t>(index) + 1];
        output.push_back(a + fraction * (b - a));
        read += rate;
        // The position restarts at 0 and drops the part by which it overshot. At a rate of about 2
        // with length 225 it reads near 0, 2, up to 224, and the next step to about 226 starts
        // over. Carrying the remainder would drift away from the module's output.
        if (read > static_cast<float>(length)) {
            read = 0.0f;
        }
    }
    return output;
}

// --- info -------------------------------------------------------------------

// Lines that `info` must print, by module name.
struct InfoCase {
    // Has to equal the name under which EveryModule() lists the module. A case whose name is not
    // in the build is skipped silently.
    const char* name;
    std::vector<std::string> lines;
};

// Two levels of checking: every module found must succeed, keep stderr empty and state its
// interface version, while the modules with a case must also print that case's lines. The lines
// are looked up as substrings, so their order and what surrounds them are not tested.
TEST(ZqhostInfo, prints_the_properties_and_pin_table_of_every_module_of_the_build) {
    const std::vector<InfoCase> cases = {
        {"softdist",
         {"Name       Soft Dist", "Id         Orsel warps the hyperbolic tangent", "Interface  version 1\n",
          "Flags      not written", "About      Soft Distortion module V1.1",
          "  0      Signal In   In         Audio  -      0 (text \"0\")",
          "  1      Shape       In         Audio  -      0.5 (text \"5\")",
          "  3      Signal Out  Out        Audio  -      0 (text \"0\")"}},
        {"pitchshifter",
         {"Name       Tarvo PitchShifter", "Interface  version 2, revision 2120",
          "  2      Bufer Size  In         Enum   -      900 Average",
          "choices: 225 Small, 450 Medium, 900 Average, 1800 Large, 3600 Extra Large",
          "  3      Output      Out        Audio  -      -"}},
        {"lfo",
         {"Name       Tarvo LFO", "Interface  version 2, revision 2120", "           Not for audio use\n",
          "Wave    In         Enum   -      1 Saw",
          "choices: 0 Sine, 1 Saw, 2 Ramp, 3 100% Pulse, 4 50% Pulse, 5 25% Pulse, 6 Fast Rand, 7 Slow Rand"}},
        {"reverb",
         {"Name       KX-Reverb", "Interface  version 2, revision 2210", "Flags      0x240 (576)",
          "About      KX-Reverb module v1.3.5", "L In (mono)", "0x200", "-0.5 to 0.5 (range text \"5,-5,5,-5\")",
          "choices: 0 Normal, 1 Freeze, 2 Gated", "Use Sleep Mode?", "Setting", "1 Yes"}},
        {"gain",
         {"Name       Gain", "Interface  version 2, revision 2120", "Flags      not written",
          "Gain    In         Audio  -      1 (text \"10\")", "choices: 0 Off, 1 On"}},
    };
    const std::vector<zqtest::BuiltModule> modules = zqtest::EveryModule();
    // Without this the loop below would pass on an empty list, having tested nothing.
    ASSERT_FALSE(modules.empty());
    for (const zqtest::BuiltModule& module : modules) {
        SCOPED_TRACE(module.name);
        const zqtest::RunResult run = RunZqhost({"info", module.path});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The line break in the version 1 text makes sure that nothing, such as a revision,
        // follows the number. For version 2 the revision has to match the one recorded for the
        // module.
        EXPECT_THAT(run.out, HasSubstr(module.interface_version == 1
                                           ? std::string("Interface  version 1\n")
                                           : "Interface  version 2, revision " + std::to_string(module.revision)));
        for (const InfoCase& c : cases) {
            if (module.name == c.name) {
                for (const std::string& line : c.lines) {
                    EXPECT_THAT(run.out, HasSubstr(line));
                }
            }
        }
    }
}

// --- render: outputs against the modules' formulas ------------------------------

TEST(ZqhostRender, softdist_output_matches_the_shaping_formula_and_control_pins_take_no_channel) {
    REQUIRE_MODULE(kSoftdist);
    TempDir dir;
    // Channel 2 is a loud constant: were it fed to Shape or Limit, the
    // output would not match the formula with their values below.
    Audio input;
    // Samples are interleaved, so each pass of the loop appends one frame: the test signal on the
    // first channel and 0.9 on the second.
    input.rate = kRate;
    input.channels = 2;
    for (long i = 0; i < 3000; ++i) {
        input.samples.push_back(TestSample(i));
        input.samples.push_back(0.9f);
    }
    WriteWav(dir / "in.wav", input);
    const zqtest::RunResult run =
        RunZqhost({"render", kSoftdist, dir / "in.wav", "-o", dir / "out.wav", "--set", "Limit=0.8", "--block", "100"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Dropping a channel is reported on stderr but is no failure, so the exit status above must
    // still be 0.
    EXPECT_THAT(run.err, HasSubstr("zqhost: warning: channel 2 of " + (dir / "in.wav") + " is dropped"));
    const Audio out = ReadAudio(dir / "out.wav");
    ASSERT_EQ(out.channels, 1);
    ASSERT_EQ(out.frames(), 3000);
    EXPECT_EQ(out.rate, kRate);
    for (long i = 0; i < out.frames(); ++i) {
        // Shape is not set, so the 0.5 here is its default, the value that info lists. The 0.8
        // repeats the --set option above, and the two have to change together.
        ExpectCloseFloat(out.at(i), SoftdistFormula(input.at(i, 0), 0.5f, 0.8f), i);
    }
}

// The pitch and length fields repeat in numbers what the options in sets ask of the module. They
// feed the model in ShiftPitch, so a case whose halves disagree fails even when the module is
// right.
struct PitchCase {
    std::vector<std::string> sets;
    float pitch;
    int32_t length;
};

TEST(ZqhostRender, pitchshifter_output_matches_the_ring_reader_for_its_pitch_and_buffer_size) {
    REQUIRE_MODULE(kPitchshifter);
    // The last case also covers the spelling of options: a pin name in lower case, and an enum
    // choice given by its value, 3600, where the case before uses the name Small, which stands for
    // 225.
    const std::vector<PitchCase> cases = {
        {{}, 0.5f, 900},  // the defaults: the input unchanged
        {{"--set", "Pitch=0.6", "--set", "Bufer Size=Small"}, 0.6f, 225},
        {{"--set", "Pitch=0.37", "--set", "bufer size=3600"}, 0.37f, 3600},
    };
    TempDir dir;
    const Audio input = Mono(12000);
    WriteWav(dir / "in.wav", input);
    for (const PitchCase& c : cases) {
        // 333 divides neither the 12000 input frames nor any of the ring lengths, so block edges
        // fall at changing places in the ring and state lost between blocks would show.
        std::vector<std::string> args = {"render", kPitchshifter, dir / "in.wav", "-o", dir / "out.wav", "--block", "333"};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        const zqtest::RunResult run = RunZqhost(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const Audio out = ReadAudio(dir / "out.wav");
        // The tail reads out what the ring still holds after the input.
        ASSERT_GE(out.samples.size(), input.samples.size());
        // During the tail the module is fed silence, so the model gets the same: the input, then
        // zeros up to the length of the output. Without the padding, the frames after the input
        // would have no expected value.
        std::vector<float> padded = input.samples;
        padded.resize(out.samples.size(), 0.0f);
        const std::vector<float> expected = ShiftPitch(padded, c.pitch, c.length);
        // Samples must be equal to the bit, as the model runs the same float arithmetic. They are
        // counted so that a broken render gives one failure and not thousands.
        long mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            mismatches += out.samples[i] != expected[i] ? 1 : 0;
        }
        EXPECT_EQ(mismatches, 0) << "pitch " << c.pitch << ", length " << c.length;
    }
}

// --- timed steps ------------------------------------------------------------------

TEST(ZqhostRender, timed_steps_on_audio_controls_land_on_their_samples) {
    REQUIRE_MODULE(kSoftdist);
    TempDir dir;
    Audio input;
    input.rate = kRate;
    input.channels = 1;
    // A constant input means that a change in the output can only come from a step of a control.
    input.samples.assign(1000, 0.5f);
    WriteWav(dir / "in.wav", input);
    // Blocks of 64: the steps at samples 100 and 400 fall inside blocks.
    const zqtest::RunResult run =
        RunZqhost({"render", kSoftdist, dir / "in.wav", "-o", dir / "out.wav", "--block", "64", "--set",
                   "Shape=0@0,0.5@0.0125", "--set", "Limit=0.5@0,0.25@0.05"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Audio out = ReadAudio(dir / "out.wav");
    ASSERT_EQ(out.frames(), 1000);
    for (long i = 0; i < out.frames(); ++i) {
        // Shape 0 makes the output exactly 0 up to frame 99. From frame 100 it is about 0.4933,
        // and from frame 400, with the limit halved, about 0.2467. A step rounded to its block
        // would land at 64 or 128 in place of 100 and fail.
        const float expected = i < 100 ? 0.0f : SoftdistFormula(0.5f, 0.5f, i < 400 ? 0.5f : 0.25f);
        ExpectCloseFloat(out.at(i), expected, i);
    }
}

TEST(ZqhostRender, timed_steps_on_enum_pins_land_on_their_samples) {
    REQUIRE_MODULE(kLfo);
    TempDir dir;
    // Speed 1: the saw rises by 0.00025 a sample; "100% Pulse" is +0.5
    // while the phase is above 0, so the step shows at its very sample.
    const zqtest::RunResult run =
        RunZqhost({"render", kLfo, "-o", dir / "out.wav", "--rate", "8000", "--seconds", "0.1", "--block", "64",
                   "--set", "Speed=1", "--set", "Wave=Saw@0,100% Pulse@0.0125,Ramp@0.025"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Audio out = ReadAudio(dir / "out.wav");
    ASSERT_EQ(out.frames(), 800);
    // The phase moves before the sample is written, so frame 99 has seen 100 increments and stands
    // at 0.025. The tolerance covers accumulated rounding but is 250 times smaller than one
    // increment, so a slip of one sample fails.
    EXPECT_NEAR(out.at(99), 100 * 0.00025f, 1e-6f);
    for (long i = 100; i < 200; ++i) {
        EXPECT_EQ(out.at(i), 0.5f) << i;
    }
    // The ramp falls from where the shared phase stood.
    EXPECT_NEAR(out.at(200), 199 * 0.00025f, 1e-6f);
    // Frames 0 to 199 raise the phase 200 times, to 0.05, and the first ramp sample takes one
    // increment off, which gives the 0.04975 expected above. A phase that stood still during the
    // pulse would have given 0.02475.
    EXPECT_LT(out.at(201), out.at(200));
}

// --- statuses, connections and sleep ---------------------------------------------

struct ConnectionCase {
    const char* what;
    int channels;  // of the input file; 0: no input
    std::vector<std::string> options;
    // 12001 reads as Side In connected, status 2 on In and one status event. 2001 is the same
    // without the connection, and 10001 has In at status 0 because nothing feeds it.
    float report;  // the fixture's report at the first sample
};

TEST(ZqhostRender, inputs_learn_their_status_and_connection_from_the_first_events) {
    // Report: 10000 if Side In is connected, + 1000 x the status of In, + the
    // number of status events that In received.
    const std::vector<ConnectionCase> cases = {
        {"a stereo file feeds both inputs", 2, {}, 12001.0f},
        {"a mono file leaves Side In unconnected", 1, {}, 2001.0f},
        {"a constant connects Side In", 1, {"--set", "Side In=0.5"}, 12001.0f},
        {"--in feeds only what it names", 1, {"--in", "Side In=1"}, 10001.0f},
        {"the built-in signal is stereo for a stereo module", 0, {}, 12001.0f},
    };
    TempDir dir;
    for (const ConnectionCase& c : cases) {
        // Sleep is ignored so that the module's own requests play no part in these cases.
        std::vector<std::string> args = {"render", kSleeper, "-o", dir / "out.wav", "--sleep", "ignore"};
        if (c.channels > 0) {
            Audio input;
            input.rate = kRate;
            input.channels = c.channels;
            // The count is in samples, not frames: a stereo file takes 1000 values for its 500
            // frames, and neighbouring values go to different channels.
            for (long i = 0; i < 500 * c.channels; ++i) {
                input.samples.push_back(TestSample(i));
            }
            WriteWav(dir / "in.wav", input);
            args.push_back(dir / "in.wav");
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const zqtest::RunResult run = RunZqhost(args);
        ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        const Audio out = ReadAudio(dir / "out.wav");
        ASSERT_EQ(out.channels, 2) << c.what;
        // Channel 1 is the Report pin, the second of the two outputs. Reading it at frame 0
        // demands that statuses and connections arrive before the first sample is processed.
        EXPECT_EQ(out.at(0, 1), c.report) << c.what;
    }
}

TEST(ZqhostRender, a_sleeping_module_is_woken_when_its_input_plays_again) {
    TempDir dir;
    Audio input = Mono(800);
    // 800 frames of signal, 4000 of silence and 800 of signal again. The signal returns at frame
    // 4800, which is the start of block 75 at 64 frames a block.
    input.samples.resize(800 + 4000, 0.0f);
    for (long i = 0; i < 800; ++i) {
        input.samples.push_back(TestSample(i));
    }
    WriteWav(dir / "in.wav", input);
    struct Case {
        const char* sleep;
        bool skips;
        float last_report;  // status Streaming, Resumes x 100, status events
    };
    // 2102 is status 2, one Resume and two status events. With sleep ignored there is no Resume
    // and only the first status event, hence 2001.
    for (const Case& c : {Case{"honour", true, 2102.0f}, Case{"ignore", false, 2001.0f}}) {
        const zqtest::RunResult run = RunZqhost({"render", kSleeper, dir / "in.wav", "-o", dir / "out.wav", "--block",
                                                 "64", "--sleep", c.sleep, "--tail", "0"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(zqtest::Blocks(run.out).skipped > 0, c.skips) << run.out;
        const Audio out = ReadAudio(dir / "out.wav");
        // Holds because of --tail 0: the output stops with the input, so both can be compared
        // frame by frame.
        ASSERT_EQ(out.frames(), input.frames());
        long mismatches = 0;
        for (long i = 0; i < out.frames(); ++i) {
            // The fixture passes In through to its first output, so the comparison also covers the
            // skipped blocks, which have to come out as silence.
            mismatches += out.at(i, 0) != input.at(i) ? 1 : 0;
        }
        // Woken at the block where the signal returns, the module misses none of it.
        EXPECT_EQ(mismatches, 0) << c.sleep;
        EXPECT_EQ(out.at(out.frames() - 1, 1), c.last_report) << c.sleep;
    }
}

TEST(ZqhostRender, a_timed_step_wakes_a_sleeping_module_and_its_output_holds_while_asleep) {
    REQUIRE_MODULE(kSoftdist);
    TempDir dir;
    const zqtest::RunResult run =
        RunZqhost({"render", kSoftdist, "-o", dir / "out.wav", "--rate", "8000", "--seconds", "1", "--block", "64",
                   "--set", "Signal In=0.25@0,0.5@0.5"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // One second is 8000 frames or 125 blocks, so fewer than 25 may be processed. The step at
    // frame 4000 falls in the middle of block 62, which therefore has to be run.
    EXPECT_GT(zqtest::Blocks(run.out).skipped, 100) << run.out;
    const Audio out = ReadAudio(dir / "out.wav");
    ASSERT_EQ(out.frames(), 8000);
    for (long i = 0; i < out.frames(); ++i) {
        // Neither Shape nor Limit is set, so both are at 0.5. The level is about 0.4241 before the
        // step and 0.4933 after it, and frames of skipped blocks must hold these values rather
        // than drop to 0.
        ExpectCloseFloat(out.at(i), SoftdistFormula(i < 4000 ? 0.25f : 0.5f, 0.5f, 0.5f), i);
    }
}

// --- the built-in signal, lengths and formats --------------------------------------

TEST(ZqhostRender, without_input_the_built_in_signal_plays_and_ends_in_silence) {
    REQUIRE_MODULE(kPitchshifter);
    TempDir dir;
    // At its default pitch this module hands its input through unchanged, so the output file shows
    // the built-in signal itself. Rendering it twice shows whether the signal is the same on every
    // run.
    for (const char* name : {"a.wav", "b.wav"}) {
        const zqtest::RunResult run = RunZqhost({"render", kPitchshifter, "-o", dir / name});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("176400 frames, 4.000 s at 44100 Hz"));
    }
    EXPECT_EQ(zqtest::ReadText(dir / "a.wav"), zqtest::ReadText(dir / "b.wav"));  // seeded
    const Audio out = ReadAudio(dir / "a.wav");
    ASSERT_EQ(out.frames(), 4 * 44100);
    // The split at 2.2 s is frame 97020. The sum before it must be clearly audible, and the sum
    // after it exactly 0, which allows not even a tiny residue.
    double early = 0.0, late = 0.0;
    for (long i = 0; i < out.frames(); ++i) {
        (i < 2.2 * 44100 ? early : late) += std::fabs(out.at(i));
    }
    EXPECT_GT(early, 100.0);
    EXPECT_EQ(late, 0.0);  // silence for a tail to ring out
}

TEST(ZqhostRender, seconds_and_tail_set_the_length_and_format_the_sample_type) {
    REQUIRE_MODULE(kPitchshifter);
    TempDir dir;
    WriteWav(dir / "in.wav", Mono(1000));
    struct Case {
        std::vector<std::string> options;
        long frames;
        int format;
    };
    // At 8000 Hz the input is 1000 frames. A tail of 0.5 s adds 4000, --seconds 0.05 cuts the
    // render to 400, and 0.25 s plus a tail of 0.125 s gives 2000 + 1000. With no options the
    // length stays 1000, because at the default pitch nothing sounds after the input.
    const std::vector<Case> cases = {
        {{}, 1000, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {{"--tail", "0.5"}, 5000, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {{"--seconds", "0.05", "--format", "pcm16"}, 400, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {{"--seconds", "0.25", "--tail", "0.125", "--format", "pcm24"}, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", kPitchshifter, dir / "in.wav", "-o", dir / "out.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const zqtest::RunResult run = RunZqhost(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // libsndfile wants the format field to be 0 when it opens a file for reading, hence the
        // braces. sf_open fills the structure, so it can still be read after the file is closed.
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.format, c.format);
    }
}

struct FormatCase {
    int input;  // libsndfile format of the input; 0: the built-in signal
    const char* output;
    std::vector<std::string> options;
    int expected;
};

TEST(ZqhostRender, the_output_keeps_the_input_s_sample_format_unless_format_says_otherwise_and_flac_takes_24_bit) {
    // Where the container can hold the input's format, it is kept. FLAC has no float samples, so
    // float input and the built-in signal become 24 bit there, and a double input is written as
    // float.
    const std::vector<FormatCase> cases = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", {"--format", "float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {0, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {0, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    TempDir dir;
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = {"render", kSleeper, "-o", dir / c.output, "--tail", "0"};
        if (c.input != 0) {
            // The extension says nothing about the type, so the format has to be found from the
            // file's contents.
            zqtest::WriteAudio(dir / "in.any", zqtest::Burst(kRate, 2, 0.1), c.input);
            args.push_back(dir / "in.any");
        } else {
            // There is no file to set the length here, so it is given as an option to keep the
            // render short.
            args.insert(args.end(), {"--seconds", "0.1"});
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const zqtest::RunResult run = RunZqhost(args);
        ASSERT_EQ(run.exit_code, 0) << c.output << ": " << run.err;
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / c.output).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_EQ(info.format, c.expected) << std::hex << c.input << " into " << c.output;
    }
}

// Reads four bytes with the lowest first, so 12 00 00 00 in hex gives 18. The caller must make
// sure that at + 4 does not pass the end of the string. The cast to unsigned char is needed
// because a byte of 0x80 or more could otherwise be sign-extended and overwrite the higher bytes.
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return v;
}

TEST(ZqhostRender, a_float_wav_has_the_fmt_extension_size_that_readers_expect_and_its_samples_where_they_were) {
    TempDir dir;
    for (int channels : {1, 2}) {
        const std::string name = dir / ("float" + std::to_string(channels) + ".wav");
        const zqtest::RunResult run = RunZqhost({"render", kSleeper, "-o", name, "--seconds", "0.1", "--rate", "8000",
                                                 "--tail", "0", "--in", "In=1"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string bytes = zqtest::ReadText(name);
        ASSERT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, which are 8 bytes. A header
        // resized without updating this field would fail here.
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
        // fmt with its 18 bytes: WAVE_FORMAT_IEEE_FLOAT and an extension size of 0.
        ASSERT_EQ(bytes.substr(12, 4), "fmt ");
        EXPECT_EQ(Le32(bytes, 16), 18u);
        EXPECT_EQ(bytes[20], 3);
        // The fmt body starts at byte 20 and is 18 bytes long, so its last two bytes, 36 and 37,
        // are the extension size.
        EXPECT_EQ(bytes.substr(36, 2), std::string(2, '\0'));
        // Walks the chunks from the first one after the 12-byte RIFF header. Each step skips an
        // 8-byte chunk header and the body: from fmt at 12 it goes to 12 + 8 + 18 = 38. The loop
        // condition keeps both the tag and the size field inside the file.
        size_t at = 12;
        while (at + 8 <= bytes.size() && bytes.substr(at, 4) != "data") {
            at += 8 + Le32(bytes, at + 4);
        }
        ASSERT_LT(at + 8, bytes.size()) << "no data chunk";
        EXPECT_EQ(Le32(bytes, at + 4), 800u * 2 * 4);  // two outputs
        // The 6400 bytes of samples must reach exactly to the end of the file, so nothing is cut
        // off and nothing follows them.
        EXPECT_EQ(at + 8 + 800 * 2 * 4, bytes.size());
        const Audio out = ReadAudio(name);
        EXPECT_EQ(out.frames(), 800);
    }
}

// --- errors -------------------------------------------------------------------------

struct ErrorCase {
    const char* what;
    const char* module;
    // Passed on in this order, and an entry of -o or -O here also switches off the default output
    // that the test adds.
    std::vector<std::string> args;  // after MODULE; "@name" is a file in the test's folder
    std::string message;
    int status;  // 1 usage or input, 2 module, 3 output
};

TEST(ZqhostErrors, each_error_prints_one_line_exits_with_the_status_of_its_kind_and_leaves_no_output_file) {
    TempDir dir;
    // These four files are the whole content of the folder, and the count at the end of the loop
    // depends on that number.
    WriteWav(dir / "mono.wav", Mono(500));
    WriteWav(dir / "stereo.wav", zqtest::Burst(kRate, 2, 0.05));
    zqtest::WriteText(dir / "garbage.wav", "this is no audio file\n");
    zqtest::WriteText(dir / "garbage.zqm", "this is no library\n");
    // The frame limit in the message for 1e15 seconds is the largest 32-bit unsigned number, and
    // 4294967295 / 44100 / 3600 is about 27.05, printed as 27.1 h. The rate is 44100 because that
    // case gives neither a rate nor an input.
    const std::vector<ErrorCase> cases = {
        {"a missing module", "missing.zqm", {}, "cannot open module", 2},
        {"a file that is no library", "garbage.zqm", {}, "cannot load module", 2},
        {"a library that is no module", ZQHOST_NOT_A_MODULE_PATH, {}, "is not a module", 2},
        {"a missing input", kSleeper, {"@missing.wav"}, "cannot read", 1},
        {"an input that is no audio file", kSleeper, {"@garbage.wav"}, "cannot read", 1},
        {"an unknown pin", kSleeper, {"--set", "Sied In=1"}, "unknown pin 'Sied In'; the pins are: In, Side In, Out, Report", 1},
        {"an unknown --in pin", kSleeper, {"@mono.wav", "--in", "Left=1"}, "unknown pin 'Left'", 1},
        {"a value that is no number", kSleeper, {"--set", "Side In=loud"}, "'loud' is not a number", 1},
        {"a step without a time", kSleeper, {"--set", "Side In=0@0,1@soon"}, "is not VALUE@SECONDS", 1},
        {"steps out of order", kSleeper, {"--set", "Side In=0@1,1@0.5"}, "comes before the step ahead of it", 1},
        {"a value for an output", kSleeper, {"--set", "Out=1"}, "Out is an output pin", 1},
        {"a channel the file lacks", kSleeper, {"@mono.wav", "--in", "In=2"}, "has 1 channel, so there is no channel 2", 1},
        {"a channel number that is no number", kSleeper, {"@mono.wav", "--in", "In=left"}, "is not a channel number", 1},
        {"a sample format the container lacks", kSleeper, {"@mono.wav", "--format", "float", "-o", "@out.flac"},
         "does not take float samples", 1},
        {"an output in a missing folder", kSleeper, {"-o", "@nowhere/out.wav"}, "cannot write", 3},
        // Messages that name the real problem.
        {"a block that is no number", kSleeper, {"--block", "abc"}, "--block: 'abc' is not a number", 1},
        {"a block of no samples", kSleeper, {"--block", "0"}, "--block: 0 must be at least 1", 1},
        {"a block too large", kSleeper, {"--block", "100000"}, "--block: 100000 is too large (at most 65536)", 1},
        {"a block that is no whole number", kSleeper, {"--block", "64.5"}, "--block: 64.5 is not a whole number", 1},
        {"a negative length", kSleeper, {"--seconds", "-1"}, "--seconds: -1 must be at least 0", 1},
        {"a length no render holds", kSleeper, {"--seconds", "1e15"},
         "--seconds 1e+15 is too large: a render holds at most 4294967295 frames, 27.1 h at 44100 Hz", 1},
        {"a tail that is neither auto nor a number", kSleeper, {"--tail", "soon"}, "--tail: 'soon' is not a number", 1},
        {"a rate of 0", kSleeper, {"--rate", "0"}, "--rate: 0 must be at least 1", 1},
        {"a value too large for a sample", kSleeper, {"--set", "Side In=1e40"},
         "Side In: '1e40' is too large for a sample value", 1},
        {"a step no render reaches", kSleeper, {"--set", "Side In=1@1e15"}, "step '1@1e15' is too late", 1},
        {"an unknown sample format", kSleeper, {"--format", "mp3"}, "--format: 'mp3' is not pcm16, pcm24 or float", 1},
        {"an output type zqhost does not write", kSleeper, {"-o", "@out.mp3"},
         ".mp3 is not a type zqhost writes; name it .wav, .rf64, .aif, .aiff, .flac, .caf, .w64 or .au", 1},
        {"an output name without extension", kSleeper, {"-o", "@out"}, "its name has no extension; name it .wav", 1},
        {"both --gain and --normalize", kSleeper, {"--gain", "-3", "--normalize", "-1"}, "give one of them", 1},
        {"a normalisation above full scale", kSleeper, {"--normalize", "1"}, "--normalize: 1 is too large (at most 0)", 1},
        {"both -o and -O", kSleeper, {"-o", "@out.wav", "-O", "@folder"},
         "-o names one output and -O a folder for several", 1},
        {"two inputs into one output", kSleeper, {"@mono.wav", "@stereo.wav"},
         "2 inputs and one output; name a folder for them with -O FOLDER", 1},
        {"standard input among a batch", kSleeper, {"-", "-O", "@folder"}, "standard input (-) has no name", 1},
        {"-O onto a file", kSleeper, {"@mono.wav", "-O", "@mono.wav"}, "it is not a folder", 3},
        {"--per-channel for a module that takes two channels", kSleeper, {"@stereo.wav", "--per-channel"},
         "--per-channel runs one instance per channel of", 1},
    };
    for (const ErrorCase& c : cases) {
        // A path starting with a slash, as the fixture's must, is used as it is. Other names are
        // taken to be in the test's folder, where missing.zqm does not exist.
        const std::string module = c.module[0] == '/' ? c.module : dir / c.module;
        std::vector<std::string> args = {"render", module};
        bool output_given = false;
        for (const std::string& arg : c.args) {
            // "@mono.wav" becomes the path of mono.wav in the folder. Arguments such as "In=2" or
            // a lone "-" pass through unchanged.
            args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
            output_given = output_given || arg == "-o" || arg == "-O";
        }
        // With an output always named, a failure comes from the error under test and not from a
        // missing -o, and the checks below know which file must not appear.
        if (!output_given) {
            args.push_back("-o");
            args.push_back(dir / "out.wav");
        }
        const zqtest::RunResult run = RunZqhost(args);
        // These checks do not stop the test, so one run reports every case that is wrong, each
        // under its own description.
        EXPECT_EQ(run.exit_code, c.status) << c.what;
        EXPECT_THAT(run.err, ::testing::StartsWith("zqhost: error: ")) << c.what;
        EXPECT_THAT(run.err, HasSubstr(c.message)) << c.what;
        // One line break in all means one message: a second error line or a usage text after it
        // would fail.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_FALSE(zqtest::Exists(dir / "out.wav")) << c.what;
        EXPECT_FALSE(zqtest::Exists(dir / "out.flac")) << c.what;
        // Counting files also catches temporary files and folders, whose names the checks above
        // could not know.
        EXPECT_EQ(dir.Files().size(), 4u) << c.what << ": only the prepared files remain";
    }
}

struct ConventionCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // in stdout
    // An empty text means different things in the two fields: an empty err demands that stderr is
    // empty, while an empty out is found in any output and so checks nothing.
    std::string err;  // in stderr; empty: stderr is empty
};

TEST(ZqhostConventions, version_usage_without_arguments_and_an_unknown_check_behave_as_a_user_expects) {
    // Asking for nothing exits with status 1, yet the usage goes to stdout and stderr stays empty.
    // Only the unknown check counts as an error with a message on stderr.
    const std::vector<ConventionCase> cases = {
        // The project's one version, as the build states it.
        {{"--version"}, 0, std::string("zqhost ") + ZQ_VERSION_TEXT + " (module interface versions 1 and 2", ""},
        {{}, 1, "Usage: zqhost [OPTIONS] SUBCOMMAND", ""},
        {{"render"}, 1, "Usage: zqhost render [OPTIONS] MODULE [INPUT...]", ""},
        {{"info"}, 1, "--json", ""},
        {{"validate", kSleeper, "--only", "sleep,nonexistent"}, 1, "",
         "zqhost: error: validate --only: there is no check 'nonexistent'; the checks are: sample-rates,"},
    };
    for (const ConventionCase& c : cases) {
        const zqtest::RunResult run = RunZqhost(c.args);
        const std::string what = c.args.empty() ? "no arguments" : c.args.front();
        EXPECT_EQ(run.exit_code, c.status) << what;
        EXPECT_THAT(run.out, HasSubstr(c.out)) << what;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << what;
        } else {
            zqtest::ExpectOneErrorLine(run, c.err, what);
        }
    }
}

TEST(ZqhostErrors, a_failed_render_leaves_an_existing_output_untouched) {
    TempDir dir;
    zqtest::WriteText(dir / "out.wav", "keep me");
    // The value x is not a number, so the render is refused. An output opened or truncated before
    // the options were checked would have lost its content by then.
    const zqtest::RunResult run = RunZqhost({"render", kSleeper, "-o", dir / "out.wav", "--set", "Side In=x"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(zqtest::ReadText(dir / "out.wav"), "keep me");
}

}  // namespace
