#include "engine/detection/tone_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/kit/nsp.h"
#include "engine/kit/sum_order.h"
#include "engine/detection/tone_detector_ops.h"

namespace tv {
namespace detail {

const float kSmoothingTaps[5] = {0.48296f, 0.83652f, 0.22414f, -0.12941f, 0.0f};
const float kCombTaps[5] = {-0.036f, 0.014f, 0.164f, 0.014f, -0.036f};
const float kPeakTaps[5] = {0.1f, 0.15f, 0.2f, 0.15f, 0.1f};

namespace {

constexpr int32_t kTapCount = 5;
// The first spectrum's window and the second spectrum's length.
constexpr int32_t kWindow = 128;
constexpr int32_t kWindowOrder = 7;
constexpr int32_t kCombBins = 64;
constexpr int32_t kCombOrder = 6;
constexpr int32_t kPeakBins = 32;
// Returned when the block has no usable first crossing.
constexpr int32_t kNoCrossingPeriod = 240;

// Magnitudes of `count` (at most 64) consecutive (re, im) pairs of a
// transform buffer.
void Magnitudes(const float *pairs, int32_t count, float *out) {
    SCplx bins[kCombBins];
    std::memcpy(bins, pairs, sizeof(SCplx) * static_cast<size_t>(count));
    nspcbMag(bins, out, count);
}

}  // namespace

int32_t LevelCountFor(int32_t rate) {
    int32_t n = 0;
    for (int32_t r = rate; r > 4000; r /= 2) ++n;
    return n;
}

int32_t ExtraLevels(int32_t rate, int32_t levelCount) {
    int32_t r = rate;
    for (int32_t j = 0; j < levelCount; ++j) r /= 2;
    return r >= 4000 ? 1 : 0;
}

int32_t DecimatedLength(int32_t length) {
    const int64_t a = static_cast<int64_t>(std::floor(static_cast<double>(length - 4) * 0.5));
    return a + 2 <= 0 ? 0 : static_cast<int32_t>(a + 2);
}

int32_t DecimateInto(const float *x, int32_t length, float *out) {
    const int32_t outLength = DecimatedLength(length);
    if (outLength <= 0) return 0;
    const int32_t a = outLength - 2;
    for (int32_t b = 0; b <= a; ++b) {
        const float *p = x + 2 * b;
        out[b] = 0.125f * p[0] + 0.375f * p[1] + 0.375f * p[2] + 0.125f * p[3];
    }
    out[a + 1] = 0.0f;
    return outLength;
}

std::vector<float> Decimate(const std::vector<float> &x) {
    std::vector<float> out(static_cast<size_t>(DecimatedLength(static_cast<int32_t>(x.size()))));
    DecimateInto(x.data(), static_cast<int32_t>(x.size()), out.data());
    return out;
}

namespace {

// Whether the arithmetic flushes subnormal results to zero (DenormalScope).
bool Flushing() {
    volatile float least = FLT_MIN;
    return least * 0.5f == 0.0f;
}

// Whether every sample of x[from .. to] is of a size at which the pass may
// be run scaled by powers of four (Smooth): far from overflowing, and far
// enough from the subnormals that no step of the pass, scaled or not, gives
// one (a sum of two such terms is 0 or normal), where scaling would change
// what the rounding gives. Zeros too where subnormal results are flushed:
// a run of them lets the pass decay into the subnormals, where the plain
// steps flush to 0 and the scaled value, unscaled, flushes to the same 0,
// and a sample after them takes the place of what is left in both.
bool ScalesExactly(const float *x, int32_t from, int32_t to) {
    int32_t outside = 0, zeros = 0;
    for (int32_t i = from; i <= to; ++i) {
        const float a = std::fabs(x[i]);
        outside += (a < 0x1p80f && a >= 0x1p-100f) || a == 0.0f ? 0 : 1;
        zeros += a == 0.0f ? 1 : 0;
    }
    return outside == 0 && (zeros == 0 || Flushing());
}

// The smoothing v = 0.75 x[k] + 0.25 v over `count` samples k = first,
// first + step, ..., handing each v to seen(j, v). With `scaled`, sixteen
// samples at a time: held multiplied by 4^n after n of them, each step is
// one addition of a product known in advance instead of a multiply and an
// addition that wait on the step before. Scaling by a power of two
// commutes with rounding wherever nothing overflows or turns subnormal
// (ScalesExactly), so the steps round as the plain ones do.
template <class Seen>
float Smooth(const float *x, int32_t first, int32_t step, int32_t count, float v, bool scaled, Seen seen) {
    constexpr int kRun = 16;
    int32_t j = 0;
    if (scaled) {
        float scale[kRun + 1], unscale[kRun + 1];
        scale[0] = unscale[0] = 1.0f;
        for (int n = 1; n <= kRun; ++n) {
            scale[n] = 4.0f * scale[n - 1];
            unscale[n] = 0.25f * unscale[n - 1];
        }
        for (; j + kRun <= count; j += kRun) {
            float held[kRun];
            for (int n = 0; n < kRun; ++n) held[n] = (0.75f * x[first + (j + n) * step]) * scale[n + 1];
            float h = v;
            for (int n = 0; n < kRun; ++n) held[n] = h = held[n] + h;
            for (int n = 0; n < kRun; ++n) seen(j + n, held[n] * unscale[n + 1]);
            v = h * unscale[kRun];
        }
    }
    for (; j < count; ++j) {
        v = 0.75f * x[first + j * step] + 0.25f * v;
        seen(j, v);
    }
    return v;
}

}  // namespace

void DifferentiateHead(const float *x, int32_t length, int32_t outputs, float *out) {
    const int32_t m = length - 1;
    if (outputs <= 0) return;
    const bool scaled = length >= 32 && ScalesExactly(x, 0, m);
    // Backward: g after each sample from the last on; out[i] is g after
    // sample i + 1.
    float g = Smooth(x, m - 1, -1, m - outputs, 0.75f * x[m], scaled, [](int32_t, float) {});
    out[outputs - 1] = g;
    Smooth(x, outputs - 1, -1, outputs - 1, g, scaled, [out, outputs](int32_t j, float v) { out[outputs - 2 - j] = v; });
    // Forward, less the backward.
    const float f = 0.75f * x[0];
    out[0] = f - out[0];
    Smooth(x, 1, 1, outputs - 1, f, scaled, [out](int32_t j, float v) { out[j + 1] = v - out[j + 1]; });
}

std::vector<float> Differentiate(const std::vector<float> &x) {
    if (x.size() < 2) return {};
    std::vector<float> out(x.size() - 1);
    DifferentiateHead(x.data(), static_cast<int32_t>(x.size()), static_cast<int32_t>(out.size()), out.data());
    return out;
}

void ApplyTaps(float *x, int32_t length, const float *taps, int32_t count) {
    if (length <= 0) return;
    for (int32_t i = 0; i < length - count; ++i) {
        float sum = taps[0] * x[i];
        for (int32_t k = 1; k < count; ++k) sum = sum + taps[k] * x[i + k];
        x[i] = sum;
    }
    for (int32_t i = std::max(0, length - count); i < length; ++i) x[i] = 0.0f;
}

float PeakCentroid(const float *v, int32_t e) {
    if (e >= 31) return 30.0f;
    float best = 0.0f;
    int32_t c = e;
    for (int32_t i = std::max(e, 1); i <= 30; ++i) {
        if (v[i] > v[i - 1] && v[i] > best) {
            best = v[i];
            c = i;
        }
    }
    if (best == 0.0f) return 30.0f;
    const float fc = static_cast<float>(c);
    const float numerator = fc * v[c] + (fc - 1.0f) * v[c - 1] + (fc + 1.0f) * v[c + 1];
    const float denominator = v[c] + v[c - 1] + v[c + 1];
    return numerator / denominator;
}

int32_t LowestIndex(int32_t rate, int32_t level) {
    const double scale = std::ldexp(1.0, level + 1);
    const double d = std::floor(static_cast<double>(rate) / (scale * 600.0) - 2.0);
    // Beyond the second spectrum the bound only has to exceed its last index.
    const double e = std::min(d + 1.0, 64.0);
    return e < 4.0 ? 4 : static_cast<int32_t>(e);
}

SpectralResult SpectralEstimate(const float *x, int32_t length, int32_t rate, int32_t level) {
    // Only the window is transformed: the smoothed values 0 .. 127 need the
    // differentiated values 0 .. 131, and a level that is at most that long
    // is taken whole so the taps end where the signal ends.
    float y[kWindow + kTapCount] = {};
    const int32_t needed = std::min(std::max(length - 1, 0), kWindow + kTapCount);
    DifferentiateHead(x, length, needed, y);
    ApplyTaps(y, needed, kSmoothingTaps, kTapCount);

    // A level shorter than the window is completed with zeros.
    float first[kWindow + 2] = {};
    for (int32_t i = 0; i < std::min(needed, kWindow); ++i) first[i] = y[i] < 0.0f ? 0.0f : y[i];
    nspsRealFft(first, kWindowOrder, NSP_Forw);
    float comb[kCombBins + 2] = {};
    Magnitudes(first + 2, kCombBins, comb);  // bins 1 .. 64, DC left out
    ApplyTaps(comb, kCombBins, kCombTaps, kTapCount);

    nspsRealFft(comb, kCombOrder, NSP_Forw);
    float peak[kPeakBins];
    Magnitudes(comb, kPeakBins, peak);
    peak[0] = 0.0f;
    ApplyTaps(peak, kPeakBins, kPeakTaps, kTapCount);

    const int32_t e = LowestIndex(rate, level);
    std::fill_n(peak, std::min(e - 1, kPeakBins), 0.0f);
    const float s = nspsSum(peak, kPeakBins);
    const float p = PeakCentroid(peak, e);

    SpectralResult result;
    result.strength = 0.0f;
    if (s > 0.0f) {
        // p lies within one index of a peak inside 1 .. 30 (30.0 otherwise).
        const int32_t at = std::min(std::max(static_cast<int32_t>(std::floor(p)), 0), kPeakBins - 1);
        result.strength = peak[at] * static_cast<float>(28 - e) / s;
    }
    result.estimate = static_cast<double>(p) + 2.5;
    return result;
}

namespace {

float Score(float e0, float e1, float c) {
    const float product = e0 * e1;
    return product != 0.0f ? c / std::sqrt(product) : 0.0f;
}

}  // namespace

LagResult RefineLag(const float *x, int32_t length, float estimate, int32_t halfWidth) {
    std::vector<float> scores(static_cast<size_t>(2 * halfWidth + 1));
    return RefineLag(x, length, estimate, halfWidth, scores.data());
}

LagResult RefineLag(const float *x, int32_t length, float estimate, int32_t halfWidth, float *scores) {
    const int32_t t = static_cast<int32_t>(std::floor(estimate));
    const int32_t lags = 2 * halfWidth + 1;
    std::fill_n(scores, lags, 0.0f);
    // E0 grows by one term every second lag: keep it running, in the same
    // order of summation as a fresh sum would use.
    RunningSum energy0;
    int32_t terms0 = 0;
    for (int32_t l = 0; l < lags; ++l) {
        const int32_t tau = t - halfWidth + l;
        const int32_t w = static_cast<int32_t>(std::floor(static_cast<double>(tau) * 0.5));
        if (w <= 0) continue;
        // A window that would pass the end sums what there is.
        const int32_t n0 = std::min(w, length);
        while (terms0 < n0) {
            energy0.Add(x[terms0] * x[terms0]);
            ++terms0;
        }
        const float e0 = energy0.Value();
        const int32_t n1 = std::max(0, std::min(w, length - tau));
        // An even lag and the odd one after it share w (and so E0): their
        // sums run side by side.
        if (tau % 2 == 0 && l + 1 < lags && n1 == std::max(0, std::min(w, length - tau - 1))) {
            float e1[2], c[2];
            SumSquaresAndProductsPair(x + tau, x, n1, e1, c);
            scores[l] = Score(e0, e1[0], c[0]);
            scores[l + 1] = Score(e0, e1[1], c[1]);
            ++l;
            continue;
        }
        float e1 = 0.0f, c = 0.0f;
        SumSquaresAndProducts(x + tau, x, n1, &e1, &c);
        scores[l] = Score(e0, e1, c);
    }
    int index = 0;
    LagResult result;
    result.score = nspsMaxExt(scores, lags, &index);
    result.lag = t - halfWidth + index;
    return result;
}

void ChooseCandidate(Choice *choice, int32_t lag, float g) {
    if (!(static_cast<double>(g) > 0.93 * static_cast<double>(choice->best))) return;
    // The ratio is formed exactly enough that 1.9 and 2.1 themselves are not
    // "about twice".
    const float t = choice->result != 0
                        ? static_cast<float>(std::fabs(2.0 - static_cast<double>(lag) / choice->result))
                        : std::numeric_limits<float>::infinity();
    if (t >= 0.1) {
        choice->result = lag;
    } else {
        const float u = 1.0f - choice->best / g;
        if (u >= 0.165) choice->result = lag;
    }
    choice->best = g;
}

void ChooseDeeperCandidate(Choice *choice, int32_t lag, float g) {
    // A periodic signal correlates as well at every multiple of its period,
    // and the added level sees only long periods: a whole multiple of the
    // current result needs the clearly better score that "about twice" needs.
    const double ratio = choice->result > 0 ? static_cast<double>(lag) / choice->result : 0.0;
    const double whole = std::floor(ratio + 0.5);
    if (whole >= 2.0 && std::fabs(ratio - whole) < 0.1 * whole && static_cast<double>(g) > 0.93 * choice->best) {
        if (1.0f - choice->best / g >= 0.165) choice->result = lag;
        choice->best = g;
        return;
    }
    ChooseCandidate(choice, lag, g);
}

void DetectorWorkspace::Reserve(int32_t len, int32_t levelCount) {
    const size_t half = static_cast<size_t>(std::max(DecimatedLength(len), 1));
    // The widest lag search is that of the coarsest level.
    const size_t lags = 2 * (size_t{1} << (std::max(levelCount, 0) + 1)) + 1;
    if (levelA_.size() < half) levelA_.resize(half);
    if (levelB_.size() < half) levelB_.resize(half);
    if (scores_.size() < lags) scores_.resize(lags);
}

int32_t DetectPeriod(int32_t rate, int32_t levelCount, const float *x, int32_t len, DetectionTrace *trace) {
    DetectorWorkspace work;
    return DetectPeriod(rate, levelCount, x, len, work, trace);
}

int32_t DetectPeriod(int32_t rate, int32_t levelCount, const float *x, int32_t len, DetectorWorkspace &work,
                     DetectionTrace *trace) {
    int32_t crossing = -1;
    for (int32_t i = 0; i + 1 < len; ++i) {
        if ((x[i] >= 0.0f && x[i + 1] <= 0.0f) || (x[i] <= 0.0f && x[i + 1] >= 0.0f)) {
            crossing = i;
            break;
        }
    }
    if (crossing < 0) return kNoCrossingPeriod;
    const int32_t count = len - crossing;
    if (count < static_cast<int32_t>(static_cast<double>(len) * 2.3 / 3.0)) return kNoCrossingPeriod;
    if (trace) {
        trace->crossing = crossing;
        trace->count = count;
    }

    const int32_t deepest = levelCount + ExtraLevels(rate, levelCount);
    work.Reserve(len, deepest);
    // The input from its first crossing on, read in place.
    const float *const signal = x + crossing;
    // The three coarsest levels give a candidate each (fewer at the lowest
    // rates, one more where the pyramid stops at exactly 4000 Hz); every
    // level is made from the one before it.
    struct Coarse {
        int32_t level;
        float period;
        float strength;
    };
    Coarse coarse[4];
    int32_t candidates = 0;
    const float *level = signal;
    int32_t levelLength = count;
    for (int32_t j = 0; j <= deepest; ++j) {
        if (trace) trace->levelLengths.push_back(levelLength);
        if (j >= levelCount - 2) {
            const SpectralResult s = SpectralEstimate(level, levelLength, rate, j);
            coarse[candidates++] = {j, static_cast<float>(std::ldexp(s.estimate, j + 1)), s.strength};
        }
        if (j < deepest) {
            float *next = work.Level(j % 2);
            levelLength = DecimateInto(level, levelLength, next);
            level = next;
        }
    }

    Choice choice{count / 6, -10.0f};
    // The search lengths are those of the pyramid's own candidates; a level
    // beyond it searches as far as the coarsest of them.
    const int32_t own = std::min(levelCount, 2) + 1;
    for (int32_t c = 0; c < candidates; ++c) {
        const Coarse &cand = coarse[c];
        const int64_t share =
            c < own ? 2 * static_cast<int64_t>(count) / (3 * (int64_t{1} << (own - 1 - c))) : int64_t{count} / 3;
        const int32_t searched = static_cast<int32_t>(std::min<int64_t>(share, count / 3));
        int peakAt = 0;
        if (searched >= 1) nspsMaxExt(signal, searched, &peakAt);
        const int32_t start = std::max(0, peakAt - static_cast<int32_t>(std::floor(cand.period)));
        const LagResult refined = RefineLag(signal + start, count - start, cand.period,
                                            int32_t{1} << (cand.level + 1), work.Scores());
        const float g = cand.strength * refined.score;
        if (c < own)
            ChooseCandidate(&choice, refined.lag, g);
        else
            ChooseDeeperCandidate(&choice, refined.lag, g);
        if (trace) trace->candidates.push_back({cand.level, cand.period, cand.strength, refined.lag, refined.score});
    }
    if (trace) trace->result = choice.result;
    return choice.result;
}

}  // namespace detail
}  // namespace tv

CToneDetector2::~CToneDetector2() = default;

void CToneDetector2::SetRate(int32_t newRate) {
    rate = newRate;
    levelCount = tv::detail::LevelCountFor(newRate);
}

void CToneDetector2::Reserve(int32_t len) { work_.Reserve(len, levelCount + tv::detail::ExtraLevels(rate, levelCount)); }

int32_t CToneDetector2::DetectPeriod(const float *x, int32_t len) {
    return tv::detail::DetectPeriod(rate, levelCount, x, len, work_, nullptr);
}
