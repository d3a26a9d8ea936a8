/*
 * Stateless steps that both schedulers run on a block: cleaning input samples, choosing the period
 * estimate, writing a planned step to the track, and blending. What carries over between blocks
 * lives in the track and gate the caller passes in, so those calls must follow stream order.
 * GateDry has to run before Mix, which reads the arrays it fills.
 */
#include "engine/pipeline/period_stages.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tv {
namespace stages {

namespace {

// The flags are compile-time constants, so a null destination's store is never executed.
template <bool kHeld, bool kRaw>
uint64_t Take(const float *from, float *held, float *raw, size_t count) {
    uint64_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
        const float x = from[i];
        // NaN fails every comparison, so this one test catches it along with both infinities.
        const bool finite = std::fabs(x) <= std::numeric_limits<float>::max();
        bad += finite ? 0 : 1;
        const float y = finite ? x : 0.0f;
        if (kRaw) raw[i] = y;
        if (kHeld) held[i] = y > kLoudest ? kLoudest : (y < -kLoudest ? -kLoudest : y);
    }
    return bad;
}

}  // namespace

uint64_t TakeInput(const float *from, float *held, float *raw, size_t count) {
    if (held && raw) return Take<true, true>(from, held, raw, count);
    if (held) return Take<true, false>(from, held, raw, count);
    if (raw) return Take<false, true>(from, held, raw, count);
    return Take<false, false>(from, held, raw, count);
}

BlockEstimate EstimateBlock(const StepPlanner &planner, int32_t designEstimate,
                            const RobustPeriodTracker::Course *course, int64_t historyStart) {
    const float tracked = course ? planner.BlockTracked(*course, historyStart) : 0.0f;
    return BlockEstimate{planner.Estimate(designEstimate, tracked), tracked};
}

void WriteStep(OutputTrack &track, const float *samples, int32_t length, bool fadeOut, bool fadeIn,
               int32_t fadeLength) {
    if (!samples) {
        // Must precede the write: afterwards the track's last samples would be the new zeros.
        if (fadeOut) track.FadeOutBefore(fadeLength);
        track.Write(nullptr, length);
        return;
    }
    track.Write(samples, length);
    if (fadeIn) track.FadeInLast(length, fadeLength);
}

void GateDry(CEffectShh &gate, const float *dry, int32_t blockLength, float *gated, float *levels) {
    // The gate works in place, so it gets a copy and the input history stays intact.
    std::copy_n(dry, blockLength, gated);
    gate.ProcessWithLevels(static_cast<uint32_t>(blockLength), gated, levels);
}

void Mix(const float *synthesised, const float *gated, const float *levels, int32_t blockLength, float *block) {
    for (int32_t i = 0; i < blockLength; ++i) {
        const float level = levels[i];
        // With level 0.25, synthesised 1 and gated 0.5: (0.75 + 0.125) * 0.7 = 0.6125.
        block[i] = ((1.0f - level) * synthesised[i] + level * gated[i]) * kMixGain;
    }
}

}  // namespace stages
}  // namespace tv
