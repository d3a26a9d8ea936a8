#include "engine/period_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tv {

namespace {

// No real crossing offset equals this, so the first in-range period of every
// block is analysed afresh.
constexpr int32_t kNoOffset = -10000;

}  // namespace

PeriodPipeline::PeriodPipeline(const Dimensions &dimensions)
    : dims_(dimensions),
      estimator_(dimensions.rate, dimensions.blockLength),
      bandFilter_(dimensions.rate),
      analysisCopy_(static_cast<size_t>(dimensions.historyLength), 0.0f),
      analysis_(dimensions.lpcOrder, dimensions.longestAnalysed),
      resynthesis_(dimensions.lpcOrder, dimensions.longestAnalysed, dimensions.longestSynthesised,
                   dimensions.largestTransformOrder),
      track_(dimensions.blockLength, dimensions.outputLength),
      fadeFrom_(static_cast<size_t>(dimensions.blockLength), 0.0f) {
    tracker_.Setup(dimensions.rate);
    // Every period step writes at least one sample.
    trace_.step.resize(static_cast<size_t>(dimensions.blockLength) + 1);
    Reset();
}

void PeriodPipeline::Reset() {
    estimator_.Reset();
    std::fill(analysisCopy_.begin(), analysisCopy_.end(), 0.0f);
    analysis_.Forget();
    resynthesis_.Reset();
    track_.Reset();
    gate_.Setup(static_cast<uint32_t>(dims_.rate));
    historyStart_ = 0;
    lastRatio_ = 0.0f;
    trace_.steps = 0;
    tracker_.Reset();
    trackedPeriod_ = 0.0f;
    robust_ = RobustState{0.0f, -1.0, false, 0.0};
}

void PeriodPipeline::BandLimit(const float *history, int32_t estimate, int32_t from) {
    const int32_t span = 8 * dims_.blockLength;
    float *copy = analysisCopy_.data();
    std::memcpy(copy, history, sizeof(float) * static_cast<size_t>(span));
    // The first pass finishes the whole copy because the second filters its result; only the
    // second may stop at `from`. Samples below `from` stay unfinished and must not be searched.
    bandFilter_.Apply(copy, span, estimate, 0);
    bandFilter_.Apply(copy, span, estimate, from);
}

int32_t PeriodPipeline::EmitPeriod(const float *history, int32_t searchStart, Crossing crossing, int32_t &lastOffset,
                                   float ratio) {
    const int32_t period = crossing.period;
    const bool robust = mode_ == kRobustAnalysis;
    // A fade of 2.5 ms keeps a step into or out of silence from clicking.
    const int32_t fade = std::max(dims_.rate / 400, 1);
    if (!(dims_.shortestPeriodBound < period && period < dims_.longestPeriodBound)) {
        if (robust && !robust_.afterGap) track_.FadeOutBefore(fade);
        track_.Write(nullptr, period);
        robust_.afterGap = true;
        Record(searchStart, crossing, period);
        return period;
    }
    bool freshModel = false;
    if (trackedPeriod_ > 0.0f) {
        const int32_t at = LockedPosition(searchStart + crossing.offset, period, ratio);
        freshModel = analysis_.Analyse(history + at, period, historyStart_ + at);
    } else if (crossing.offset != lastOffset) {
        lastOffset = crossing.offset;
        const int32_t at = searchStart + crossing.offset;
        analysis_.Analyse(history + at, period, historyStart_ + at);
    }
    // At least two samples, so a period always advances the loop.
    const int32_t target = trackedPeriod_ > 0.0f ? CarriedLength(ratio)
                                                 : std::max(static_cast<int32_t>(static_cast<float>(period) / ratio), 2);
    // A new model takes over the filter's memory from the old one, and
    // where a resonance of either is narrow the difference rings on through
    // the periods the model stands for: periods of the same model alike,
    // those of the next one different, a pattern at the input's pitch. A
    // tracked period's new model settles into its own steady response.
    const Resynthesis::Period out = resynthesis_.SynthesizePeriod(target, analysis_.Model(), analysis_.Residual(),
                                                                  robust, robust && freshModel);
    track_.Write(out.samples, out.length);
    if (robust && robust_.afterGap) track_.FadeInLast(out.length, fade);
    robust_.afterGap = false;
    Record(searchStart, crossing, out.length);
    return out.length;
}

