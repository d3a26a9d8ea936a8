// The block routine written out plainly, step by step in the order of the
// design (history update, detection, median, band limiting, period loop with
// analysis and resynthesis, gated mix, pass-through), with the kit's
// operations and the plain per-sample filters, against the engine's
// optimised block routine, bit for bit, over a table of rates and pitches on
// voice with a stretch of hiss. Where the engine deliberately departs from
// the design (the band filter's four-sample form, the LPC filters' summation
// order, the first blocks' period estimate, the long tails kept beyond 3N,
// the held ratio and estimate) the reference does what the engine
// documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/kit/biquad4.h"
#include "engine/kit/dimensions.h"
#include "engine/kit/effects.h"
#include "engine/kit/nsp.h"
#include "engine/detection/tone_detector.h"
#include "engine/api/voice_shifter.h"
#include "tests/support/reference_filters.h"
#include "tests/support/signals.h"

namespace {

// Keeps between blocks all that the routine carries over: eight blocks of input, output already
// synthesised beyond the block's end, the last three detections, the gate, the synthesis memory
// and the de-emphasis state. The residual and coefficients also stay until the next analysis
// replaces them.
class PlainEngine {
public:
    // A block is 1024 samples at 44100 Hz and scales with the rate, rounded down: 8000 Hz gives
    // 185. The order scales likewise, 55 at 44100 Hz and 110 at 88200. The output buffer, 12980
    // samples at 44100 Hz, leaves room for a period that starts just before N and runs far past
    // it.
    PlainEngine(int32_t rate, float ratio)
        : rate_(rate),
          n_(static_cast<int32_t>(static_cast<int64_t>(rate) * 1024 / 44100)),
          p_(static_cast<int32_t>(static_cast<int64_t>(rate) * 10 / 8000)),
          ratio_(ratio),
          input_(static_cast<size_t>(std::max(10000, 8 * n_)), 0.0f),
          analysis_(input_.size(), 0.0f),
          output_(static_cast<size_t>(4 * n_ + 3 * rate / 60 * 4 + 64), 0.0f) {
        gate_.Setup(static_cast<uint32_t>(rate));
        detector_.SetRate(rate);
    }

