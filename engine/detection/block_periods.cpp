/*
 * Splits period detection into measuring, which reads one block's history alone, and deciding,
 * which carries state from block to block. BlockMeasurer fills a BlockMeasurement, and
 * BlockPeriods takes these in stream order to advance the median and, with the robust analysis,
 * the tracker. Both must be set to the same analysis, because the frames are filled only by a
 * robust measurer and read only by a robust decider.
 */
#include "engine/detection/block_periods.h"

#include <algorithm>

namespace tv {

namespace {

// Whether `analysis` is the robust one; its tracker is set up the first
// time it is asked for.
bool Robust(Analysis analysis, RobustPeriodTracker &tracker, bool &tracking, int32_t rate) {
    const bool robust = analysis == Analysis::kRobust;
    // The flag stays set once the tracker is ready, so switching the analysis away and back does
    // not set it up again.
    if (robust && !tracking) tracker.Setup(rate);
    tracking = tracking || robust;
    return robust;
}

}  // namespace

int32_t TrackedFrameAt(const Dimensions &dimensions, int32_t k, int32_t reach) {
    const int32_t n = dimensions.blockLength;
    const int32_t last = std::max(8 * n - reach, 0);
    // With N = 1024 and a reach of 3000, last is 5192: frame 1 starts there and frame 0 half a
    // block earlier, at 4680. A start that would be negative is held at 0.
    return std::max(last - (BlockMeasurement::kFrames - 1 - k) * n / BlockMeasurement::kFrames, 0);
}

BlockMeasurer::BlockMeasurer(const Dimensions &dimensions, Analysis analysis)
    : dims_(dimensions), estimator_(dimensions.rate, dimensions.blockLength) {
    SetAnalysis(analysis);
}

void BlockMeasurer::SetAnalysis(Analysis analysis) { robust_ = Robust(analysis, tracker_, tracking_, dims_.rate); }

void BlockMeasurer::Measure(const float *history, BlockMeasurement &out) {
    out.detected = estimator_.Detect(history + 3 * dims_.blockLength);
    if (!robust_) return;
    for (int32_t k = 0; k < BlockMeasurement::kFrames; ++k)
        out.frames[k] = tracker_.Measure(history + TrackedFrameAt(dims_, k, tracker_.Reach()));
}

BlockPeriods::BlockPeriods(const Dimensions &dimensions, Analysis analysis)
    : dims_(dimensions), estimates_(dimensions.rate, dimensions.blockLength) {
    SetAnalysis(analysis);
}

void BlockPeriods::SetAnalysis(Analysis analysis) { robust_ = Robust(analysis, tracker_, tracking_, dims_.rate); }

void BlockPeriods::Reset() {
    estimates_.Reset();
    tracker_.Reset();
}

BlockDecision BlockPeriods::Decide(const BlockMeasurement &measured, int64_t historyStart) {
    const RobustPeriodTracker::Course *course = nullptr;
    if (robust_) {
        // Uses the same offsets as Measure, so each frame is added at the stream position it was
        // measured from, the earlier one first.
        for (int32_t k = 0; k < BlockMeasurement::kFrames; ++k)
            tracker_.Add(measured.frames[k], historyStart + TrackedFrameAt(dims_, k, tracker_.Reach()));
        course = &tracker_.Decided();
    }
    // The median takes in every block's result, with the robust analysis too.
    return BlockDecision{measured.detected, estimates_.Take(measured.detected), course};
}

}  // namespace tv
