// What each period step of a block writes, decided from the crossings the
// period search finds, the robust tracker's course and the ratio alone,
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
//
// The robust analysis: where the tracker's course is voiced at a step, the
// tracked period (interpolated between the tracker's frames) is the length
// resynthesised, so that the crossings' wander from period to period (a
// weak fundamental, noise) does not reach the output's pitch; the crossings
// place the analysis, and give its length while they lie within
// kCrossingTolerance of the tracked period.
#ifndef TESSIVAR_ENGINE_STEP_PLANNER_H
#define TESSIVAR_ENGINE_STEP_PLANNER_H

#include <cstdint>

#include "engine/api/analysis.h"
#include "engine/api/pitch_curve.h"
#include "engine/kit/dimensions.h"
#include "engine/detection/period_search.h"
#include "engine/detection/robust_detector.h"

namespace tv {

class StepPlanner {
public:
    // How far (a fraction of the tracked period) a crossing may lie off the
    // tracked period, or off the grid of analyses locked to it, and still be
    // taken; and how little its distance from the grid may change from one
    // period to the next for it to be taken however far off.
    static constexpr float kCrossingTolerance = 0.12f;
    static constexpr float kSteadyCrossing = 0.03f;

    explicit StepPlanner(const Dimensions &dimensions);

    // How periods are measured.
    void SetAnalysis(tv::Analysis mode) { mode_ = mode; }
    tv::Analysis AnalysisMode() const { return mode_; }

    // The state right after construction.
    void Reset();

    // The tracked period at history index `at` of a block whose history
    // starts at stream position `historyStart` (0: unvoiced there), held
    // strictly inside the period bounds so a voiced period is always
    // resynthesised.
    float Tracked(const RobustPeriodTracker::Course &course, int64_t historyStart, double at) const;
    // The block's tracked period: at the middle of the input its periods
    // come from (3.5N).
    float BlockTracked(const RobustPeriodTracker::Course &course, int64_t historyStart) const {
        return Tracked(course, historyStart, 3.5 * dims_.blockLength);
    }
    // The block's period estimate L: the block's tracked period (0:
    // unvoiced, or the design's analysis) where there is one, else the
    // design's estimate.
    int32_t Estimate(int32_t designEstimate, float tracked) const;
    // Before a block's steps: its history starts at stream position
    // `historyStart` (blocks since the stream began, times N); `course` is
    // the tracker's course as it stood after the block's frames (null: the
    // design's analysis). Kept by pointer until the block's last step.
    void BeginBlock(int64_t historyStart, const RobustPeriodTracker::Course *course);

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
        // The robust analysis's manner (Resynthesis::Manner): a refined
        // excitation; from a tracked period whose analysis is another than
        // the step before's, settling into the new model's steady response;
        // where the course turns voiced or unvoiced between synthesised
        // steps, or an untracked period takes a new analysis, blending from
        // the last model.
        bool refined, settle, blend;
        float tracked;  // the tracked period it took (0: none)
        // Where a refined excitation's pulses lie
        // (ExcitationShaper::Placement): a tracked period's exact length at
        // the ratio, and how far its exact start lies from its first whole
        // sample (the fraction carried from the periods before); 0 and 0
        // for any other.
        float start, exact;
    };
    // Where the next step's period search starts in the band-limited copy,
    // for a step written at `writePosition` (relative to the block) at
    // `ratio`, with the block's estimate L: 3N - L + writePosition. Where
    // the course is voiced there (the step's tracked period P, fixed here
    // for Next), the search starts later by L - P + P / (2 ratio), so that
    // the period found (its crossing lies half a period on, on the whole)
    // is centred on the output period it makes: the output's loudness then
    // keeps time with the input's, where from the design's start it lags by
    // about a period when lowering the pitch.
    int32_t SearchStart(int32_t estimate, int32_t writePosition, float ratio);
    // The next step of the block: the period the search found from
    // searchStart (in the band-limited copy), at `ratio` (held to the pitch
    // range), after SearchStart for the step (without it, the step takes no
    // tracked period). `lastOffset` is the crossing offset of the last
    // analysis in this block (updated here; kNoOffset before the first).
    Step Next(int32_t searchStart, Crossing crossing, int32_t &lastOffset, float ratio);
    static constexpr int32_t kNoOffset = -10000;

    int32_t FadeLength() const { return fade_; }

    // The ratio (held to the pitch range) a moving pitch gives the step
    // written at `writePosition` of the block, with the block's estimate L:
    // the source's at the middle of the output period, in seconds of input
    // since the stream began (the block's output meets its input 3N into
    // the history, whose start lies 8N before historyStart).
    float RatioAt(const RatioSource &source, int32_t writePosition, int32_t estimate) const;

    // What carries from step to step, to plan a block twice (once at the old
    // ratio for a fade, once at the new) and keep one.
    struct State {
        float lengthCarry;
        double lockedStart;
        bool afterGap;
        double lastDeviation;   // of the last new crossing from the grid, samples
        int64_t lastAnalysis;   // stream position of the last step's analysis (-1: none)
        int32_t lastAnalysed;   // and its length
        bool lastTracked;       // whether the last synthesised step took a tracked period
    };
    State Saved() const { return state_; }
    void Restore(const State &state) { state_ = state; }

private:
    // Where the period found at history `at` is analysed: the crossings of a
    // voice whose fundamental is weak fall at varying places within its
    // period, and output periods analysed at alternating places would come
    // out alternating: at the input's pitch when raising it, at half the
    // output's when lowering it (a weak fundamental's crossings wander
    // between two places from one period to the next). So the analysis
    // moves in whole tracked periods from where the last one was made, to
    // the multiple nearest the crossing (the crossing itself when it lies
    // within kCrossingTolerance of it, or keeps its distance from the grid
    // from one period to the next, as where the grid began on the unsettled
    // crossings of an onset); the same place again reuses it. The crossing
    // itself at the start of a voiced run or where the history would not
    // hold the period.
    int32_t LockedPosition(int32_t at, int32_t period);
    // The length to synthesise for periodLength_ at `ratio`: the nearest
    // whole length, the difference carried into the next period.
    int32_t CarriedLength(float ratio);

    Dimensions dims_;
    tv::Analysis mode_ = tv::Analysis::kDesign;
    int32_t fade_;
    int64_t historyStart_ = 0;
    const RobustPeriodTracker::Course *course_ = nullptr;
    float tracked_ = 0.0f;       // the step's tracked period
    float periodLength_ = 0.0f;  // of the period being planned, samples
    State state_{0.0f, -1.0, false, 0.0, -1, 0, false};
};

}  // namespace tv

#endif
