#include "engine/lpc/lpc_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/kernels_avx2.h"
#include "engine/kit/nsp.h"
#include "engine/kit/simd4.h"

namespace {

// The smallest normal float: an autocorrelation at or below it is silence.
constexpr float kSilence = 1.1754944e-38f;

}  // namespace

LpcModel::LpcModel(int32_t order)
    : order(order),
      coefficients(order),
      autocorrelation(order + 1),
      scratch(order),
      analysisMemory(order),
      synthesisMemory(order) {}

namespace {

// The autocorrelation lags 0 .. p of a model's signal, zeros where the
// signal is too short for them.
void Autocorrelate(LpcModel &model, const float *signal, int32_t length) {
    const int32_t p = model.order;
    float *r = model.autocorrelation.data;
    const int32_t lags = std::min(p + 1, length);
    std::fill_n(r, p + 1, 0.0f);
    if (lags >= 1) nspsAutoCorr(signal, length, r, lags, 0);
}

// Levinson-Durbin from each model's autocorrelation into its coefficients,
// for Count models of one order in lockstep: each model's operations are
// those it would do alone, in the same order, and the models' long chains
// of dependent sums overlap.
template <int Count>
void Levinson(LpcModel *const *models) {
    const int32_t p = models[0]->order;
    float error[Count];
    bool live[Count];
    bool any = false;
    for (int m = 0; m < Count; ++m) {
        std::fill_n(models[m]->coefficients.data, p, 0.0f);
        error[m] = models[m]->autocorrelation.data[0];
        live[m] = error[m] > kSilence;
        any = any || live[m];
    }
    for (int32_t i = 1; i <= p && any; ++i) {
        float acc[Count];
        for (int m = 0; m < Count; ++m) acc[m] = models[m]->autocorrelation.data[i];
        for (int32_t j = 1; j < i; ++j)
            for (int m = 0; m < Count; ++m)
                acc[m] = acc[m] + models[m]->coefficients.data[j - 1] * models[m]->autocorrelation.data[i - j];
        any = false;
        for (int m = 0; m < Count; ++m) {
            if (!live[m]) continue;
            float *a = models[m]->coefficients.data;
            const float k = -acc[m] / error[m];
            const float next = error[m] * (1.0f - k * k);
            // An error at or below zero (or not finite) means |k| >= 1
            // within rounding: taking this order would make the synthesis
            // filter unstable and the next division meaningless, so the
            // model keeps the orders found so far.
            if (!(next > 0.0f) || !std::isfinite(next)) {
                live[m] = false;
                continue;
            }
            a[i - 1] = k;
            error[m] = next;
            float *scratch = models[m]->scratch.data;
            for (int32_t j = 1; j < i; ++j) scratch[j - 1] = a[j - 1] + k * a[i - j - 1];
            std::copy_n(scratch, i - 1, a);
            any = true;
        }
    }
}

}  // namespace

void LpcModel::Analyse(const float *signal, int32_t length) {
    Autocorrelate(*this, signal, length);
    LpcModel *self = this;
    Levinson<1>(&self);
}

void LpcModel::AnalysePair(LpcModel &first, const float *firstSignal, int32_t firstLength, LpcModel &second,
                           const float *secondSignal, int32_t secondLength) {
    Autocorrelate(first, firstSignal, firstLength);
    Autocorrelate(second, secondSignal, secondLength);
    if (first.order != second.order) {
        first.Analyse(firstSignal, firstLength);
        second.Analyse(secondSignal, secondLength);
        return;
    }
    LpcModel *both[2] = {&first, &second};
    Levinson<2>(both);
}

void LpcModel::AnalyseFour(LpcModel *const *models, const float *const *signals, const int32_t *lengths) {
    bool same = true;
    for (int m = 0; m < 4; ++m) {
        Autocorrelate(*models[m], signals[m], lengths[m]);
        same = same && models[m]->order == models[0]->order;
    }
    if (!same) {
        for (int m = 0; m < 4; ++m) models[m]->Analyse(signals[m], lengths[m]);
        return;
    }
    Levinson<4>(models);
}

