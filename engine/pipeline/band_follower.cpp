#include "engine/pipeline/band_follower.h"

#include <algorithm>
#include <cmath>

#include "engine/kit/nsp.h"
#include "engine/kit/simd4.h"

namespace tv {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

BandEdge::BandEdge(int32_t rate, int32_t blockLength) : rate_(rate), blockLength_(std::max(blockLength, 1)) {
    order_ = 0;
    while ((1 << order_) < blockLength_) ++order_;
    bins_ = (1 << order_) / 2 + 1;
    const double blocksPerSecond = static_cast<double>(rate_) / blockLength_;
    keep_ = std::exp(-1.0 / (kMemory * blocksPerSecond));
    settle_ = static_cast<int32_t>(std::ceil(kSettling * blocksPerSecond));
    window_.resize(static_cast<size_t>(blockLength_));
    for (int32_t i = 0; i < blockLength_; ++i)
        window_[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / static_cast<double>(blockLength_)));
    transform_.assign((size_t{1} << order_) + 2, 0.0f);
    longTerm_.assign(static_cast<size_t>(bins_), 0.0);
    nspsFftPrepare(order_);
    Reset();
}

void BandEdge::Reset() {
    std::fill(longTerm_.begin(), longTerm_.end(), 0.0);
    heard_ = 0;
}

void BandEdge::Measure(const float *x, float *power) {
    float *t = transform_.data();
    std::fill(transform_.begin(), transform_.end(), 0.0f);
    for (int32_t i = 0; i < blockLength_; ++i) t[i] = x[i] * window_[static_cast<size_t>(i)];
    nspsRealFft(t, order_, NSP_Forw);
    for (int32_t k = 0; k < bins_; ++k) power[k] = t[2 * k] * t[2 * k] + t[2 * k + 1] * t[2 * k + 1];
}

float BandEdge::Take(const float *power) {
    double total = 0.0;
    for (int32_t k = 0; k < bins_; ++k) {
        double &l = longTerm_[static_cast<size_t>(k)];
        // A block held far beyond any real audio must not leave the sum
        // without a number for good.
        const double p = std::isfinite(power[k]) ? static_cast<double>(power[k]) : 0.0;
        l = keep_ * l + (1.0 - keep_) * p;
        total += l;
    }
    heard_ = std::min(heard_ + 1, settle_);
    if (heard_ < settle_ || !(total > 1e-30)) return 0.0f;
    // The highest bin with at least kAbove of the power from it up.
    double above = 0.0;
    int32_t edge = bins_ - 1;
    for (; edge > 0; --edge) {
        above += longTerm_[static_cast<size_t>(edge)];
        if (above >= kAbove * total) break;
    }
    const double hz = static_cast<double>(edge) * rate_ / (2.0 * (bins_ - 1));
    return hz < kWidest * rate_ ? static_cast<float>(hz) : 0.0f;
}

BandLowPass::BandLowPass(int32_t rate, int32_t longest)
    : rate_(rate), dry_(static_cast<size_t>(std::max(longest, 1)), 0.0f) {
    Reset();
}

void BandLowPass::Reset() {
    top_ = 0.0f;
    std::fill(s1_, s1_ + kSections, 0.0f);
    std::fill(s2_, s2_ + kSections, 0.0f);
}

void BandLowPass::Design(float top) {
    // The bilinear transform of the analogue Butterworth sections, the
    // cutoff prewarped.
    const double cutoff = std::min(kCutoff * top, 0.45 * rate_);
    const double k = std::tan(kPi * cutoff / rate_);
    for (int s = 0; s < kSections; ++s) {
        const double theta = kPi * (2.0 * s + 1.0) / (4.0 * kSections);
        const double q = 1.0 / (2.0 * std::cos(theta));
        const double norm = 1.0 / (1.0 + k / q + k * k);
        b0_[s] = static_cast<float>(k * k * norm);
        b1_[s] = static_cast<float>(2.0 * k * k * norm);
        a1_[s] = static_cast<float>(2.0 * (k * k - 1.0) * norm);
        a2_[s] = static_cast<float>((1.0 - k / q + k * k) * norm);
    }
    top_ = top;
}

