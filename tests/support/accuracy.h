// Accuracy measurements of the engine's parts, shared by the tests (which
// hold them to bounds) and the accuracy report in bench/ (which prints them).
#ifndef TESSIVAR_TESTS_ACCURACY_H
#define TESSIVAR_TESTS_ACCURACY_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/kit/dimensions.h"
#include "engine/kit/effects.h"
#include "engine/lpc/lpc_model.h"
#include "engine/detection/pitch_band_filter.h"
#include "engine/detection/tone_detector.h"
#include "tests/support/signals.h"

namespace tvtest {

// --- The detector on synthetic vowels -------------------------------------

// How the blocks of one cell came out.
struct DetectorTally {
    int ok = 0;          // within 2 % of the true period
    int half = 0;        // within 3 % of half of it (an octave high)
    int twice = 0;       // within 2 % of twice it (an octave low)
    int other = 0;
    double worst = 0.0;  // largest error among the good ones
    int Total() const { return ok + half + twice + other; }
    void Add(const DetectorTally &t) {
        ok += t.ok;
        half += t.half;
        twice += t.twice;
        other += t.other;
        worst = std::max(worst, t.worst);
    }
};

// The detector on 3 vowels x `offsets` blocks of 3N samples (N the engine's
// block length at `rate`), each cut at a seeded offset from a longer voiced
// signal at f0 Hz. Blocks that are not right are described in `misses` when
// it is given.
inline DetectorTally DetectorCell(int32_t rate, double f0, int offsets, std::vector<std::string> *misses = nullptr) {
    const struct {
        const char *name;
        std::vector<double> formants;
    } vowels[] = {{"a", {730.0, 1090.0, 2440.0}}, {"i", {270.0, 2290.0, 3010.0}}, {"u", {300.0, 870.0, 2240.0}}};
    const int32_t len = 3 * tv::Dimensions(rate).blockLength;
    const double truePeriod = rate / f0;
    DetectorTally cell;
    CToneDetector2 detector;
    detector.SetRate(rate);
    for (size_t v = 0; v < 3; ++v) {
        const std::vector<float> signal =
            Voice(static_cast<size_t>(len) * 2, rate, f0, vowels[v].formants, static_cast<uint32_t>(1000 * v + f0));
        for (int o = 0; o < offsets; ++o) {
            const size_t offset = static_cast<size_t>(len / 3 + o * len / 9);
            const int32_t period = detector.DetectPeriod(signal.data() + offset, len);
            const double ratio = period / truePeriod;
            if (std::fabs(ratio - 1.0) <= 0.02) {
                ++cell.ok;
                cell.worst = std::max(cell.worst, std::fabs(ratio - 1.0));
            } else if (std::fabs(ratio - 0.5) <= 0.015) {
                ++cell.half;
            } else if (std::fabs(ratio - 2.0) <= 0.04) {
                ++cell.twice;
            } else {
                ++cell.other;
            }
            if (misses && std::fabs(ratio - 1.0) > 0.02) {
                char line[160];
                std::snprintf(line, sizeof line, "/%s/ at %.0f Hz, %d Hz, offset %zu: %d for %.1f", vowels[v].name,
                              f0, rate, offset, period, truePeriod);
                misses->push_back(line);
            }
        }
    }
    return cell;
}

// --- LPC analysis of AR processes -----------------------------------------

// Levinson-Durbin in double precision: the coefficients a1 .. ap of
// A(z) = 1 + a1 z^-1 + ... for autocorrelation r0 .. rp.
inline std::vector<double> Levinson(const std::vector<double> &r, int p) {
    std::vector<double> a(static_cast<size_t>(p), 0.0), next(a);
    double e = r[0];
    for (int i = 1; i <= p; ++i) {
        double acc = r[static_cast<size_t>(i)];
        for (int j = 1; j < i; ++j) acc += a[static_cast<size_t>(j - 1)] * r[static_cast<size_t>(i - j)];
        const double k = -acc / e;
        next = a;
        next[static_cast<size_t>(i - 1)] = k;
        for (int j = 1; j < i; ++j)
            next[static_cast<size_t>(j - 1)] = a[static_cast<size_t>(j - 1)] + k * a[static_cast<size_t>(i - j - 1)];
        a = next;
        e *= 1.0 - k * k;
    }
    return a;
}

// An AR process x[t] = w[t] - sum a_j x[t - j] from seeded Gaussian noise.
inline std::vector<float> ArProcess(const std::vector<double> &a, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> x(n + 500, 0.0);
    for (size_t t = 0; t < x.size(); ++t) {
        double v = noise(rng);
        for (size_t j = 1; j <= a.size() && j <= t; ++j) v -= a[j - 1] * x[t - j];
        x[t] = v;
    }
    return std::vector<float>(x.begin() + 500, x.end());  // past the start-up transient
}

// A(z) from its roots (conjugate pairs given by radius and angle).
inline std::vector<double> FromPoles(const std::vector<std::pair<double, double>> &poles) {
    std::vector<double> poly = {1.0};
    for (const auto &pole : poles) {
        const double b1 = -2.0 * pole.first * std::cos(pole.second), b2 = pole.first * pole.first;
        std::vector<double> next(poly.size() + 2, 0.0);
        for (size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] += b1 * poly[i];
            next[i + 2] += b2 * poly[i];
        }
        poly = next;
    }
    return std::vector<double>(poly.begin() + 1, poly.end());
}