    void ProcessBlock(float *block) {
        const int32_t n = n_;
        // 1. History update.
        std::memmove(input_.data(), input_.data() + n, sizeof(float) * static_cast<size_t>(7 * n));
        // The newest block enters at 7N. The block put out now lies at 3N and came in four calls
        // ago, which is the routine's delay.
        std::memcpy(input_.data() + 7 * n, block, sizeof(float) * static_cast<size_t>(n));
        // 2. Period processing.
        std::copy(input_.begin(), input_.begin() + 8 * n, analysis_.begin());
        const int32_t detected = detector_.DetectPeriod(input_.data() + 3 * n, 3 * n);
        if (results_ == 0) {
            // The first detection fills all three places, so the median does not pick up the
            // initial zeros.
            history_[0] = history_[1] = history_[2] = detected;
        } else {
            history_[0] = history_[1];
            history_[1] = history_[2];
            history_[2] = detected;
        }
        ++results_;
        int32_t sorted[3] = {history_[0], history_[1], history_[2]};
        // Sorted downwards, the middle one is the median: of 200, 400 and 210 it takes 210, so a
        // single doubled estimate drops out.
        std::sort(sorted, sorted + 3, [](int32_t a, int32_t b) { return a > b; });
        // At least 3, so that L / 2 is not zero in the period search. At most 2N, so that the
        // search below starts no earlier than N in the history.
        const int32_t L = std::min(std::max(sorted[1], 3), 2 * n);
        BandFilter(L);
        // A second run over the first one's result steepens the band's edges. The analysis buffer
        // was copied afresh from the input above, so filtering does not build up from block to
        // block.
        BandFilter(L);
        std::vector<float> dry(input_.begin() + 3 * n, input_.begin() + 4 * n);
        // Output left from the last call can reach beyond 2N; all of it has to move down, or the
        // end of a long period would be lost.
        const int32_t live = std::max(2 * n, writePosition_);
        std::memmove(output_.data(), output_.data() + n, sizeof(float) * static_cast<size_t>(live));
        // Goes on where the last period ended. If that lies at N or beyond, the loop does not run
        // and the block is made wholly of earlier output.
        int32_t e = writePosition_;
        // No offset is negative, so the first voiced period of a block is always analysed.
        int32_t lastOffset = -10000;
        while (e < n) {
            // The source position follows the output position, not the number of periods read.
            // Input periods are thus repeated or skipped when the pitch changes, and the duration
            // stays the same.
            const int32_t s = 3 * n - L + e;
            int32_t o, u;
            FindPeriod(analysis_.data() + s, L, &o, &u);
            // Both limits are exclusive and rounded down: at 44100 Hz, periods of 74 to 734
            // samples count as voiced.
            if (rate_ / 600 < u && u < rate_ / 60) {
                if (o != lastOffset) {
                    lastOffset = o;
                    // Takes the unfiltered input; the band-filtered copy serves to find the
                    // crossings.
                    AnalysePeriod(input_.data() + s + o, u);
                }
                // A held ratio of 1.5 turns a period of 300 samples into 200. The floor of 2 keeps
                // n - 1 in PlacePulse from becoming zero.
                const int32_t P = std::max(static_cast<int32_t>(static_cast<float>(u) / tv::HeldRatio(ratio_)), 2);
                const std::vector<float> period = SynthesizePeriod(P);
                std::copy(period.begin(), period.end(), output_.begin() + e);
                // By the length returned, which may exceed P because long periods are rounded up
                // to a multiple of four.
                e += static_cast<int32_t>(period.size());
            } else {
                // Unvoiced stretches get silence here, and the gate's dry part is mixed in below.
                // u is at least L / 2, so at least 1, and the loop moves on.
                std::fill(output_.begin() + e, output_.begin() + e + u, 0.0f);
                e += u;
            }
        }
        writePosition_ = e - n;
        for (int32_t i = 0; i < n; ++i) {
            float d = dry[static_cast<size_t>(i)];
            gate_.ProcessMono(&d, 1);
            // The level after this very sample weighs the two signals: 0 gives the synthesised
            // output, 1 the gated dry input. The factor 0.7 applies to both.
            const float m = gate_.level;
            block[i] = ((1.0f - m) * output_[static_cast<size_t>(i)] + m * d) * 0.7f;
        }
        // 3. Pass-through.
        if (ratio_ == 1.0f) std::memcpy(block, input_.data() + 3 * n - 1, sizeof(float) * static_cast<size_t>(n));
    }

    int32_t BlockLength() const { return n_; }

private:
    // Each section four samples a step from the first sample, the whole
    // copy through one and then the other, forwards and over the reversed
    // copy, both restarted.
    void BandFilter(int32_t L) {
        CEffectBWHighPass hp;
        CEffectBWLowPass lp;
        // Integer arithmetic whose order of division matters. At 44100 Hz with L = 250, rate / L
        // is 176 and the high-pass lands at 117 Hz; the low-pass comes from 882 / 4, which is 220
        // Hz.
        hp.cutoff = 2 * (rate_ / L) / 3;
        lp.cutoff = (5 * rate_ / L) / 4;
        hp.Setup(static_cast<uint32_t>(rate_));
        lp.Setup(static_cast<uint32_t>(rate_));
        auto run = [](const CEffectBWFilter &f, float *x, size_t count) {
            // A new section with zero state for each run, so the same filter object serves both
            // directions without carrying anything over.
            tv::Biquad4 section(f.leftState.taps, f.leftState.block, 0.0f, 0.0f);
            size_t i = 0;
            for (; i + 4 <= count; i += 4) tv::simd::Store(x + i, section.Block(tv::simd::Load(x + i)));
            // For leftovers of fewer than four samples. The count here is 8N, a multiple of four,
            // so none remain.
            for (; i < count; ++i) x[i] = section.Step(x[i]);
        };
        float *x = analysis_.data();
        const size_t count = static_cast<size_t>(8 * n_);
        run(hp, x, count);
        run(lp, x, count);
        // Filtering the reversed copy cancels the phase shift of the forward run, so zero
        // crossings stay in line with the unfiltered input.
        std::reverse(x, x + count);
        run(hp, x, count);
        run(lp, x, count);
        std::reverse(x, x + count);
    }

