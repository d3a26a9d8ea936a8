/*
 * Smooths the detector's period from block to block: Detect leaves the history alone, and Take
 * shifts it by one result per call, so blocks must be taken in order.
 */
#include "engine/detection/period_estimator.h"

#include <algorithm>

namespace tv {

PeriodEstimator::PeriodEstimator(int32_t rate, int32_t blockLength) : blockLength_(blockLength) {
    detector_.SetRate(rate);
    detector_.Reserve(3 * blockLength);
}

void PeriodEstimator::Reset() {
    results_[0] = results_[1] = results_[2] = 0;
    count_ = 0;
}

int32_t PeriodEstimator::Detect(const float *window) { return detector_.DetectPeriod(window, 3 * blockLength_); }

int32_t PeriodEstimator::Take(int32_t detected) {
    if (count_ == 0) {
        results_[0] = results_[1] = results_[2] = detected;
    } else {
        results_[0] = results_[1];
        results_[1] = results_[2];
        results_[2] = detected;
    }
    count_ = std::min(count_ + 1, 3);
    int32_t sorted[3] = {results_[0], results_[1], results_[2]};
    // Results 100 then 200 leave 100, 100, 200, whose median is still 100: one stray value does
    // not pass.
    std::sort(sorted, sorted + 3, [](int32_t a, int32_t b) { return a > b; });
    // A median of 0 comes out as 3.
    return std::min(std::max(sorted[1], kShortestEstimate), LongestEstimate());
}

}  // namespace tv
