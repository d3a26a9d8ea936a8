// Resynthesis of one output period: a fixed-shape pulse for the period's
// length, spectrally shaped by the current period's prediction residual,
// through the long-lived all-pole synthesis filter and de-emphasis. Periods
// follow one another without overlap; only the two filter memories carry over.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/nsp.h"
#include "engine/voices_analyzer.h"

namespace {

// Only the residual's spectrum above the lowest bins shapes the pulse fully;
// the running magnitude follows the residual's envelope with this weight.
constexpr float kEnvelopeWeight = 0.3f;
constexpr float kEnvelopeKeep = 0.7f;

void EnsureSize(std::vector<float> &v, size_t n) {
    if (v.size() < n) v.resize(n, 0.0f);
}

void Put(float *x, int32_t n, int32_t index, float value) {
    // Only reached at lengths of 2 or less, where the three-sample pulse is
    // wider than the period.
    if (index >= 0 && index < n) x[index] = value;
}

}  // namespace

void CVoicesAnalyzer::PlacePulse(float *x, int32_t n) {
    if (n <= 0) return;
    // Base level, so the pulse has (nearly) no DC over the period.
    const float base = n > 1 ? -1.0f / static_cast<float>(n - 1) : 0.0f;
    std::fill(x, x + n, base);
    if (n <= 64) {
        const int32_t c = n / 2;
        Put(x, n, c - 1, -0.14f);
        Put(x, n, c, 0.98f);
        Put(x, n, c + 1, 0.14f);
        return;
    }
    const float b = static_cast<float>(n) * 0.125f;
    const int32_t t = static_cast<int32_t>(std::floor(b));
    x[t] = 0.375f;
    const float offsets[3] = {2.0f * b, 4.0f * b, 6.0f * b};
    const float amplitudes[3] = {15.0f * 0.03125f, 20.0f * 0.03125f, -15.0f * 0.03125f};
    for (int k = 0; k < 3; ++k) {
        // Split linearly over the two neighbouring samples; a whole offset
        // puts the full amplitude on one sample.
        const float off = offsets[k];
        const float a = amplitudes[k];
        const float lo = std::floor(off);
        const float hi = std::ceil(off);
        x[t + static_cast<int32_t>(lo)] = (1.0f - (off - lo)) * a;
        x[t + static_cast<int32_t>(hi)] = (off + 1.0f - hi) * a;
    }
}

void CVoicesAnalyzer::ShapeExcitation(vect<float> &excitation, const vect<float> &residual) {
    const int32_t n = excitation.length;
    const int32_t u = residual.length;
    float *x = excitation.data;
    if (n <= 0) return;

    int32_t order = 0;
    int32_t m = 1;
    while (m < n || m < u) {
        m *= 2;
        ++order;
    }
    EnsureSize(spectrumX, static_cast<size_t>(m) + 2);
    float *X = spectrumX.data();
    std::memset(X, 0, sizeof(float) * static_cast<size_t>(m + 2));
    if (u > 0) std::memcpy(X, residual.data, sizeof(float) * static_cast<size_t>(u));
    nspsRealFft(X, order, NSP_Forw);
    X[0] = X[1] = 0.0f;
    // The pulse's spectrum depends on n and M alone: successive periods of
    // one length share it.
    if (pulseSpectrumLength != n || pulseSpectrumSize != m) {
        EnsureSize(spectrumY, static_cast<size_t>(m) + 2);
        float *y = spectrumY.data();
        std::memset(y, 0, sizeof(float) * static_cast<size_t>(m + 2));
        PlacePulse(y, n);
        nspsRealFft(y, order, NSP_Forw | NSP_NoScale);
        y[0] = y[1] = 0.0f;
        pulseSpectrumLength = n;
        pulseSpectrumSize = m;
    }
    const float *Y = spectrumY.data();

    // Blend from the pulse's own spectrum, scaled by the residual's smoothed
    // magnitude at low frequencies, toward the product of both spectra at
    // high frequencies.
    float running = 0.0f;
    const float span = static_cast<float>(m + 2);
    for (int32_t j = 1; j <= m / 2; ++j) {
        const float w = static_cast<float>(2 * j) / span;
        const float xr = X[2 * j], xi = X[2 * j + 1];
        const float yr = Y[2 * j], yi = Y[2 * j + 1];
        const float a = std::sqrt(xr * xr + xi * xi);
        if (running == 0.0f)
            running = a;
        else
            running = kEnvelopeWeight * a + kEnvelopeKeep * running;
        const float re = w * (xr * yr - xi * yi) + (1.0f - w) * running * yr;
        const float im = (1.0f - w) * running * yi + 2.0f * w * re * yi;
        X[2 * j] = re;
        X[2 * j + 1] = im;
    }
    X[0] = 0.0f;
    nspsCcsFft(X, order, NSP_Inv);

    // Two-tap smoothing takes the edge off the pulse after shaping.
    for (int32_t i = 1; i < n; ++i) x[i] = 0.5f * (X[i - 1] + X[i]);
    if (n > 1) x[0] = x[1];
}

CVoicesAnalyzer::Period CVoicesAnalyzer::SynthesizePeriod(int32_t target, const LpcModel &model,
                                                          const vect<float> &residual) {
    // The design raises long periods to a multiple of 4 samples, a pitch
    // error of up to 3 samples per period; the robust analysis keeps the
    // length it carried.
    const int32_t length = analysisMode == kRobustAnalysis ? std::max(target, 0) : SynthesisLength(std::max(target, 0));
    EnsureSize(excitationBuffer, static_cast<size_t>(length));
    EnsureSize(periodOutput, static_cast<size_t>(length));
    vect<float> excitation(excitationBuffer.data(), length);
    ShapeExcitation(excitation, residual);

    LpcModel &synthesis = *synthesisModel;
    const int32_t p = std::min(model.order, synthesis.order);
    std::memcpy(synthesis.coefficients.data, model.coefficients.data, sizeof(float) * static_cast<size_t>(p));
    synthesis.SynthesisFilter(excitation.data, length);

    float *out = periodOutput.data();
    float state = deEmphasisState;
    for (int32_t i = 0; i < length; ++i) {
        state = kPreEmphasis * state + excitation.data[i];
        out[i] = state;
    }
    // The recursion carries any overflow into every later sample, so a
    // period that left the finite range (an unstable model fitted to an
    // extreme input) is replaced by silence and both filters restart.
    if (!std::isfinite(state)) {
        std::fill(out, out + length, 0.0f);
        std::fill(synthesis.synthesisMemory.data, synthesis.synthesisMemory.data + synthesis.synthesisMemory.length,
                  0.0f);
        state = 0.0f;
    }
    deEmphasisState = state;
    return Period{out, length};
}

void CVoicesAnalyzer::WritePeriod(int32_t e, const float *samples, int32_t count) {
    // The history is sized so that every period fits; the bound only guards
    // against a caller that goes beyond what the pipeline produces.
    const int32_t size = static_cast<int32_t>(outputHistory.size());
    if (e < 0 || count <= 0 || e >= size) return;
    const int32_t n = std::min(count, size - e);
    float *dst = outputHistory.data() + e;
    if (samples)
        std::memcpy(dst, samples, sizeof(float) * static_cast<size_t>(n));
    else
        std::memset(dst, 0, sizeof(float) * static_cast<size_t>(n));
}
