// The detector's building blocks, visible to the unit tests. Not exported
// from the library.
#ifndef TESSIVAR_ENGINE_TONE_DETECTOR_OPS_H
#define TESSIVAR_ENGINE_TONE_DETECTOR_OPS_H

#include <cstdint>
#include <vector>

namespace tv {
namespace detail {

// Five taps each: the four-tap Daubechies scaling filter (and a zero) that
// smooths the rectified signal, the comb that sharpens the harmonics of the
// magnitude spectrum, and the bell that smooths the second spectrum's peak.
extern const float kSmoothingTaps[5];
extern const float kCombTaps[5];
extern const float kPeakTaps[5];

// Number of halvings of rate (dropping the remainder) down to 4000 Hz or less.
int32_t LevelCountFor(int32_t rate);

// Levels the detector adds below the pyramid of levelCount halvings: one
// where the coarsest level lies at 4000 Hz (rates of 4000 x 2^k, as 8000,
// 16000 and 32000 Hz), else none. At 4000 Hz a 128-sample window spans too
// few periods of a low voice (under 2.5 at 80 Hz); the other rates' coarsest
// levels lie at 2000 to 4000 Hz exclusive, and the added level brings these
// rates to 2000 Hz. Its candidate comes after the pyramid's own, which keep
// their search lengths.
int32_t ExtraLevels(int32_t rate, int32_t levelCount);

// Half-band low-pass and halving: floor((L - 4) / 2) + 1 filtered samples and
// a closing zero. Fewer than four samples give what fits of that (possibly
// nothing).
std::vector<float> Decimate(const std::vector<float> &x);
// The same into `out` (room for DecimatedLength(length) samples); returns
// that length.
int32_t DecimatedLength(int32_t length);
int32_t DecimateInto(const float *x, int32_t length, float *out);

// Difference of a forward and a backward one-pole smoother (L - 1 samples):
// zero for a constant signal, gain 1.2 at half the sampling rate.
std::vector<float> Differentiate(const std::vector<float> &x);
// Its first `outputs` values (at most length - 1). The backward pass still
// runs over the whole signal: every output depends on all later samples,
// and the rounding of each step on the one before.
void DifferentiateHead(const float *x, int32_t length, int32_t outputs, float *out);

// In place: y[i] = sum t[k] x[i + k] for i = 0 .. L - K - 1, summed in the
// order k = 0, 1, ...; the last K positions (all of them when L <= K) become 0.
void ApplyTaps(float *x, int32_t length, const float *taps, int32_t count);

// Fractional index of the strongest rising value of v[e .. 30] (32 values),
// by the centroid of it and its neighbours; 30.0 when there is none or e >= 31.
float PeakCentroid(const float *v, int32_t e);

// Lowest index of the second spectrum searched on a level (one to two
// indices below a 600 Hz fundamental, never below 4).
int32_t LowestIndex(int32_t rate, int32_t level);

struct SpectralResult {
    double estimate;  // q: a period of q * 2^(level + 1) samples at rate
    float strength;
};

// The coarse estimate of a level signal of `length` samples at rate / 2^level.
// A signal shorter than 129 samples has its 128-sample window completed with
// zeros.
SpectralResult SpectralEstimate(const float *x, int32_t length, int32_t rate, int32_t level);

struct LagResult {
    int32_t lag;
    float score;
};

// Normalised cross-correlation of x[0 .. w-1] with x[lag .. lag+w-1],
// w = floor(lag / 2), for the lags floor(estimate) - halfWidth .. + halfWidth;
// the best lag (the smallest on ties) and its score. Where a window would
// pass `length`, its sums stop at the last sample. `scores` holds room for
// 2 * halfWidth + 1 values; the form without it makes its own.
LagResult RefineLag(const float *x, int32_t length, float estimate, int32_t halfWidth, float *scores);
LagResult RefineLag(const float *x, int32_t length, float estimate, int32_t halfWidth);

// The running choice among refined candidates.
struct Choice {
    int32_t result;
    float best;
};
// Takes candidate (lag, g = strength * score) into the choice, with the rule
// that a lag of about twice the current result needs a clearly better score.
void ChooseCandidate(Choice *choice, int32_t lag, float g);
// The same for the candidate of a level added below the pyramid
// (ExtraLevels): any lag of about a whole multiple (2, 3, ...) of the current
// result needs the clearly better score.
void ChooseDeeperCandidate(Choice *choice, int32_t lag, float g);

// What one detection went through, for inspection.
struct Candidate {
    int32_t level;
    float period;  // the coarse estimate in samples at rate
    float strength;
    int32_t lag;
    float score;
};
struct DetectionTrace {
    int32_t crossing = -1;  // -1: none usable
    int32_t count = 0;
    std::vector<int32_t> levelLengths;
    std::vector<Candidate> candidates;
    int32_t result = 0;
};

// Scratch of one detection: the signal from its first crossing, two
// pyramid levels worked alternately, and the lag scores. Sized by Reserve
// for the longest block and rate a detector will see, so that detections
// up to that length allocate nothing.
class DetectorWorkspace {
public:
    void Reserve(int32_t len, int32_t levelCount);
    float *Level(int32_t which) { return (which ? levelB_ : levelA_).data(); }
    float *Scores() { return scores_.data(); }

private:
    std::vector<float> levelA_, levelB_, scores_;
};

// The detector's whole computation; trace may be null. The form without a
// workspace makes its own.
int32_t DetectPeriod(int32_t rate, int32_t levelCount, const float *x, int32_t len, DetectorWorkspace &work,
                     DetectionTrace *trace);
int32_t DetectPeriod(int32_t rate, int32_t levelCount, const float *x, int32_t len, DetectionTrace *trace);

}  // namespace detail
}  // namespace tv

#endif