    static void FindPeriod(const float *x, int32_t L, int32_t *offset, int32_t *period) {
        // Looks for the first upward crossing, from below zero to above it; a sample of exactly
        // zero does not count. For L = 200 it gives up at 266.
        int32_t i = 0;
        while (i < 8 * L / 6 && !(x[i] < 0.0f && x[i + 1] > 0.0f)) ++i;
        // The next crossing is sought from L / 2 after the first, to skip ones too close. For L =
        // 200, crossings at 40 and 240 give j = 100 and a period of 200; finding none gives 300.
        int32_t j = 0;
        while (j < L && !(x[i + L / 2 + j] < 0.0f && x[i + L / 2 + j + 1] > 0.0f)) ++j;
        *offset = i;
        *period = L / 2 + j;
    }

    // Pre-emphasis over two periods, the autocorrelation by the kit, the
    // recursion (keeping the orders found so far where the error would not
    // stay positive), the inverse filter from rest.
    void AnalysePeriod(const float *x, int32_t u) {
        std::vector<float> w(static_cast<size_t>(2 * u));
        for (int32_t k = 0; k < 2 * u; ++k) w[static_cast<size_t>(k)] = x[k + 1] - 0.98f * x[k];
        residual_.assign(w.begin(), w.begin() + u);
        std::vector<float> r(static_cast<size_t>(p_ + 1), 0.0f);
        nspsAutoCorr(w.data(), 2 * u, r.data(), std::min(p_ + 1, 2 * u), 0);
        coefficients_.assign(static_cast<size_t>(p_), 0.0f);
        // Silence skips the recursion. The coefficients stay zero and the residual remains the
        // pre-emphasised period.
        if (r[0] > 1.1754944e-38f) {
            float error = r[0];
            for (int32_t i = 1; i <= p_; ++i) {
                float acc = r[static_cast<size_t>(i)];
                for (int32_t j = 1; j < i; ++j) acc = acc + coefficients_[static_cast<size_t>(j - 1)] * r[static_cast<size_t>(i - j)];
                // With r0 = 1, r1 = 0.5 and r2 = 0.25, the first step gives k = -0.5 and an error
                // of 0.75. In the second, acc = 0.25 - 0.5 * 0.5 = 0, so k = 0 and the first
                // coefficient stays.
                const float k = -acc / error;
                const float next = error * (1.0f - k * k);
                // Written as a negation so that NaN stops the recursion too. Stopping before the
                // update keeps the lower orders intact.
                if (!(next > 0.0f) || !std::isfinite(next)) break;
                // Each new coefficient needs two old ones, j and i - j, so the update must not
                // overwrite them while it runs.
                std::vector<float> updated = coefficients_;
                updated[static_cast<size_t>(i - 1)] = k;
                for (int32_t j = 1; j < i; ++j)
                    updated[static_cast<size_t>(j - 1)] =
                        coefficients_[static_cast<size_t>(j - 1)] + k * coefficients_[static_cast<size_t>(i - j - 1)];
                coefficients_ = updated;
                error = next;
            }
        }
        std::vector<float> memory(static_cast<size_t>(p_), 0.0f);
        tvtest::ReferenceInverse(coefficients_, memory, residual_.data(), u);
    }

