// Period detection for the engine's blocks: the one door of this room for
// the rooms above it, with the design's detector (tone_detector.h, the
// median of three results in period_estimator.h) and the robust tracker
// (robust_detector.h) side by side behind it. The period search on the
// band-limited copy (pitch_band_filter.h, period_search.h) then finds each
// period from the estimate given here.
//
// What a block's history gives depends on it alone, so any thread may
// measure any block, each with a BlockMeasurer of its own; what runs on
// from block to block (the median of three, the tracker's course) is
// decided in the blocks' order by the one BlockPeriods of the stream. The
// streaming engine measures and decides each block in turn, the offline
// engine measures a window's blocks on many threads and decides them after.
#ifndef TESSIVAR_ENGINE_DETECTION_BLOCK_PERIODS_H
#define TESSIVAR_ENGINE_DETECTION_BLOCK_PERIODS_H

#include <cstdint>

#include "engine/api/analysis.h"
#include "engine/detection/period_estimator.h"
#include "engine/detection/robust_detector.h"
#include "engine/kit/dimensions.h"

namespace tv {

// What one block's history gives: the detector's period on its window (3N
// samples from 3N), and with the robust analysis the tracker's frames, two
// a block, the last one ending with the history, so that the periods a
// block emits (about 3N in) are decided with some 3N of the voice after
// them in view.
struct BlockMeasurement {
    static constexpr int32_t kFrames = 2;
    int32_t detected = 0;
    RobustPeriodTracker::Frame frames[kFrames];
};

// What the blocks up to one give, decided in order.
struct BlockDecision {
    int32_t detected;  // the detector's result on the block
    int32_t estimate;  // the design's estimate: the median of the last three results
    // The robust tracker's course as it stood after the block's frames
    // (null with the design's analysis); valid until the next Decide.
    const RobustPeriodTracker::Course *course;
};

// Where frame k (0 .. BlockMeasurement::kFrames - 1) of a block lies in its
// history, for a tracker whose frames span `reach` samples.
int32_t TrackedFrameAt(const Dimensions &dimensions, int32_t k, int32_t reach);

class BlockMeasurer {
public:
    // Scratch for blocks at the rate of `dimensions`, for `analysis`. May
    // throw std::bad_alloc.
    BlockMeasurer(const Dimensions &dimensions, Analysis analysis);
    // Before the first block (the robust analysis's scratch is made here).
    void SetAnalysis(Analysis analysis);
    // The measurement of the block whose 8N samples of history start at
    // `history`. Changes no state but scratch.
    void Measure(const float *history, BlockMeasurement &out);

private:
    Dimensions dims_;
    bool robust_ = false;
    bool tracking_ = false;        // the tracker is set up
    PeriodEstimator estimator_;    // for its detector only
    RobustPeriodTracker tracker_;  // for its measurements only
};

class BlockPeriods {
public:
    BlockPeriods(const Dimensions &dimensions, Analysis analysis);
    // Before the first block (the robust analysis's tracker is made here).
    void SetAnalysis(Analysis analysis);
    // As after construction: a new stream.
    void Reset();
    // The next block's measurement; its history starts at stream position
    // `historyStart` (blocks since the stream began, times N).
    BlockDecision Decide(const BlockMeasurement &measured, int64_t historyStart);

    // The detector's rate and pyramid depth, for tools that trace it.
    const CToneDetector2 &Detector() const { return estimates_.Detector(); }

private:
    Dimensions dims_;
    bool robust_ = false;
    bool tracking_ = false;        // the tracker is set up
    PeriodEstimator estimates_;    // for its median of three only
    RobustPeriodTracker tracker_;  // for its decisions only
};

}  // namespace tv

#endif
