#include "engine/lpc/formant_warp.h"

#include <algorithm>
#include <cmath>

#include "engine/lpc/lpc_model.h"

namespace tv {

namespace {

// Power response of the de-emphasis 1 / (1 - k z^-1) at w radians.
double DeEmphasisPower(double w) {
    const double k = kPreEmphasis;
    return 1.0 / (1.0 + k * k - 2.0 * k * std::cos(w));
}

// A grid of bins at most this wide (Hz): narrower than a formant's
// bandwidth, so the inverse transform's lags are hardly aliased.
constexpr int32_t kWidestBin = 50;

constexpr double kPi = 3.14159265358979323846;

}  // namespace

FormantWarp::FormantWarp(int32_t order, int32_t sampleRate) : order_(std::max(order, 1)) {
    int32_t m = 2, bits = 1;
    while (m < sampleRate / kWidestBin || m < 4 * (order_ + 1)) {
        m *= 2;
        ++bits;
    }
    points_ = m;
    bins_ = m / 2 + 1;
    transform_.assign(static_cast<size_t>(m), 0.0);
    twiddles_.resize(static_cast<size_t>(m / 2));
    for (int32_t k = 0; k < m / 2; ++k) twiddles_[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * kPi * k / m);
    reversed_.resize(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[static_cast<size_t>(i)] = r;
    }
    power_.assign(static_cast<size_t>(bins_), 0.0);
    kernel_.assign(static_cast<size_t>(kTaps * kPhases + 2), 0.0f);
    from_.assign(static_cast<size_t>(bins_), 0);
    fraction_.assign(static_cast<size_t>(bins_), 0.0f);
    compensation_.assign(static_cast<size_t>(bins_), 1.0f);
    lags_.assign(static_cast<size_t>(order_) + 1, 0.0);
    a_.assign(static_cast<size_t>(order_) + 1, 0.0);
    previous_.assign(static_cast<size_t>(order_) + 1, 0.0);
    SetFactor(1.0f);
}

void FormantWarp::SetFactor(float factor) {
    if (!(factor == factor)) factor = 1.0f;
    factor_ = std::min(std::max(factor, kLowest), kHighest);
    const int32_t top = bins_ - 1;
    const double step = kPi / top;
    for (int32_t k = 0; k < bins_; ++k) {
        const double source = std::min(static_cast<double>(k) / factor_, static_cast<double>(top));
        const int32_t below = std::min(static_cast<int32_t>(source), top - 1);
        from_[static_cast<size_t>(k)] = below;
        fraction_[static_cast<size_t>(k)] = static_cast<float>(source - below);
        compensation_[static_cast<size_t>(k)] =
            static_cast<float>(DeEmphasisPower(source * step) / DeEmphasisPower(k * step));
    }
    // A sinc cut off at the lower of the two rates, in a Hann window.
    const double cutoff = std::min(1.0, 1.0 / factor_);
    for (int32_t i = 0; i <= kTaps * kPhases; ++i) {
        const double d = static_cast<double>(i) / kPhases;
        const double x = kPi * cutoff * d;
        const double sinc = i == 0 ? 1.0 : std::sin(x) / x;
        const double window = 0.5 + 0.5 * std::cos(kPi * d / kTaps);
        kernel_[static_cast<size_t>(i)] = static_cast<float>(cutoff * sinc * window);
    }
}

int32_t FormantWarp::Resample(const float *in, int32_t u, float *out, int32_t room, float gain) const {
    if (u <= 0) return 0;
    const int32_t length = std::min(std::max(static_cast<int32_t>(std::lround(u / factor_)), 1), room);
    // The spectrum's levels per bin stay those of the input's at f / factor
    // when the samples are scaled by the factor (a period 1 / factor as long).
    const float scale = gain * factor_;
    for (int32_t i = 0; i < length; ++i) {
        const double at = static_cast<double>(i) * factor_;
        const int32_t centre = static_cast<int32_t>(std::floor(at));
        const double frac = at - centre;
        double sum = 0.0;
        for (int32_t j = -kTaps + 1; j <= kTaps; ++j) {
            const double d = std::fabs(frac - j) * kPhases;
            const int32_t k = static_cast<int32_t>(d);
            if (k >= kTaps * kPhases) continue;
            const double x = d - k;
            const double h = (1.0 - x) * kernel_[static_cast<size_t>(k)] + x * kernel_[static_cast<size_t>(k) + 1];
            int32_t index = (centre + j) % u;
            if (index < 0) index += u;
            sum += h * in[index];
        }
        out[i] = static_cast<float>(sum) * scale;
    }
    return length;
}

void FormantWarp::Transform(std::complex<double> *x) const {
    const int32_t m = points_;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t r = reversed_[static_cast<size_t>(i)];
        if (r > i) std::swap(x[i], x[r]);
    }
    for (int32_t half = 1; half < m; half *= 2) {
        const int32_t stride = m / (2 * half);
        for (int32_t start = 0; start < m; start += 2 * half)
            for (int32_t j = 0; j < half; ++j) {
                const std::complex<double> u = x[start + j];
                const std::complex<double> v = x[start + j + half] * twiddles_[static_cast<size_t>(j * stride)];
                x[start + j] = u + v;
                x[start + j + half] = u - v;
            }
    }
}

