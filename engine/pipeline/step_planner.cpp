/*
 * Turns each period a search finds into a plan for one output step: silent or synthesised, where
 * its analysis lies, how long it comes out and how it joins its neighbours. BeginBlock fixes the
 * block's place in the stream and its course, SearchStart then settles the tracked period for one
 * step, and Next uses that period up and clears it, so the two are called in turn for each step.
 * What must outlive a step or a block, such as the length fraction and the analysis grid, sits in
 * state_.
 */
#include "engine/pipeline/step_planner.h"

#include <algorithm>
#include <cmath>

#include "engine/detection/period_estimator.h"

namespace tv {

StepPlanner::StepPlanner(const Dimensions &dimensions)
    // A fade of 2.5 ms keeps a step into or out of silence from clicking.
    : dims_(dimensions), fade_(std::max(dimensions.rate / 400, 1)) {}

void StepPlanner::Reset() {
    historyStart_ = 0;
    course_ = nullptr;
    tracked_ = 0.0f;
    periodLength_ = 0.0f;
    state_ = State{0.0f, -1.0, false, 0.0, -1, 0, false};
}

float StepPlanner::Tracked(const RobustPeriodTracker::Course &course, int64_t historyStart, double at) const {
    const RobustPeriodTracker::Estimate e = course.At(static_cast<double>(historyStart) + at);
    if (!e.voiced) return 0.0f;
    // Next rejects periods equal to either bound, so the clamp stops one sample inside; rounding
    // to a whole length then cannot make a voiced step silent.
    return std::min(std::max(e.period, static_cast<float>(dims_.shortestPeriodBound + 1)),
                    static_cast<float>(dims_.longestPeriodBound - 1));
}

int32_t StepPlanner::Estimate(int32_t designEstimate, float tracked) const {
    if (!(tracked > 0.0f)) return designEstimate;
    return std::min(std::max(static_cast<int32_t>(std::lround(tracked)), PeriodEstimator::kShortestEstimate),
                    2 * dims_.blockLength);
}

void StepPlanner::BeginBlock(int64_t historyStart, const RobustPeriodTracker::Course *course) {
    historyStart_ = historyStart;
    // Without a course SearchStart leaves tracked_ at 0, which sends Next down the design's path.
    course_ = mode_ == Analysis::kRobust ? course : nullptr;
    tracked_ = 0.0f;
}

int32_t StepPlanner::SearchStart(int32_t estimate, int32_t writePosition, float ratio) {
    const int32_t n = dims_.blockLength;
    const int32_t design = 3 * n - estimate + writePosition;
    tracked_ = 0.0f;
    if (!course_) return design;
    // The course at the middle of the output period, which lies where the
    // block's output meets the input, 3N on.
    const double at = 3.0 * n + writePosition;
    const float first = Tracked(*course_, historyStart_, at);
    // The middle of the output period depends on the period itself, so the value at its start
    // gives the distance for a second look.
    if (first > 0.0f) tracked_ = Tracked(*course_, historyStart_, at + 0.5 * first / HeldRatio(ratio));
    if (!(tracked_ > 0.0f)) return design;
    // With an estimate of 200, a tracked period of 160 and a ratio of 0.8, the search moves 200 -
    // 160 + 100 = 140 samples later.
    const double later = static_cast<double>(estimate) - tracked_ + 0.5 * tracked_ / HeldRatio(ratio);
    // Never before the design's start (the band-limited copy is finished
    // from there) nor so late that the search would read past the copy.
    const int32_t latest = 8 * n - (8 * estimate / 6 + estimate / 2 + estimate) - 1;
    return std::max(design, std::min(design + static_cast<int32_t>(std::lround(later)), latest));
}

StepPlanner::Step StepPlanner::Next(int32_t searchStart, Crossing crossing, int32_t &lastOffset, float ratio) {
    const bool robust = mode_ == Analysis::kRobust;
    periodLength_ = static_cast<float>(crossing.period);
    if (tracked_ > 0.0f) {
        periodLength_ = tracked_;
        // For a tracked period of 100, a crossing period of 111 is kept as the analysis length,
        // while 113 is replaced by 100. The output length follows the tracked period either way.
        if (std::fabs(static_cast<float>(crossing.period) - tracked_) > kCrossingTolerance * tracked_ ||
            !(dims_.shortestPeriodBound < crossing.period && crossing.period < dims_.longestPeriodBound))
            crossing.period = static_cast<int32_t>(std::lround(tracked_));
    } else {
        // An untracked step ends the voiced run, so neither its fraction nor its grid reaches the
        // next one.
        state_.lengthCarry = 0.0f;
        state_.lockedStart = -1.0;
    }
    Step step{crossing, crossing.period, true, -1, false, false, false, false, false, tracked_, 0.0f, 0.0f};
    const int32_t period = crossing.period;
    if (!(dims_.shortestPeriodBound < period && period < dims_.longestPeriodBound)) {
        // Only the first silent step of a gap asks for the fade.
        step.fadeOut = robust && !state_.afterGap;
        state_.afterGap = true;
        tracked_ = 0.0f;
        return step;
    }
    step.silent = false;
    if (tracked_ > 0.0f) {
        step.analysisAt = LockedPosition(searchStart + crossing.offset, period);
    } else if (crossing.offset != lastOffset) {
        lastOffset = crossing.offset;
        step.analysisAt = searchStart + crossing.offset;
    }
    bool fresh = false;
    if (step.analysisAt >= 0) {
        const int64_t where = historyStart_ + step.analysisAt;
        // Compared as stream positions, since the same place has another local index once the
        // history start moves.
        fresh = where != state_.lastAnalysis || period != state_.lastAnalysed;
        state_.lastAnalysis = where;
        state_.lastAnalysed = period;
    }
    // At least two samples, so a period always advances the loop. The
    // design raises long periods to a multiple of 4 samples; the robust
    // analysis's lengths carry their fractions instead.
    if (tracked_ > 0.0f) {
        // Read before CarriedLength below replaces the carry with this period's remainder.
        step.start = state_.lengthCarry;
        step.exact = periodLength_ / ratio;
    }
    const int32_t target = tracked_ > 0.0f ? CarriedLength(ratio)
                                           : std::max(static_cast<int32_t>(static_cast<float>(period) / ratio), 2);
    step.length = robust ? target : SynthesisLength(target);
    step.fadeIn = robust && state_.afterGap;
    step.refined = robust;
    step.settle = tracked_ > 0.0f && fresh;
    // After a gap the fade in does the joining, so no blend is asked for; afterGap must be read
    // here before it is cleared.
    step.blend = robust && !state_.afterGap && ((tracked_ > 0.0f) != state_.lastTracked || (fresh && !(tracked_ > 0.0f)));
    state_.afterGap = false;
    state_.lastTracked = tracked_ > 0.0f;
    tracked_ = 0.0f;
    return step;
}

float StepPlanner::RatioAt(const RatioSource &source, int32_t writePosition, int32_t estimate) const {
    const double start = static_cast<double>(historyStart_ - 5 * static_cast<int64_t>(dims_.blockLength) + writePosition);
    const double rate = static_cast<double>(dims_.rate);
    const float first = HeldRatio(source.RatioAt(start / rate));
    return HeldRatio(source.RatioAt((start + 0.5 * estimate / first) / rate));
}

int32_t StepPlanner::LockedPosition(int32_t at, int32_t period) {
    const double crossing = static_cast<double>(historyStart_ + at);
    if (state_.lockedStart >= 0.0) {
        // With the last analysis at 1000 and a period of 100, a crossing at 1230 gives k = 2 and a
        // grid place of 1200. Its deviation of 30 exceeds the tolerance of 12, so 1200 stands
        // unless the previous deviation was within 3 of it.
        const double k = std::floor((crossing - state_.lockedStart) / tracked_ + 0.5);
        double next = state_.lockedStart + k * tracked_;
        // A crossing close to where the grid expects it is the voice's own;
        // so is one that keeps its distance from the grid.
        const double deviation = crossing - next;
        const bool steady = k >= 1.0 && std::fabs(deviation - state_.lastDeviation) < kSteadyCrossing * tracked_;
        if (k >= 1.0) state_.lastDeviation = deviation;
        if (std::fabs(deviation) < kCrossingTolerance * tracked_ || steady) next = crossing;
        const int64_t local = std::llround(next) - historyStart_;
        // The history must hold two periods and one more sample from the chosen place; otherwise
        // the grid starts again at the crossing.
        if (k >= 0.0 && local >= 0 && local + 2 * static_cast<int64_t>(period) + 1 <= dims_.historyLength) {
            state_.lockedStart = next;
            return static_cast<int32_t>(local);
        }
    }
    state_.lockedStart = crossing;
    return at;
}

int32_t StepPlanner::CarriedLength(float ratio) {
    // An exact length of 100.4 comes out as 100, 101, 100, 101, so the average pitch holds
    // although each step is whole.
    const float exact = periodLength_ / ratio + state_.lengthCarry;
    const int32_t length = std::min(std::max(static_cast<int32_t>(std::lround(exact)), 2), dims_.longestSynthesised);
    state_.lengthCarry = exact - static_cast<float>(length);
    return length;
}

}  // namespace tv
