#include "engine/detection/robust_detector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/kit/nsp.h"

namespace tv {

namespace {

// Dips above this are not candidates at all.
constexpr float kDipLimit = 0.9f;
// The thresholds' prior: a beta distribution of shape (2, kPriorShape),
// mean 2 / (2 + kPriorShape) (0.125: low enough that a strong first
// formant's ringing, whose dip comes first in narrow-band speech, seldom
// takes the mass from the period's); and the probability that the deepest
// dip is the period where no dip lies below the threshold.
constexpr double kPriorShape = 14.0;
constexpr float kFallback = 0.01f;
// Every dip also holds a share of weight growing with its depth, whether or
// not an earlier dip took the prior's mass: a deep dip behind a shallower
// formant's dip stays a candidate the course can take.
constexpr float kDepthShare = 0.05f;
// A frame is voiced with a probability falling from 1 to 0 as its best dip
// rises through kVoicedMiddle (the logistic's width kVoicedWidth). Codec and
// radio speech (8 kHz, noisy) dips no deeper than about 0.7 in voiced
// frames; lower, the tracker left a fifth of them unvoiced, and their
// periods then came from the band-filtered copy's crossings. Above about
// 0.76 the first frame of a voice whose first periods alternate in
// strength is voiced an octave low.
constexpr float kVoicedMiddle = 0.76f;
constexpr float kVoicedWidth = 0.06f;
// Costs of a course, in nats: a change of voicing, a change of period per
// octave, and a jump of more than kLongestGlide octaves from one frame to
// the next on top of that. A change of voicing costs little enough that a
// weak frame at a syllable's edge may go unvoiced for itself rather than be
// held voiced at a period an octave off (at 4 nats, more such frames were).
constexpr float kSwitchCost = 2.0f;
constexpr float kOctaveCost = 12.0f;
constexpr float kLongestGlide = 0.35f;
constexpr float kJumpCost = 6.0f;
// No state is ever quite impossible.
constexpr float kLeastProbability = 1e-4f;
constexpr float kNever = 1e30f;
constexpr int kMaxDips = 32;

// The prior's cumulative distribution: 1 - (1 - x)^b (1 + b x).
double PriorBelow(double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return 1.0 - std::pow(1.0 - x, kPriorShape) * (1.0 + kPriorShape * x);
}

float Cost(float probability) { return -std::log(std::max(probability, kLeastProbability)); }

}  // namespace

void RobustPeriodTracker::Setup(int32_t rate) {
    rate_ = rate;
    factor_ = 1;
    while (rate / factor_ >= 32000) factor_ *= 2;
    const int32_t inner = rate / factor_;
    shortest_ = std::max(2, inner / 600);
    longest_ = std::max(shortest_ + 2, inner / 55);
    window_ = std::max(longest_, inner / 40);
    span_ = window_ + longest_ + 2;
    order_ = 0;
    while ((1 << order_) < span_) ++order_;
    // A frame a little longer than a power of two would double the
    // transforms (at 48 kHz, 2074 samples): there the window gives up to a
    // tenth of its length instead.
    const int32_t fitted = (1 << (order_ - 1)) - longest_ - 2;
    if (order_ > 1 && fitted >= longest_ && 10 * fitted >= 9 * window_) {
        window_ = fitted;
        span_ = window_ + longest_ + 2;
        --order_;
    }
    measured_.assign(static_cast<size_t>(span_), 0.0f);
    const size_t m = size_t{1} << order_;
    spectrumA_.assign(m + 2, 0.0f);
    spectrumB_.assign(m + 2, 0.0f);
    energy_.assign(static_cast<size_t>(span_) + 1, 0.0);
    raw_.assign(static_cast<size_t>(longest_) + 2, 0.0f);
    difference_.assign(static_cast<size_t>(longest_) + 2, 1.0f);
    Reset();
}

void RobustPeriodTracker::Reset() {
    count_ = 0;
    newest_ = 0;
    course_.count = 0;
    decided_ = true;
}

RobustPeriodTracker::Frame RobustPeriodTracker::Measure(const float *at) {
    Frame frame{};
    frame.count = 0;
    frame.unvoicedCost = 0.0f;

    const float *x = at;
    if (factor_ > 1) {
        // A triangle of 2f - 1 taps, then every f-th sample: sample i
        // stands for the rate's f i + f - 1.
        // Tap by tap over the whole frame, each sample's sum in the same
        // order as one sample at a time, so that the loops run a vector of
        // samples at once.
        const int32_t taps = 2 * factor_ - 1;
        const float scale = 1.0f / static_cast<float>(factor_ * factor_);
        const ptrdiff_t f = factor_;
        float *y = measured_.data();
        std::fill(y, y + span_, 0.0f);
        for (int32_t k = 0; k < taps; ++k) {
            const float weight = static_cast<float>(std::min(k + 1, taps - k));
            const float *from = at + k;
            if (f == 2) {
                for (int32_t i = 0; i < span_; ++i) y[i] += weight * from[2 * i];
            } else {
                for (int32_t i = 0; i < span_; ++i) y[i] += weight * from[f * i];
            }
        }
        for (int32_t i = 0; i < span_; ++i) y[i] = scale * y[i];
        x = y;
    }
    const int32_t span = span_;
    const size_t m = size_t{1} << order_;
    float *a = spectrumA_.data();
    float *b = spectrumB_.data();
    std::copy(x, x + window_, a);
    std::fill(a + window_, a + m + 2, 0.0f);
    std::copy(x, x + span, b);
    std::fill(b + span, b + m + 2, 0.0f);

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
    if (!(e0 > 1e-20 * window_)) return frame;

    // The difference d(lag) = E0 + E(lag) - 2 r(lag), normalised by its mean
    // over lags 1 .. lag.
    float *raw = raw_.data();
    float *d = difference_.data();
    raw[0] = 0.0f;
    d[0] = 1.0f;
    double running = 0.0;
    for (int32_t lag = 1; lag <= longest_ + 1; ++lag) {
        const double el = e[lag + window_] - e[lag];
        const double diff = std::max(0.0, e0 + el - 2.0 * static_cast<double>(b[lag]));
        running += diff;
        raw[lag] = static_cast<float>(diff);
        d[lag] = running > 0.0 ? static_cast<float>(diff * lag / running) : 1.0f;
    }

    int32_t dips[kMaxDips];
    int count = 0;
    float best = kDipLimit;
    for (int32_t lag = shortest_; lag <= longest_ && count < kMaxDips; ++lag) {
        if (d[lag] < d[lag - 1] && d[lag] <= d[lag + 1] && d[lag] < kDipLimit) {
            dips[count++] = lag;
            best = std::min(best, d[lag]);
        }
    }
    if (count == 0) return frame;

    // A dip is the first one below a threshold t for t between its own
    // depth and the least depth of the dips before it; its weight is the
    // prior's mass there, and its share by depth. Where no dip lies below t,
    // the deepest one stands in with a small probability.
    float weight[kMaxDips];
    double least = 1.0;
    int deepest = 0;
    for (int i = 0; i < count; ++i) {
        const double depth = static_cast<double>(d[dips[i]]);
        const float clear = 1.0f - d[dips[i]] / kDipLimit;
        weight[i] = (depth < least ? static_cast<float>(PriorBelow(least) - PriorBelow(depth)) : 0.0f) +
                    kDepthShare * clear * clear;
        least = std::min(least, depth);
        if (d[dips[i]] < d[dips[deepest]]) deepest = i;
    }
    weight[deepest] += kFallback * static_cast<float>(PriorBelow(least));
    const float voiced = 1.0f / (1.0f + std::exp((best - kVoicedMiddle) / kVoicedWidth));
    frame.unvoicedCost = Cost(1.0f - voiced);

    // The kCandidates cheapest, in the order of their lags.
    for (int i = 0; i < count; ++i) {
        if (!(weight[i] > 0.0f)) continue;
        const float cost = Cost(voiced * weight[i]);
        int slot = frame.count;
        if (slot == kCandidates) {
            slot = 0;
            for (int k = 1; k < kCandidates; ++k)
                if (frame.cost[k] > frame.cost[slot]) slot = k;
            if (cost >= frame.cost[slot]) continue;
            // Keep the lags in order: close the gap, append at the end.
            for (int k = slot; k + 1 < kCandidates; ++k) {
                frame.lag[k] = frame.lag[k + 1];
                frame.aperiodicity[k] = frame.aperiodicity[k + 1];
                frame.cost[k] = frame.cost[k + 1];
            }
            slot = kCandidates - 1;
        } else {
            ++frame.count;
        }
        const int32_t lag = dips[i];
        // The dip's bottom between lags, from the parabola through the raw
        // difference (the normalisation would bend it).
        const float l = raw[lag - 1], c = raw[lag], r = raw[lag + 1];
        const float curve = l - 2.0f * c + r;
        const float shift = curve > 0.0f ? std::min(0.5f, std::max(-0.5f, 0.5f * (l - r) / curve)) : 0.0f;
        frame.lag[slot] = static_cast<float>(factor_) * (static_cast<float>(lag) + shift);
        frame.aperiodicity[slot] = d[lag];
        frame.cost[slot] = cost;
    }
    return frame;
}

void RobustPeriodTracker::Add(const Frame &frame, int64_t start) {
    const bool follows = count_ > 0 && start - Slot(0).start <= Reach();
    // The frame before is read from its slot; the new frame takes the
    // oldest slot, which is another one.
    const Held *previous = follows ? &Slot(0) : nullptr;
    newest_ = (newest_ + 1) % kFrames;
    count_ = follows ? std::min(count_ + 1, kFrames) : 1;
    Held &now = Slot(0);
    now.start = start;
    now.frame = frame;

    for (int s = 0; s <= kCandidates; ++s) {
        now.back[s] = 0;
        const bool isVoiced = s < kCandidates;
        if (isVoiced && s >= frame.count) {
            now.cost[s] = kNever;
            continue;
        }
        const float local = isVoiced ? frame.cost[s] : frame.unvoicedCost;
        if (!previous) {
            now.cost[s] = local;
            continue;
        }
        float cheapest = kNever;
        for (int p = 0; p <= kCandidates; ++p) {
            if (previous->cost[p] >= kNever) continue;
            const bool wasVoiced = p < kCandidates;
            float step;
            if (wasVoiced && isVoiced) {
                const float octaves = std::fabs(std::log2(frame.lag[s] / previous->frame.lag[p]));
                step = kOctaveCost * octaves + (octaves > kLongestGlide ? kJumpCost : 0.0f);
            } else {
                step = wasVoiced == isVoiced ? 0.0f : kSwitchCost;
            }
            const float total = previous->cost[p] + step;
            if (total < cheapest) {
                cheapest = total;
                now.back[s] = static_cast<int8_t>(p);
            }
        }
        now.cost[s] = cheapest + local;
    }
    // Only differences between courses matter; keep the numbers small.
    float least = kNever;
    for (int s = 0; s <= kCandidates; ++s) least = std::min(least, now.cost[s]);
    for (int s = 0; s <= kCandidates; ++s)
        if (now.cost[s] < kNever) now.cost[s] -= least;
    decided_ = false;
}

const RobustPeriodTracker::Course &RobustPeriodTracker::Decided() {
    if (decided_) return course_;
    decided_ = true;
    course_.count = count_;
    if (count_ == 0) return course_;
    // Back from the newest frame's cheapest state.
    int s = kCandidates;
    for (int k = 0; k < kCandidates; ++k)
        if (Slot(0).cost[k] < Slot(0).cost[s]) s = k;
    for (int32_t age = 0; age < count_; ++age) {
        const Held &h = Slot(age);
        const size_t i = static_cast<size_t>(count_ - 1 - age);
        const bool voiced = s < kCandidates;
        course_.period[i] = voiced ? h.frame.lag[s] : 0.0f;
        course_.aperiodicity[i] = voiced ? h.frame.aperiodicity[s] : 1.0f;
        // The window and the same window one lag later, both halves' middle.
        const float lag = voiced ? h.frame.lag[s] : 0.5f * static_cast<float>(factor_ * longest_);
        course_.centre[i] = static_cast<double>(h.start) + (factor_ - 1) +
                            0.5 * (static_cast<double>(factor_) * window_ + static_cast<double>(lag));
        s = h.back[s];
    }
    return course_;
}

RobustPeriodTracker::Estimate RobustPeriodTracker::Course::At(double position) const {
    if (count == 0) return {0.0f, 1.0f, false};
    const auto estimate = [this](int32_t i) -> Estimate {
        const size_t k = static_cast<size_t>(i);
        if (!(period[k] > 0.0f)) return {0.0f, 1.0f, false};
        return {period[k], aperiodicity[k], true};
    };
    if (position <= centre[0]) return estimate(0);
    int32_t after = 1;
    while (after < count && centre[static_cast<size_t>(after)] < position) ++after;
    if (after == count) return estimate(count - 1);
    const Estimate a = estimate(after - 1), b = estimate(after);
    const double from = centre[static_cast<size_t>(after - 1)], to = centre[static_cast<size_t>(after)];
    const double toward = to > from ? (position - from) / (to - from) : 0.0;
    if (a.voiced && b.voiced) {
        const float w = static_cast<float>(toward);
        return {a.period + w * (b.period - a.period), a.aperiodicity + w * (b.aperiodicity - a.aperiodicity), true};
    }
    return toward < 0.5 ? a : b;
}

}  // namespace tv
