// What each period step of a block writes, decided from the crossings the
// period search finds, the block's tracked period and the ratio alone,
// without any LPC work: whether the period is synthesised or silent, where
// its analysis lies, how long it comes out, and where the synthesised path
// fades into or out of silence. The streaming pipeline takes its steps from
// here as it goes; the offline engine plans a whole window's steps ahead and
// runs their analyses on many threads. Both agree bit for bit because both
// decide here.
//
// The decisions carry state from step to step (the robust analysis's
// fractions of a sample, the place of the last analysis, whether silence
// came before), so the steps of a stream are planned in order.
#ifndef TESSIVAR_ENGINE_STEP_PLANNER_H
#define TESSIVAR_ENGINE_STEP_PLANNER_H

#include <cstdint>

#include "engine/dimensions.h"
#include "engine/period_search.h"

namespace tv {

class StepPlanner {
public:
    // How periods are measured (PeriodPipeline::kDesignAnalysis or
    // kRobustAnalysis; the values of tv::Analysis).
    static constexpr int32_t kDesignAnalysis = 0;
    static constexpr int32_t kRobustAnalysis = 1;
    // How far (a fraction of the tracked period) the crossings may measure a
    // period off the tracked one and still be taken.
    static constexpr float kCrossingTolerance = 0.12f;

    explicit StepPlanner(const Dimensions &dimensions);

    void SetAnalysis(int32_t mode) { mode_ = mode == kRobustAnalysis ? kRobustAnalysis : kDesignAnalysis; }
    int32_t AnalysisMode() const { return mode_; }

    // The state right after construction.
    void Reset();

    // Where the robust tracker reads a block's history, for a tracker that
    // reads `reach` samples: centred on the input the block's periods come
    // from (its searches start from about 3N - L on).
    int32_t TrackedWindow(int32_t reach) const;
    // The block's period estimate L: the tracked period (0: unvoiced, or the
    // design's analysis) where there is one, else the design's estimate.
    int32_t Estimate(int32_t designEstimate, float tracked) const;
    // Before a block's steps: its history starts at stream position
    // `historyStart` (blocks since the stream began, times N), `tracked` as
    // for Estimate.
    void BeginBlock(int64_t historyStart, float tracked);

    struct Step {
        Crossing crossing;   // as the step takes it (the tracked period may stand in)
        int32_t length;      // samples written
        bool silent;         // zeros: a period outside the bounds
        // The period to analyse: crossing.period samples from analysisAt in
        // the block's history; -1: the model of the step before stands (the
        // same crossing offset). Unused when silent.
        int32_t analysisAt;
        // The track's last FadeLength() samples before the step fade into
        // its silence; the step's first FadeLength() fade out of silence.
        bool fadeOut, fadeIn;
    };
    // The next step of the block: the period the search found from
    // searchStart (in the band-limited copy), at `ratio` (held to the pitch
    // range). `lastOffset` is the crossing offset of the last analysis in
    // this block (updated here; kNoOffset before the first).
    Step Next(int32_t searchStart, Crossing crossing, int32_t &lastOffset, float ratio);
    static constexpr int32_t kNoOffset = -10000;

    int32_t FadeLength() const { return fade_; }

    // What carries from step to step, to plan a block twice (once at the old
    // ratio for a fade, once at the new) and keep one.
    struct State {
        float lengthCarry;
        double lockedStart;
        bool afterGap;
    };
    State Saved() const { return state_; }
    void Restore(const State &state) { state_ = state; }

private:
    // Where the period found at history `at` is analysed: the crossings of a
    // voice whose fundamental is weak fall at varying places within its
    // period, and output periods analysed at alternating places would come
    // out alternating, at the input's pitch. When raising the pitch the
    // analysis moves in whole tracked periods from where the last one was
    // made, to the multiple nearest the crossing (the crossing itself when
    // it lies within kCrossingTolerance of it); the same place again reuses
    // it. The crossing itself when lowering, at the start of a voiced run or
    // where the history would not hold the period.
    int32_t LockedPosition(int32_t at, int32_t period, float ratio);
    // The length to synthesise for periodLength_ at `ratio`: the nearest
    // whole length, the difference carried into the next period.
    int32_t CarriedLength(float ratio);

    Dimensions dims_;
    int32_t mode_ = kDesignAnalysis;
    int32_t fade_;
    int64_t historyStart_ = 0;
    float tracked_ = 0.0f;
    float periodLength_ = 0.0f;  // of the period being planned, samples
    State state_{0.0f, -1.0, false};
};

}  // namespace tv

#endif