struct ArFit {
    // The largest error of the model's autocorrelation lags, relative to r0
    // of the double-precision ones.
    double autocorrelation = 0.0;
    // The largest coefficient error against a double-precision recursion on
    // the same autocorrelation, and against the process itself (at the
    // process's own order; 0 otherwise).
    double fromDouble = 0.0;
    double fromProcess = 0.0;
};

// The single-precision analysis of 40000 samples of the AR process with
// these poles, at `order`.
inline ArFit FitArProcess(const std::vector<std::pair<double, double>> &poles, int order) {
    const std::vector<double> truth = FromPoles(poles);
    const std::vector<float> x = ArProcess(truth, 40000, 42);
    LpcModel model(order);
    model.Analyse(x.data(), static_cast<int32_t>(x.size()));
    ArFit fit;
    std::vector<double> r(static_cast<size_t>(order) + 1), rf(r.size());
    for (int k = 0; k <= order; ++k) {
        double s = 0.0;
        for (size_t t = 0; t + static_cast<size_t>(k) < x.size(); ++t) s += double(x[t]) * x[t + static_cast<size_t>(k)];
        r[static_cast<size_t>(k)] = s;
        rf[static_cast<size_t>(k)] = model.autocorrelation[k];
    }
    for (int k = 0; k <= order; ++k)
        fit.autocorrelation = std::max(fit.autocorrelation, std::fabs(rf[static_cast<size_t>(k)] - r[static_cast<size_t>(k)]) / r[0]);
    const std::vector<double> expected = Levinson(rf, order);
    for (int j = 0; j < order; ++j) {
        fit.fromDouble = std::max(fit.fromDouble, std::fabs(model.coefficients[j] - expected[static_cast<size_t>(j)]));
        if (static_cast<size_t>(order) == truth.size())
            fit.fromProcess = std::max(fit.fromProcess, std::fabs(model.coefficients[j] - truth[static_cast<size_t>(j)]));
    }
    return fit;
}

// --- The pitch band filter against double precision -----------------------

struct BandFilterError {
    double error;      // of the engine's filter, relative to the signal
    double yardstick;  // of the plain sample-by-sample recursion in floats
};

// The pitch band filter on 8N samples of voice at `rate` with the estimate
// L, against the same filters (the same float taps) in double precision.
inline BandFilterError BandFilterPrecision(int32_t rate, int32_t L) {
    auto passes = [](auto &x, const NSPIirState &hs, const NSPIirState &ls) {
        using T = typename std::decay_t<decltype(x)>::value_type;
        for (int pass = 0; pass < 2; ++pass) {
            T d[2][2] = {{0, 0}, {0, 0}};
            for (size_t k = 0; k < x.size(); ++k) {
                T v = x[pass == 0 ? k : x.size() - 1 - k];
                for (int f = 0; f < 2; ++f) {
                    const float *t = f == 0 ? hs.taps : ls.taps;
                    const T y = T(t[0]) * v + d[f][0];
                    d[f][0] = T(t[1]) * v - T(t[4]) * y + d[f][1];
                    d[f][1] = T(t[2]) * v - T(t[5]) * y;
                    v = y;
                }
                x[pass == 0 ? k : x.size() - 1 - k] = v;
            }
        }
    };
    auto error = [](const std::vector<float> &x, const std::vector<double> &want) {
        double e = 0.0, r = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            e += (double(x[i]) - want[i]) * (double(x[i]) - want[i]);
            r += want[i] * want[i];
        }
        return std::sqrt(e / r);
    };
    const int32_t n = 8 * tv::Dimensions(rate).blockLength;
    const std::vector<float> x = Voice(static_cast<size_t>(n), double(rate), 140.0);
    std::vector<float> mine = x, serial = x;
    tv::PitchBandFilter filter(rate);
    filter.Apply(mine.data(), n, L);
    CEffectBWHighPass hp;
    CEffectBWLowPass lp;
    hp.cutoff = tv::PitchBandFilter::HighCut(rate, L);
    lp.cutoff = tv::PitchBandFilter::LowCut(rate, L);
    hp.Setup(static_cast<uint32_t>(rate));
    lp.Setup(static_cast<uint32_t>(rate));
    std::vector<double> want(x.begin(), x.end());
    passes(want, hp.leftState, lp.leftState);
    passes(serial, hp.leftState, lp.leftState);
    return BandFilterError{error(mine, want), error(serial, want)};
}

}  // namespace tvtest

#endif