void BandLowPass::Apply(float *x, int32_t count, float top) {
    const bool was = top_ > 0.0f, is = top > 0.0f;
    if (!was && !is) return;
    const int32_t fading = was != is ? std::min(count, static_cast<int32_t>(dry_.size())) : 0;
    if (fading > 0) std::copy(x, x + fading, dry_.begin());
    // Closing runs the old design once more, to fade out of it.
    if (is && top != top_) Design(top);
    // The sections run side by side: at step t, section s filters sample
    // t - s, what section s - 1 gave at the step before; each section's own
    // arithmetic, and so the result, is that of one section after another.
    float carry[kSections] = {}, in[kSections];
    float s1[kSections], s2[kSections];
    std::copy(s1_, s1_ + kSections, s1);
    std::copy(s2_, s2_ + kSections, s2);
    const auto step = [&](int32_t t, int first, int last) {
        in[0] = t < count ? x[t] : 0.0f;
        for (int s = 1; s < kSections; ++s) in[s] = carry[s - 1];
        for (int s = first; s <= last; ++s) {
            // Transposed direct form II; b2 = b0.
            const float out = b0_[s] * in[s] + s1[s];
            s1[s] = b1_[s] * in[s] - a1_[s] * out + s2[s];
            s2[s] = b0_[s] * in[s] - a2_[s] * out;
            carry[s] = out;
        }
        if (last == kSections - 1) x[t - (kSections - 1)] = carry[kSections - 1];
    };
    // Sections with a sample at step t: t - s within 0 .. count - 1. In
    // the steady middle every section has one, and they run in lanes.
    const int32_t steps = count + kSections - 1;
    const int32_t steadyFrom = std::min<int32_t>(kSections - 1, count);
    const int32_t steadyTo = count;  // the steps t with kSections - 1 <= t < count
    for (int32_t t = 0; t < steadyFrom; ++t) step(t, 0, static_cast<int>(t));
    if (steadyFrom < steadyTo) {
        // Sections 0 .. 3 in one group of lanes, 4 .. 7 in the other.
        static_assert(kSections == 8, "two groups of four lanes");
        using simd::V4;
        const V4 b0a = simd::Load(b0_), b0b = simd::Load(b0_ + 4), b1a = simd::Load(b1_), b1b = simd::Load(b1_ + 4);
        const V4 a1a = simd::Load(a1_), a1b = simd::Load(a1_ + 4), a2a = simd::Load(a2_), a2b = simd::Load(a2_ + 4);
        V4 s1a = simd::Load(s1), s1b = simd::Load(s1 + 4), s2a = simd::Load(s2), s2b = simd::Load(s2 + 4);
        V4 ca = simd::Load(carry), cb = simd::Load(carry + 4);
        for (int32_t t = steadyFrom; t < steadyTo; ++t) {
            const V4 ia = simd::ShiftUp(ca, x[t]), ib = simd::ShiftUp(cb, ca);
            const V4 oa = b0a * ia + s1a, ob = b0b * ib + s1b;
            s1a = b1a * ia - a1a * oa + s2a;
            s1b = b1b * ib - a1b * ob + s2b;
            s2a = b0a * ia - a2a * oa;
            s2b = b0b * ib - a2b * ob;
            ca = oa;
            cb = ob;
            x[t - (kSections - 1)] = simd::Top(ob);
        }
        simd::Store(s1, s1a);
        simd::Store(s1 + 4, s1b);
        simd::Store(s2, s2a);
        simd::Store(s2 + 4, s2b);
        simd::Store(carry, ca);
        simd::Store(carry + 4, cb);
    }
    for (int32_t t = std::max(steadyFrom, steadyTo); t < steps; ++t) {
        const int first = t < count ? 0 : static_cast<int>(t - count + 1);
        const int last = static_cast<int>(std::min<int32_t>(t, kSections - 1));
        step(t, first, last);
    }
    for (int s = 0; s < kSections; ++s) {
        // Subnormal memories would slow a filter left ringing into silence.
        s1_[s] = std::fabs(s1[s]) < 1e-30f ? 0.0f : s1[s];
        s2_[s] = std::fabs(s2[s]) < 1e-30f ? 0.0f : s2[s];
    }
    for (int32_t i = 0; i < fading; ++i) {
        const float toward = static_cast<float>(i + 1) / static_cast<float>(fading + 1);
        const float filtered = is ? toward : 1.0f - toward;
        x[i] = filtered * x[i] + (1.0f - filtered) * dry_[static_cast<size_t>(i)];
    }
    // An opening filter rests from here, so closing it again starts clean.
    if (!is) Reset();
}

}  // namespace tv