float FormantWarp::Apply(float *coefficients) {
    const int32_t p = order_;
    const int32_t m = points_;
    std::complex<double> *t = transform_.data();
    std::fill(transform_.begin(), transform_.end(), 0.0);
    t[0] = 1.0;
    for (int32_t i = 0; i < p; ++i) t[i + 1] = coefficients[i];
    Transform(t);
    // The model's own power response; a zero of A (a model at the edge of
    // stability) is held to a large finite peak.
    for (int32_t k = 0; k < bins_; ++k) power_[static_cast<size_t>(k)] = 1.0 / std::max(std::norm(t[k]), 1e-12);
    for (int32_t k = 0; k < bins_; ++k) {
        const size_t i = static_cast<size_t>(from_[static_cast<size_t>(k)]);
        const double x = fraction_[static_cast<size_t>(k)];
        t[k] = ((1.0 - x) * power_[i] + x * power_[i + 1]) * compensation_[static_cast<size_t>(k)];
    }
    // A real, even spectrum: its transform is its own inverse, times M.
    for (int32_t k = bins_; k < m; ++k) t[k] = t[m - k];
    Transform(t);
    for (int32_t i = 0; i <= p; ++i) lags_[static_cast<size_t>(i)] = t[i].real() / m;

    // Levinson-Durbin in double precision: the warped envelope's peaks are
    // as sharp as the model's, and its recursion must not lose them.
    double error = lags_[0];
    std::fill(a_.begin(), a_.end(), 0.0);
    a_[0] = 1.0;
    if (!(error > 0.0)) return 1.0f;
    int32_t reached = 0;
    for (int32_t i = 1; i <= p; ++i) {
        double acc = lags_[static_cast<size_t>(i)];
        for (int32_t j = 1; j < i; ++j) acc += a_[static_cast<size_t>(j)] * lags_[static_cast<size_t>(i - j)];
        const double k = -acc / error;
        const double next = error * (1.0 - k * k);
        // |k| at 1 within rounding: the orders found so far stand.
        if (!(next > 0.0) || !std::isfinite(next)) break;
        std::copy(a_.begin(), a_.begin() + i, previous_.begin());
        for (int32_t j = 1; j < i; ++j) a_[static_cast<size_t>(j)] = previous_[static_cast<size_t>(j)] + k * previous_[static_cast<size_t>(i - j)];
        a_[static_cast<size_t>(i)] = k;
        error = next;
        reached = i;
    }
    for (int32_t i = 1; i <= p; ++i) coefficients[i - 1] = i <= reached ? static_cast<float>(a_[static_cast<size_t>(i)]) : 0.0f;
    // The model's own envelope has a log-mean of 0 (A is minimum phase with
    // a0 = 1); the refit's is the log of its prediction error.
    return static_cast<float>(std::sqrt(error));
}

}  // namespace tv
