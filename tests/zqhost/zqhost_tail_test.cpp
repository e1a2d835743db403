// zqhost render's tail and level, end to end: --tail auto ending where the
// sound ends and saying why, and --gain and --normalize setting the level of
// what is written.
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
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::TempDir;
using zqtest::WriteWav;

const char* const kSleeper = ZQ_MODULE_PATH_ZQHOST_SLEEPER;
const float kSilence = 1e-6f;  // -120 dBFS

// The last frame with a sample at -120 dBFS or louder, or -1.
long LastAudibleFrame(const Audio& audio) {
    for (long f = audio.frames() - 1; f >= 0; --f) {
        for (int c = 0; c < audio.channels; ++c) {
            if (!(std::fabs(audio.at(f, c)) < kSilence)) {
                return f;
            }
        }
    }
    return -1;
}

struct TailCase {
    enum Check {
        kFrames,       // the output has `frames` frames
        kLastAudible,  // it ends with its last audible frame, as the head of a long fixed tail
        kHeldOpen,     // it reaches the timed step at `frames`, and the module saw the step
    };
    const char* what;
    const char* module;
    Audio input;  // no frames: no input file
    std::vector<std::string> options;
    const char* reason;  // in the summary
    Check check;
    long frames;
};

TEST(ZqhostTail, an_auto_tail_ends_at_the_sleep_request_at_silence_or_at_max_tail_and_says_which) {
    const zqtest::KnownModules& built = Built();
    REQUIRE_MODULE(built.reverb);
    REQUIRE_MODULE(built.pitchshifter);
    REQUIRE_MODULE(built.lfo);
    // At 192 kHz the reverb's sleep (counted in samples) comes well before a
    // second of silence; with sleep mode No it never asks.
    const Audio burst = zqtest::Burst(192000, 2, 0.25);
    const Audio mono = zqtest::Burst(8000, 1, 0.5);
    const std::vector<TailCase> cases = {
        {"the reverb asks for sleep", built.reverb, burst, {}, "(auto: the module asked for sleep)",
         TailCase::kLastAudible, 0},
        {"the reverb in sleep mode No falls silent", built.reverb, burst, {"--set", "Use Sleep Mode?=No"},
         "(auto: then below -120 dBFS for 1 s)", TailCase::kLastAudible, 0},
        {"the pitch shifter, which never sleeps, reads out its ring", built.pitchshifter, mono,
         {"--set", "Pitch=0.4", "--set", "Bufer Size=Extra Large"}, "(auto: then below -120 dBFS for 1 s)",
         TailCase::kLastAudible, 0},
        {"an LFO fed from the file never falls silent", built.lfo, mono, {"--in", "Speed=1", "--max-tail", "0.75"},
         "(auto: cut at --max-tail 0.75 s)", TailCase::kFrames, 4000 + 6000},
        {"an LFO fed by nothing has no tail", built.lfo, Audio{}, {"--rate", "8000", "--seconds", "0.1"},
         "no tail (auto: nothing is fed from an input)", TailCase::kFrames, 800},
        // The sleeper asks for sleep a block into the silence; the step wakes it.
        {"a timed step after the input holds the tail open", kSleeper, mono, {"--set", "Side In=0@0,0.5@1.5"},
         "(auto: the module asked for sleep)", TailCase::kHeldOpen, 12000},
    };
    TempDir dir;
    for (const TailCase& c : cases) {
        std::vector<std::string> args = {"render", c.module, "-o", dir / "auto.wav"};
        if (c.input.frames() > 0) {
            WriteWav(dir / "in.wav", c.input);
            args.push_back(dir / "in.wav");
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunZqhost(args);
        ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.reason)) << c.what;
        const Audio out = ReadAudio(dir / "auto.wav");
        if (c.check == TailCase::kFrames) {
            EXPECT_EQ(out.frames(), c.frames) << c.what;
            continue;
        }
        if (c.check == TailCase::kHeldOpen) {
            // Its report: Side In connected, In streaming, one Resume, one status event.
            EXPECT_GE(out.frames(), c.frames) << c.what;
            EXPECT_EQ(out.at(out.frames() - 1, 1), 12101.0f) << c.what;
            continue;
        }
        // The output ends with its last audible frame, after the input, and
        // is the head of a long fixed tail, which holds nothing audible beyond it.
        EXPECT_GT(out.frames(), c.input.frames()) << c.what;
        EXPECT_EQ(LastAudibleFrame(out), out.frames() - 1) << c.what;
        args[3] = dir / "fixed.wav";
        args.insert(args.end(), {"--tail", "3"});
        ASSERT_EQ(RunZqhost(args).exit_code, 0) << c.what;
        const Audio fixed = ReadAudio(dir / "fixed.wav");
        ASSERT_GT(fixed.frames(), out.frames()) << c.what;
        EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), fixed.samples.begin())) << c.what;
        EXPECT_EQ(LastAudibleFrame(fixed), out.frames() - 1) << c.what;
    }
}

