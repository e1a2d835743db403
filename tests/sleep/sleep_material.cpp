/*
 * Builds the test signal, renders it through zqhost by way of WAV files in a temporary directory,
 * and compares samples by their bits, since == takes +0 and -0 for equal.
 */
#include "sleep_material.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zqtest {

Audio NoiseThenSignedSilence() {
    Audio audio = Burst(kSleepRate, 1, 0.25);
    for (int i = 0; i < kSleepRate; ++i) {
        audio.samples.push_back(i % 2 == 0 ? 0.0f : -0.0f);
    }
    return audio;
}

Audio RenderExample(const Audio& input, const std::string& sleep, std::string* summary) {
    TempDir dir;
    WriteWav(dir / "in.wav", input);
    const RunResult run = RunZqhost({"render", ZQ_MODULE_PATH_GAIN, dir / "in.wav", "-o", dir / "out.wav", "--tail", "0",
                                     "--block", std::to_string(kSleepBlock), "--sleep", sleep});
    // A failed run is recorded but does not stop here: ASSERT_EQ needs a void function.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    *summary = run.out;
    return ReadAudio(dir / "out.wav");
}

int64_t HeldFrom(const std::vector<float>& samples) {
    int64_t from = static_cast<int64_t>(samples.size());
    // Samples a, b, b, b give 2; an empty vector gives 0.
    while (from >= 2 && std::memcmp(&samples[static_cast<size_t>(from - 1)], &samples[static_cast<size_t>(from - 2)],
                                    sizeof(float)) == 0) {
        --from;
    }
    return from;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // data() may be null when empty, so memcmp is skipped.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace zqtest