    static void PlacePulse(float *x, int32_t n) {
        std::fill(x, x + n, -1.0f / static_cast<float>(n - 1));
        // Drops positions outside the period: for n = 2 the last of the three pulses would land at
        // index 2.
        auto put = [&](int32_t at, float v) {
            if (at >= 0 && at < n) x[at] = v;
        };
        if (n <= 64) {
            put(n / 2 - 1, -0.14f);
            put(n / 2, 0.98f);
            put(n / 2 + 1, 0.14f);
            return;
        }
        const float b = static_cast<float>(n) * 0.125f;
        const int32_t t = static_cast<int32_t>(std::floor(b));
        x[t] = 0.375f;
        const float offsets[3] = {2.0f * b, 4.0f * b, 6.0f * b};
        const float amplitudes[3] = {15.0f * 0.03125f, 20.0f * 0.03125f, -15.0f * 0.03125f};
        for (int k = 0; k < 3; ++k) {
            // Above 64, n arrives as a multiple of four, so 2b = n / 4 is whole and lo equals hi.
            // Both writes then hit one sample and the second leaves the full amplitude. For n =
            // 100, t is 12 and the others fall at 37, 62 and 87.
            const float off = offsets[k], lo = std::floor(off), hi = std::ceil(off);
            x[t + static_cast<int32_t>(lo)] = (1.0f - (off - lo)) * amplitudes[k];
            x[t + static_cast<int32_t>(hi)] = (off + 1.0f - hi) * amplitudes[k];
        }
    }

    std::vector<float> SynthesizePeriod(int32_t target) {
        // A target of 201 becomes 204; targets up to 64 keep their length.
        const int32_t n = target > 64 && target % 4 != 0 ? (target / 4 + 1) * 4 : target;
        const int32_t u = static_cast<int32_t>(residual_.size());
        int32_t M = 1, m = 0;
        // The smallest power of two that holds both the new period and the residual, with m its
        // exponent: 200 and 300 give 512 and 9.
        while (M < n || M < u) {
            M *= 2;
            ++m;
        }
        // Two more than M, because the spectrum of M real samples has M / 2 + 1 complex bins.
        std::vector<float> X(static_cast<size_t>(M + 2), 0.0f), Y(X.size(), 0.0f);
        std::copy(residual_.begin(), residual_.end(), X.begin());
        PlacePulse(Y.data(), n);
        nspsRealFft(X.data(), m, NSP_Forw);
        nspsRealFft(Y.data(), m, NSP_Forw | NSP_NoScale);
        X[0] = X[1] = Y[0] = Y[1] = 0.0f;
        float running = 0.0f;
        for (int32_t j = 1; j <= M / 2; ++j) {
            const size_t re = static_cast<size_t>(2 * j), im = re + 1;
            // Rises with frequency, for M = 512 from 2 / 514 to 512 / 514. Low bins mostly take
            // the smoothed magnitude with the pulse's spectrum, high bins mostly the product with
            // the residual's own.
            const float w = static_cast<float>(2 * j) / static_cast<float>(M + 2);
            const float a = std::sqrt(X[re] * X[re] + X[im] * X[im]);
            // The first non-zero magnitude starts the average at full value; after that,
            // magnitudes of 1, 0, 0 give 1, 0.7, 0.49.
            running = running == 0.0f ? a : 0.3f * a + 0.7f * running;
            const float real = w * (X[re] * Y[re] - X[im] * Y[im]) + (1.0f - w) * running * Y[re];
            // Uses the real part just computed, so the two lines cannot change places.
            const float imaginary = (1.0f - w) * running * Y[im] + 2.0f * w * real * Y[im];
            X[re] = real;
            X[im] = imaginary;
        }
        X[0] = 0.0f;
        nspsCcsFft(X.data(), m, NSP_Inv);
        std::vector<float> excitation(static_cast<size_t>(n));
        for (int32_t i = 1; i < n; ++i) excitation[static_cast<size_t>(i)] = 0.5f * (X[static_cast<size_t>(i - 1)] + X[static_cast<size_t>(i)]);
        // The average has no left neighbour at index 0, so that sample repeats the next one. This
        // needs n to be at least 2.
        excitation[0] = excitation[1];

        // The memory carries over from the period before, so the filter's ringing runs on across
        // the join.
        tvtest::ReferenceSynthesis(coefficients_, synthesisMemory_, excitation.data(), n);
        float state = deEmphasis_;
        for (auto &v : excitation) v = state = 0.98f * state + v;
        // The last state is enough to test: once infinite or NaN, the recursion cannot become
        // finite again. Clearing both memories keeps the failure out of the next period.
        if (!std::isfinite(state)) {
            std::fill(excitation.begin(), excitation.end(), 0.0f);
            std::fill(synthesisMemory_.begin(), synthesisMemory_.end(), 0.0f);
            state = 0.0f;
        }
        deEmphasis_ = state;
        return excitation;
    }