TEST(ZqhostTail, the_sleep_request_ends_the_tail_before_a_second_of_silence_would) {
    REQUIRE_MODULE(Built().reverb);
    TempDir dir;
    WriteWav(dir / "in.wav", zqtest::Burst(192000, 2, 0.25));
    struct Case {
        const char* sleep_mode;
        const char* reason;
    };
    long blocks[2] = {0, 0};
    int k = 0;
    for (const Case& c : {Case{"Yes", "asked for sleep"}, Case{"No", "below -120 dBFS"}}) {
        const RunResult run = RunZqhost({"render", Built().reverb, dir / "in.wav", "-o", dir / (std::string(c.sleep_mode) + ".wav"),
                                         "--set", std::string("Use Sleep Mode?=") + c.sleep_mode});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.reason));
        blocks[k++] = zqtest::Blocks(run.out).run;
    }
    // The same output either way: each rule ends it at its last audible frame.
    EXPECT_EQ(zqtest::ReadText(dir / "Yes.wav"), zqtest::ReadText(dir / "No.wav"));
    EXPECT_LT(blocks[0], blocks[1]);
}

// --- levels ------------------------------------------------------------------

TEST(ZqhostLevel, gain_and_normalize_scale_every_sample_and_normalize_lands_the_peak_exactly) {
    REQUIRE_MODULE(Built().softdist);
    TempDir dir;
    WriteWav(dir / "in.wav", zqtest::Burst(8000, 1, 0.5));
    const std::vector<std::string> base = {"render", Built().softdist, dir / "in.wav", "--set", "Limit=0.3"};
    auto render = [&](const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-o", dir / name});
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = RunZqhost(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return std::make_pair(run, ReadAudio(dir / name));
    };
    const Audio plain = render("plain.wav", {}).second;
    double peak = 0.0;
    for (float v : plain.samples) {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    ASSERT_GT(peak, 0.1);

    const auto [gain_run, gained] = render("gain.wav", {"--gain", "-6"});
    EXPECT_THAT(gain_run.out, HasSubstr("gain -6.0 dB"));
    ASSERT_EQ(gained.samples.size(), plain.samples.size());
    const double six_db = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < plain.samples.size(); ++i) {
        ASSERT_EQ(gained.samples[i], static_cast<float>(static_cast<double>(plain.samples[i]) * six_db)) << i;
    }

    const auto [normal_run, normalised] = render("normal.wav", {"--normalize", "-3"});
    EXPECT_THAT(normal_run.out, HasSubstr("normalised to -3.0 dBFS"));
    const float target = static_cast<float>(std::pow(10.0, -3.0 / 20.0));
    const double factor = static_cast<double>(target) / peak;
    ASSERT_EQ(normalised.samples.size(), plain.samples.size());
    float normal_peak = 0.0f;
    for (size_t i = 0; i < plain.samples.size(); ++i) {
        const float expected = std::fabs(plain.samples[i]) == peak
                                   ? std::copysign(target, plain.samples[i])
                                   : static_cast<float>(static_cast<double>(plain.samples[i]) * factor);
        ASSERT_EQ(normalised.samples[i], expected) << i;
        normal_peak = std::max(normal_peak, std::fabs(normalised.samples[i]));
    }
    EXPECT_EQ(normal_peak, target);
    EXPECT_EQ(dir.Files().size(), 4u) << "the temporary file of --normalize is gone";
}

TEST(ZqhostLevel, normalize_holds_memory_flat_for_a_long_render_and_hits_its_peak) {
    REQUIRE_MODULE(Built().lfo);
    TempDir dir;
    // Slow Rand steps between -0.5 and 0.4: the peak is 0.5.
    auto render = [&](const char* seconds) {
        zqtest::Started run({"render", Built().lfo, "-o", dir / "long.wav", "--seconds", seconds, "--set", "Speed=1",
                             "--set", "Wave=Slow Rand", "--normalize", "-1"});
        EXPECT_EQ(run.Wait(), 0) << run.Result().err;
        return run.max_resident_kib();
    };
    const long short_kib = render("3");
    // 300 s at 44.1 kHz: 53 MB of float samples, which memory never holds.
    const long long_kib = render("300");
    EXPECT_LT(long_kib - short_kib, 16 * 1024) << short_kib << " KiB for 3 s, " << long_kib << " KiB for 300 s";
    const Audio out = ReadAudio(dir / "long.wav");
    ASSERT_EQ(out.frames(), 300L * 44100);
    float peak = 0.0f;
    for (float v : out.samples) {
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_EQ(peak, static_cast<float>(std::pow(10.0, -1.0 / 20.0)));
}

}  // namespace
