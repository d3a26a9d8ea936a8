// The band the input occupies, and a low-pass that keeps the resynthesised
// voice inside it. An all-pole model of a few dozen coefficients cannot
// follow a band-limited input's spectrum down where it ends (telephone
// speech at 44.1 kHz ends at 3.4 to 4 kHz and lies 80 dB lower above): the
// periods come out with the model's own floor there, some 45 dB below the
// voice, a hiss and clicks at every period that the input never had. The
// voice's formants stay where the input has them, so nothing of the voice
// lies above the input's band either.
//
// BandEdge follows the input's long-term spectrum (a second's memory) block
// by block and says where its band ends; BandLowPass filters the
// synthesised path there.
//
// Set up once (which allocates); nothing allocates after that. Measure
// depends on the block alone, so many blocks may be measured at once, each
// by an object of its own; Take carries the long-term spectrum from block to
// block.
#ifndef TESSIVAR_ENGINE_BAND_FOLLOWER_H
#define TESSIVAR_ENGINE_BAND_FOLLOWER_H

#include <cstdint>
#include <vector>

namespace tv {

class BandEdge {
public:
    // For blocks of `blockLength` samples at `rate` Hz.
    BandEdge(int32_t rate, int32_t blockLength);

    // Forgets the long-term spectrum.
    void Reset();

    // Values in a block's spectrum (Bins()), each the power of one bin of
    // the block's Hann-windowed transform.
    int32_t Bins() const { return bins_; }
    // The spectrum of the blockLength samples at x into power (Bins()
    // values). Changes no state but scratch.
    void Measure(const float *x, float *power);
    // Takes the next block's spectrum into the long-term spectrum and
    // returns where the input's band ends, in Hz: the frequency above which
    // lies less than kAbove of the long-term power. 0 while the band is not
    // known (less than kSettling seconds heard, or silence), or where it
    // reaches beyond kWidest of the rate: the models' floor then lies where
    // speech itself holds next to nothing, far below anything heard. (A
    // studio recording's band often ends at 16 kHz, a third of 48 kHz: its
    // output's floor above is still heard as a hiss and taken.)
    float Take(const float *power);

    static constexpr double kAbove = 1e-5;
    static constexpr double kWidest = 0.4;
    static constexpr double kSettling = 0.25;
    static constexpr double kMemory = 1.0;  // seconds, the long-term spectrum's time constant

private:
    int32_t rate_;
    int32_t blockLength_;
    int32_t order_;  // transform size 2^order_ >= blockLength
    int32_t bins_;
    double keep_;    // per block
    int32_t settle_; // blocks before the band is known
    int32_t heard_ = 0;
    std::vector<float> window_;
    std::vector<float> transform_;
    std::vector<double> longTerm_;
};

class BandLowPass {
public:
    // For samples at `rate` Hz: a Butterworth low-pass of order 2 x
    // kSections, its cutoff at kCutoff of the band's top: 24 dB down an
    // eighth above the top, 0.7 dB a tenth below it.
    // Blocks of up to `longest` samples. May throw std::bad_alloc.
    BandLowPass(int32_t rate, int32_t longest);

    // At rest, and open.
    void Reset();

    // Filters count samples (up to `longest`) in place for a band whose top
    // is `top` Hz (0: passes them as they are, the filter resting). A new
    // top takes effect at once, the filter's memory carrying on through it;
    // where the filter opens or closes, the block crossfades between the
    // samples as they came and as filtered, so that neither the filter's
    // start from rest nor its end makes a step.
    void Apply(float *x, int32_t count, float top);

    static constexpr int kSections = 8;
    static constexpr double kCutoff = 0.95;

private:
    void Design(float top);

    int32_t rate_;
    float top_ = 0.0f;
    float b0_[kSections] = {}, b1_[kSections] = {}, a1_[kSections] = {}, a2_[kSections] = {};
    float s1_[kSections] = {}, s2_[kSections] = {};
    std::vector<float> dry_;
};

}  // namespace tv

#endif