void PeriodPipeline::PushFrames(const float *history) {
    const int32_t n = dims_.blockLength;
    const int32_t last = 8 * n - tracker_.Reach();
    for (const int32_t start : {last - n / 2, last})
        tracker_.Push(history + std::max(start, 0), historyStart_ + std::max(start, 0));
}

float PeriodPipeline::TrackedAt(double at) {
    const RobustPeriodTracker::Estimate e = tracker_.At(static_cast<double>(historyStart_) + at);
    if (!e.voiced) return 0.0f;
    return std::min(std::max(e.period, static_cast<float>(dims_.shortestPeriodBound + 1)),
                    static_cast<float>(dims_.longestPeriodBound - 1));
}

int32_t PeriodPipeline::LockedPosition(int32_t at, int32_t period, float ratio) {
    const double crossing = static_cast<double>(historyStart_ + at);
    // Lowering the pitch analyses every input period once at most, so
    // nothing alternates; there the crossings follow the voice best.
    if (robust_.lockedStart >= 0.0 && ratio > 1.0f) {
        const double k = std::floor((crossing - robust_.lockedStart) / trackedPeriod_ + 0.5);
        double next = robust_.lockedStart + k * trackedPeriod_;
        // A crossing close to where the grid expects it is the voice's own;
        // so is one that keeps its distance from the grid.
        const double deviation = crossing - next;
        const bool steady = k >= 1.0 && std::fabs(deviation - robust_.lastDeviation) < kSteadyCrossing * trackedPeriod_;
        if (k >= 1.0) robust_.lastDeviation = deviation;
        if (std::fabs(deviation) < kCrossingTolerance * trackedPeriod_ || steady) next = crossing;
        const int64_t local = std::llround(next) - historyStart_;
        if (k >= 0.0 && local >= 0 && local + 2 * static_cast<int64_t>(period) + 1 <= dims_.historyLength) {
            robust_.lockedStart = next;
            return static_cast<int32_t>(local);
        }
    }
    robust_.lockedStart = crossing;
    return at;
}

int32_t PeriodPipeline::CarriedLength(float ratio) {
    const float exact = periodLength_ / ratio + robust_.lengthCarry;
    const int32_t length = std::min(std::max(static_cast<int32_t>(std::lround(exact)), 2), dims_.longestSynthesised);
    robust_.lengthCarry = exact - static_cast<float>(length);
    return length;
}

void PeriodPipeline::EmitPeriods(const float *history, int32_t estimate, float ratio) {
    const int32_t n = dims_.blockLength;
    int32_t lastOffset = kNoOffset;
    while (track_.NeedsPeriods()) {
        const int32_t searchStart = 3 * n - estimate + track_.WritePosition();
        Crossing crossing = FindPeriod(analysisCopy_.data() + searchStart, estimate);
        periodLength_ = static_cast<float>(crossing.period);
        if (mode_ == kRobustAnalysis) {
            // The crossings of a band-filtered copy wander by some percent
            // from period to period (noise, a weak fundamental); the tracked
            // course does not, so it gives the length, taken at the middle
            // of the output period (which lies where the block's output
            // meets the input, 3N on).
            const double at = 3.0 * n + track_.WritePosition();
            const float first = TrackedAt(at);
            trackedPeriod_ = first > 0.0f ? TrackedAt(at + 0.5 * first / ratio) : 0.0f;
            if (trackedPeriod_ > 0.0f) {
                periodLength_ = trackedPeriod_;
                if (std::fabs(static_cast<float>(crossing.period) - trackedPeriod_) > kCrossingTolerance * trackedPeriod_) crossing.period = static_cast<int32_t>(std::lround(trackedPeriod_));
            } else {
                robust_.lengthCarry = 0.0f;
                robust_.lockedStart = -1.0;
            }
        }
        EmitPeriod(history, searchStart, crossing, lastOffset, ratio);
    }
}