namespace {

// The filters keep their history oldest first in a window, so a sample costs
// one sum and no shifting; the model's memory (newest first) is read at the
// start of a call and written back at its end. The window lives on the stack
// for every order the engine uses.
constexpr int32_t kStackOrder = 256;
constexpr int32_t kChunk = 256;

enum class Feed { Input, Output };

// The terms of one sample's sum, oldest first: term k is a_(p-k) times the
// history value p - k samples back. The sum is formed in this order so that
// a sample waits on the one before it for one multiply and one add only:
// the oldest m terms (m = p - q, a multiple of four, q = p for p < 4 and
// 4 + (p - 4) mod 4 otherwise) go into eight lanes, term k into lane k mod 8;
// the lanes are combined as t_j = l_j + l_(j+4) and then (t0 + t1) + (t2 + t3);
// that sum is added to (or, for the synthesis filter, subtracted from) the
// sample, and then the q newest terms one by one, the newest last.
inline int32_t ScalarTerms(int32_t p) { return p < 4 ? p : 4 + (p - 4) % 4; }

template <Feed feed>
inline float FilterSample(const float *c, const float *w, int32_t p, int32_t m, float x) {
    namespace sv = tv::simd;
    sv::V4 lo = sv::Zero(), hi = sv::Zero();
    int32_t k = 0;
    for (; k + 8 <= m; k += 8) {
        lo = lo + sv::Load(c + k) * sv::Load(w + k);
        hi = hi + sv::Load(c + k + 4) * sv::Load(w + k + 4);
    }
    if (k < m) {
        lo = lo + sv::Load(c + k) * sv::Load(w + k);
        k += 4;
    }
    float t[4];
    sv::Store(t, lo + hi);
    const float older = (t[0] + t[1]) + (t[2] + t[3]);
    float y = feed == Feed::Input ? x + older : x - older;
    for (; k < p; ++k) y = feed == Feed::Input ? y + c[k] * w[k] : y - c[k] * w[k];
    return y;
}

// The older part of the sums of four consecutive samples at once, sample j
// in lane j, with each sample's own additions in the order FilterSample
// makes them. Their history values all lie before the first of the four
// (lags above q >= 4), so this needs no output of the four. cs holds the
// coefficients c[k] in all four lanes.
inline tv::simd::V4 OlderSums(const tv::simd::V4 *cs, const float *w, int32_t m) {
    namespace sv = tv::simd;
    sv::V4 l0 = sv::Zero(), l1 = sv::Zero(), l2 = sv::Zero(), l3 = sv::Zero();
    sv::V4 l4 = sv::Zero(), l5 = sv::Zero(), l6 = sv::Zero(), l7 = sv::Zero();
    int32_t k = 0;
    for (; k + 8 <= m; k += 8) {
        l0 = l0 + cs[k] * sv::Load(w + k);
        l1 = l1 + cs[k + 1] * sv::Load(w + k + 1);
        l2 = l2 + cs[k + 2] * sv::Load(w + k + 2);
        l3 = l3 + cs[k + 3] * sv::Load(w + k + 3);
        l4 = l4 + cs[k + 4] * sv::Load(w + k + 4);
        l5 = l5 + cs[k + 5] * sv::Load(w + k + 5);
        l6 = l6 + cs[k + 6] * sv::Load(w + k + 6);
        l7 = l7 + cs[k + 7] * sv::Load(w + k + 7);
    }
    if (k < m) {  // m is a multiple of four
        l0 = l0 + cs[k] * sv::Load(w + k);
        l1 = l1 + cs[k + 1] * sv::Load(w + k + 1);
        l2 = l2 + cs[k + 2] * sv::Load(w + k + 2);
        l3 = l3 + cs[k + 3] * sv::Load(w + k + 3);
    }
    return ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7));
}

// The de-emphasis run on the synthesis filter's output: out[i] = state =
// keep * state + y[i]; none where out is null.
struct DeEmphasis {
    float *out;
    float keep;
    float state;
};

