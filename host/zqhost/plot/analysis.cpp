/*
 * Measures rendered samples for plotting: how their energy dies away, how strong their frequencies
 * are, and how a long trace looks in few points. CrossingFrame searches a curve such as
 * EnergyDecay returns, and StrongestPeak searches levels such as Analyse writes; both curves are
 * in dB with the same floor. The free functions keep no state. An analyser reuses its own buffers
 * in each Analyse call, so one object cannot serve two calls at once.
 */
#include "analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace zqhost {
namespace plot {

namespace {

const double kPi = 3.14159265358979323846;

double Finite(float sample) {
    const double v = static_cast<double>(sample);
    return std::isfinite(v) ? v : 0.0;
}

double Decibels(double power_ratio) {
    // The ratio is one of powers, hence 10 and not 20. The test keeps 0 and NaN away from the
    // logarithm and gives them the floor.
    return power_ratio > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(power_ratio)) : kFloorDb;
}

}  // namespace

std::vector<double> EnergyDecay(const std::vector<const std::vector<float>*>& channels) {
    size_t frames = 0;
    for (const std::vector<float>* channel : channels) {
        frames = std::max(frames, channel->size());
    }
    std::vector<double> remaining(frames, 0.0);
    double sum = 0.0;
    // Testing before decrementing lets the unsigned index run down to 0 without wrapping. One
    // channel {2, 1} gives sums {5, 1}, which become 0 dB and about -7 dB.
    for (size_t i = frames; i-- > 0;) {
        for (const std::vector<float>* channel : channels) {
            if (i < channel->size()) {
                const double v = Finite((*channel)[i]);
                sum += v * v;
            }
        }
        remaining[i] = sum;
    }
    if (!(sum > 0.0)) {
        return {};
    }
    for (double& r : remaining) {
        r = Decibels(r / sum);
    }
    return remaining;
}

double CrossingFrame(const std::vector<double>& decay_db, double level_db) {
    for (size_t i = 0; i < decay_db.size(); ++i) {
        if (decay_db[i] <= level_db) {
            if (i == 0) {
                return 0.0;
            }
            const double above = decay_db[i - 1];
            // The frame before was above the level and this one is not, so the divisor is
            // positive. With -50 dB at frame 9 and -70 dB at frame 10, -60 dB is crossed at 9 + 10
            // / 20 = 9.5.
            return static_cast<double>(i - 1) + (above - level_db) / (above - decay_db[i]);
        }
    }
    return -1.0;
}

// The window sums to size / 2, so the halved gain is size / 4, or 256 for 1024 samples.
SpectrumAnalyser::SpectrumAnalyser(int size) : m_size(size), m_window(static_cast<size_t>(size)), m_gain(0.0) {
    for (int i = 0; i < size; ++i) {
        m_window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / size);
        m_gain += m_window[static_cast<size_t>(i)];
    }
    m_gain *= 0.5;  // a sine's energy is split between its two bins
    m_in = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<size_t>(size)));
    m_out = fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(bins()));
    // The plan is tied to these two buffers, which must stay in place as long as it does. FFTW's
    // planner is not thread-safe, so analysers must not be built or destroyed in several threads
    // at once.
    m_plan = fftw_plan_dft_r2c_1d(size, m_in, static_cast<fftw_complex*>(m_out), FFTW_ESTIMATE);
}

SpectrumAnalyser::~SpectrumAnalyser() {
    fftw_destroy_plan(static_cast<fftw_plan>(m_plan));
    fftw_free(m_out);
    fftw_free(m_in);
}

