#include "default_signal.h"

#include <algorithm>
#include <cmath>

namespace zqhost {

namespace {

const double kPi = 3.14159265358979323846;
const uint32_t kSeed = 0x2545F491u;

// xorshift32: small, fixed, the same on every target.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed) {}
    // Uniform in [-1, 1).
    double Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<double>(m_state) / 2147483648.0 - 1.0;
    }

private:
    uint32_t m_state;
};

struct Note {
    double start;      // seconds
    double frequency;  // Hz
    double pan;        // 0 left .. 1 right
};

const Note kNotes[] = {
    {0.00, 164.81, 0.30}, {0.30, 246.94, 0.70}, {0.60, 329.63, 0.40},
    {0.90, 415.30, 0.65}, {1.20, 493.88, 0.50},
};
const double kNoteSeconds = 0.9;     // each note is cut to 0 after this
const double kFadeSeconds = 0.05;    // linear fade at the end of each sound
const double kPluckLevel = 0.35;
const double kPluckDecay = 0.996;    // loop gain of the plucked string
const double kBurstStart = 1.7;      // seconds
const double kKickSeconds = 0.4;
const double kKickLevel = 0.6;
const double kSnapSeconds = 0.15;
const double kSnapLevel = 0.3;
const float kCeiling = 0.95f;

// Gain that falls linearly to 0 over the last kFadeSeconds of `length`.
double EndFade(double t, double length) {
    const double left = length - t;
    return left >= kFadeSeconds ? 1.0 : std::max(0.0, left / kFadeSeconds);
}

void Add(Signal* signal, int64_t frame, double value, double pan) {
    if (frame < 0 || frame >= signal->frames) {
        return;
    }
    float* out = &signal->samples[static_cast<size_t>(frame * signal->channels)];
    if (signal->channels == 1) {
        out[0] += static_cast<float>(value);
    } else {
        out[0] += static_cast<float>(value * std::sqrt(1.0 - pan));
        out[1] += static_cast<float>(value * std::sqrt(pan));
    }
}

// A plucked string: a delay loop of one period filled with noise and
// averaged on every pass.
void Pluck(Signal* signal, double rate, const Note& note, Noise* noise) {
    const size_t period = static_cast<size_t>(std::max(2L, std::lround(rate / note.frequency)));
    std::vector<double> loop(period);
    double previous = 0.0;
    for (double& v : loop) {
        const double n = noise->Next();
        v = 0.5 * (n + previous);  // a softer attack than white noise
        previous = n;
    }
    const int64_t first = std::llround(note.start * rate);
    const int64_t length = std::llround(kNoteSeconds * rate);
    size_t at = 0;
    for (int64_t i = 0; i < length; ++i) {
        const size_t next = at + 1 == period ? 0 : at + 1;
        const double y = loop[at];
        loop[at] = kPluckDecay * 0.5 * (loop[at] + loop[next]);
        at = next;
        Add(signal, first + i, kPluckLevel * y * EndFade(static_cast<double>(i) / rate, kNoteSeconds), note.pan);
    }
}

// A kick (a falling sine) with a snap of noise on top.
void Burst(Signal* signal, double rate, Noise* noise) {
    const int64_t first = std::llround(kBurstStart * rate);
    const int64_t length = std::llround(kKickSeconds * rate);
    double phase = 0.0;
    for (int64_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double frequency = 45.0 + 95.0 * std::exp(-t / 0.06);
        phase += 2.0 * kPi * frequency / rate;
        double value = kKickLevel * std::sin(phase) * std::exp(-t / 0.12) * EndFade(t, kKickSeconds);
        if (t < kSnapSeconds) {
            value += kSnapLevel * noise->Next() * std::exp(-t / 0.03) * EndFade(t, kSnapSeconds);
        }
        Add(signal, first + i, value, 0.5);
    }
}

}  // namespace

Signal DefaultSignal(double sample_rate, int channels) {
    Signal signal;
    signal.channels = std::max(1, std::min(channels, 2));
    signal.frames = std::llround(kDefaultSignalSeconds * sample_rate);
    signal.samples.assign(static_cast<size_t>(signal.frames * signal.channels), 0.0f);
    Noise noise(kSeed);
    for (const Note& note : kNotes) {
        Pluck(&signal, sample_rate, note, &noise);
    }
    Burst(&signal, sample_rate, &noise);
    for (float& s : signal.samples) {
        s = std::max(-kCeiling, std::min(kCeiling, s));
    }
    return signal;
}

}  // namespace zqhost
