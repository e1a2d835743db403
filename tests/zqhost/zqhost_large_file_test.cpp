// zqhost past the 4 GiB of the 32-bit file sizes: a .wav render becomes
// RF64 and reads back whole, and the containers that cannot grow are refused
// before the render starts. Writes about 4 GiB into a temporary folder,
// removed afterwards; a test program of its own so that it runs beside the
// others.
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "zqhost_run.h"

namespace {

using ::testing::HasSubstr;
using zqtest::Audio;
using zqtest::ExpectOneErrorLine;
using zqtest::ReadAudio;
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::TempDir;

const char* const kSleeper = ZQ_MODULE_PATH_ZQHOST_SLEEPER;

TEST(ZqhostOutputs, a_wav_output_past_4_gib_is_written_as_rf64_and_reads_back_whole) {
    TempDir dir;
    struct statvfs disk{};
    ASSERT_EQ(statvfs(dir.path().c_str(), &disk), 0);
    const double free_bytes = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    if (free_bytes < 6.0 * (1ull << 30)) {
        GTEST_SKIP() << "needs 6 GiB free in " << dir.path() << ", has " << free_bytes / (1ull << 30) << " GiB";
    }
    // Two float channels at 2^20 Hz for 513 s: 4.008 GiB of audio.
    const long frames = 513L * 1048576L;
    const std::vector<std::string> long_render = {"--rate", "1048576", "--seconds", "513", "--tail", "0",
                                                  "--block", "65536"};
    std::vector<std::string> aiff = {"render", kSleeper, "-o", dir / "big.aiff"};
    aiff.insert(aiff.end(), long_render.begin(), long_render.end());
    const RunResult refused = RunZqhost(aiff);
    EXPECT_EQ(refused.exit_code, 1);
    ExpectOneErrorLine(refused, "holds (4 GiB); name it .w64, .caf or .rf64 instead", "AIFF");
    EXPECT_TRUE(dir.Files().empty());

    std::vector<std::string> wav = {"render", kSleeper, "-o", dir / "big.wav"};
    wav.insert(wav.end(), long_render.begin(), long_render.end());
    const RunResult run = RunZqhost(wav);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("big.wav: " + std::to_string(frames) + " frames"));
    const RunResult start = RunZqhost(
        {"render", kSleeper, "-o", dir / "start.wav", "--rate", "1048576", "--seconds", "0.0625", "--tail", "0",
         "--block", "65536"});
    ASSERT_EQ(start.exit_code, 0) << start.err;
    const Audio expected = ReadAudio(dir / "start.wav");

    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "big.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, frames);
    std::vector<float> head(expected.samples.size());
    EXPECT_EQ(sf_readf_float(file, head.data(), expected.frames()), expected.frames());
    EXPECT_EQ(head, expected.samples);
    // The end is there too: the built-in signal has long gone quiet.
    std::vector<float> tail(2 * 1024);
    ASSERT_EQ(sf_seek(file, frames - 1024, SEEK_SET), frames - 1024);
    EXPECT_EQ(sf_readf_float(file, tail.data(), 1024), 1024);
    EXPECT_EQ(tail[2 * 1023], 0.0f);
    sf_close(file);
    EXPECT_EQ(dir.Files().size(), 2u);
}

}  // namespace
