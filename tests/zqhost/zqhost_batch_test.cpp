// zqhost render with several inputs (-O FOLDER) and with one instance per
// input channel (--per-channel), end to end.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqhost_run.h"

namespace {

using ::testing::HasSubstr;
using zqtest::Audio;
using zqtest::Built;
using zqtest::ReadAudio;
using zqtest::ReadText;
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::TempDir;

// Reads back the container and sample encoding, which libsndfile packs into one int, e.g.
// SF_FORMAT_WAV | SF_FORMAT_PCM_16. The info starts zeroed because sf_open expects a zero format
// when it reads a file that has a header. A file that does not open is recorded as a failure
// without ending the test.
int FormatOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        sf_close(file);
    }
    return info.format;
}

TEST(ZqhostBatch, several_inputs_render_into_a_folder_under_their_names_and_a_broken_one_stops_none_of_the_others) {
    REQUIRE_MODULE(Built().pitchshifter);
    TempDir dir;
    zqtest::WriteAudio(dir / "voice.wav", zqtest::Burst(22050, 1, 0.4), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    zqtest::WriteText(dir / "broken.wav", "no audio in here\n");
    zqtest::WriteAudio(dir / "pluck.flac", zqtest::Burst(48000, 1, 0.3), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const std::vector<std::string> settings = {"--set", "Pitch=+5st"};
    // The broken file stands between the two good ones, so a batch that stopped at its first
    // failure would leave out pluck.flac.
    std::vector<std::string> args = {"render", Built().pitchshifter, dir / "voice.wav", dir / "broken.wav",
                                     dir / "pluck.flac", "-O", dir / "out"};
    args.insert(args.end(), settings.begin(), settings.end());
    const RunResult batch = RunZqhost(args);
    EXPECT_EQ(batch.exit_code, 1) << "the status of the failed input";
    EXPECT_THAT(batch.err, HasSubstr("zqhost: error: cannot read " + (dir / "broken.wav") + ":"));
    EXPECT_THAT(batch.out, HasSubstr((dir / "out/voice.wav") + ": "));
    EXPECT_THAT(batch.out, HasSubstr((dir / "out/pluck.flac") + ": "));
    EXPECT_THAT(batch.out, HasSubstr(dir / "out" + ": 2 of 3 inputs rendered, 1 failed\n"));
    EXPECT_FALSE(zqtest::Exists(dir / "out/broken.wav"));
    // Each output is what a render of its input alone writes, in the input's format.
    for (const char* name : {"voice.wav", "pluck.flac"}) {
        // The prefix keeps these outputs from overwriting the inputs, which lie in the same
        // folder; the extension stays the same.
        std::vector<std::string> one = {"render", Built().pitchshifter, dir / name, "-o", dir / ("one-" + std::string(name))};
        one.insert(one.end(), settings.begin(), settings.end());
        ASSERT_EQ(RunZqhost(one).exit_code, 0) << name;
        EXPECT_EQ(ReadText(dir / "out" + "/" + name), ReadText(dir / ("one-" + std::string(name)))) << name;
        // Equal bytes show that both ways of rendering agree; this compares with the input, so
        // 16-bit WAV must stay 16-bit WAV and 24-bit FLAC must stay 24-bit FLAC.
        EXPECT_EQ(FormatOf(dir / "out" + "/" + name), FormatOf(dir / name)) << name;
    }

    // Every input renders: status 0.
    const RunResult good = RunZqhost({"render", Built().pitchshifter, dir / "voice.wav", "-O", dir / "again"});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    // The newline right after "rendered" means that the summary has no failed count when nothing
    // failed.
    EXPECT_THAT(good.out, HasSubstr(": 1 of 1 input rendered\n"));
}

// Two processes with one input each race to make the same folder. Eight rounds give the race
// several chances, each under a new name, out0 to out7, because a folder left by an earlier round
// would end the contest.
TEST(ZqhostBatch, two_batches_into_one_missing_folder_at_once_both_render_every_input) {
    TempDir dir;
    zqtest::WriteWav(dir / "a.wav", zqtest::Burst(8000, 1, 0.1));
    zqtest::WriteWav(dir / "b.wav", zqtest::Burst(8000, 1, 0.1));
    for (int round = 0; round < 8; ++round) {
        const std::string folder = dir / ("out" + std::to_string(round));
        const std::string batch = "ZQHOST render " + zqtest::Quote(ZQ_MODULE_PATH_ZQHOST_SLEEPER) + " %s -O " +
                                  zqtest::Quote(folder) + " --tail 0";
        std::string line;
        for (const char* input : {"a.wav", "b.wav"}) {
            char one[2048];
            std::snprintf(one, sizeof one, batch.c_str(), zqtest::Quote(dir / input).c_str());
            // The first letter of the file name becomes a shell variable, giving "... & a=$!; ...
            // & b=$!; ", so both batches run in the background and their process ids are kept.
            line += std::string(one) + " & " + input[0] + "=$!; ";
        }
        // The first status is saved before the second wait replaces $?. The echo comes after both
        // waits, so its line is the last of the output.
        line += "wait $a; first=$?; wait $b; echo \"$first $?\"";
        const zqtest::RunResult run = zqtest::RunShell(line);
        EXPECT_THAT(run.out, ::testing::EndsWith("\n0 0\n")) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

TEST(ZqhostBatch, a_module_that_cannot_load_renders_no_file_of_a_batch) {
    TempDir dir;
    zqtest::WriteWav(dir / "a.wav", zqtest::Burst(8000, 1, 0.1));
    zqtest::WriteWav(dir / "b.wav", zqtest::Burst(8000, 1, 0.1));
    const RunResult run =
        RunZqhost({"render", ZQHOST_NOT_A_MODULE_PATH, dir / "a.wav", dir / "b.wav", "-O", dir / "out"});
    // Status 2 tells a module that cannot load from an input that fails, which gives 1.
    EXPECT_EQ(run.exit_code, 2);
    zqtest::ExpectOneErrorLine(run, "is not a module", "a library that is no module");
    EXPECT_FALSE(zqtest::Exists(dir / "out")) << "not even the folder is made";
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("rendered")));
}

TEST(ZqhostPerChannel, per_channel_equals_one_mono_render_per_channel_and_lasts_as_long_as_the_longest) {
    REQUIRE_MODULE(Built().pitchshifter);
    TempDir dir;
    // Channel 2 plays on after channel 1 has ended, so its tail ends later.
    Audio stereo = zqtest::Burst(8000, 2, 0.6);
    // Samples are interleaved, so frame n of the first channel sits at index 2n. With 4800 frames
    // the loop clears indices 4800, 4802 and so on up to 9598, and the second channel keeps its
    // sound.
    for (long f = 0; f < stereo.frames() / 2; ++f) {
        stereo.samples[static_cast<size_t>((stereo.frames() / 2 + f) * 2)] = 0.0f;
    }
    zqtest::WriteWav(dir / "in.wav", stereo);
    const std::vector<std::string> base = {"render", Built().pitchshifter, dir / "in.wav", "--set", "Pitch=0.43",
                                           "--set", "Bufer Size=Large"};
    auto render = [&](const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-o", dir / name});
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = RunZqhost(args);
        EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
        return run;
    };
    const RunResult both = render("both.wav", {"--per-channel"});
    EXPECT_EQ(both.err.find("dropped"), std::string::npos) << both.err;
    EXPECT_THAT(both.out, HasSubstr("Output (channel 2) peak"));
    render("left.wav", {"--in", "Input=1"});
    render("right.wav", {"--in", "Input=2"});
    const Audio out = ReadAudio(dir / "both.wav");
    const Audio left = ReadAudio(dir / "left.wav");
    const Audio right = ReadAudio(dir / "right.wav");
    ASSERT_EQ(out.channels, 2);
    // The lengths have to differ, or the branch below for frames past the left render's end would
    // go untested.
    ASSERT_LT(left.frames(), right.frames());
    EXPECT_EQ(out.frames(), right.frames());
    for (long f = 0; f < out.frames(); ++f) {
        ASSERT_EQ(out.at(f, 1), right.at(f)) << f;
        // Past the end of its own render the left one is inaudible.
        if (f < left.frames()) {
            ASSERT_EQ(out.at(f, 0), left.at(f)) << f;
        } else {
            // A limit of 1e-6, about -120 dB of full scale, is used instead of zero because this
            // channel may still hold the last remains of its tail.
            ASSERT_LT(std::fabs(out.at(f, 0)), 1e-6f) << f;
        }
    }

    // Without it, channel 2 is dropped with one warning line.
    const RunResult dropped = render("dropped.wav", {});
    EXPECT_THAT(dropped.err, HasSubstr("zqhost: warning: channel 2 of " + (dir / "in.wav") +
                                       " is dropped: no input pin takes it (use --per-channel"));
    EXPECT_EQ(std::count(dropped.err.begin(), dropped.err.end(), '\n'), 1) << dropped.err;
    // Dropping the second channel must come to the same bytes as choosing the first one with --in.
    EXPECT_EQ(ReadText(dir / "dropped.wav"), ReadText(dir / "left.wav"));
}

}  // namespace
