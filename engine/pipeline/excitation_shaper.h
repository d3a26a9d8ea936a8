// The excitation of one output period: a fixed-shape pulse for the period's
// length, spectrally shaped by the prediction residual of the input period
// it stands for. It depends on the length and the residual alone.
#ifndef TESSIVAR_ENGINE_EXCITATION_SHAPER_H
#define TESSIVAR_ENGINE_EXCITATION_SHAPER_H

#include <cstdint>
#include <vector>

#include "tessivar/vect.h"

namespace tv {

class ExcitationShaper {
public:
    // Room for transforms of up to 2^largestOrder points is made here, so
    // that shaping excitations and residuals up to that length allocates
    // nothing. May throw std::bad_alloc.
    explicit ExcitationShaper(int32_t largestOrder);

    // The pulse for a period of n samples, before shaping: a base level of
    // -1 / (n - 1), and one pulse of three samples at the middle (n <= 64)
    // or four pulses an eighth, three, five and seven eighths in. A pulse
    // between two samples is split over both, unless `wholeSamples` puts
    // it on the nearer one: the split is a two-tap average, which takes up
    // to half of the highest frequencies (most where a quarter of n is not
    // whole, as for periods of any length).
    static void PlacePulse(float *x, int32_t n, bool wholeSamples = false);

    // Fills the excitation (its length n) with the pulse for its length,
    // shaped by the spectrum of the residual: the pulse's own spectrum
    // scaled by the residual's smoothed magnitude at low frequencies,
    // blended toward the product of both spectra at high frequencies.
    // `refined` places the pulses on whole samples (PlacePulse) and smooths
    // the magnitude from both ends of the spectrum, taking the smaller of
    // the two: smoothed upwards only, it carries the voice's level on past
    // where the residual's spectrum ends (above a band-limited input's
    // band), where the model's own floor then sounds as hiss.
    void Shape(vect<float> &excitation, const vect<float> &residual, bool refined = false);

    // Where a refined excitation's pulses lie: in a period of `exact`
    // samples (its length before rounding to whole samples) that begins
    // `start` samples after the excitation's first sample (the fraction a
    // carried length leaves, within half a sample), where PlacePulse puts
    // them for that length, exactly, between samples too. Each pulse's
    // spectrum is made for its place, so it keeps the highest frequencies
    // (where a split pulse loses them), and output periods of alternating
    // whole lengths (54, 55, 54, ...) keep the exact spacing of their
    // pulses rather than jittering by up to a sample, which a pitch tracker
    // hears as roughness and, at low rates, as a period twice as long.
    // exact 0: the excitation's own length.
    struct Placement {
        float start;
        float exact;
    };
    // The pulse for a period of n samples with its pulses where `placement`
    // puts them, each through a short windowed sinc at its fraction of a
    // sample (on a whole sample, PlacePulse's with wholeSamples).
    static void PlacePulseAt(float *x, int32_t n, Placement placement);
    // Shape, refined, with the pulses where `placement` puts them.
    void Shape(vect<float> &excitation, const vect<float> &residual, Placement placement);

private:
    void ShapeWith(vect<float> &excitation, const vect<float> &residual, bool refined, const Placement *placement);

    std::vector<float> residualSpectrum_;
    std::vector<float> pulseSpectrum_;
    std::vector<float> fromAbove_;  // the magnitude smoothed downwards, per bin
    std::vector<float> magnitudes_;  // the residual's, per bin, then smoothed upwards
    // The excitation length and transform size pulseSpectrum_ holds the
    // pulse's spectrum for (0: none yet); periods of one length share it.
    int32_t pulseLength_ = 0;
    int32_t pulseSize_ = 0;
    bool pulseWhole_ = false;
};

}  // namespace tv

#endif
