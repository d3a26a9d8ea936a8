#include "engine/lpc_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/nsp.h"
#include "engine/sum_order.h"

namespace {

// The smallest normal float: an autocorrelation at or below it is silence.
constexpr float kSilence = 1.1754944e-38f;

// Entry j - 1 moves to entry j (the oldest drops out) and value becomes entry 0.
void Push(float *memory, int32_t order, float value) {
    if (order <= 0) return;
    std::memmove(memory + 1, memory, sizeof(float) * static_cast<size_t>(order - 1));
    memory[0] = value;
}

}  // namespace

LpcModel::LpcModel(int32_t order)
    : order(order),
      coefficients(order),
      autocorrelation(order + 1),
      scratch(order),
      analysisMemory(order),
      synthesisMemory(order) {}

void LpcModel::Analyse(const float *signal, int32_t length) {
    const int32_t p = order;
    float *r = autocorrelation.data;
    float *a = coefficients.data;
    // Lags the signal is too short for stay zero.
    const int32_t lags = std::min(p + 1, length);
    std::fill_n(r, p + 1, 0.0f);
    if (lags >= 1) nspsAutoCorr(signal, length, r, lags, 0);

    std::fill_n(a, p, 0.0f);
    if (r[0] <= kSilence) return;
    float error = r[0];
    for (int32_t i = 1; i <= p; ++i) {
        float acc = r[i];
        for (int32_t j = 1; j < i; ++j) acc = acc + a[j - 1] * r[i - j];
        const float k = -acc / error;
        const float next = error * (1.0f - k * k);
        // An error at or below zero (or not finite) means |k| >= 1 within
        // rounding: taking this order would make the synthesis filter
        // unstable and the next division meaningless, so the model keeps the
        // orders found so far.
        if (!(next > 0.0f) || !std::isfinite(next)) break;
        a[i - 1] = k;
        error = next;
        for (int32_t j = 1; j < i; ++j) scratch.data[j - 1] = a[j - 1] + k * a[i - j - 1];
        std::copy_n(scratch.data, i - 1, a);
    }
}

namespace {

// The filters keep their history oldest first in a window on the stack, so a
// sample costs one sum and no shifting; the model's memory (newest first) is
// read at the start of a call and written back at its end. Orders above the
// window's reserve shift the memory itself.
constexpr int32_t kStackOrder = 256;
constexpr int32_t kChunk = 256;

enum class Feed { Input, Output };

// One filter over samples: each sample becomes x + sign * sum a_j h_j, h the
// last p inputs (Input) or outputs (Output), newest at memory[0].
template <Feed feed>
void RunFilter(const float *a, float *memory, int32_t p, float sign, float *samples, int32_t count) {
    if (p > kStackOrder) {
        for (int32_t t = 0; t < count; ++t) {
            const float x = samples[t];
            const float out = x + sign * tv::SumOfProducts(memory, a, p);
            Push(memory, p, feed == Feed::Input ? x : out);
            samples[t] = out;
        }
        return;
    }
    float window[kStackOrder + kChunk];
    for (int32_t j = 0; j < p; ++j) window[p - 1 - j] = memory[j];
    for (int32_t start = 0; start < count; start += kChunk) {
        const int32_t n = std::min(kChunk, count - start);
        float *s = samples + start;
        float *h = window + p;  // h[i] is the history entry of sample i
        if (feed == Feed::Input) {
            // The inputs go in first, so no sum waits for the sample before.
            std::copy_n(s, n, h);
            for (int32_t i = 0; i < n; ++i) s[i] = h[i] + sign * tv::SumOfProductsBackwards(a, h + i, p);
        } else {
            for (int32_t i = 0; i < n; ++i) h[i] = s[i] = s[i] + sign * tv::SumOfProductsBackwards(a, h + i, p);
        }
        std::memmove(window, window + n, sizeof(float) * static_cast<size_t>(p));
    }
    for (int32_t j = 0; j < p; ++j) memory[j] = window[p - 1 - j];
}

}  // namespace

void LpcModel::InverseFilter(float *samples, int32_t count) {
    RunFilter<Feed::Input>(coefficients.data, analysisMemory.data, order, 1.0f, samples, count);
}

void LpcModel::SynthesisFilter(float *samples, int32_t count) {
    RunFilter<Feed::Output>(coefficients.data, synthesisMemory.data, order, -1.0f, samples, count);
}

void AnalysePeriod(const float *x, LpcModel *model, vect<float> *residual) {
    const int32_t u = residual->length;
    std::vector<float> w(2 * static_cast<size_t>(std::max(u, 0)));
    for (size_t k = 0; k < w.size(); ++k) w[k] = x[k + 1] - kPreEmphasis * x[k];
    std::copy_n(w.data(), std::max(u, 0), residual->data);
    model->Analyse(w.data(), static_cast<int32_t>(w.size()));
    model->InverseFilter(residual->data, u);
}
