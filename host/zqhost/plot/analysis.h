// What the kinds read from a module's output: its energy decay, spectra
// through FFTW, and traces thinned to what a picture can show.
#ifndef ZQ_HOST_ZQHOST_PLOT_ANALYSIS_H
#define ZQ_HOST_ZQHOST_PLOT_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqhost {
namespace plot {

// Levels below this are drawn at it (the logarithm of 0).
const double kFloorDb = -240.0;

// The energy decay of the channels summed (the energy still to come after
// each frame, integrated backwards from the end), in dB relative to the
// whole: 0 dB at the first frame, falling to the last frame's share.
// Non-finite samples count as 0. Empty when the channels are silent.
std::vector<double> EnergyDecay(const std::vector<const std::vector<float>*>& channels);

// The frame, interpolated linearly in dB between two frames, at which
// `decay_db` first falls to `level_db`; < 0 when it never does.
double CrossingFrame(const std::vector<double>& decay_db, double level_db);

// Magnitude spectra of one length: samples under a periodic Hann window,
// bin k at k * rate / size, in dBFS (a full-scale sine reads 0 dB).
class SpectrumAnalyser {
public:
    explicit SpectrumAnalyser(int size);
    ~SpectrumAnalyser();
    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

    int size() const { return m_size; }
    int bins() const { return m_size / 2 + 1; }
    // `samples` holds size() samples; non-finite ones count as 0.
    void Analyse(const float* samples, std::vector<double>* level_db);

private:
    int m_size;
    std::vector<double> m_window;
    double m_gain;  // of a sine's bin under the window
    double* m_in;
    void* m_out;    // fftw_complex[bins()]
    void* m_plan;   // fftw_plan
};

struct Peak {
    double frequency = 0.0;  // Hz
    double level_db = kFloorDb;
};

// The strongest bin between `low_hz` and `high_hz` (DC left out), refined
// by a parabola through it and its neighbours in dB.
Peak StrongestPeak(const std::vector<double>& level_db, double bin_hz, double low_hz, double high_hz);

// A trace of many samples as at most `columns` pairs of its lowest and
// highest sample (its envelope at the picture's resolution), or as it is
// when it is short enough. `x` gets each point's sample index.
void Thin(const std::vector<float>& samples, size_t columns, std::vector<double>* x, std::vector<double>* y);

}  // namespace plot
}  // namespace zqhost

#endif
