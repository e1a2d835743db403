// The bypass every plug-in of a bundle offers (the "enabled" port,
// lv2:designation lv2:enabled), played by the bridge for every module
// alike. Off (0), each output fades from what the module puts out to its
// dry input over kBypassFadeSeconds, an equal-gain (linear) crossfade, and
// is then the dry input bit for bit; on again, it fades back. An output's
// dry input is the signal input of its rank, or the first one where that
// is missing or unconnected (a stereo module fed in mono hears L In on both
// sides, as the reverb's own bypass does); with none (the LFO) it is
// silence, a modulation source at rest, where a held level would leave
// whatever it modulates stuck off its centre.
//
// The module keeps running while bypassed (a tail rings on behind the dry
// signal, an LFO keeps its phase), so that switching back fades to what it
// would have played. Real-time: mixing allocates nothing.
#ifndef ZQ_HOST_LV2_BYPASS_H
#define ZQ_HOST_LV2_BYPASS_H

#include <cstdint>

namespace zq::host::lv2 {

const double kBypassFadeSeconds = 0.005;

class Bypass {
public:
    // Enabled and at rest; the fade's length at `sample_rate`.
    void Reset(double sample_rate);
    // What the host asks for, taken from the next piece on.
    void Enable(bool enabled) { m_direction = enabled ? -1 : 1; }
    bool enabled() const { return m_direction < 0; }
    // Enabled and staying so: the outputs are the module's, untouched.
    bool Idle() const { return m_position == 0 && m_direction < 0; }
    // The next `n` samples of one output: `out` holds what the module put
    // out and gets the mix with `dry` (null: silence). Every output of a
    // piece gets the same fade; Advance moves on once they all have it.
    void Mix(float* out, const float* dry, int32_t n) const;
    void Advance(int32_t n);
    int32_t fade_length() const { return m_length; }

private:
    int32_t m_length = 1;    // samples of a whole fade
    int32_t m_position = 0;  // 0: the module's output, m_length: the dry input
    int32_t m_direction = -1;
};

}  // namespace zq::host::lv2

#endif