void PeriodPipeline::Record(int32_t searchStart, Crossing crossing, int32_t written) {
    if (!tracing_ || trace_.steps >= static_cast<int32_t>(trace_.step.size())) return;
    trace_.step[static_cast<size_t>(trace_.steps++)] = Step{searchStart, crossing, written, trackedPeriod_};
}

void PeriodPipeline::Mix(const float *dry, const float *synthesised, float *block) {
    for (int32_t i = 0; i < dims_.blockLength; ++i) {
        float gated = dry[i];
        gate_.ProcessMono(&gated, 1);
        const float level = gate_.level;
        // The weight is the gate's level after this very sample: at level 0.25, synthesised 0.4
        // and gated 0.8 give (0.3 + 0.2) * 0.7 = 0.35.
        block[i] = ((1.0f - level) * synthesised[i] + level * gated) * kMixGain;
    }
    trace_.gateLevel = gate_.level;
}

void PeriodPipeline::ProcessBlock(const float *history, float ratio, float *block) {
    const int32_t n = dims_.blockLength;
    historyStart_ += n;
    trace_.detected = estimator_.Detect(history + 3 * n);
    int32_t estimate = estimator_.Take(trace_.detected);
    trackedPeriod_ = 0.0f;
    if (mode_ == kRobustAnalysis) {
        PushFrames(history);
        trackedPeriod_ = TrackedAt(3.5 * n);
    }
    if (trackedPeriod_ > 0.0f)
        estimate = std::min(std::max(static_cast<int32_t>(std::lround(trackedPeriod_)), PeriodEstimator::kShortestEstimate),
                            estimator_.LongestEstimate());
    trace_.estimate = estimate;
    trace_.tracked = trackedPeriod_;
    // The searches of this block start at 3N - L + the write position or
    // later, so the band filter's last backward pass stops there; a block
    // that searches nothing (its periods were synthesised earlier) needs no
    // copy at all.
    if (track_.NeedsPeriods()) BandLimit(history, estimate, 3 * n - estimate + std::max(track_.WritePosition(), 0));

    track_.BeginBlock();
    const float held = HeldRatio(ratio);
    // The first periods of a new length start from filter memories left by
    // the old length and would overshoot: the block fades from what the old
    // ratio gives to what the new one gives.
    const bool fading = track_.NeedsPeriods() && lastRatio_ > 0.0f && lastRatio_ != held;
    if (fading) {
        track_.Checkpoint();
        resynthesis_.Checkpoint();
        savedRobust_ = robust_;
        tracing_ = false;
        EmitPeriods(history, estimate, lastRatio_);
        std::memcpy(fadeFrom_.data(), track_.Block(), sizeof(float) * static_cast<size_t>(n));
        track_.Rewind();
        resynthesis_.Rewind();
        robust_ = savedRobust_;
    }
    if (track_.NeedsPeriods()) lastRatio_ = held;
    trace_.steps = 0;
    tracing_ = true;
    EmitPeriods(history, estimate, held);
    track_.EndBlock();

    const float *synthesised = track_.Block();
    if (fading) {
        const float span = static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
            const float toward = static_cast<float>(i + 1) / span;
            fadeFrom_[static_cast<size_t>(i)] = (1.0f - toward) * fadeFrom_[static_cast<size_t>(i)] + toward * synthesised[i];
        }
        synthesised = fadeFrom_.data();
    }
    // The dry path is the input four blocks back.
    Mix(history + 3 * n, synthesised, block);
}

}  // namespace tv
