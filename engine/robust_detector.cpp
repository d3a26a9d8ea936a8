#include "engine/robust_detector.h"

#include <algorithm>
#include <cmath>

#include "engine/nsp.h"

namespace tv {

namespace {

// The first dip below this is the period (the paper's absolute threshold).
constexpr float kFirstDip = 0.15f;
// Dips above this are not considered at all.
constexpr float kDipLimit = 0.6f;
// A window whose best dip lies above this is unvoiced (noise, hiss, silence);
// while a voice goes on, a shallower dip near its last period still counts.
constexpr float kVoicing = 0.35f;
constexpr float kContinuedVoicing = 0.5f;
// Continuity: a dip within 11 % of the last period (|log2| < 0.15) is taken
// instead of the first dip when the latter lies most of an octave away
// (|log2| > 0.5) and is not deeper by more than this.
constexpr float kContinuityMargin = 0.15f;
// A voiced period is remembered for this many calls of unvoiced windows.
constexpr int32_t kMemory = 2;

float Log2Ratio(float a, float b) { return std::fabs(std::log2(a / b)); }

}  // namespace

void RobustPeriodTracker::Setup(int32_t rate) {
    rate_ = rate;
    shortest_ = std::max(2, rate / 600);
    longest_ = std::max(shortest_ + 2, rate / 55);
    window_ = std::max(longest_, rate / 40);
    order_ = 0;
    while ((1 << order_) < Reach()) ++order_;
    const size_t m = size_t{1} << order_;
    spectrumA_.assign(m + 2, 0.0f);
    spectrumB_.assign(m + 2, 0.0f);
    energy_.assign(static_cast<size_t>(Reach()) + 1, 0.0);
    difference_.assign(static_cast<size_t>(longest_) + 2, 1.0f);
    Reset();
}

void RobustPeriodTracker::Reset() {
    previous_ = 0.0f;
    sinceVoiced_ = 1000;
}

RobustPeriodTracker::Dips RobustPeriodTracker::Measure(const float *x) {
    Dips dips{};
    const int32_t span = Reach();
    const size_t m = size_t{1} << order_;
    float *a = spectrumA_.data();
    float *b = spectrumB_.data();
    std::fill(a, a + m + 2, 0.0f);
    std::fill(b, b + m + 2, 0.0f);
    std::copy(x, x + window_, a);
    std::copy(x, x + span, b);

    // r(lag) = sum over the window of x[j] x[j + lag], for every lag at once:
    // the transform is long enough that no lag up to longest_ + 1 wraps.
    nspsRealFft(a, order_, NSP_Forw);
    nspsRealFft(b, order_, NSP_Forw);
    for (size_t k = 0; k <= m / 2; ++k) {
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        b[2 * k] = ar * br + ai * bi;
        b[2 * k + 1] = ar * bi - ai * br;
    }
    nspsCcsFft(b, order_, NSP_Inv);

    double *e = energy_.data();
    e[0] = 0.0;
    for (int32_t i = 0; i < span; ++i) e[i + 1] = e[i] + static_cast<double>(x[i]) * x[i];
    const double e0 = e[window_];
    if (!(e0 > 1e-20 * window_)) return dips;

    // The difference d(lag) = E0 + E(lag) - 2 r(lag), normalised by its mean
    // over lags 1 .. lag.
    float *d = difference_.data();
    d[0] = 1.0f;
    double running = 0.0;
    for (int32_t lag = 1; lag <= longest_ + 1; ++lag) {
        const double el = e[lag + window_] - e[lag];
        const double diff = std::max(0.0, e0 + el - 2.0 * static_cast<double>(b[lag]));
        running += diff;
        d[lag] = running > 0.0 ? static_cast<float>(diff * lag / running) : 1.0f;
    }

    for (int32_t lag = shortest_; lag <= longest_ && dips.count < kMaxDips; ++lag) {
        if (d[lag] < d[lag - 1] && d[lag] <= d[lag + 1] && d[lag] < kDipLimit) {
            dips.lag[dips.count] = lag;
            dips.before[dips.count] = d[lag - 1];
            dips.value[dips.count] = d[lag];
            dips.after[dips.count] = d[lag + 1];
            ++dips.count;
        }
    }
    return dips;
}

RobustPeriodTracker::Estimate RobustPeriodTracker::Decide(const Dips &dips) {
    const int count = dips.count;
    if (count == 0) {
        ++sinceVoiced_;
        return {0.0f, 1.0f, false};
    }
    const float *d = dips.value;
    int chosen = -1;
    int deepest = 0;
    for (int i = 0; i < count; ++i) {
        if (chosen < 0 && d[i] < kFirstDip) chosen = i;
        if (d[i] < d[deepest]) deepest = i;
    }
    if (chosen < 0) chosen = deepest;
    const auto lag = [&dips](int i) { return static_cast<float>(dips.lag[i]); };
    if (previous_ > 0.0f && sinceVoiced_ <= kMemory && Log2Ratio(lag(chosen), previous_) > 0.5f) {
        int near = 0;
        for (int i = 1; i < count; ++i)
            if (Log2Ratio(lag(i), previous_) < Log2Ratio(lag(near), previous_)) near = i;
        if (Log2Ratio(lag(near), previous_) < 0.15f && d[near] < d[chosen] + kContinuityMargin) chosen = near;
    }

    const float value = d[chosen];
    const bool continues = previous_ > 0.0f && sinceVoiced_ == 0 && Log2Ratio(lag(chosen), previous_) < 0.15f;
    if (!(value < (continues ? kContinuedVoicing : kVoicing))) {
        ++sinceVoiced_;
        return {0.0f, value, false};
    }
    // The dip's bottom between lags, from the parabola through its three values.
    const float l = dips.before[chosen], c = d[chosen], r = dips.after[chosen];
    const float curve = l - 2.0f * c + r;
    const float shift = curve > 0.0f ? std::min(0.5f, std::max(-0.5f, 0.5f * (l - r) / curve)) : 0.0f;
    const float period = lag(chosen) + shift;
    previous_ = period;
    sinceVoiced_ = 0;
    return {period, value, true};
}

}  // namespace tv
