// What the sleep tests play through the example, and how they read what
// comes out: noise, then a silence that keeps streaming.
#ifndef ZQ_TESTS_SLEEP_SLEEP_MATERIAL_H
#define ZQ_TESTS_SLEEP_SLEEP_MATERIAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "zqhost_run.h"

namespace zqtest {

const int kSleepRate = 44100;
const int kSleepBlock = 256;

// 0.25 s of noise, then 1 s of silence whose samples alternate between +0
// and -0: silence to the module and to the hosts (neither wakes on it), but
// two bit patterns, so that a module that still runs (and copies them)
// shows apart from a host holding the last sample of a module asleep.
Audio NoiseThenSignedSilence();

// Renders `input` (written as a float WAV) through the example with zqhost
// render, no tail, host blocks of kSleepBlock; `sleep` is "honour" or
// "ignore". Answers the output; `summary` gets the summary line.
Audio RenderExample(const Audio& input, const std::string& sleep, std::string* summary);

// The first frame from which every sample has the bits of the one before
// it, to the end (the frames a host held while the module slept); the
// frame count when the last two differ.
int64_t HeldFrom(const std::vector<float>& samples);

bool SameBits(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace zqtest

#endif
