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

}  // namespace tvtest

#endif
