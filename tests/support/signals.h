// Deterministic test signals.
#ifndef TESSIVAR_TESTS_SIGNALS_H
#define TESSIVAR_TESTS_SIGNALS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvtest {

// Uniform noise in [-amplitude, amplitude] from a fixed seed.
std::vector<float> Noise(std::size_t n, uint32_t seed, float amplitude = 0.5f);

// A voiced, vowel-like signal: a glottal-like pulse train at f0 Hz through
// formant resonators (default: an /a/ at 730, 1090 and 2440 Hz), peak about 0.5.
std::vector<float> Voice(std::size_t n, double rate, double f0, std::vector<double> formants = {730.0, 1090.0, 2440.0},
                         uint32_t seed = 1);

// Band-limits x in place to low .. high Hz with fourth-order Butterworth
// slopes (two second-order sections each side); 0 leaves that side open.
void BandLimit(std::vector<float> &x, double rate, double low, double high);

// A sine of frequency f.
std::vector<float> Sine(std::size_t n, double rate, double f, float amplitude = 0.5f);

// The period of x[from .. from + window) in samples: the lag within 0.7 ...
// 1.4 times `expected` (so an octave error cannot pass for a result) of the
// highest normalised cross-correlation of the window with itself that lag
// later, refined by a parabola. `score` receives that correlation (below
// about 0.5 the stretch is not periodic there). Reads up to
// from + window + 1.4 expected + 2.
double MeasurePeriod(const std::vector<float> &x, std::size_t from, std::size_t window, double expected,
                     double *score = nullptr);

// The fundamental in Hz of x[from, to) (to = 0: the end): per window of
// max(1024, 3 periods) frames, `hop` frames apart (0: rate / 25), the lag of
// the highest normalised cross-correlation within 0.7 ... 1.4 times the
// expected period (so that octave errors cannot pass for a result), refined
// by a parabola through its neighbours; the median over the voiced windows
// (score 0.5 or more). 0 when fewer than `minWindows` windows are voiced.
double MeasureF0(const std::vector<float> &x, double rate, double expected, size_t from, size_t to = 0, size_t hop = 0,
                 size_t minWindows = 5);

// The same over the steady middle part, 30 % to 90 % of the signal.
inline double MeasureF0(const std::vector<float> &x, double rate, double expected) {
    return MeasureF0(x, rate, expected, x.size() * 3 / 10, x.size() * 9 / 10);
}

}  // namespace tvtest

#endif
