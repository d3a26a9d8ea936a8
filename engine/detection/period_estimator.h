// The period estimate of each block: the detector's result on the block's
// window of input, and the median of the last three results, held to what
// the period search can use.
#ifndef TESSIVAR_ENGINE_PERIOD_ESTIMATOR_H
#define TESSIVAR_ENGINE_PERIOD_ESTIMATOR_H

#include <cstdint>

#include "engine/detection/tone_detector.h"

namespace tv {

class PeriodEstimator {
public:
    // For blocks of `blockLength` samples at `rate` Hz; the detector's room
    // for its 3N-sample windows is made here. May throw std::bad_alloc.
    PeriodEstimator(int32_t rate, int32_t blockLength);

    // Forgets every result.
    void Reset();

    // The detector's period, in samples, of the 3N samples at `window`.
    // Depends on the input alone.
    int32_t Detect(const float *window);
    // Takes a detector result and returns the block's estimate: the median
    // of the last three results. Until three exist, the missing older ones
    // repeat the first. Held to kShortestEstimate .. LongestEstimate().
    int32_t Take(int32_t detected);
    // Detect, then Take.
    int32_t Update(const float *window) { return Take(Detect(window)); }

    // Below 3 samples the band filter's low-pass cut-off would lie above
    // half the rate; above 2N the period search would read past the
    // band-limited copy.
    static constexpr int32_t kShortestEstimate = 3;
    int32_t LongestEstimate() const { return 2 * blockLength_; }

    // The detector's rate and pyramid depth, for tools that trace it.
    const CToneDetector2 &Detector() const { return detector_; }

private:
    int32_t blockLength_;
    CToneDetector2 detector_;
    int32_t results_[3] = {0, 0, 0};  // oldest first
    int32_t count_ = 0;               // results held, at most 3
};

}  // namespace tv

#endif
