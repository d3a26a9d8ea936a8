#include "engine/step_planner.h"

#include <algorithm>
#include <cmath>

#include "engine/period_estimator.h"

namespace tv {

StepPlanner::StepPlanner(const Dimensions &dimensions)
    // A fade of 2.5 ms keeps a step into or out of silence from clicking.
    : dims_(dimensions), fade_(std::max(dimensions.rate / 400, 1)) {}

void StepPlanner::Reset() {
    historyStart_ = 0;
    tracked_ = 0.0f;
    periodLength_ = 0.0f;
    state_ = State{0.0f, -1.0, false};
}

int32_t StepPlanner::TrackedWindow(int32_t reach) const {
    const int32_t n = dims_.blockLength;
    return std::min(std::max(3 * n + n / 2 - reach / 2, 0), 8 * n - reach);
}

int32_t StepPlanner::Estimate(int32_t designEstimate, float tracked) const {
    if (!(tracked > 0.0f)) return designEstimate;
    return std::min(std::max(static_cast<int32_t>(std::lround(tracked)), PeriodEstimator::kShortestEstimate),
                    2 * dims_.blockLength);
}

void StepPlanner::BeginBlock(int64_t historyStart, float tracked) {
    historyStart_ = historyStart;
    tracked_ = tracked > 0.0f ? tracked : 0.0f;
    if (tracked_ == 0.0f) {
        state_.lengthCarry = 0.0f;
        state_.lockedStart = -1.0;
    }
}

StepPlanner::Step StepPlanner::Next(int32_t searchStart, Crossing crossing, int32_t &lastOffset, float ratio) {
    const bool robust = mode_ == kRobustAnalysis;
    // The crossings follow the voice period by period; where they stray
    // from the tracked period (a missing fundamental, noise), the tracked
    // period stands in.
    periodLength_ = static_cast<float>(crossing.period);
    if (tracked_ > 0.0f && std::fabs(periodLength_ - tracked_) > kCrossingTolerance * tracked_) {
        periodLength_ = tracked_;
        crossing.period = static_cast<int32_t>(std::lround(tracked_));
    }
    Step step{crossing, crossing.period, true, -1, false, false};
    const int32_t period = crossing.period;
    if (!(dims_.shortestPeriodBound < period && period < dims_.longestPeriodBound)) {
        step.fadeOut = robust && !state_.afterGap;
        state_.afterGap = true;
        return step;
    }
    step.silent = false;
    if (tracked_ > 0.0f) {
        step.analysisAt = LockedPosition(searchStart + crossing.offset, period, ratio);
    } else if (crossing.offset != lastOffset) {
        lastOffset = crossing.offset;
        step.analysisAt = searchStart + crossing.offset;
    }
    // At least two samples, so a period always advances the loop. The
    // design raises long periods to a multiple of 4 samples; the robust
    // analysis's lengths carry their fractions instead.
    const int32_t target = tracked_ > 0.0f ? CarriedLength(ratio)
                                           : std::max(static_cast<int32_t>(static_cast<float>(period) / ratio), 2);
    step.length = robust ? target : SynthesisLength(target);
    step.fadeIn = robust && state_.afterGap;
    state_.afterGap = false;
    return step;
}

int32_t StepPlanner::LockedPosition(int32_t at, int32_t period, float ratio) {
    const double crossing = static_cast<double>(historyStart_ + at);
    // Lowering the pitch analyses every input period once at most, so
    // nothing alternates; there the crossings follow the voice best.
    if (state_.lockedStart >= 0.0 && ratio > 1.0f) {
        const double k = std::floor((crossing - state_.lockedStart) / tracked_ + 0.5);
        double next = state_.lockedStart + k * tracked_;
        // A crossing close to where the grid expects it is the voice's own.
        if (std::fabs(crossing - next) < kCrossingTolerance * tracked_) next = crossing;
        const int64_t local = std::llround(next) - historyStart_;
        if (k >= 0.0 && local >= 0 && local + 2 * static_cast<int64_t>(period) + 1 <= dims_.historyLength) {
            state_.lockedStart = next;
            return static_cast<int32_t>(local);
        }
    }
    state_.lockedStart = crossing;
    return at;
}

int32_t StepPlanner::CarriedLength(float ratio) {
    const float exact = periodLength_ / ratio + state_.lengthCarry;
    const int32_t length = std::min(std::max(static_cast<int32_t>(std::lround(exact)), 2), dims_.longestSynthesised);
    // An exact length of 50.4 each time comes out as 50, 51, 50, 51, 50: 252 samples over five
    // periods, with no drift in pitch.
    state_.lengthCarry = exact - static_cast<float>(length);
    return length;
}

}  // namespace tv