    // The order and block length are declared before the buffers, whose sizes depend on them;
    // members are initialised in order of declaration.
    int32_t rate_, n_, p_;
    float ratio_;
    std::vector<float> input_, analysis_, output_;
    // Where the next period starts, counted from the start of the coming block.
    int32_t writePosition_ = 0;
    CEffectShh gate_;
    CToneDetector2 detector_;
    int32_t history_[3] = {0, 0, 0};
    int32_t results_ = 0;
    std::vector<float> synthesisMemory_ = std::vector<float>(static_cast<size_t>(p_), 0.0f);
    float deEmphasis_ = 0.0f;
    std::vector<float> coefficients_, residual_;
};

TEST(BlockRoutine, EqualsItsPlainFormBitForBit) {
    const struct {
        int32_t rate, pitch;
        double f0;
    } cases[] = {{4000, 33, 120.0},  {8000, 250, 180.0}, {11025, 70, 95.0},  {16000, 150, 210.0}, {22050, 50, 140.0},
                 {32000, 100, 160.0}, {44100, 33, 110.0}, {44100, 250, 230.0}, {48000, 120, 130.0}, {88200, 60, 200.0}};
    for (const auto &c : cases) {
        // A pitch of 100 gives exactly 1.0f, so the 32000 Hz row also covers the pass-through.
        const float ratio = static_cast<float>(c.pitch / 100.0);
        // Voice, then hiss that opens the gate, then voice again.
        const size_t length = static_cast<size_t>(c.rate);
        std::vector<float> input = tvtest::Voice(length, c.rate, c.f0);
        const std::vector<float> hiss = tvtest::Noise(length / 5, 17, 0.3f);
        std::copy(hiss.begin(), hiss.end(), input.begin() + static_cast<std::ptrdiff_t>(length * 2 / 5));
        tv::VoiceShifter engine(c.rate, ratio, tv::Analysis::kDesign);
        PlainEngine plain(c.rate, ratio);
        const size_t n = static_cast<size_t>(plain.BlockLength());
        // Both routines write N samples in place, so unequal lengths would run past the buffers
        // below.
        ASSERT_EQ(n, static_cast<size_t>(engine.BlockLength()));
        // An incomplete block at the end is left out. State carries over, so every block also
        // checks what the ones before it left behind.
        for (size_t at = 0; at + n <= length; at += n) {
            std::vector<float> mine(input.begin() + static_cast<std::ptrdiff_t>(at),
                                    input.begin() + static_cast<std::ptrdiff_t>(at + n));
            std::vector<float> reference = mine;
            engine.ProcessBlock(mine.data());
            plain.ProcessBlock(reference.data());
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::memcmp(&mine[i], &reference[i], sizeof(float)), 0)
                    << c.rate << " Hz, pitch " << c.pitch << ": block " << at / n << ", sample " << i << " is "
                    << mine[i] << ", the plain routine gives " << reference[i];
        }
    }
}

}  // namespace
