// The formant shift: a period's all-pole model moved along the frequency
// axis by a factor of its own, independent of the pitch.
//
// How: the model's whole envelope (the all-pole response times the
// de-emphasis the synthesis applies, so that the tilt moves with the
// formants instead of being warped with them) is sampled on a grid finer
// than the formants' bandwidths, read at f / factor, divided by the
// de-emphasis again, and refitted: its autocorrelation by an inverse
// transform, then Levinson-Durbin at the model's order. The refit's
// prediction error is the level the excitation takes so the envelope's
// peaks keep their height. Above the input's band (factor < 1 reads beyond
// half the rate) the envelope holds its top value.
//
// The residual the excitation is shaped from keeps what the model left of
// the formants (a model of two periods at the analysis's order follows
// the harmonics as much as the envelope), and that colour would stay where
// it was: with only the model moved, a factor of 1.25 reaches about 1.17.
// So the residual's period is resampled too, read at factor times its
// time (a windowed sinc, band-limited below the new rate when compressed,
// the period taken as periodic), which moves its spectrum by the factor.
//
// Why this and not the other ways: scaling the poles' angles needs the
// roots of an order-55 polynomial, slow and fragile for close poles; an
// all-pass (bilinear) warp of the filter moves low and high formants by
// different factors, so no one factor is reached; scaling the
// autocorrelation's lags by interpolation smears the upper formants.
// The refit costs two transforms and a recursion per analysed period, in
// double precision: an envelope with two close, sharp formants makes an
// autocorrelation so ill-conditioned that single precision loses them.
#ifndef TESSIVAR_ENGINE_FORMANT_WARP_H
#define TESSIVAR_ENGINE_FORMANT_WARP_H

#include <complex>
#include <cstdint>
#include <vector>

namespace tv {

class FormantWarp {
public:
    // The factors taken: 50 % to 200 %.
    static constexpr float kLowest = 0.5f;
    static constexpr float kHighest = 2.0f;

    // For models of `order` coefficients at `sampleRate` Hz; all room is
    // made here. May throw std::bad_alloc.
    FormantWarp(int32_t order, int32_t sampleRate);

    // Formants move to `factor` times their frequency (held to kLowest ..
    // kHighest; NaN gives 1). Allocates nothing.
    void SetFactor(float factor);
    float Factor() const { return factor_; }
    // Whether the factor is exactly 1, where nothing is to be done.
    bool Unity() const { return factor_ == 1.0f; }

    // Replaces the `order` coefficients a1 .. ap by the moved model's and
    // returns the gain the excitation takes. Allocates nothing.
    float Apply(float *coefficients);
    // The residual period of u samples at `in`, moved by the factor into
    // `out` (room for `room` samples: 2u is always enough) and scaled by
    // `gain`; returns its length, u / factor rounded. Allocates nothing.
    int32_t Resample(const float *in, int32_t u, float *out, int32_t room, float gain) const;

private:
    // In place, forward (e^-i) on M points; the inverse is taken through
    // the conjugate, unscaled.
    void Transform(std::complex<double> *x) const;

    int32_t order_;
    int32_t points_;  // M
    int32_t bins_;    // M / 2 + 1
    float factor_ = 1.0f;
    std::vector<std::complex<double>> transform_;  // M
    std::vector<std::complex<double>> twiddles_;   // M / 2
    std::vector<int32_t> reversed_;                // bit-reversed indices
    std::vector<double> power_;        // per bin
    std::vector<int32_t> from_;        // per output bin: the source bin below f / factor
    std::vector<float> fraction_;      // and how far on towards the next
    std::vector<float> compensation_;  // de-emphasis at f / factor over that at f
    std::vector<double> lags_, a_, previous_;
    // The interpolation kernel at kPhases points a sample, over kTaps
    // samples either side.
    static constexpr int32_t kTaps = 8;
    static constexpr int32_t kPhases = 64;
    std::vector<float> kernel_;
};

}  // namespace tv

#endif