void SpectrumAnalyser::Analyse(const float* samples, std::vector<double>* level_db) {
    for (int i = 0; i < m_size; ++i) {
        m_in[i] = Finite(samples[i]) * m_window[static_cast<size_t>(i)];
    }
    fftw_execute(static_cast<fftw_plan>(m_plan));
    const fftw_complex* out = static_cast<const fftw_complex*>(m_out);
    level_db->resize(static_cast<size_t>(bins()));
    for (int k = 0; k < bins(); ++k) {
        // For 1024 samples, a sine of amplitude 0.5 centred on a bin has magnitude 128; 128 / 256
        // = 0.5, which reads about -6 dB.
        const double magnitude = std::hypot(out[k][0], out[k][1]) / m_gain;
        // DC and the top bin have no mirror image to share with.
        const double amplitude = k == 0 || 2 * k == m_size ? magnitude * 0.5 : magnitude;
        (*level_db)[static_cast<size_t>(k)] = Decibels(amplitude * amplitude);
    }
}

Peak StrongestPeak(const std::vector<double>& level_db, double bin_hz, double low_hz, double high_hz) {
    Peak peak;
    size_t best = 0;
    // Starting at 1 leaves `best` free to mean "none yet" while it is 0, and gives the parabola
    // below a left neighbour.
    for (size_t k = 1; k < level_db.size(); ++k) {
        const double f = static_cast<double>(k) * bin_hz;
        if (f >= low_hz && f <= high_hz && (best == 0 || level_db[k] > level_db[best])) {
            best = k;
        }
    }
    if (best == 0) {
        return peak;
    }
    double offset = 0.0;
    peak.level_db = level_db[best];
    if (best + 1 < level_db.size()) {
        const double a = level_db[best - 1], b = level_db[best], c = level_db[best + 1];
        const double curvature = a - 2.0 * b + c;
        // Without a downward bend there is no maximum to find, and equal levels would divide by 0.
        // Levels -6, 0, -3 give curvature -9, an offset of 1/6 bin and a peak of 0.125 dB.
        if (curvature < 0.0) {
            offset = 0.5 * (a - c) / curvature;
            peak.level_db = b - 0.25 * (a - c) * offset;
        }
    }
    peak.frequency = (static_cast<double>(best) + offset) * bin_hz;
    return peak;
}

void Thin(const std::vector<float>& samples, size_t columns, std::vector<double>* x, std::vector<double>* y) {
    x->clear();
    y->clear();
    const size_t n = samples.size();
    const auto value = [](float v) { return std::isfinite(v) ? static_cast<double>(v) : NAN; };
    // Up to two samples per column, pairs would save nothing. The test for 0 columns also guards
    // the divisions below.
    if (n <= 2 * columns || columns == 0) {
        for (size_t i = 0; i < n; ++i) {
            x->push_back(static_cast<double>(i));
            y->push_back(value(samples[i]));
        }
        return;
    }
    for (size_t c = 0; c < columns; ++c) {
        // Computed from the total, the ranges meet without gap or overlap: 10 samples in 3 columns
        // split at 0, 3, 6 and 10.
        const size_t begin = n * c / columns, end = n * (c + 1) / columns;
        size_t low = begin, high = begin;
        bool gap = false;
        for (size_t i = begin; i < end; ++i) {
            if (!std::isfinite(samples[i])) {
                gap = true;
                continue;
            }
            // `low` and `high` may start on a non-finite sample, which the first finite one
            // replaces. If there is none, both stay at `begin` and are drawn as NAN.
            if (!std::isfinite(samples[low]) || samples[i] < samples[low]) {
                low = i;
            }
            if (!std::isfinite(samples[high]) || samples[i] > samples[high]) {
                high = i;
            }
        }
        // In time order, so that the line runs forward.
        const size_t first = std::min(low, high), second = std::max(low, high);
        x->push_back(static_cast<double>(first));
        y->push_back(value(samples[first]));
        x->push_back(static_cast<double>(second));
        y->push_back(value(samples[second]));
        // The extra NAN point keeps a non-finite sample from vanishing between two finite
        // extremes.
        if (gap) {
            x->push_back(static_cast<double>(second));
            y->push_back(NAN);
        }
    }
}

}  // namespace plot
}  // namespace zqhost
