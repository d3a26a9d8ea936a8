/*
 * Builds repeatable test signals and measures their pitch. The generators fill a new vector from
 * their arguments, seeding any random engine locally, so no state is shared between calls. Band
 * limiting works in place, running a recursive second-order section twice per side. Pitch
 * measurement turns the expected frequency into a period, finds the best correlation lag window
 * after window, and converts the accepted lags back to hertz before taking their median.
 */
#include "tests/support/signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tvtest {

std::vector<float> Noise(size_t n, uint32_t seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(n);
    for (auto &v : out) v = dist(rng);
    return out;
}

std::vector<float> Voice(size_t n, double rate, double f0, std::vector<double> formants, uint32_t seed) {
    const double pi = 3.14159265358979323846;
    std::vector<double> x(n, 0.0);
    // Rosenberg-like glottal pulse per period, with a little jitter-free
    // aspiration noise so the signal is not perfectly periodic.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.002);
    const double period = rate / f0;
    for (size_t i = 0; i < n; ++i) {
        // The phase runs from 0 up to 1 within a period. At 48000 Hz and f0 = 100 the period is
        // 480 samples, so sample 600 has phase 0.25.
        double phase = std::fmod(static_cast<double>(i), period) / period;
        // The pulse rises to 1 at phase 0.4, falls along a quarter cosine to 0 at 0.56 and stays
        // closed until the next period.
        double g = phase < 0.4 ? 0.5 * (1.0 - std::cos(pi * phase / 0.4))
                               : (phase < 0.56 ? std::cos(pi * (phase - 0.4) / 0.32) : 0.0);
        x[i] = g + noise(rng);
    }
    // Differentiate (lip radiation), then the formant resonators in cascade.
    for (size_t i = n; i-- > 1;) x[i] -= x[i - 1];
    for (double f : formants) {
        const double bw = 80.0 + 0.05 * f;
        const double r = std::exp(-pi * bw / rate);
        const double a1 = -2.0 * r * std::cos(2.0 * pi * f / rate), a2 = r * r;
        // This is the resonator's denominator evaluated at zero frequency, so its gain there is
        // one whatever the formant.
        const double gain = 1.0 + a1 + a2;
        double y1 = 0.0, y2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            double y = gain * x[i] - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            x[i] = y;
        }
    }
    // The tiny floor keeps the division below defined if all samples are zero.
    double peak = 1e-12;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * x[i] / peak);
    return out;
}

namespace {

// One pass of a second-order Butterworth section (bilinear transform).
void Section(std::vector<float> &x, double rate, double cutoff, bool highPass) {
    // The tangent makes the bilinear transform land exactly on the cutoff, which must lie below
    // rate / 2. A cutoff of rate / 4 gives k = 1 and hence a1 = 0.
    const double k = std::tan(3.14159265358979323846 * cutoff / rate);
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const double b0 = highPass ? norm : k * k * norm;
    const double b1 = highPass ? -2.0 * b0 : 2.0 * b0;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - std::sqrt(2.0) * k + k * k) * norm;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (float &v : x) {
        // b0 serves both outer taps because the numerator is symmetric. The feedback keeps y in
        // double; the rounded float goes to the caller's buffer alone.
        const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = static_cast<float>(y);
    }
}

}  // namespace

void BandLimit(std::vector<float> &x, double rate, double low, double high) {
    for (int pass = 0; pass < 2; ++pass) {
        if (low > 0.0) Section(x, rate, low, true);
        if (high > 0.0) Section(x, rate, high, false);
    }
}

std::vector<float> Sine(size_t n, double rate, double f, float amplitude) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * f * static_cast<double>(i) / rate));
    return out;
}

double MeasurePeriod(const std::vector<float> &x, size_t from, size_t window, double expected, double *score) {
    const size_t minLag = static_cast<size_t>(0.7 * expected);
    const size_t maxLag = static_cast<size_t>(1.4 * expected) + 1;
    // Indexed by lag, with room for maxLag + 1 so that a peak at maxLag still has a right
    // neighbour for the parabola.
    std::vector<double> scores(maxLag + 2, 0.0);
    const float *p = x.data() + from;
    double e0 = 0.0;
    for (size_t i = 0; i < window; ++i) e0 += double(p[i]) * p[i];
    for (size_t tau = std::max<size_t>(minLag, 2) - 1; tau <= maxLag + 1; ++tau) {
        double c = 0.0, e1 = 0.0;
        for (size_t i = 0; i < window; ++i) {
            c += double(p[i]) * p[i + tau];
            e1 += double(p[i + tau]) * p[i + tau];
        }
        scores[tau] = e0 > 0.0 && e1 > 0.0 ? c / std::sqrt(e0 * e1) : 0.0;
    }
    size_t best = std::max<size_t>(minLag, 2);
    // The strict comparison keeps the shorter lag on a tie.
    for (size_t tau = best; tau <= maxLag; ++tau)
        if (scores[tau] > scores[best]) best = tau;
    if (score) *score = scores[best];
    const double a = scores[best - 1], b = scores[best], c = scores[best + 1];
    const double curvature = a - 2.0 * b + c;
    // Scores 0.80, 0.90, 0.86 give curvature -0.14 and a shift of +0.21 samples. A triple that
    // does not curve downwards keeps the whole lag.
    return static_cast<double>(best) + (curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0);
}

double MeasureF0(const std::vector<float> &x, double rate, double expected, size_t from, size_t to, size_t hop,
                 size_t minWindows) {
    const double period = rate / expected;
    const size_t maxLag = static_cast<size_t>(1.4 * period) + 1;
    const size_t window = std::max<size_t>(1024, static_cast<size_t>(3 * period));
    if (to == 0 || to > x.size()) to = x.size();
    if (hop == 0) hop = static_cast<size_t>(rate / 25);
    std::vector<double> f;
    // The bound covers the furthest sample MeasurePeriod reads, start + window + maxLag.
    for (size_t start = from; start + window + maxLag + 2 < to; start += hop) {
        double score = 0.0;
        const double lag = MeasurePeriod(x, start, window, period, &score);
        if (score < 0.5) continue;  // not voiced here
        f.push_back(rate / lag);
    }
    // At least one window is demanded even for minWindows = 0, so the median's index is valid.
    if (f.size() < std::max<size_t>(minWindows, 1)) return 0.0;
    std::sort(f.begin(), f.end());
    return f[f.size() / 2];
}

}  // namespace tvtest
