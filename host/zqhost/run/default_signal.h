// The signal zqhost plays into a module when no input file is given: a few
// plucked notes, then a drum-like burst, then silence for a tail to ring
// out. Deterministic: the same rate and channel count give the same samples.
#ifndef ZQ_HOST_ZQHOST_DEFAULT_SIGNAL_H
#define ZQ_HOST_ZQHOST_DEFAULT_SIGNAL_H

#include <cstdint>
#include <vector>

namespace zqhost {

// Length of the default signal, its silent end included.
const double kDefaultSignalSeconds = 4.0;
// From here on the default signal is exactly 0.
const double kDefaultSignalSoundSeconds = 2.2;

struct Signal {
    int channels = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // interleaved
};

// One or two channels (two: the notes are panned from side to side).
Signal DefaultSignal(double sample_rate, int channels);

}  // namespace zqhost

#endif
