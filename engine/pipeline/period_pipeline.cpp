/*
 * Makes one output block per ProcessBlock call: the period estimate for the input history guides a
 * planner, whose steps are resynthesised from analysed periods and written to the output track,
 * and the finished block is mixed with the gated dry input. The planner, the track and the
 * resynthesis carry state from block to block, so on a change of ratio the same block is made
 * twice from one saved state and crossfaded. Blocks have to come in order, each with a history
 * that has moved on by one block length, until Reset starts the count again.
 */
#include "engine/pipeline/period_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/pipeline/period_stages.h"

namespace tv {

// edgePower_ takes its size from bandEdge_, so bandEdge_ has to be declared before it in the
// class: members are initialised in declaration order, whatever the order of this list.
PeriodPipeline::PeriodPipeline(const Dimensions &dimensions)
    : dims_(dimensions),
      measurer_(dimensions, Analysis::kDesign),
      periods_(dimensions, Analysis::kDesign),
      bandFilter_(dimensions.rate),
      analysisCopy_(static_cast<size_t>(dimensions.historyLength), 0.0f),
      analysis_(dimensions.lpcOrder, dimensions.longestAnalysed),
      resynthesis_(dimensions.lpcOrder, dimensions.longestAnalysed, dimensions.longestSynthesised,
                   dimensions.largestTransformOrder),
      track_(dimensions.blockLength, dimensions.outputLength),
      fadeFrom_(static_cast<size_t>(dimensions.blockLength), 0.0f),
      gated_(static_cast<size_t>(dimensions.blockLength), 0.0f),
      levels_(static_cast<size_t>(dimensions.blockLength), 0.0f),
      planner_(dimensions),
      warp_(dimensions.lpcOrder, dimensions.rate),
      bandEdge_(dimensions.rate, dimensions.blockLength),
      bandLowPass_(dimensions.rate, dimensions.blockLength),
      edgePower_(static_cast<size_t>(bandEdge_.Bins()), 0.0f) {
    // Every period step writes at least one sample.
    trace_.step.resize(static_cast<size_t>(dimensions.blockLength) + 1);
    Reset();
}

void PeriodPipeline::Reset() {
    periods_.Reset();
    std::fill(analysisCopy_.begin(), analysisCopy_.end(), 0.0f);
    analysis_.Forget();
    resynthesis_.Reset();
    track_.Reset();
    gate_.Setup(static_cast<uint32_t>(dims_.rate));
    historyStart_ = 0;
    // 0 stands for no ratio yet, which keeps the first block with periods from fading out of a
    // ratio used before the reset.
    lastRatio_ = 0.0f;
    trace_.steps = 0;
    planner_.Reset();
    bandEdge_.Reset();
    bandLowPass_.Reset();
}

void PeriodPipeline::SetAnalysis(tv::Analysis mode) {
    planner_.SetAnalysis(mode);
    measurer_.SetAnalysis(mode);
    periods_.SetAnalysis(mode);
    // No mode is stored here, so AnalysisMode() is asked only after the members have been given
    // the new one.
    resynthesis_.SetWidening(dims_.rate, AnalysisMode() == Analysis::kRobust ? Resynthesis::kRobustWidening : 0.0f);
}

// Filters a copy in place, twice, because EmitStep still analyses the unfiltered history.
// analysisCopy_ has historyLength samples, which must be at least the 8N copied here.
void PeriodPipeline::BandLimit(const float *history, int32_t estimate, int32_t from) {
    const int32_t span = 8 * dims_.blockLength;
    float *copy = analysisCopy_.data();
    std::memcpy(copy, history, sizeof(float) * static_cast<size_t>(span));
    bandFilter_.Apply(copy, span, estimate, 0);
    bandFilter_.Apply(copy, span, estimate, from);
}

int32_t PeriodPipeline::EmitPeriod(const float *history, int32_t searchStart, Crossing crossing, int32_t &lastOffset,
                                   float ratio) {
    const StepPlanner::Step step = planner_.Next(searchStart, crossing, lastOffset, ratio);
    EmitStep(history, searchStart, step);
    return step.length;
}

void PeriodPipeline::EmitStep(const float *history, int32_t searchStart, const StepPlanner::Step &step) {
    const float *samples = nullptr;
    if (!step.silent) {
        // A negative analysisAt makes the step from the model and residual already held. Warp
        // changes the analysis in place, so it follows only an Analyse that returned true; a model
        // merely reused would be warped a second time.
        if (step.analysisAt >= 0 &&
            analysis_.Analyse(history + step.analysisAt, step.crossing.period, historyStart_ + step.analysisAt) &&
            !warp_.Unity())
            analysis_.Warp(warp_);
        samples = resynthesis_
                      .SynthesizePeriod(step.length, analysis_.Model(), analysis_.Residual(),
                                        Resynthesis::Manner{true, step.refined, step.settle, step.blend,
                                                            ExcitationShaper::Placement{step.start, step.exact}})
                      .samples;
    }
    stages::WriteStep(track_, samples, step.length, step.fadeOut, step.fadeIn, planner_.FadeLength());
    Record(searchStart, step.crossing, step.length, step.tracked);
}

// Periods are searched for in the band-limited copy but analysed in the history itself, at the
// same offsets in both.
void PeriodPipeline::EmitPeriods(const float *history, int32_t estimate, float ratio) {
    const float *copy = analysisCopy_.data();
    stages::PlanBlock(
        planner_, estimate, track_.WritePosition(), dims_.blockLength, ratio, source_,
        [copy, estimate](int32_t searchStart) { return FindPeriod(copy + searchStart, estimate); },
        [this, history](int32_t searchStart, const StepPlanner::Step &step) { EmitStep(history, searchStart, step); });
}

void PeriodPipeline::Record(int32_t searchStart, Crossing crossing, int32_t written, float tracked) {
    // Steps beyond the trace's room are dropped, not grown into, so recording never allocates.
    if (!tracing_ || trace_.steps >= static_cast<int32_t>(trace_.step.size())) return;
    trace_.step[static_cast<size_t>(trace_.steps++)] = Step{searchStart, crossing, written, tracked};
}

void PeriodPipeline::Mix(const float *dry, const float *synthesised, float *block) {
    stages::GateDry(gate_, dry, dims_.blockLength, gated_.data(), levels_.data());
    stages::Mix(synthesised, gated_.data(), levels_.data(), dims_.blockLength, block);
    trace_.gateLevel = gate_.level;
}

void PeriodPipeline::ProcessBlock(const float *history, float ratio, float *block) {
    const int32_t n = dims_.blockLength;
    // The absolute position of history[0]. With N = 256, a sample at offset 1000 now is at 744 in
    // the next block, while this grows by 256, so their sum still names the same sample.
    historyStart_ += n;
    BlockMeasurement measured;
    measurer_.Measure(history, measured);
    const BlockDecision decided = periods_.Decide(measured, historyStart_);
    trace_.detected = decided.detected;
    const RobustPeriodTracker::Course *course = nullptr;
    float bandTop = 0.0f;
    if (AnalysisMode() == Analysis::kRobust) {
        course = decided.course;
        // The last N of the 8N samples in use, four blocks ahead of the dry path at 3N.
        bandEdge_.Measure(history + 7 * n, edgePower_.data());
        bandTop = bandEdge_.Take(edgePower_.data());
    }
    const stages::BlockEstimate planned = stages::EstimateBlock(planner_, decided.estimate, course, historyStart_);
    const int32_t estimate = planned.estimate;
    planner_.BeginBlock(historyStart_, course);
    trace_.estimate = estimate;
    trace_.tracked = planned.tracked;
    // The searches of this block start at 3N - L + the write position or
    // later, so the band filter's last backward pass stops there; a block
    // that searches nothing (its periods were synthesised earlier) needs no
    // copy at all.
    if (track_.NeedsPeriods()) BandLimit(history, estimate, 3 * n - estimate + std::max(track_.WritePosition(), 0));

    // Moves the samples only; the last EndBlock already made the write position relative to this
    // block. It comes before the checkpoint, so that both passes start from the moved track.
    track_.BeginBlock();
    const float held = HeldRatio(ratio);
    // The first periods of a new length start from filter memories left by
    // the old length and would overshoot: the block fades from what the old
    // ratio gives to what the new one gives.
    const bool fading = track_.NeedsPeriods() && lastRatio_ > 0.0f && lastRatio_ != held && !source_;
    if (fading) {
        // Track, resynthesis and plan are saved and put back together; if one were left out, the
        // second pass would start where the first ended. The first pass's block is copied out
        // before Rewind overwrites it.
        track_.Checkpoint();
        resynthesis_.Checkpoint();
        savedPlan_ = planner_.Saved();
        tracing_ = false;
        EmitPeriods(history, estimate, lastRatio_);
        std::memcpy(fadeFrom_.data(), track_.Block(), sizeof(float) * static_cast<size_t>(n));
        track_.Rewind();
        resynthesis_.Rewind();
        planner_.Restore(savedPlan_);
    }
    // Asked before the periods are written, since they move the write position. A block already
    // covered leaves lastRatio_ alone, so a change of ratio made meanwhile still fades once
    // periods are needed.
    const bool emits = track_.NeedsPeriods();
    trace_.steps = 0;
    tracing_ = true;
    EmitPeriods(history, estimate, held);
    // A constant pitch after a moving one fades from where the source left.
    if (emits) lastRatio_ = source_ ? planner_.RatioAt(*source_, track_.WritePosition(), estimate) : held;
    // Only the write position changes, so Block() still gives this block. RatioAt above needs the
    // position before this shift.
    track_.EndBlock();

    const float *synthesised = track_.Block();
    if (fading) {
        const float span = static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
            // Runs from 1/N to exactly 1 (N = 4: 0.25, 0.5, 0.75, 1), so the last sample is wholly
            // the new ratio's and joins the tail waiting in the track.
            const float toward = static_cast<float>(i + 1) / span;
            fadeFrom_[static_cast<size_t>(i)] = (1.0f - toward) * fadeFrom_[static_cast<size_t>(i)] + toward * synthesised[i];
        }
        synthesised = fadeFrom_.data();
    }
    // The dry path is the input four blocks back.
    Mix(history + 3 * n, synthesised, block);
    // The dry path lies inside the input's band too, but the gate switches
    // it in and out within a few samples.
    if (AnalysisMode() == Analysis::kRobust) bandLowPass_.Apply(block, n, bandTop);
}

}  // namespace tv
