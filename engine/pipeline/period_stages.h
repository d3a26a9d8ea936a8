// The stages of the period pipeline, each written once for both of its
// schedulers: the streaming one (PeriodPipeline, a block at a time beneath
// VoiceShifter) and the offline one (OfflineShifter, windows of blocks whose
// independent stages run on many threads). In a block's order:
//   input clamp    TakeInput: what the pipeline and the pass-through see;
//   block plan     period detection (detection/block_periods.h), then
//                  EstimateBlock and PlanBlock: the block's estimate and its
//                  period steps, from the crossings and the ratio alone;
//   period analysis and synthesis
//                  the steps' models (PeriodAnalysis), excitations
//                  (ExcitationShaper) and filters (Resynthesis), written
//                  into the output track by WriteStep;
//   mix            GateDry, then Mix: the synthesised block with the gated
//                  dry path;
//   output         the robust analysis's low-pass (BandLowPass) and, in
//                  the streaming engine, the pass-through.
// Each scheduler calls them in this order on the same carried state, so the
// two give the same bits; where they differ is only when and on which
// thread a stage runs.
#ifndef TESSIVAR_ENGINE_PIPELINE_PERIOD_STAGES_H
#define TESSIVAR_ENGINE_PIPELINE_PERIOD_STAGES_H

#include <cstddef>
#include <cstdint>

#include "engine/detection/robust_detector.h"
#include "engine/kit/effects.h"
#include "engine/pipeline/output_track.h"
#include "engine/pipeline/step_planner.h"

namespace tv {
namespace stages {

// --- Input clamp ----------------------------------------------------------
// The pipeline sees input samples held to +-kLoudest: far beyond any real
// audio (120 dB above full scale), and low enough that no energy,
// autocorrelation or spectrum of a block can overflow.
constexpr float kLoudest = 1048576.0f;

// `count` input samples: a sample that is not a finite number as 0, into
// `raw` as it is otherwise (the pass-through) and into `held` held to
// +-kLoudest (the pipeline); either may be null. Returns how many were not
// finite. What goes to `raw` is only selected, never computed with, so it
// keeps its bits (subnormals too, in any floating-point mode); the loop has
// no branches, so it goes a vector at a time.
uint64_t TakeInput(const float *from, float *held, float *raw, size_t count);

// --- Block plan -----------------------------------------------------------
struct BlockEstimate {
    int32_t estimate;  // L, which the band filter and the period search use
    float tracked;     // the robust tracker's period at the block's middle (0: none)
};
// The estimate of the block whose history starts at `historyStart`, from
// the design's estimate (BlockPeriods) and, with the robust analysis, the
// tracker's course as it stood after the block's frames (null with the
// design's).
BlockEstimate EstimateBlock(const StepPlanner &planner, int32_t designEstimate,
                            const RobustPeriodTracker::Course *course, int64_t historyStart);

// The block's period steps, from `writePosition` (relative to the block)
// until they cover its `blockLength` samples, after planner.BeginBlock, at
// `ratio`, or where a pitch moves at the ratio `source` gives each step:
// find(searchStart) gives the crossing the period search finds from there
// (in the band-limited copy), take(searchStart, step) receives each step.
// Returns the write position after the last step.
template <class Find, class Take>
int32_t PlanBlock(StepPlanner &planner, int32_t estimate, int32_t writePosition, int32_t blockLength, float ratio,
                  const RatioSource *source, Find find, Take take) {
    int32_t lastOffset = StepPlanner::kNoOffset;
    int32_t at = writePosition;
    while (at < blockLength) {
        const float r = source ? planner.RatioAt(*source, at, estimate) : ratio;
        const int32_t searchStart = planner.SearchStart(estimate, at, r);
        const StepPlanner::Step step = planner.Next(searchStart, find(searchStart), lastOffset, r);
        take(searchStart, step);
        at += step.length;
    }
    return at;
}

// --- Synthesis ------------------------------------------------------------
// A planned step into the track: `length` zeros (samples null), the track's
// last fadeLength samples fading into them where fadeOut; or the period
// synthesised for it, its first fadeLength fading out of silence where
// fadeIn.
void WriteStep(OutputTrack &track, const float *samples, int32_t length, bool fadeOut, bool fadeIn,
               int32_t fadeLength);

// --- Mix ------------------------------------------------------------------
// Output factor of the synthesised-and-gated mix.
constexpr float kMixGain = 0.7f;
// The block's dry path (the input four blocks back) through the gate,
// sample by sample, into `gated`, with the gate's level after each sample
// in `levels`: the mix weight.
void GateDry(CEffectShh &gate, const float *dry, int32_t blockLength, float *gated, float *levels);
// block[i] = ((1 - levels[i]) synthesised[i] + levels[i] gated[i]) kMixGain.
void Mix(const float *synthesised, const float *gated, const float *levels, int32_t blockLength, float *block);

}  // namespace stages
}  // namespace tv

#endif