// One filter over samples: each sample becomes x + sum a_j h_j (Input: h the
// last p inputs) or x - sum a_j h_j (Output: h the last p outputs), newest
// at memory[0]; the output also through `de`. Returns the de-emphasis's
// state after the last sample, which goes from step to step by value, so
// that it stays in a register.
template <Feed feed>
float RunFilter(const float *a, float *memory, int32_t p, float *samples, int32_t count, DeEmphasis de) {
    namespace sv = tv::simd;
    float state = de.state;
    const float keep = de.keep;
    if (p <= 0) {
        for (int32_t i = 0; de.out && i < count; ++i) de.out[i] = state = keep * state + samples[i];
        return state;
    }
    float stackWindow[kStackOrder + kChunk], stackCoefficients[kStackOrder];
    sv::V4 stackSplats[kStackOrder];
    std::vector<float> heap;
    std::vector<sv::V4> heapSplats;
    float *window = stackWindow, *c = stackCoefficients;
    sv::V4 *cs = stackSplats;
    if (p > kStackOrder) {
        heap.resize(static_cast<size_t>(2 * p + kChunk));
        heapSplats.resize(static_cast<size_t>(p));
        c = heap.data();
        window = heap.data() + p;
        cs = heapSplats.data();
    }
    const int32_t m = p - ScalarTerms(p);
    for (int32_t k = 0; k < p; ++k) {
        c[k] = a[p - 1 - k];
        cs[k] = sv::Splat(c[k]);
    }
    for (int32_t j = 0; j < p; ++j) window[p - 1 - j] = memory[j];
    for (int32_t start = 0; start < count; start += kChunk) {
        const int32_t n = std::min(kChunk, count - start);
        float *s = samples + start;
        float *out = de.out ? de.out + start : nullptr;
        float *h = window + p;  // h[i] is the history entry of sample i
        int32_t i = 0;
        if (feed == Feed::Input) {
            // The inputs go in first, so no sum waits for the sample before.
            std::copy_n(s, n, h);
            for (; i + 4 <= n; i += 4) {
                const float *w = h + i - p;
                sv::V4 y = sv::Load(h + i) + OlderSums(cs, w, m);
                for (int32_t k = m; k < p; ++k) y = y + cs[k] * sv::Load(w + k);
                sv::Store(s + i, y);
            }
            for (; i < n; ++i) s[i] = FilterSample<feed>(c, h + i - p, p, m, h[i]);
        } else {
            // Four samples' older parts together, then their newest terms
            // one sample after the other. The older parts of the next four
            // read no output of these four (q >= 7 leaves lags of 8 and
            // more), so they are formed first and overlap this block's chain.
            auto newest = [&](int32_t at, sv::V4 olderSums, float carried) {
                float older[4];
                sv::Store(older, olderSums);
                for (int32_t j = 0; j < 4; ++j) {
                    const float *w = h + at + j - p;
                    float y = s[at + j] - older[j];
                    for (int32_t k = m; k < p; ++k) y = y - c[k] * w[k];
                    h[at + j] = s[at + j] = y;
                    if (out) out[at + j] = carried = keep * carried + y;
                }
                return carried;
            };
            if (p - m >= 7 && n >= 8) {
                sv::V4 ahead = OlderSums(cs, h - p, m);
                for (; i + 8 <= n; i += 4) {
                    const sv::V4 now = ahead;
                    ahead = OlderSums(cs, h + i + 4 - p, m);
                    state = newest(i, now, state);
                }
                state = newest(i, ahead, state);
                i += 4;
            } else if (p >= 4) {
                for (; i + 4 <= n; i += 4) state = newest(i, OlderSums(cs, h + i - p, m), state);
            }
            for (; i < n; ++i) {
                h[i] = s[i] = FilterSample<feed>(c, h + i - p, p, m, s[i]);
                if (out) out[i] = state = keep * state + s[i];
            }
        }
        std::memmove(window, window + n, sizeof(float) * static_cast<size_t>(p));
    }
    for (int32_t j = 0; j < p; ++j) memory[j] = window[p - 1 - j];
    return state;
}

