// Sleep that works in every host. A module may ask for sleep once its inputs
// stop streaming (OnPinStatusChanged sees them fall to Static), but a host
// need not ever say so: zqhost render and LV2 hosts keep a connected input
// Streaming for as long as it is connected, silence or not. A module that
// asks once its own input samples have been silent, and its own tail has
// died away, sleeps in every host; the host wakes it when its upstream plays
// again (a status event, Resume first).
//
// SilenceWatch counts how long the blocks it hears have stayed silent. Hear
// the signal inputs and the outputs (an output still ringing is a tail that
// has not died), not the controls: a control sits at its value and says
// nothing of the signal. In a ProcessRoutine, once the stretch is written:
//
//     if (m_silence.Hear(sampleFrames, {in, out}) && nothing_else_pending) {
//         CallHost(kRequestSleep);   // asked again in every call while the host keeps calling
//     }
//
// and in Open, `m_silence.Reset(samples)` with the hold in samples at the
// sample rate. [helper] A member of the module: allocates nothing, locks
// nothing, reads only the samples it is given.
#ifndef ZQ_FRAMEWORK_ZQ_SILENCE_WATCH_H
#define ZQ_FRAMEWORK_ZQ_SILENCE_WATCH_H

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace zq {

class SilenceWatch {
public:
    // The largest magnitude that counts as silence by default: -120 dBFS,
    // below the smallest step of a 16-bit file and the level zqhost render
    // counts as fallen silent.
    static constexpr float kDefaultBound = 1e-6f;

    // Starts afresh: Hear answers true once `hold_samples` samples in a row
    // (at least 1) have stayed within `bound` in every block heard. [Open]
    void Reset(int32_t hold_samples, float bound = kDefaultBound) {
        m_hold = hold_samples > 0 ? hold_samples : 1;
        m_bound = bound;
        m_quiet = 0;
    }

    // Hears one stretch: the first `sampleFrames` samples of each block
    // (pointers already at the stretch's buffer_offset). A sample beyond the
    // bound, or one that is not a number, starts the count again after it.
    // True when the last `hold_samples` samples heard were all silent.
    bool Hear(int32_t sampleFrames, std::initializer_list<const float*> blocks) {
        if (sampleFrames <= 0) {
            return Silent();
        }
        int32_t last_loud = -1;
        for (const float* block : blocks) {
            for (int32_t i = sampleFrames - 1; i > last_loud; --i) {
                if (!(std::fabs(block[i]) <= m_bound)) {
                    last_loud = i;
                    break;
                }
            }
        }
        if (last_loud >= 0) {
            const int32_t quiet = sampleFrames - 1 - last_loud;
            m_quiet = quiet < m_hold ? quiet : m_hold;
        } else {
            // Counted up to the hold and no further: a long silence never wraps.
            m_quiet = sampleFrames >= m_hold - m_quiet ? m_hold : m_quiet + sampleFrames;
        }
        return Silent();
    }

    bool Silent() const { return m_quiet >= m_hold; }

    // Something the samples do not show has changed (a status, a setting):
    // the silence is counted afresh from here.
    void Restart() { m_quiet = 0; }

private:
    int32_t m_hold = 1;
    float m_bound = kDefaultBound;
    int32_t m_quiet = 0;  // silent samples at the end of what was heard, at most m_hold
};

}  // namespace zq

#endif