#if defined(TESSIVAR_AVX2_FORMS)
// Whether the AVX2 forms take a filter of order p.
inline bool Wide(int32_t p) { return p <= tv::avx2::kMaxFilterOrder && tv::ActiveKernelSet() >= tv::KernelSet::Avx2; }
#endif

}  // namespace

void LpcModel::InverseFilter(float *samples, int32_t count) {
#if defined(TESSIVAR_AVX2_FORMS)
    if (Wide(order)) return tv::avx2::InverseFilter(coefficients.data, analysisMemory.data, order, samples, count);
#endif
    RunFilter<Feed::Input>(coefficients.data, analysisMemory.data, order, samples, count, DeEmphasis{nullptr, 0.0f, 0.0f});
}

void LpcModel::SynthesisFilter(float *samples, int32_t count) {
#if defined(TESSIVAR_AVX2_FORMS)
    if (Wide(order))
        return tv::avx2::SynthesisFilter(coefficients.data, synthesisMemory.data, order, samples, count, nullptr, 0.0f,
                                         nullptr);
#endif
    RunFilter<Feed::Output>(coefficients.data, synthesisMemory.data, order, samples, count, DeEmphasis{nullptr, 0.0f, 0.0f});
}

void LpcModel::SynthesisFilter(float *samples, int32_t count, float *deEmphasised, float &deEmphasis) {
#if defined(TESSIVAR_AVX2_FORMS)
    if (Wide(order))
        return tv::avx2::SynthesisFilter(coefficients.data, synthesisMemory.data, order, samples, count, deEmphasised,
                                         kPreEmphasis, &deEmphasis);
#endif
    deEmphasis = RunFilter<Feed::Output>(coefficients.data, synthesisMemory.data, order, samples, count,
                                         DeEmphasis{deEmphasised, kPreEmphasis, deEmphasis});
}

void AnalysePeriod(const float *x, LpcModel *model, vect<float> *residual) {
    std::vector<float> emphasised(2 * static_cast<size_t>(std::max(residual->length, 0)));
    AnalysePeriod(x, model, residual, emphasised.data());
}

namespace {

// Pre-emphasis of the two periods at x: the model is fitted to both; the
// residual is that of the first.
int32_t Emphasise(const float *x, const vect<float> *residual, float *emphasised) {
    const int32_t u = std::max(residual->length, 0);
    for (int32_t k = 0; k < 2 * u; ++k) emphasised[k] = x[k + 1] - kPreEmphasis * x[k];
    std::copy_n(emphasised, u, residual->data);
    return u;
}

}  // namespace

void AnalysePeriods(const float *x0, LpcModel *model0, vect<float> *residual0, float *emphasised0, const float *x1,
                    LpcModel *model1, vect<float> *residual1, float *emphasised1) {
    const int32_t u0 = Emphasise(x0, residual0, emphasised0), u1 = Emphasise(x1, residual1, emphasised1);
    LpcModel::AnalysePair(*model0, emphasised0, 2 * u0, *model1, emphasised1, 2 * u1);
    model0->InverseFilter(residual0->data, u0);
    model1->InverseFilter(residual1->data, u1);
}

void AnalyseFourPeriods(const float *const *x, LpcModel *const *models, vect<float> *const *residuals,
                        float *const *emphasised) {
    int32_t u[4], lengths[4];
    const float *signals[4];
    for (int k = 0; k < 4; ++k) {
        u[k] = Emphasise(x[k], residuals[k], emphasised[k]);
        lengths[k] = 2 * u[k];
        signals[k] = emphasised[k];
    }
    LpcModel::AnalyseFour(models, signals, lengths);
    for (int k = 0; k < 4; ++k) models[k]->InverseFilter(residuals[k]->data, u[k]);
}

void AnalysePeriod(const float *x, LpcModel *model, vect<float> *residual, float *emphasised) {
    const int32_t u = Emphasise(x, residual, emphasised);
    model->Analyse(emphasised, 2 * u);
    model->InverseFilter(residual->data, u);
}
